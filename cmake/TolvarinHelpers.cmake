# tolvarin_library(NAME DIR <folder> [DEPS ...])
# A static library made of every .cpp directly in <folder>, so that adding a
# class is adding its file pair: no list to keep in step.
function(tolvarin_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tolvarin_module(NAME SOURCES ... DEPS ... PATH_VARIABLE <var>)
# A module: a shared library the program opens the first time it needs it
# (platform/foundation/LoadableModule), not linked in. It is built as
# lib<NAME>.so in the build tree's lib folder with only its entry points
# visible, and <var> (a cache entry) holds where the build puts it, for the
# layer that opens it to find it when run from the build tree.
function(tolvarin_module name)
  cmake_parse_arguments(ARG "" "PATH_VARIABLE" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  set(${ARG_PATH_VARIABLE} ${CMAKE_BINARY_DIR}/lib/lib${name}.so CACHE INTERNAL "Where the build puts the ${name} module")
endfunction()

# tolvarin_test(NAME DIR <folder under tests/> [DEPS ...])
# One GoogleTest binary per layer or module, every case registered with CTest.
function(tolvarin_test name)
  cmake_parse_arguments(ARG "" "DIR;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tolvarin_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # ThreadSanitizer holds a signal back until the thread calls into the C
  # library, which JavaScriptCore's compiled loops never do: the signals by
  # which its watchdog stops a running script would never arrive. Under it,
  # the engine checks for a stop at loop edges instead.
  set(engine_traps)
  if(TOLVARIN_SANITIZE MATCHES "thread")
    set(engine_traps "JSC_usePollingTraps=1")
  endif()
  # The test environment goes through `env` as the test's launcher: a list
  # of variables does not survive gtest_discover_tests' PROPERTIES.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    /usr/bin/env
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
    "TOLVARIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TOLVARIN_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "SDL_AUDIODRIVER=dummy"
    ${engine_traps})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
