# Build-time configuration. Nothing here comes from the environment at run
# time or from downloaded content.
set(TOLVARIN_BUNDLE_IDENTIFIER "com.tolvarin.mac" CACHE STRING "Bundle identifier")
set(TOLVARIN_BUNDLE_VERSION "1" CACHE STRING "Build number written into Info.plist")
set(TOLVARIN_UPDATE_HOST "updates.tolvarin.invalid" CACHE STRING "Host of the update manifest (a .invalid host never resolves)")
set(TOLVARIN_SIGNING_TEAM "TOLVARINTEAM" CACHE STRING "Signing team (certificate subject OU) a staged build must carry")
set(TOLVARIN_TRUST_ANCHOR "" CACHE FILEPATH "PEM file of the trust anchor for code signatures (empty: the build tree's development root)")
set(TOLVARIN_DITTO_PATH "" CACHE STRING "Path of the ditto tool; empty means the bundle's Contents/Helpers")
set(TOLVARIN_CODESIGN_PATH "" CACHE STRING "Path of the codesign tool; empty means the bundle's Contents/Helpers")
set(TOLVARIN_OPEN_PATH "" CACHE STRING "Path of the open tool; empty means the bundle's Contents/Helpers")
# What ditto -x unpacks from one archive at most; past any of them it refuses
# the archive and leaves nothing behind.
set(TOLVARIN_UNPACK_MAX_BYTES "2147483648" CACHE STRING "Most bytes of file data ditto unpacks from one archive")
set(TOLVARIN_UNPACK_MAX_ENTRIES "100000" CACHE STRING "Most entries ditto unpacks from one archive")
set(TOLVARIN_UNPACK_MAX_DEPTH "128" CACHE STRING "Most path components of an entry ditto unpacks")

# The development PKI (cmake/TestPki.cmake). An empty trust anchor means the
# development root it makes; a release build sets TOLVARIN_TRUST_ANCHOR to the
# maker's own anchor, and the development root is then trusted nowhere.
include(${CMAKE_CURRENT_LIST_DIR}/TestPki.cmake)
if(TOLVARIN_TRUST_ANCHOR STREQUAL "")
  set(TOLVARIN_EFFECTIVE_TRUST_ANCHOR ${TOLVARIN_TEST_PKI_DIR}/root.pem)
  if(CMAKE_BUILD_TYPE MATCHES "Rel")
    message(STATUS "TOLVARIN_TRUST_ANCHOR is empty: this build trusts the development root in ${TOLVARIN_TEST_PKI_DIR}")
  endif()
else()
  set(TOLVARIN_EFFECTIVE_TRUST_ANCHOR ${TOLVARIN_TRUST_ANCHOR})
endif()

# The anchor's certificate text goes into <tolvarin/TrustAnchor.h> when it is
# built (the development root only exists once the PKI has been made).
set(TOLVARIN_TRUST_ANCHOR_HEADER ${CMAKE_BINARY_DIR}/generated-config/tolvarin/TrustAnchor.h)
add_custom_command(OUTPUT ${TOLVARIN_TRUST_ANCHOR_HEADER}
  COMMAND ${CMAKE_COMMAND} -DIN=${TOLVARIN_EFFECTIVE_TRUST_ANCHOR} -DOUT=${TOLVARIN_TRUST_ANCHOR_HEADER}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed-trust-anchor.cmake
  DEPENDS ${TOLVARIN_EFFECTIVE_TRUST_ANCHOR} ${CMAKE_CURRENT_LIST_DIR}/embed-trust-anchor.cmake
  COMMENT "Embedding the trust anchor"
  VERBATIM)
add_custom_target(tolvarin_trust_anchor DEPENDS ${TOLVARIN_TRUST_ANCHOR_HEADER})

# Bounds of what the updater fetches. The manifest is a few hundred bytes;
# the archive never grows past the maximum, nor past the free space of the
# caches file system less the margin (it is unpacked there too).
set(TOLVARIN_MANIFEST_MAX_BYTES "1048576" CACHE STRING "Most bytes of the update manifest held after decoding")
set(TOLVARIN_UPDATE_ARCHIVE_MAX_BYTES "536870912" CACHE STRING "Most bytes of an update archive download")
set(TOLVARIN_UPDATE_FREE_SPACE_MARGIN_BYTES "268435456" CACHE STRING "Free space an update archive download leaves on the caches file system")

configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildConfig.h.in
  ${CMAKE_BINARY_DIR}/generated-config/tolvarin/BuildConfig.h @ONLY)
