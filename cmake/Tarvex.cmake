# Test executables: one per module. Each executable is registered with CTest as one or more
# shards, each running its share of the cases one after another in one process (GoogleTest's own
# sharding: shard i of n runs every n-th case), so that the cases also pass after one another. A
# process costs much to start and to end on the machines the tests run on: some 40-90 ms of
# processor time for a normal test program (the kernel's work for a new program and its
# libraries), about a third of a second for a sanitized one (the runtime's setup, the leak check
# at exit). One process per case paid that some 1,900 times in each build: in the normal build
# it was a fifth of the tests' processor time. A shard pays it once for some fifteen seconds of
# cases. A single case runs alone with the program's --gtest_filter.
#
# Linking is most of the cost of a test build, so the test files of a module are linked
# into one executable. The ThreadSanitizer build (TVX_TSAN) builds and registers only the
# thread tests: `make check` builds the target `tvx_thread_tests` there.

# Options shared by the test functions: LIBS, EXTRA sources, INCLUDES, DEFINITIONS (NAME=VALUE,
# generator expressions allowed) and DEPENDS (targets the tests run, e.g. helper programs).
set(_TVX_TEST_LISTS "SOURCES;LIBS;EXTRA;INCLUDES;DEFINITIONS;DEPENDS;LABELS")

# The test framework's headers are most of a test file's compile time: they are parsed once
# per build, into the precompiled header of a small program that every test executable reuses.
# Test code itself is compiled with -O0 in every build (the code under test keeps the build's
# level): optimising the expanded test macros costs much (a third more compile time of a batch
# of tests at -O1) and gains nothing.
set(_TVX_TEST_OPT -O0)
if(NOT TARGET tvx_test_pch)
  file(WRITE ${CMAKE_BINARY_DIR}/tvx_test_pch.cpp "int main() { return 0; }\n")
  add_executable(tvx_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tvx_test_pch.cpp)
  target_link_libraries(tvx_test_pch PRIVATE GTest::gtest GTest::gmock)
  # -fPIC on every test executable: tests that link Qt must be compiled with it, and a
  # precompiled header is only used under the same code model.
  target_compile_options(tvx_test_pch PRIVATE ${_TVX_TEST_OPT} -fPIC)
  target_precompile_headers(tvx_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()

# The C++ files of each target are compiled in batches (unity build): each batch is one compiler
# run over several files, so that the headers they share are read once per batch. Files of a
# batch share one unit, and so their anonymous namespaces, statics and macros.
# scripts/unity-groups.py reads a target's files at configure time (and again whenever one
# changes) and keeps apart files that define at namespace level the same name, whatever its
# signature, or that differ in their using-directives; a file may also ask for a unit of its own
# with this line near its top:
#     // tvx: own unit
# Batched code also treats an unused file-local function as an error: a helper whose calls
# another file's overload would take is found even where the reading missed it.
# A target whose files must stay apart (a static library whose users take in only the parts
# they call) sets the target property TVX_UNITY to OFF. -DTVX_UNITY=OFF compiles every file
# alone. A batch is one compiler run of a fixed cost (the headers) and a share per file; 16
# files a batch keep a module in one or a few runs.
option(TVX_UNITY "Compile the C++ files of each target in batches" ON)
set(TVX_UNITY_BATCH_SIZE 16 CACHE STRING "C++ files per compiler run in the unity build")
set(_TVX_UNITY ${TVX_UNITY})
if(_TVX_UNITY)
  find_program(TVX_PYTHON3 python3)
  if(NOT TVX_PYTHON3)
    message(STATUS "No python3: every C++ file is compiled alone")
    set(_TVX_UNITY OFF)
  endif()
endif()

# Batches the C++ files of the given targets (see above).
function(_tvx_unity)
  set(list)
  set(read)
  set(batched)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(unity ${target} TVX_UNITY)
    if(imported OR (NOT unity MATCHES "NOTFOUND$" AND NOT unity) OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(files)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(src "${src}" ABSOLUTE BASE_DIR ${dir})
      if(src MATCHES "\\.(cpp|cc|cxx)$" AND EXISTS "${src}")
        list(APPEND files ${src})
      endif()
    endforeach()
    list(LENGTH files count)
    if(count GREATER 1)
      foreach(file IN LISTS files)
        string(APPEND list "${target} ${file}\n")
      endforeach()
      list(APPEND read ${files})
    endif()
  endforeach()
  # A file of several targets is one input of the configure step (ninja refuses it twice).
  if(read)
    list(REMOVE_DUPLICATES read)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${read})
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/unity-files.txt "${list}")
  execute_process(COMMAND ${TVX_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/unity-groups.py
                          ${TVX_UNITY_BATCH_SIZE} ${CMAKE_BINARY_DIR}/unity-files.txt
                  OUTPUT_VARIABLE lines RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "scripts/unity-groups.py failed")
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([^ ]+) ([^ ]+) (.*)$" _ "${line}")
    set(target ${CMAKE_MATCH_1})
    set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP ${CMAKE_MATCH_2})
    if(NOT target IN_LIST batched)
      list(APPEND batched ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      # gcc takes a file included into a batch for a header, and warns about each class of a
      # file in an anonymous namespace that a member type names, which only matters for a
      # header shared between units; a batch is one unit.
      target_compile_options(${target} PRIVATE -Werror=unused-function
                             $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()

# Seconds each long test executable took in a run on two cores, in the normal build and in a
# sanitized one (the ThreadSanitizer programs in that build). A program whose cases take long is
# split into shards of about _TVX_SHARD_SECONDS each, so that no single process sets the length
# of the run.
set(_TVX_NORMAL_SECONDS install_tests 200 docs_tests 75 tools_tests 60 dialogs_tests 33
    codrel_tests 26 statements_tests 14 ocrane_tests 14 pagrin_tests 13 win32_tests 11
    vclqt_tests 11 msi_tests 10 system_tests 8 script_tests 8 components_abi_client_tests 8)
set(_TVX_SANITIZED_SECONDS install_tests 267 tools_tests 110 ocrane_tests 45 codrel_tests 40
    docs_tests 40 pagrin_tests 25 dialogs_tests 20 msi_tests 15 rastora_tests 12 script_tests 11
    components_frame_tests 11 system_tests 7 install_threadtests 7)
set(_TVX_SHARD_SECONDS 15)

# The folders whose code the sanitized build compiles with -O0, not its -O1: the window and
# form layer with its Qt back end, the COM and installer stand-ins and the outside libraries that
# no test computes much in. -O0 halves their compile time, and their tests wait on processes,
# files and windows rather than on this code. The script engine, the machine, the statements,
# the engine's install, system and dialog code, the tools, the archive library, the drawing of
# the platform layer, the imaging libraries and the OCR engine keep -O1: the setups and the
# imaging tests compute in them (with all of the engine at -O0, its sanitized tests took about
# as much longer as its compile time shrank; with its dialogs alone, those tests took half as
# long again).
set(TVX_SANITIZED_O0_AREAS platform/vcl platform/com platform/msi outside/flash
    outside/fusion outside/gameux outside/http outside/iis outside/kgac outside/pdf examples
    CACHE STRING "Folders compiled with -O0 in the sanitized build")

function(_tvx_add_test_executable name)
  cmake_parse_arguments(T "" "" "${_TVX_TEST_LISTS}" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_EXTRA})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  target_compile_options(${name} PRIVATE ${_TVX_TEST_OPT} -fPIC)
  target_precompile_headers(${name} REUSE_FROM tvx_test_pch)
  # The helpers every test program may use (testing/include/tvxtest).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(TVX_SANITIZE)
    # The wrapper sets the runtime options the sanitized tests need and runs a program again
    # whose only failure was a crash of the leak checker's own exit-time tracer.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/sanitized-test.sh)
  endif()
  set(props)
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  # CTest starts the costliest tests first, so that a long shard does not start last and leave
  # the other cores idle at the end. Until a run has measured them, the costs are the seconds in
  # the tables above, or else the program's number of test files.
  if(TVX_SANITIZE OR TVX_TSAN)
    set(costs ${_TVX_SANITIZED_SECONDS})
    set(timeout 1800)
  else()
    set(costs ${_TVX_NORMAL_SECONDS})
    set(timeout 900)
  endif()
  list(FIND costs ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET costs ${at} cost)
  else()
    list(LENGTH T_SOURCES cost)
  endif()
  math(EXPR shards "(${cost} + ${_TVX_SHARD_SECONDS} - 1) / ${_TVX_SHARD_SECONDS}")
  if(shards LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} COST ${cost} ${props})
  else()
    math(EXPR last "${shards} - 1")
    math(EXPR shard_cost "(${cost} + ${shards} - 1) / ${shards}")
    foreach(i RANGE ${last})
      add_test(NAME ${name}/${i} COMMAND ${name})
      set_tests_properties(${name}/${i} PROPERTIES TIMEOUT ${timeout} COST ${shard_cost}
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}" ${props})
    endforeach()
  endif()
endfunction()

# tvx_test(<name> SOURCES <files...> [LIBS ...] [EXTRA ...] [INCLUDES ...] [DEFINITIONS ...] [DEPENDS ...])
# One GoogleTest executable from the given files.
function(tvx_test name)
  if(TVX_TSAN)
    return()
  endif()
  _tvx_add_test_executable(${name} ${ARGN})
endfunction()

# tvx_glob_tests(<prefix> [LIBS ...] [EXTRA ...] [INCLUDES ...] [DEFINITIONS ...] [DEPENDS ...])
# The executable <prefix>_tests from every tests/*_test.cpp of the calling folder; EXTRA
# sources (shared test helpers) are compiled in once. Test suite names must be unique in
# the module and file-local helpers stay in anonymous namespaces.
function(tvx_glob_tests prefix)
  if(TVX_TSAN)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    _tvx_add_test_executable(${prefix}_tests SOURCES ${tests} ${ARGN})
  endif()
endfunction()

# tvx_glob_thread_tests(<prefix> [same options])
# The executable <prefix>_threadtests from every tests/*_threadtest.cpp of the calling
# folder, its cases labelled "threads" (make check runs them under ThreadSanitizer as well).
if(NOT TARGET tvx_thread_tests)
  add_custom_target(tvx_thread_tests)
endif()
function(tvx_glob_thread_tests prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_threadtest.cpp)
  if(tests)
    _tvx_add_test_executable(${prefix}_threadtests SOURCES ${tests} ${ARGN} LABELS threads)
    add_dependencies(tvx_thread_tests ${prefix}_threadtests)
  endif()
endfunction()

# tvx_fuzzer(<name> SOURCES <files...> LIBS <targets...>
#            [SEEDS <folders...>] [SEED_GENERATOR <target>] [SEED_ARGS <args...>] [DICT <file>])
# A libFuzzer target; built only with -DTVX_FUZZ=ON and clang. Its corpus is
# <build>/fuzz/corpus/<name>, filled at build time from the committed SEEDS folders and by
# the SEED_GENERATOR program, run as `<program> <corpus-folder> [SEED_ARGS...]`. The target
# and its corpus are listed in <build>/fuzz/targets.txt, which `make fuzz` runs.
if(TVX_FUZZ AND NOT TARGET tvx_fuzzers)
  add_custom_target(tvx_fuzzers)
endif()
function(tvx_fuzzer name)
  if(NOT TVX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEED_GENERATOR;DICT" "SOURCES;LIBS;SEEDS;SEED_ARGS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # The helpers every target may share: its own machine, findings.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/machine/fuzz)

  set(corpus ${CMAKE_BINARY_DIR}/fuzz/corpus/${name})
  set(stamp ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds)
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
  set(depends)
  foreach(dir IN LISTS F_SEEDS)
    if(NOT IS_ABSOLUTE ${dir})
      set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    endif()
    file(GLOB seed_files CONFIGURE_DEPENDS ${dir}/*)
    list(APPEND depends ${seed_files})
    if(seed_files)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${seed_files} ${corpus})
    endif()
  endforeach()
  if(F_SEED_GENERATOR)
    # The generator is built with the sanitizers too; its leaks are no finding. It runs in a
    # machine of its own in the build folder, never the user's, with a temporary folder of
    # its own there (TMPDIR), which goes afterwards; bounded in time with every process it
    # starts, and named when it overruns (run-seed-generator.sh).
    set(scratch ${CMAKE_BINARY_DIR}/fuzz/machines/${name}.tmp)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/fuzz/machines/${name} ${scratch}
         COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
         COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                 TARVEX_MACHINE=${CMAKE_BINARY_DIR}/fuzz/machines/${name} TMPDIR=${scratch}
         bash ${PROJECT_SOURCE_DIR}/cmake/run-seed-generator.sh ${name}
         $<TARGET_FILE:${F_SEED_GENERATOR}> ${corpus} ${F_SEED_ARGS}
         COMMAND ${CMAKE_COMMAND} -E rm -rf ${scratch})
    list(APPEND depends ${F_SEED_GENERATOR})
  endif()
  add_custom_command(OUTPUT ${stamp} ${commands} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${depends} COMMENT "Seed corpus of ${name}" VERBATIM)
  add_custom_target(${name}_seeds DEPENDS ${stamp})
  add_dependencies(${name} ${name}_seeds)
  add_dependencies(tvx_fuzzers ${name})

  set(dict "")
  if(F_DICT)
    if(NOT IS_ABSOLUTE ${F_DICT})
      set(F_DICT ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
    endif()
    set(dict ${F_DICT})
  endif()
  set_property(GLOBAL APPEND PROPERTY TVX_FUZZ_TARGETS "${name}|$<TARGET_FILE:${name}>|${corpus}|${dict}")
endfunction()

function(_tvx_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tvx_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Finishes the build: batches each target's C++ files (see above). clang links the sanitizer
# runtimes (and the fuzzer's coverage hooks) only into programs, so with clang's sanitizers the
# shared libraries leave those symbols to the program that loads them and their "no undefined
# symbols" link check is dropped.
# The fuzz build also writes <build>/fuzz/targets.txt: one line per fuzz target,
# "name|program|corpus|dictionary".
function(tvx_finish_build)
  _tvx_all_targets(${PROJECT_SOURCE_DIR} targets)
  if(_TVX_UNITY)
    _tvx_unity(${targets})
  endif()
  if(TVX_FUZZ OR ((TVX_SANITIZE OR TVX_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        get_target_property(options ${t} LINK_OPTIONS)
        if(options)
          list(REMOVE_ITEM options -Wl,--no-undefined)
          set_target_properties(${t} PROPERTIES LINK_OPTIONS "${options}")
        endif()
      endif()
    endforeach()
  endif()
  if(TVX_SANITIZE)
    # The sanitized build compiles with -O0 the code in which its tests spend little of their
    # time (TVX_SANITIZED_O0_AREAS, above); the rest keeps the build's -O1.
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(imported ${t} IMPORTED)
      get_target_property(dir ${t} SOURCE_DIR)
      file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
      if(imported OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      foreach(area IN LISTS TVX_SANITIZED_O0_AREAS)
        if(dir STREQUAL area OR dir MATCHES "^${area}/")
          target_compile_options(${t} PRIVATE -O0)
          break()
        endif()
      endforeach()
    endforeach()
    # Every program of the sanitized build maps its globals in one call at start, which the
    # leak checker reads at its end (cmake/sanitized_start.c).
    add_library(tvx_sanitized_start OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitized_start.c)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(imported ${t} IMPORTED)
      if(type STREQUAL "EXECUTABLE" AND NOT imported)
        target_link_libraries(${t} PRIVATE tvx_sanitized_start)
      endif()
    endforeach()
  endif()
  if(NOT TVX_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY TVX_FUZZ_TARGETS)
  list(JOIN targets "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/targets.txt CONTENT "${text}\n")
endfunction()

# tvx_stays_mapped(<target>...)
# A shared library that programs load at run time and may free again stays mapped once loaded
# (as a COM server that never answers yes to unloading does). An unmapped library leaves its
# slot in each thread's TLS table, and the leak checker's exit-time scan of those tables reads
# the freed blocks and faults. Its dependencies stay with it.
function(tvx_stays_mapped)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  endforeach()
endfunction()
