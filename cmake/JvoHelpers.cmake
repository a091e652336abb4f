# Shared target helpers: every folder's CMakeLists.txt lists only sources and dependencies.
# The build's speed settings live here too, so that every folder gets them.

# ccache, when installed, unless the caller chose a launcher (a fresh machine builds without).
option(JVO_CCACHE "Compile through ccache when it is installed" ON)
if(JVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(JVO_CCACHE_PROGRAM ccache)
  if(JVO_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${JVO_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${JVO_CCACHE_PROGRAM})
  endif()
endif()

# JVO_TIMING_LOG: a file that gets a line per compile, link and test program run
# (scripts/timed.sh); scripts/test-all.sh reads it to print where the time went.
set(JVO_TIMING_LOG "" CACHE FILEPATH "Log compile, link and test times here (scripts/timed.sh)")
set(JVO_TIMED)
if(JVO_TIMING_LOG)
  set(JVO_TIMED bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/timed.sh ${JVO_TIMING_LOG})
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${JVO_TIMED} compile @o ${CMAKE_${lang}_COMPILER_LAUNCHER})
    set(CMAKE_${lang}_LINKER_LAUNCHER ${JVO_TIMED} link @o)
  endforeach()
endif()

# Debian's hardening flags (dpkg-buildflags with hardening=+all) for the package's build:
# fortified C library calls, the stack protector, relocations read-only and bound at start.
option(JVO_HARDEN "Build with Debian's hardening flags" OFF)
if(JVO_HARDEN)
  if(JVO_SANITIZE)
    message(FATAL_ERROR "JVO_HARDEN and JVO_SANITIZE do not go together")
  endif()
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

set(JVO_WARNING_FLAGS -Wall -Wextra)
if(JVO_WERROR)
  list(APPEND JVO_WARNING_FLAGS -Werror)
endif()

set(JVO_SANITIZER_FLAGS)
set(JVO_TEST_FLAGS)
set(JVO_FUZZED_FLAGS)
if(JVO_SANITIZE)
  set(JVO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Sanitized optimised builds compile at -O0 with line tables only (stack traces keep function,
  # file and line): sanitized code compiles at -O1 in 1.7 (gcc) to 2.7 (clang) times the time of
  # -O0. The libraries the fuzz targets run (jvo_library FUZZED) stay at -O1, where the targets
  # make several times the executions per second. Debug builds stay as they are.
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO RELEASE)
      string(REGEX REPLACE "-O[0-9s]|-g[0-9]?( |$)" "" flags "${CMAKE_${lang}_FLAGS_${config}}")
      set(CMAKE_${lang}_FLAGS_${config} "${flags} -O0 -g1")
    endforeach()
  endforeach()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(JVO_FUZZED_FLAGS -O1)
  endif()
endif()
# ThreadSanitizer, for the tests that use the library from several threads (run by hand:
# TSAN_OPTIONS=halt_on_error=1 ctest ...). It cannot share a build with AddressSanitizer or the
# fuzzer.
if(JVO_TSAN)
  if(JVO_SANITIZE OR JVO_FUZZ)
    message(FATAL_ERROR "JVO_TSAN goes without JVO_SANITIZE and JVO_FUZZ")
  endif()
  set(JVO_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO RELEASE)
      string(REGEX REPLACE "-O[0-9s]|-g[0-9]?( |$)" "" flags "${CMAKE_${lang}_FLAGS_${config}}")
      set(CMAKE_${lang}_FLAGS_${config} "${flags} -O1 -g1")
    endforeach()
  endforeach()
endif()
# Tests assign objects to themselves and ask typeid of what a pointer points to on purpose.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND JVO_TEST_FLAGS -Wno-self-assign-overloaded -Wno-potentially-evaluated-expression)
endif()

# Unity builds: each library and test program compiles its C++ sources in batches of
# JVO_UNITY_BATCH files, one translation unit per batch, so that headers are parsed and
# templates instantiated once per batch instead of once per file (a third to a half of the CPU
# time). Files of one target must not share file-local names: a call can silently pick a
# same-named helper of another file of the batch (scripts/unity-names.py and unity-calls.py find
# them). A target whose files cannot share a unit says NO_UNITY. A library compiled from several
# source folders (jvo_library FOLDERS) batches each folder's files apart, so that file-local names
# need to differ only within a folder.
option(JVO_UNITY "Compile libraries and test programs in batches (unity build)" ON)
set(JVO_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")
function(jvo_unity target no_unity)
  if(NOT JVO_UNITY OR no_unity)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                             UNITY_BUILD_BATCH_SIZE ${JVO_UNITY_BATCH})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Test fixtures in anonymous namespaces of the included files are no fault.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # The folders (ARGN), each cut into batches of its own.
  if(ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(folder IN LISTS ARGN)
      set(count 0)
      foreach(source IN LISTS sources)
        if(source MATCHES "^${folder}/" AND NOT source MATCHES "\\.c$")
          math(EXPR batch "${count} / ${JVO_UNITY_BATCH}")
          set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${folder}_${batch})
          math(EXPR count "${count} + 1")
        endif()
      endforeach()
    endforeach()
  endif()
endfunction()

# libFuzzer targets (clang only): the libraries they run (jvo_library FUZZED) and the targets
# get the fuzzer's coverage instrumentation, the targets link its driver. The rest of the build
# (tests among them) goes without it.
option(JVO_FUZZ "Build the libFuzzer targets (clang)" OFF)
set(JVO_FUZZ_COVERAGE_FLAGS)
if(JVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "JVO_FUZZ needs clang (for example CXX=clang++-14)")
  endif()
  set(JVO_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
endif()

# Shared libraries resolve every symbol at link time, except under clang's sanitizers, which
# leave their runtime out of shared libraries: the program that loads one brings it.
set(JVO_NO_UNDEFINED -Wl,--no-undefined)
if(JVO_SANITIZER_FLAGS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(JVO_NO_UNDEFINED)
endif()

# Applies the project's compile options to a target.
#   sanitize: TRUE for code that runs inside our own (instrumented) processes.
function(jvo_target_options target sanitize)
  target_compile_options(${target} PRIVATE ${JVO_WARNING_FLAGS})
  if(sanitize AND JVO_SANITIZER_FLAGS)
    target_compile_options(${target} PRIVATE ${JVO_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${JVO_SANITIZER_FLAGS})
    # Code under AddressSanitizer with either compiler (clang does not define __SANITIZE_ADDRESS__).
    if(JVO_SANITIZE)
      target_compile_definitions(${target} PRIVATE JVO_ASAN=1)
    endif()
    # clang links the C++ part of its runtime (which C++ libraries loaded later need) only into
    # programs it links as C++; a C program may load one.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
    endif()
  endif()
endfunction()

# jvo_library(<name> SOURCES ... [PUBLIC_INCLUDE dir...] [DEPS ...] [PRIVATE_DEPS ...]
#             [NO_UNITY] [FUZZED] [FOLDERS dir...])
# A static library of one subsystem. Public headers live in <folder>/include.
# FUZZED: the fuzz targets run it (compiled optimised in sanitized builds, with the fuzzer's
# coverage instrumentation when JVO_FUZZ is on).
# FOLDERS: one library compiled from several source folders below this one (its sources named
# <dir>/src/...), each with its public headers in <dir>/include and its private ones in <dir>/src.
function(jvo_library name)
  cmake_parse_arguments(A "NO_UNITY;FUZZED" ""
                        "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS;DEFINES;FOLDERS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  jvo_unity(${name} "${A_NO_UNITY}" ${A_FOLDERS})
  if(A_FOLDERS)
    foreach(folder IN LISTS A_FOLDERS)
      target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/src)
    endforeach()
  elseif(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(NOT A_FOLDERS)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  jvo_target_options(${name} TRUE)
  if(A_FUZZED)
    target_compile_options(${name} PRIVATE ${JVO_FUZZED_FLAGS} ${JVO_FUZZ_COVERAGE_FLAGS})
  endif()
endfunction()

# jvo_shared_module(<name> SOURCES ... [DEPS ...] [NO_SANITIZE] [EXPORTS symbol-or-glob ...])
# A shared library loaded at run time (deliverables and test stand-ins).
# NO_SANITIZE for modules that foreign, uninstrumented programs load.
# EXPORTS: the only dynamic symbols the module exports (C names or globs such as JVOPDF_*),
# through a linker version script; everything else, C++ library templates included, stays local.
# Exact names may come from the static libraries linked in: each is pulled into the link.
function(jvo_shared_module name)
  cmake_parse_arguments(A "NO_SANITIZE" "OUTPUT_NAME" "SOURCES;DEPS;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(A_EXPORTS)
    list(JOIN A_EXPORTS "; " globals)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    file(WRITE ${script} "{\n  global: ${globals};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
    foreach(symbol IN LISTS A_EXPORTS)
      if(NOT symbol MATCHES "[*?]")
        target_link_options(${name} PRIVATE -Wl,--undefined=${symbol})
      endif()
    endforeach()
  else()
    # Symbols of the static libraries linked in stay inside: a module exports only its own
    # interface. (With a version script this would also hide the listed names that live there.)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  endif()
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(A_NO_SANITIZE)
    jvo_target_options(${name} FALSE)
  else()
    jvo_target_options(${name} TRUE)
  endif()
endfunction()

# Every test program runs under testkit/test_guard.py: a /tmp of its own, and a failure when it
# leaves a process running or an entry in that /tmp.
if(JVO_BUILD_TESTS)
  find_program(JVO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(JVO_PYTHON3 python3 REQUIRED)
  set(JVO_TEST_GUARD ${JVO_PYTHON3} -I ${CMAKE_CURRENT_LIST_DIR}/../testkit/test_guard.py)
endif()

# jvo_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL] [ENVIRONMENT ...]
#          [SHARDS n] [PER_TEST] [ALONE gtest-pattern ...] [NO_UNITY])
# A GoogleTest program. It runs as one CTest test named <name>, so that what its tests share
# (a test PKI, tokens, servers: static fixtures or a GoogleTest Environment) is made once per
# program. SHARDS n splits a long program into n CTest tests <name>-<i>of<n> (GoogleTest
# sharding) that ctest runs side by side. PER_TEST makes each test case a CTest test of its own
# process, for programs whose tests cannot share one; ALONE does that only for the tests that
# match the patterns (e.g. "Setup.*": tests of process-wide start-up), the rest share one
# process. TIMEOUT is per CTest test (default 600).
function(jvo_test name)
  if(NOT JVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL;PER_TEST;NO_UNITY" "TIMEOUT;SHARDS"
                        "SOURCES;DEPS;LABELS;ENVIRONMENT;ALONE" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  jvo_unity(${name} "${A_NO_UNITY}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE JVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             JVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  jvo_target_options(${name} TRUE)
  target_compile_options(${name} PRIVATE ${JVO_TEST_FLAGS})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # The discovered tests run (and are listed) through the guard too.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${JVO_TEST_GUARD}")
  if(A_PER_TEST OR A_ALONE)
    set(alone_props ${props})
    if(A_ENVIRONMENT)
      list(APPEND alone_props ENVIRONMENT "${A_ENVIRONMENT}")
    endif()
    set(filter)
    if(A_ALONE)
      list(JOIN A_ALONE ":" filter)
      set(filter TEST_FILTER ${filter})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                         PROPERTIES ${alone_props})
    if(A_PER_TEST)
      return()
    endif()
  endif()
  set(args)
  if(A_ALONE)
    list(JOIN A_ALONE ":" excluded)
    set(args --gtest_filter=-${excluded})
  endif()
  if(NOT A_SHARDS)
    set(A_SHARDS 1)
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(i RANGE ${last})
    set(test ${name})
    set(env ${A_ENVIRONMENT})
    if(A_SHARDS GREATER 1)
      math(EXPR n "${i} + 1")
      set(test ${name}-${n}of${A_SHARDS})
      list(APPEND env GTEST_TOTAL_SHARDS=${A_SHARDS} GTEST_SHARD_INDEX=${i})
    endif()
    set(command ${JVO_TEST_GUARD} $<TARGET_FILE:${name}>)
    if(JVO_TIMED)
      set(command ${JVO_TIMED} test ${test} ${command})
    endif()
    add_test(NAME ${test} COMMAND ${command} ${args})
    set_tests_properties(${test} PROPERTIES ${props})
    if(env)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()

# jvo_fuzz_target(<name> SOURCES ... [DEPS ...] CORPUS dir... [CRASHES dir] [DICT file]
#                  [MAX_LEN n])
# A libFuzzer program (JVO_FUZZ only). Sources are beside the code they test: the entry in
# <folder>/fuzz/, the target's body in <folder>/tests/ (an ordinary test replays CORPUS and
# CRASHES through it). scripts/fuzz.sh finds every target through the manifest written here.
# Folders are relative to the current source folder.
function(jvo_fuzz_target name)
  if(NOT JVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CRASHES;DICT;MAX_LEN" "SOURCES;DEPS;CORPUS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_definitions(${name} PRIVATE JVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             JVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  jvo_target_options(${name} TRUE)
  target_compile_options(${name} PRIVATE ${JVO_FUZZED_FLAGS} ${JVO_FUZZ_COVERAGE_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus)
  foreach(dir IN LISTS A_CORPUS)
    list(APPEND corpus ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  list(JOIN corpus " " corpus)
  set(manifest "binary=$<TARGET_FILE:${name}>\ncorpus=${corpus}\n")
  if(A_CRASHES)
    string(APPEND manifest "crashes=${CMAKE_CURRENT_SOURCE_DIR}/${A_CRASHES}\n")
  endif()
  if(A_DICT)
    string(APPEND manifest "dict=${CMAKE_CURRENT_SOURCE_DIR}/${A_DICT}\n")
  endif()
  if(A_MAX_LEN)
    string(APPEND manifest "max_len=${A_MAX_LEN}\n")
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}.txt CONTENT "${manifest}")
endfunction()

# Install locations and the PKCS#11 engine link.
include(JvoLocations)
