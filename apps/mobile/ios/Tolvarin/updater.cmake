# The self-updater, a library of its own beside the shell's files in this
# folder (which is why it lists its source instead of globbing the folder).
find_package(nlohmann_json REQUIRED)

add_library(tolvarin_updater STATIC ${CMAKE_CURRENT_LIST_DIR}/TolvarinMacUpdater.cpp)
target_link_libraries(tolvarin_updater PUBLIC platform_dispatch platform_foundation platform_crypto
  nlohmann_json::nlohmann_json)
