# Helpers shared by every folder's CMakeLists.txt. The Windows build has its
# own sides of some of them (cmake/WendaroWindows.cmake, included at the end).

# wendaro_add_tests(LIBS lib... [SOURCES source...] [FOLDER dir]
#                   [PROPERTIES name value...])
# Builds one GoogleTest executable for each *_test.cpp in the calling folder
# (or in FOLDER, named as if built there), named <folder>_<file>, linked
# with the given libraries, and registers its tests with CTest, with the
# given test properties besides the environment (e.g. FIXTURES_REQUIRED for
# tests that need a fixture's server). Every test runs in a home of its own,
# whose named objects (the pass mutex) no other test sees, so CTest may run
# any of them at once. One executable per file keeps a broken test file from
# holding up the others. Tests find the source tree in WENDARO_SOURCE_DIR;
# built files sit next to the test executable. A build that does not make
# every test names those it leaves out in the global property
# WENDARO_UNBUILT_TESTS (cmake/WindowsTests.cmake).
function(wendaro_add_tests)
  cmake_parse_arguments(ARG "" "FOLDER" "LIBS;SOURCES;PROPERTIES" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${ARG_FOLDER}/*_test.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${ARG_FOLDER})
  string(REPLACE "/" "_" prefix "${folder}")
  get_property(unbuilt GLOBAL PROPERTY WENDARO_UNBUILT_TESTS)
  foreach(source IN LISTS test_sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target ${prefix}_${stem})
    if(target IN_LIST unbuilt)
      continue()
    endif()
    add_executable(${target} ${source} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    wendaro_discover_tests(${target} ${ARG_PROPERTIES})
  endforeach()
endfunction()

# wendaro_discover_tests(target [name value...]): the test executable's
# tests, registered with CTest with the given test properties.
function(wendaro_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "WENDARO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARGN})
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
# left to bind. (The Windows build exports what a .def file lists instead:
# wendaro_server_exports in cmake/WendaroWindows.cmake.)
function(wendaro_in_process_server target)
  cmake_parse_arguments(ARG "" "EXPORTS" "" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "wendaro_in_process_server(${target}): EXPORTS <version script> is required")
  endif()
  get_filename_component(exports ${ARG_EXPORTS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  wendaro_server_exports(${target} ${exports})
endfunction()

# wendaro_server_exports(target script): the exports of server `target`
# are the names that the version script lists.
function(wendaro_server_exports target exports)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports})
endfunction()

# wendaro_no_undefined(target): every symbol of the shared library `target`
# must resolve when it is linked, so that a library linked below the one
# that needs it fails the build, not the load. (A Windows DLL is always
# linked so: cmake/WendaroWindows.cmake.)
function(wendaro_no_undefined target)
  target_link_options(${target} PRIVATE LINKER:-z,defs)
endfunction()

# wendaro_test_dependencies(test target...)
# The targets that `test` needs built before it runs. Those that this build
# does not make (WENDARO_UNBUILT_TARGETS) are left out.
function(wendaro_test_dependencies test)
  set(targets ${ARGN})
  if(WENDARO_UNBUILT_TARGETS)
    list(REMOVE_ITEM targets ${WENDARO_UNBUILT_TARGETS})
  endif()
  add_dependencies(${test} ${targets})
endfunction()

# wendaro_string_table(target SOURCE file)
# On Linux a string table is exported from the binary that compiles `file`
# (WENDARO_STRING_TABLE, platform/StringResource.h): nothing to do here.
function(wendaro_string_table target)
endfunction()

# wendaro_add_folders(folder...)
# add_subdirectory for each folder of the calling one that has a
# CMakeLists.txt, except those that this build does not make
# (WENDARO_UNBUILT_FOLDERS, relative to the source root).
function(wendaro_add_folders)
  foreach(folder IN LISTS ARGN)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    if(path IN_LIST WENDARO_UNBUILT_FOLDERS OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      continue()
    endif()
    add_subdirectory(${folder})
  endforeach()
endfunction()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WendaroWindows.cmake)
endif()
