# Shared build settings for every target of the project.

option(QUON_BUILD_BENCHMARKS "Build the benchmarks in bench/" ON)
option(QUON_WERROR "Treat warnings in our code as errors" ON)

find_program(QUON_CCACHE ccache)
if(QUON_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${QUON_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${QUON_CCACHE}")
endif()

# Release keeps assertions: a broken contract must stop the program in every
# build we ship or test. Asan is the sanitizer build type used by a separate CI job.
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)

# quon_warnings(<target>): the warning set for our own code.
function(quon_warnings target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(QUON_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quon_library(<target> [INTERFACE] SOURCES ... DEPS ... PRIVATE_DEPS ...)
# A library with public headers in include/ and code in src/.
function(quon_library target)
  cmake_parse_arguments(A "INTERFACE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  else()
    add_library(${target} STATIC ${A_SOURCES})
    target_include_directories(${target}
      PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    quon_warnings(${target})
  endif()
endfunction()

# quon_tests(<target> SOURCES ... DEPS ... [LABELS ...] [ENVIRONMENT ...] [NO_MAIN])
# One GoogleTest binary per library, registered with CTest test by test.
function(quon_tests target)
  cmake_parse_arguments(A "NO_MAIN" "" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  if(A_NO_MAIN)
    target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  endif()
  quon_warnings(${target})
  set(_props TIMEOUT 300)
  if(A_LABELS)
    list(APPEND _props LABELS "${A_LABELS}")
  endif()
  if(A_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
endfunction()

# quon_benchmark(<target> SOURCES ... DEPS ...)
function(quon_benchmark target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} benchmark::benchmark)
  quon_warnings(${target})
endfunction()
