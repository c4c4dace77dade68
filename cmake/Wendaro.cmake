# Helpers shared by every folder's CMakeLists.txt.

# wendaro_add_tests(LIBS lib...)
# Builds one GoogleTest executable for each *_test.cpp in the calling folder,
# named <folder>_<file>, linked with the given libraries, and registers its
# tests with CTest. One executable per file keeps a broken test file from
# holding up the others. Tests find the source tree in WENDARO_SOURCE_DIR;
# built files sit next to the test executable.
function(wendaro_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${folder}")
  foreach(source IN LISTS test_sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${source} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "WENDARO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
