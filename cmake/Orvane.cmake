# Shared build settings and helpers for every area of the project.

option(ORVANE_WERROR "Treat warnings as errors" OFF)
set(ORVANE_SANITIZE "" CACHE STRING "Sanitizer build: '', 'address' (ASan+UBSan) or 'thread' (TSan)")

# x86-64-v2 baseline; never -ffast-math (finite checks and complex maths rely on IEEE rules).
add_compile_options(-march=x86-64-v2 -fno-fast-math -Wall -Wextra -Wno-unused-parameter)
if(ORVANE_WERROR)
  add_compile_options(-Werror)
endif()

option(ORVANE_FUZZ "Build the libFuzzer harnesses of tests/fuzz (clang; ASan+UBSan)" OFF)
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
include(GoogleTest)

# orvane_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# Builds one GoogleTest binary and registers every test in it with CTest.
# Labels: "unit" (pure, fast), "threaded" (runs under TSan), "integration" (loads the bundle),
# "realtime" (replaces the allocator; skipped in sanitizer builds), "measurement" (long audio
# measurements), "daw" (a real DAW host) and "pictures" (the editor's snapshots rendered from audio):
# these three run in the normal suite only.
function(orvane_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  # Tests that replace the allocator cannot run beside a sanitizer's own.
  if(ORVANE_SANITIZE AND "realtime" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Several labels must reach the discovered tests as one LABELS value: their separators pass
  # through three rounds of list splitting (arguments, post-build command line, discovery script).
  string(REPLACE ";" [[\\\\\\\\;]] labels "${T_LABELS}")
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# orvane_add_bench(NAME name SOURCES ... [LIBS ...]): a Google Benchmark binary in bin/.
function(orvane_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${B_NAME} PRIVATE
    ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(orvane_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
