# Writes the trust anchor's PEM text into a header, so the codesign tool
# carries its anchor instead of reading a build-machine path at run time.
# Usage: cmake -DIN=<anchor.pem> -DOUT=<header> -P embed-trust-anchor.cmake
file(READ ${IN} pem)
if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${IN} holds no PEM certificate")
endif()
if(pem MATCHES "\\)TOLVARIN_PEM")
  message(FATAL_ERROR "${IN} cannot be embedded as a raw string")
endif()
file(WRITE ${OUT}.tmp "// Generated from the build's trust anchor. Do not edit.\n#pragma once\n\nnamespace tolvarin::config {\n// The certificate(s) a code signature must chain to, as PEM text.\ninline constexpr char kTrustAnchorPem[] = R\"TOLVARIN_PEM(${pem})TOLVARIN_PEM\";\n}  // namespace tolvarin::config\n")
file(RENAME ${OUT}.tmp ${OUT})
