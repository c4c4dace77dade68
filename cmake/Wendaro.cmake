# Helpers shared by every folder's CMakeLists.txt.

# wendaro_add_tests(LIBS lib... [SOURCES source...] [PROPERTIES name value...])
# Builds one GoogleTest executable for each *_test.cpp in the calling folder,
# named <folder>_<file>, linked with the given libraries, and registers its
# tests with CTest, with the given test properties besides the environment
# (e.g. FIXTURES_REQUIRED for tests that need a fixture's server). Every test runs in a home of its own, whose named objects
# (the pass mutex) no other test sees, so CTest may run any of them at once.
# One executable per file keeps a broken test file from holding up the
# others. Tests find the source tree in WENDARO_SOURCE_DIR;
# built files sit next to the test executable.
function(wendaro_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;PROPERTIES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${folder}")
  foreach(source IN LISTS test_sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${source} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "WENDARO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_PROPERTIES})
  endforeach()
endfunction()

# wendaro_in_process_server(target EXPORTS file)
# Makes the shared library `target` a module that a host loads and unloads
# again (an in-process server, the support library, the module): it exports
# only the names that the version script `file` lists, and FreeLibrary of its
# last reference really unmaps it, running its static destructors.
# GCC gives inline variables and the statics of inline and template functions
# "unique" binding, and the dynamic loader never unloads a library once it has
# bound one of its exported unique symbols. Two settings keep that away:
# -fno-gnu-unique for the target's own sources, and the version script, which
# makes every symbol it does not list local, also those of the static
# libraries linked in (compiled without the flag), so no unique symbol is
# left to bind.
function(wendaro_in_process_server target)
  cmake_parse_arguments(ARG "" "EXPORTS" "" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "wendaro_in_process_server(${target}): EXPORTS <version script> is required")
  endif()
  get_filename_component(exports ${ARG_EXPORTS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports})
endfunction()
