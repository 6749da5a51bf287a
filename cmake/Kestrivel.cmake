# Shared build settings and the helpers every folder uses.

# lld links the large test programs in a fraction of the CPU time of the default linker, and the
# ~220 links are a large part of a cold build; used wherever the compiler accepts it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KESTRIVEL_LINKER_LLD)
if(KESTRIVEL_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# About 220 test programs each carry the libraries' debug information: compressed, a build folder
# takes less than half the disk (gdb and the sanitizers read it as before).
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" KESTRIVEL_LINKER_COMPRESS_DEBUG)
if(KESTRIVEL_LINKER_COMPRESS_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

add_library(kestrivel_options INTERFACE)
target_include_directories(kestrivel_options INTERFACE
  ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/runtime/include)
target_compile_options(kestrivel_options INTERFACE
  -Wall -Wextra
  # Emulated arithmetic must be exact: never contract a*b+c into an FMA.
  -ffp-contract=off
  # The libraries are position-independent but end up in programs, where nothing interposes their
  # functions: calls inside a file may be inlined (the interpreter's poll and store paths are).
  -fno-semantic-interposition
  # For the same reason a static library compiles as the programs do (-fPIE after CMake's -fPIC):
  # a global is then read at its own address, not through the GOT, one instruction less per read.
  $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>:-fPIE>)
if(KESTRIVEL_WERROR)
  target_compile_options(kestrivel_options INTERFACE -Werror)
endif()
if(KESTRIVEL_SANITIZE)
  # -O1 keeps the instrumented end-to-end runs fast enough to finish; the stacks stay readable.
  # -g1 (line tables only) is all a sanitizer report needs and keeps the folder a few times
  # smaller than full debug information, and the compile and link faster.
  target_compile_options(kestrivel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
  target_link_options(kestrivel_options INTERFACE -fsanitize=address,undefined)
endif()
# The instrumented program runs several times slower: the tests' wall-clock waits and limits
# (tests/support/time_scale.h) and CTest's time limits grow by this factor there.
if(KESTRIVEL_SANITIZE)
  set(KESTRIVEL_TIME_SCALE 10)
else()
  set(KESTRIVEL_TIME_SCALE 1)
endif()
if(KESTRIVEL_FUZZ)
  target_compile_options(kestrivel_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # Clang takes minutes over the interpreter's forced inlining under this instrumentation: there it
  # is only a hint (runtime/cpu/interp.cpp).
  target_compile_definitions(kestrivel_options INTERFACE KESTRIVEL_FUZZ_BUILD)
  target_link_options(kestrivel_options INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(kestrivel_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

# kestrivel_module(NAME [RECURSE] [EXCLUDE folder...] [DEPS lib...])
# A static library from every .c/.cpp/.S in the calling folder (and below with RECURSE, but for the
# EXCLUDE subfolders, which are libraries of their own).
function(kestrivel_module name)
  cmake_parse_arguments(M "RECURSE" "" "EXCLUDE;DEPS" ${ARGN})
  if(M_RECURSE)
    set(mode GLOB_RECURSE)
  else()
    set(mode GLOB)
  endif()
  file(${mode} sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.c
    ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  foreach(folder ${M_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "${name}: ${CMAKE_CURRENT_SOURCE_DIR} has no sources")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC kestrivel_options ${M_DEPS})
endfunction()

# kestrivel_objects_of(VAR LIBRARY source...): the objects LIBRARY already compiled from the named
# sources (file names without folder), for a test that takes a few of a library's files without its
# archive; each file is then compiled once for the whole build.
function(kestrivel_objects_of var lib)
  list(JOIN ARGN "|" names)
  string(REPLACE "." "[.]" names "${names}")
  set(${var} "$<FILTER:$<TARGET_OBJECTS:${lib}>,INCLUDE,/(${names})[.]o$>" PARENT_SCOPE)
endfunction()

# Test code carries line tables only (-g1) in the default RelWithDebInfo build: a failed check and a
# backtrace still name file and line, and a test source compiles in about a third less CPU time than
# with full debug information (gtest's templates are most of it). The program and its libraries keep
# full debug information; a Debug build gives the tests theirs too.
set(KESTRIVEL_TEST_DEBUG_INFO $<$<CONFIG:RelWithDebInfo>:-g1>)

# kestrivel_test_objects(NAME SOURCES file... [LIBS lib...]): a test helper that several test
# binaries share, compiled once as an object library; the binaries list $<TARGET_OBJECTS:NAME>.
function(kestrivel_test_objects name)
  cmake_parse_arguments(O "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${O_SOURCES})
  target_link_libraries(${name} PRIVATE kestrivel_options ${O_LIBS} kestrivel_testsupport GTest::gtest)
  target_compile_options(${name} PRIVATE ${KESTRIVEL_TEST_DEBUG_INFO})
  if(KESTRIVEL_SANITIZE)
    # As for the test binaries (see kestrivel_test).
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# kestrivel_test(NAME SOURCES file... [LIBS lib...] [ENVIRONMENT A=1 ...] [LAUNCHER program] [TEST_PREFIX text]
#                [PROPERTIES ...])
# One GoogleTest binary; its cases are discovered by CTest at test time (named with TEST_PREFIX
# in front, for a source that a second binary runs in another environment). Every binary enters a
# private environment of its own when it starts (tests/support/private_env.h), which everything it
# runs inherits.
include(GoogleTest)
function(kestrivel_test name)
  cmake_parse_arguments(T "" "LAUNCHER;TEST_PREFIX" "SOURCES;LIBS;ENVIRONMENT;PROPERTIES" ${ARGN})
  # Compiled once for all the test binaries (it was once per binary, close to 200 times).
  if(NOT TARGET kestrivel_private_env_main)
    add_library(kestrivel_private_env_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/private_env_main.cpp)
    target_link_libraries(kestrivel_private_env_main PRIVATE kestrivel_options)
    target_include_directories(kestrivel_private_env_main PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:kestrivel_private_env_main>)
  target_link_libraries(${name} PRIVATE kestrivel_options ${T_LIBS} kestrivel_testsupport GTest::gtest
    GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KESTRIVEL_TEST_DEBUG_INFO})
  if(KESTRIVEL_SANITIZE)
    # Instrumented at -O1, GCC 12 finds std::regex's std::function members "maybe uninitialized"
    # inside libstdc++; the tests use std::regex, the program does not and keeps the warning.
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
  target_compile_definitions(${name} PRIVATE
    KESTRIVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRIVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The environment reaches both the case discovery and every case through an "env" launcher
  # (a list of several variables does not survive the ENVIRONMENT test property here); a LAUNCHER
  # program (such as tests/support/with_x) runs in front of it.
  set(_launch)
  if(T_LAUNCHER)
    list(APPEND _launch ${T_LAUNCHER})
  endif()
  if(T_ENVIRONMENT)
    list(APPEND _launch ${CMAKE_COMMAND} -E env ${T_ENVIRONMENT})
  endif()
  if(_launch)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_launch}")
  endif()
  if(T_PROPERTIES)
    list(FIND T_PROPERTIES TIMEOUT at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET T_PROPERTIES ${at} seconds)
      math(EXPR seconds "${seconds} * ${KESTRIVEL_TIME_SCALE}")
      list(REMOVE_AT T_PROPERTIES ${at})
      list(INSERT T_PROPERTIES ${at} ${seconds})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${T_TEST_PREFIX}"
      PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${T_TEST_PREFIX}")
  endif()
endfunction()

# kestrivel_fuzz_target(NAME SOURCES file... [LIBS lib...] [CORPUS dir] [SECONDS n] [MAX_LEN bytes])
# Built only with KESTRIVEL_FUZZ (clang); CTest runs each for a bounded time. MAX_LEN must lie
# above the parser's own input limits so that the fuzzer reaches them (libFuzzer's default is 4096).
# A library of this project in LIBS is linked as its archive alone: the project libraries it builds
# on come in only when LIBS names them too, so the fuzz build compiles what the targets exercise
# rather than the whole program (one missing shows as an undefined symbol when linking). The system
# packages those libraries use are linked as usual.
function(kestrivel_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  add_executable(${name} ${F_SOURCES})
  _kestrivel_archives_alone(archives outside ${F_LIBS})
  set(files)
  foreach(lib ${archives})
    list(APPEND files $<TARGET_FILE:${lib}>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    add_dependencies(${name} ${lib})
  endforeach()
  target_link_libraries(${name} PRIVATE kestrivel_options -Wl,--start-group ${files} -Wl,--end-group
    ${outside})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env
      sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${F_SECONDS} -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' '${F_CORPUS}'" $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY KESTRIVEL_FUZZ_TARGETS ${name})
endfunction()

# Splits LIBS into this project's static libraries (ARCHIVES, linked without following the project
# libraries they build on) and what they and those named libraries link from outside the project
# (OUTSIDE: imported and interface targets, plain library names).
function(_kestrivel_archives_alone archives_var outside_var)
  set(named)
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      get_target_property(real ${lib} ALIASED_TARGET)
      if(real)
        set(lib ${real})
      endif()
    endif()
    list(APPEND named ${lib})
  endforeach()
  set(archives)
  set(outside)
  set(seen)
  set(todo ${named})
  while(todo)
    list(POP_FRONT todo item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      list(APPEND outside ${item})
      continue()
    endif()
    get_target_property(real ${item} ALIASED_TARGET)
    if(real)
      list(APPEND todo ${real})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
      list(APPEND outside ${item})
    elseif(item IN_LIST named)
      list(APPEND archives ${item})
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endif()
  endwhile()
  set(${archives_var} ${archives} PARENT_SCOPE)
  set(${outside_var} ${outside} PARENT_SCOPE)
endfunction()

# Adds every sub-folder of the calling folder that has its own CMakeLists.txt.
function(kestrivel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
