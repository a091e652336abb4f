# Shared target helpers: every folder's CMakeLists.txt lists only sources and dependencies.

set(JVO_WARNING_FLAGS -Wall -Wextra)
if(JVO_WERROR)
  list(APPEND JVO_WARNING_FLAGS -Werror)
endif()

set(JVO_SANITIZER_FLAGS)
if(JVO_SANITIZE)
  set(JVO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

# libFuzzer targets (clang only): the libraries get the fuzzer's coverage
# instrumentation, the targets link its driver.
option(JVO_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(JVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "JVO_FUZZ needs clang (for example CXX=clang++-14)")
  endif()
  list(APPEND JVO_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
endif()

# Applies the project's compile options to a target.
#   sanitize: TRUE for code that runs inside our own (instrumented) processes.
function(jvo_target_options target sanitize)
  target_compile_options(${target} PRIVATE ${JVO_WARNING_FLAGS})
  if(sanitize AND JVO_SANITIZER_FLAGS)
    target_compile_options(${target} PRIVATE ${JVO_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${JVO_SANITIZER_FLAGS})
  endif()
endfunction()

# jvo_library(<name> SOURCES ... [PUBLIC_INCLUDE dir...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one subsystem. Public headers live in <folder>/include.
function(jvo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS;DEFINES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  jvo_target_options(${name} TRUE)
endfunction()

# jvo_shared_module(<name> SOURCES ... [DEPS ...] [NO_SANITIZE])
# A shared library loaded at run time (deliverables and test stand-ins).
# NO_SANITIZE for modules that foreign, uninstrumented programs load.
function(jvo_shared_module name)
  cmake_parse_arguments(A "NO_SANITIZE" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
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

# jvo_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
# A GoogleTest program; each test case becomes a CTest test.
function(jvo_test name)
  if(NOT JVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE JVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             JVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  jvo_target_options(${name} TRUE)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(A_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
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
