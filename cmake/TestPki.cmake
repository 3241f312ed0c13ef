# Development code-signing PKI, made once per build tree at build time with
# the openssl command: a root (the development trust anchor), an intermediate,
# a leaf whose subject OU is the configured signing team, a leaf of another
# team, and a second, untrusted root with its own chain. Tests and benchmarks
# sign with these files; <tolvarin/TestPki.h> names them.
#
# When TOLVARIN_TRUST_ANCHOR is empty, the build trusts this development root.
# A release build sets TOLVARIN_TRUST_ANCHOR to the maker's real anchor.
find_program(TOLVARIN_OPENSSL_PROGRAM openssl REQUIRED)
set(TOLVARIN_TEST_PKI_DIR ${CMAKE_BINARY_DIR}/test-pki)
set(_pki_names root intermediate leaf other-team untrusted-root untrusted-intermediate untrusted-leaf)
set(_pki_outputs "")
foreach(name ${_pki_names})
  list(APPEND _pki_outputs ${TOLVARIN_TEST_PKI_DIR}/${name}.pem ${TOLVARIN_TEST_PKI_DIR}/${name}.key)
endforeach()
add_custom_command(
  OUTPUT ${_pki_outputs}
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/make-test-pki.sh ${TOLVARIN_OPENSSL_PROGRAM} ${TOLVARIN_TEST_PKI_DIR}
          ${TOLVARIN_SIGNING_TEAM}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make-test-pki.sh
  COMMENT "Making the development code-signing PKI"
  VERBATIM)
add_custom_target(tolvarin_test_pki ALL DEPENDS ${_pki_outputs})

configure_file(${CMAKE_SOURCE_DIR}/cmake/TestPki.h.in
  ${CMAKE_BINARY_DIR}/generated-config/tolvarin/TestPki.h @ONLY)
