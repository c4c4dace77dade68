# The Windows build (32-bit, mingw-w64, cmake/i686-w64-mingw32.cmake): what
# it uses in place of the Debian packages, and its sides of the helpers of
# cmake/Wendaro.cmake, which this file replaces when it is included there.
#
# Every binary is linked statically against libstdc++, libgcc and
# winpthread, so that the DLLs import nothing but system DLLs; the platform
# (platform/windows/) is a static library for the same reason. Tests run
# under Wine through the emulator that the toolchain file names.

set(WENDARO_WINDOWS ON)
# windres, for the string tables (wendaro_string_table).
enable_language(RC)
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
add_link_options(-static)
# A DLL without a .def file exports all its symbols, but none of the
# unwinder and threads libraries linked into it (the linker leaves out
# those of libgcc, libstdc++ and the C runtime by itself).
string(APPEND CMAKE_SHARED_LINKER_FLAGS
  " -Wl,--exclude-libs=libgcc_eh.a -Wl,--exclude-libs=libpthread.a")
# DLLs are named as the platform names them ("tandil6.dll", not
# "libtandil6.dll").
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# The benchmarks (Google Benchmark) and the fuzz targets (clang's libFuzzer)
# are built on Linux only. So is the server store (components/pgstore/) with
# its fleet tests: it is a libpq client, and there is no libpq for mingw-w64
# (Debian packages none, and the project builds none); the agent's and the
# command's side of it answers that this build has none (agent/ServerStore.h).
set(WENDARO_UNBUILT_FOLDERS tests/cli tests/demo tests/pass tests/agent components/pgstore
  tests/fleet)
set(WENDARO_BENCHMARKS OFF CACHE BOOL "" FORCE)
set(WENDARO_FUZZ OFF CACHE BOOL "" FORCE)

# SQLite from the pinned amalgamation that tools/setup-windows.sh fetches
# into .cache/sqlite-amalgamation (or WENDARO_SQLITE_AMALGAMATION), checked
# here against the sums in tools/sqlite-amalgamation.sha256 as well. It is
# SQLite's code, not this project's: compiled without the project's warnings.
set(WENDARO_SQLITE_AMALGAMATION ${PROJECT_SOURCE_DIR}/.cache/sqlite-amalgamation CACHE PATH
  "Folder with the SQLite amalgamation (sqlite3.c, sqlite3.h) for the Windows build")
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/sqlite-amalgamation.sha256 sqlite_sums)
foreach(line IN LISTS sqlite_sums)
  string(REGEX MATCH "^([0-9a-f]+)  (.+)$" ignored "${line}")
  set(expected ${CMAKE_MATCH_1})
  set(file ${WENDARO_SQLITE_AMALGAMATION}/${CMAKE_MATCH_2})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no ${file}: tools/setup-windows.sh fetches the SQLite amalgamation")
  endif()
  file(SHA256 ${file} actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${file}: SHA-256 ${actual}, not the pinned ${expected}")
  endif()
endforeach()
add_library(wendaro_sqlite3 STATIC ${WENDARO_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(wendaro_sqlite3 SYSTEM PUBLIC ${WENDARO_SQLITE_AMALGAMATION})
target_compile_definitions(wendaro_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
set_target_properties(wendaro_sqlite3 PROPERTIES COMPILE_OPTIONS "-w")
add_library(SQLite::SQLite3 ALIAS wendaro_sqlite3)

# GoogleTest from Debian's sources, built with the cross compiler. Its own
# warnings are not this project's: the project's -Werror is left off it.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")

# nlohmann-json and CLI11 are header-only: Debian's headers, seen through a
# folder of their own, since /usr/include itself holds the Linux C library's
# headers.
set(header_only_folder ${CMAKE_BINARY_DIR}/include-header-only)
file(MAKE_DIRECTORY ${header_only_folder})
file(CREATE_LINK /usr/include/nlohmann ${header_only_folder}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/CLI ${header_only_folder}/CLI SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${header_only_folder})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
add_library(CLI11 INTERFACE)
target_include_directories(CLI11 SYSTEM INTERFACE ${header_only_folder})
add_library(CLI11::CLI11 ALIAS CLI11)

include(${CMAKE_CURRENT_LIST_DIR}/WindowsTests.cmake)

# wendaro_add_tests(LIBS lib... [SOURCES source...] [FOLDER dir])
# wendaro_discover_tests(target [name value...]), for wendaro_add_tests
# The test executable's tests under Wine, but for the cases that
# WindowsTests.cmake leaves out, one at a time: the registry and the named
# kernel objects are one for every process of the Wine prefix.
function(wendaro_discover_tests target)
  get_property(skipped GLOBAL PROPERTY WENDARO_WINDOWS_SKIPPED_CASES_${target})
  set(filter "")
  if(skipped)
    string(JOIN ":" filter ${skipped})
    set(filter "-${filter}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}"
    PROPERTIES ENVIRONMENT "WENDARO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               RESOURCE_LOCK wendaro_wine_prefix ${ARGN})
endfunction()

# wendaro_server_exports(target file.map), for wendaro_in_process_server
# The DLL exports what the .def file of the same name beside the version
# script lists (file.def), by name and ordinal; the server entry points are
# stdcall functions, which the .def names without their decoration.
function(wendaro_server_exports target exports)
  string(REGEX REPLACE "\\.map$" ".def" definitions ${exports})
  if(NOT EXISTS ${definitions})
    message(FATAL_ERROR "${target}: no ${definitions} beside ${exports}")
  endif()
  target_sources(${target} PRIVATE ${definitions})
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
endfunction()

# wendaro_no_undefined(target), for cmake/Wendaro.cmake
# The linker resolves every symbol of a DLL when it links it.
function(wendaro_no_undefined target)
endfunction()

# wendaro_string_table(target SOURCE file)
# The string table that `file` declares (a detail::StringResource array
# given to WENDARO_STRING_TABLE) becomes a STRINGTABLE resource of every
# binary that links `target`: the resource file is written from the array
# when CMake runs (again whenever `file` or a header beside it changes), and
# windres compiles it into each of those binaries. An id is a number or a
# constant `inline constexpr UINT name = number;` of a header beside `file`.
function(wendaro_string_table target)
  cmake_parse_arguments(ARG "" "SOURCE" "" ${ARGN})
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  file(GLOB headers ${folder}/*.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${headers})
  file(READ ${source} text)
  set(constants "")
  foreach(header IN LISTS headers)
    file(READ ${header} header_text)
    string(APPEND constants "${header_text}")
  endforeach()

  # The array that WENDARO_STRING_TABLE names, and its initialiser.
  if(NOT text MATCHES "WENDARO_STRING_TABLE\\(([A-Za-z_][A-Za-z0-9_]*)\\)")
    message(FATAL_ERROR "${source}: no WENDARO_STRING_TABLE(array)")
  endif()
  set(array ${CMAKE_MATCH_1})
  if(NOT text MATCHES "${array}\\[\\][ \t\r\n]*=[ \t\r\n]*{(.*)}[ \t\r\n]*;[^;]*WENDARO_STRING_TABLE")
    message(FATAL_ERROR "${source}: no initialiser of ${array}")
  endif()
  set(body "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "[^{]" "" opened "${body}")
  string(LENGTH "${opened}" expected)

  set(literal "\"([^\"\\\\]|\\\\.)*\"")
  set(entry "{[ \t\r\n]*([A-Za-z_][A-Za-z0-9_]*|[0-9]+)[ \t\r\n]*,[ \t\r\n]*((${literal}[ \t\r\n]*)+)}")
  string(REGEX MATCHALL "${entry}" entries "${body}")
  list(LENGTH entries found)
  if(NOT found EQUAL expected)
    message(FATAL_ERROR "${source}: read ${found} of the ${expected} entries of ${array}")
  endif()
  set(rows "")
  foreach(item IN LISTS entries)
    string(REGEX MATCH "${entry}" ignored "${item}")
    set(id ${CMAKE_MATCH_1})
    set(texts "${CMAKE_MATCH_2}")
    if(NOT id MATCHES "^[0-9]+$")
      if(NOT constants MATCHES "constexpr[ \t]+UINT[ \t]+${id}[ \t]*=[ \t]*([0-9]+)[ \t]*;")
        message(FATAL_ERROR "${source}: no constant ${id} in a header beside it")
      endif()
      set(id ${CMAKE_MATCH_1})
    endif()
    # Adjacent literals are one text; a resource file writes a quote twice.
    string(REGEX REPLACE "\"[ \t\r\n]*\"" "" texts "${texts}")
    string(REGEX REPLACE "^\"(.*)\"[ \t\r\n]*$" "\\1" texts "${texts}")
    string(REPLACE "\\\"" "\"\"" texts "${texts}")
    if(texts MATCHES "[^ -~]")
      message(FATAL_ERROR "${source}: the text of ${id} is not plain ASCII")
    endif()
    string(APPEND rows "    ${id}, \"${texts}\"\n")
  endforeach()

  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${stem}.rc)
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
  file(CONFIGURE OUTPUT ${resource} CONTENT "// Written by CMake from ${shown}, the one list of these messages.
STRINGTABLE
BEGIN
${rows}END
" @ONLY)
  target_sources(${target} INTERFACE ${resource})
endfunction()

# On Windows a DLL is a runtime file: a library that names a folder of its
# own for its file (LIBRARY_OUTPUT_DIRECTORY, as tests' helper libraries do)
# gets its DLL there too. Run once every folder has made its targets.
function(wendaro_windows_place_dlls directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(type STREQUAL "SHARED_LIBRARY" AND folder)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
    endif()
  endforeach()
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    wendaro_windows_place_dlls(${child})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL wendaro_windows_place_dlls
  ${PROJECT_SOURCE_DIR})
