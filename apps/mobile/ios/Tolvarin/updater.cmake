# The self-updater, a library of its own beside the shell's files in this
# folder (which is why it lists its source instead of globbing the folder).
find_package(nlohmann_json REQUIRED)

# The staging flushes the unpacked bundle with the exchange helper's own code.
set(updater_sources ${CMAKE_CURRENT_LIST_DIR}/TolvarinMacUpdater.cpp ${CMAKE_CURRENT_LIST_DIR}/TolvarinUpdateLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TolvarinUpdateManifest.cpp)
add_library(tolvarin_updater STATIC ${updater_sources})
target_link_libraries(tolvarin_updater PUBLIC platform_dispatch platform_foundation platform_crypto
  tools_exchange_lib nlohmann_json::nlohmann_json)

# Test builds only: the same updater whose feed and extra TLS authority come
# from the environment, so an end-to-end test can point a built application at
# its own loopback server. The shipped application never links it.
if(TOLVARIN_BUILD_TESTS)
  add_library(tolvarin_updater_loopback STATIC ${updater_sources})
  target_link_libraries(tolvarin_updater_loopback PUBLIC platform_dispatch platform_foundation platform_crypto
    tools_exchange_lib nlohmann_json::nlohmann_json)
  target_compile_definitions(tolvarin_updater_loopback PRIVATE TOLVARIN_UPDATER_FEED_FROM_ENVIRONMENT=1)
endif()
