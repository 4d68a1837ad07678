# Shared build helpers for every target of the project.

set(KV_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(KV_WARNINGS -Wall -Wextra)
if(KV_WERROR)
  list(APPEND KV_WARNINGS -Werror)
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ar)

if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -Wl,-z,pack-relative-relocs)
endif()

# Adds each listed folder that exists and has a CMakeLists.txt.
function(kv_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Stamps the project's file version into a binary: a marker string followed by four
# little-endian 16-bit words (major, minor, patch, revision) in a section of its own.
# GetFileVersionInfoW finds the marker in the file.
function(kv_stamp_version target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  file(WRITE ${out}.in
"// Generated: the file version of ${target}.\n\
extern \"C\" __attribute__((used, section(\".kv_version\"), visibility(\"hidden\")))\n\
const unsigned char kv_file_version_${target}[32] = {\n\
  'K','O','V','A','N','E','-','F','I','L','E','-','V','E','R','S','I','O','N',0,\n\
  ${PROJECT_VERSION_MAJOR} & 255, ${PROJECT_VERSION_MAJOR} >> 8,\n\
  ${PROJECT_VERSION_MINOR} & 255, ${PROJECT_VERSION_MINOR} >> 8,\n\
  ${PROJECT_VERSION_PATCH} & 255, ${PROJECT_VERSION_PATCH} >> 8,\n\
  ${KV_VERSION_REVISION} & 255, ${KV_VERSION_REVISION} >> 8,\n\
  0, 0, 0, 0 };\n")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Every target is built with hidden symbols: a module exports only what its sources mark
# (plat/visibility.h), so its internals stay inside it.
function(kv_hide_symbols target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kv_library(NAME [SHARED|STATIC] [VISIBLE] [MODULE_NAME platform-name] [INTERNALS name]
#            SOURCES ... [LIBS ...] [PUBLIC_LIBS ...] [INCLUDES ...])
# A static library by default. SHARED libraries are the project's loadable modules: they are
# written as <MODULE_NAME>.so into build/lib so LoadLibraryW finds them by platform name.
#
# Symbols are hidden unless marked for export; VISIBLE keeps the compiler's default
# visibility (every symbol exported) for a library whose exports are not marked yet.
# INTERNALS name (SHARED only) also builds a static library `name` of the same objects, for
# the library's own tests and tools that call its internals; the sources are compiled once.
#
# The platform's own libraries (named plat_*) are always shared: every binary of a process,
# the program and each module it loads, must share one handle table, one last error per
# thread and one module table, as every module of the original platform calls one system
# library. Once loaded they stay loaded until the process ends (linked with -z nodelete).
function(kv_library name)
  cmake_parse_arguments(A "SHARED;STATIC;VISIBLE" "MODULE_NAME;INTERNALS" "SOURCES;LIBS;PUBLIC_LIBS;INCLUDES" ${ARGN})
  if(name MATCHES "^plat_" AND NOT A_STATIC)
    set(A_SHARED ON)
  endif()
  if(A_INCLUDES)
    set(includes ${A_INCLUDES})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(includes ${CMAKE_CURRENT_SOURCE_DIR}/include)
  else()
    set(includes)
  endif()
  set(targets ${name})
  set(sources ${A_SOURCES})
  if(A_INTERNALS)
    if(NOT A_SHARED)
      message(FATAL_ERROR "kv_library(${name}): INTERNALS needs a shared library")
    endif()
    add_library(${name}_objects OBJECT ${A_SOURCES})
    target_link_libraries(${name}_objects PUBLIC ${A_PUBLIC_LIBS} ${A_LIBS})
    set(sources $<TARGET_OBJECTS:${name}_objects>)
    add_library(${A_INTERNALS} STATIC ${sources})
    target_link_libraries(${A_INTERNALS} PUBLIC ${A_PUBLIC_LIBS} ${A_LIBS})
    list(APPEND targets ${name}_objects ${A_INTERNALS})
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${sources})
    if(A_MODULE_NAME)
      set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${A_MODULE_NAME})
    endif()
    kv_stamp_version(${name})
    # Once loaded, a platform library stays loaded for the life of the process, as a
    # handheld's system libraries do: its hooks (the device opener that the files library
    # calls, the process's connections to the hosts) stay valid when the module that brought
    # it in is freed.
    if(name MATCHES "^plat_")
      target_link_options(${name} PRIVATE "LINKER:-z,nodelete")
    endif()
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  foreach(t ${targets})
    target_compile_options(${t} PRIVATE ${KV_WARNINGS})
    if(includes)
      target_include_directories(${t} PUBLIC ${includes})
    endif()
    if(NOT A_VISIBLE)
      kv_hide_symbols(${t})
    endif()
  endforeach()
endfunction()

# kv_program(NAME SOURCES ... [LIBS ...] [EXPORTS list]): a program of the device, stamped
# with its version. A program exports nothing unless EXPORTS names a linker dynamic list
# (`{ name; ... };`, relative to the calling folder): exactly those symbols then go into its
# dynamic symbol table, where GetProcAddress on the program's own module finds them.
function(kv_program name)
  cmake_parse_arguments(A "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  kv_hide_symbols(${name})
  kv_stamp_version(${name})
  if(A_EXPORTS)
    get_filename_component(list ${A_EXPORTS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_options(${name} PRIVATE -Wl,--dynamic-list=${list})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${list})
  endif()
endfunction()

# The CTest time-out of one test suite (seconds) unless its program names another: far
# above a run of the longest suites under the sanitizers on a machine busy on every
# processor (about 220 s alone, up to five times that at a load average of 35, since their
# device clocks move only while their devices rest), and below CTest's own 1800 s, so a hung
# test program ends and is reported without holding CI.
set(KV_TEST_TIMEOUT 1200 CACHE STRING "CTest time-out of one GoogleTest suite, in seconds")

# kv_test(NAME SOURCES ... [LIBS ...] [TIMEOUT seconds per suite]): a GoogleTest program
# registered with CTest. Each test suite runs as one CTest test named <program>:<suite>,
# its cases one after another in one process, so that a suite pays the start-up of a
# sanitized process once; the output names a failing case. Each such test ends after
# TIMEOUT seconds (KV_TEST_TIMEOUT unless given). Test programs link kvtest (temporary
# devices, child processes) and its main.
function(kv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} $<TARGET_OBJECTS:kvtest_main>)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} kvtest GTest::gtest GTest::gmock Threads::Threads)
  kv_hide_symbols(${name})
  kv_stamp_version(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${KV_TEST_TIMEOUT})
  endif()
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(
    TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D NAME=${name} -D PROGRAM=$<TARGET_FILE:${name}> -D OUTPUT=${suites_file}
            -D TIMEOUT=${A_TIMEOUT} -D BUILD_DIR=${CMAKE_BINARY_DIR} -P ${KV_CMAKE_DIR}/kv_list_suites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS [=[${suites_file}]=])\n  include([=[${suites_file}]=])\nelse()\n"
       "  add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kv_module_without(OBJECTS module LIBS... ENTRIES name...): for each named entry point, a
# test copy of the loadable module <module> built from the object library OBJECTS without
# that entry point, written as <module>.so into build/lib-without-<name>. A program that
# points KOVANE_LIB_DIR there loads the module by its platform name and finds the entry
# point missing.
function(kv_module_without objects module)
  cmake_parse_arguments(A "" "" "LIBS;ENTRIES" ${ARGN})
  foreach(entry ${A_ENTRIES})
    set(target ${module}_without_${entry})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${script} "{ local: ${entry}; };\n")
    add_library(${target} SHARED $<TARGET_OBJECTS:${objects}>)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${module}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib-without-${entry}
      LINK_DEPENDS ${script})
    target_link_libraries(${target} PRIVATE ${A_LIBS})
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    kv_hide_symbols(${target})
    set_property(GLOBAL APPEND PROPERTY KV_MODULES_WITHOUT ${target})
  endforeach()
endfunction()

# kv_benchmark(NAME SOURCES ... [LIBS ...]): a Google Benchmark program (not run by CTest),
# with the guarded cases of kvtest/bench.h.
function(kv_benchmark name)
  if(NOT KV_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} kvtest_bench benchmark::benchmark Threads::Threads)
  kv_hide_symbols(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()


# kv_device_config(FILE): a deliverable's device configuration file (NAME.kvdev), put into the
# configuration folder that kvdevice reads (build/share/kovane/device.d).
function(kv_device_config file)
  get_filename_component(name ${file} NAME)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${file} ${CMAKE_BINARY_DIR}/share/kovane/device.d/${name} COPYONLY)
endfunction()

# Fuzzing: with KV_FUZZ every library is built with coverage for libFuzzer and with
# AddressSanitizer and UndefinedBehaviorSanitizer (a sanitizer report ends the run), and
# kv_fuzzer builds the fuzz targets into build/fuzz. The custom target `fuzzers` builds them
# and only what they link; `fuzzers_service` builds those that need the whole core service.
if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -Wl,-z,pack-relative-relocs)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
    add_custom_target(fuzzers_service)
  endif()
  # The names of the targets of each custom target, one a line, for scripts/fuzz.sh.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzzers.txt "")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzzers_service.txt "")
endif()

# kv_fuzzer(NAME [SERVICE] SOURCES ... [LIBS ...] [INCLUDES ...]): a libFuzzer target (an
# executable with LLVMFuzzerTestOneInput) in build/fuzz, part of the custom target `fuzzers`,
# or with SERVICE (a target that links the whole core service) of `fuzzers_service`. Its
# seed corpus lives in the folder's fuzz/corpus/NAME. Nothing without KV_FUZZ.
function(kv_fuzzer name)
  if(NOT KV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "SERVICE" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(group fuzzers)
  if(A_SERVICE)
    set(group fuzzers_service)
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/testsupport/include)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(${group} ${name})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/${group}.txt "${name}\n")
endfunction()
