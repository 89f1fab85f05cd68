# Shared build settings for every target of the project.

option(QUON_BUILD_BENCHMARKS "Build the benchmarks in bench/" ON)
option(QUON_WERROR "Treat warnings in our code as errors" ON)

find_program(QUON_CCACHE ccache)
if(QUON_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${QUON_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${QUON_CCACHE}")
endif()

# Release keeps assertions: a broken contract must stop the program in every
# build we ship or test. Asan is the sanitizer build type (CI builds it with
# clang 14, scripts/test); it keeps line tables only (-g1): reports still
# name file and line, and the build directory stays a few gigabytes instead
# of a dozen.
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)

# QUON_FUZZ builds the libFuzzer targets (quon_fuzz_target below). It wants a
# build directory of its own configured with clang, e.g.
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 \
#     -DCMAKE_CXX_COMPILER=clang++-14 -DQUON_FUZZ=ON -DQUON_BUILD_BENCHMARKS=OFF
#   cmake --build build-fuzz --target quon_fuzz_targets
# Every object of that directory gets coverage instrumentation without the
# fuzzer's main (fuzzer-no-link) plus ASan and UBSan without recovery, and
# every executable links the sanitizer runtimes, which also define the
# coverage callbacks: unit tests built there still link and run. Only fuzz
# targets link libFuzzer itself.
option(QUON_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(QUON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUON_FUZZ needs clang for C and C++ (libFuzzer); configure with "
                        "-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  set(_quon_fuzz_flags "-g1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all")
  string(APPEND CMAKE_C_FLAGS " ${_quon_fuzz_flags}")
  string(APPEND CMAKE_CXX_FLAGS " ${_quon_fuzz_flags}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fsanitize=address,undefined")
  add_custom_target(quon_fuzz_targets)
  # One line per target for scripts/fuzz: name, binary, corpus, reproducers.
  set_property(GLOBAL PROPERTY QUON_FUZZ_MANIFEST "")
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quon_write_fuzz_manifest)
endif()

function(_quon_write_fuzz_manifest)
  get_property(_lines GLOBAL PROPERTY QUON_FUZZ_MANIFEST)
  list(JOIN _lines "\n" _text)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets.txt" CONTENT "${_text}\n")
endfunction()

# quon_fuzz_target(<name> SOURCES ... DEPS ... [INCLUDES ...] [DIR <fuzz dir>])
# A libFuzzer target, built only with QUON_FUZZ. Its seed corpus is
# <fuzz dir>/corpus/<name>/ and its reproducers of past findings are
# <fuzz dir>/repro/<name>/; <fuzz dir> defaults to fuzz/ beside the calling
# CMakeLists.txt. scripts/fuzz replays both and then fuzzes for a bounded time.
function(quon_fuzz_target name)
  if(NOT QUON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR" "SOURCES;DEPS;INCLUDES" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR "${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  quon_warnings(${name})
  add_dependencies(quon_fuzz_targets ${name})
  set_property(GLOBAL APPEND PROPERTY QUON_FUZZ_MANIFEST
    "${name}\t$<TARGET_FILE:${name}>\t${A_DIR}/corpus/${name}\t${A_DIR}/repro/${name}")
endfunction()

# quon_warnings(<target>): the warning set for our own code.
function(quon_warnings target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(QUON_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Compiles <target>'s sources <batch> to a unit (4 when empty); the sources
# listed after it compile on their own.
function(_quon_batches target batch)
  if(NOT batch)
    set(batch 4)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  if(ARGN)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Marks the sources of <target> that declare a file-local logger
# (QUON_LOG_TARGET) to compile alone. Called once the folder is read, so
# that it sees sources added with target_sources as well.
function(_quon_unity_loggers_alone target)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_srcs ${target} SOURCES)
  foreach(_s IN LISTS _srcs)
    if(NOT _s MATCHES "\\.cpp$")
      continue()
    endif()
    set(_path "${_s}")
    if(NOT IS_ABSOLUTE "${_path}")
      set(_path "${_dir}/${_s}")
    endif()
    # Generated sources are written at build time and declare no logger.
    if(NOT EXISTS "${_path}")
      continue()
    endif()
    file(STRINGS "${_path}" _hit REGEX "^QUON_LOG_TARGET\\(" LIMIT_COUNT 1)
    if(_hit)
      set_source_files_properties("${_s}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# quon_library(<target> [INTERFACE] SOURCES ... DEPS ... PRIVATE_DEPS ... [BATCH n] [ALONE ...])
# A library with public headers in include/ and code in src/.
# Outside apps/, its sources compile BATCH to a unit (default 4; CMake's
# unity build; a lower BATCH keeps a unit of heavy files under 20 s):
# the headers they share are read, and the inline and template code they
# share is compiled, once per batch instead of once per file. The files of
# a batch then share one scope, so two of them may not define the same
# file-local name (a helper or constant in an anonymous namespace) in one
# namespace: the build fails with a redefinition. Such sources are listed
# under ALONE and compile on their own, as does every source that declares
# its own logger (QUON_LOG_TARGET), found by reading the sources. The apps'
# libraries stay one unit per file: they are the code edited most, and an
# edit there recompiles only the file edited.
function(quon_library target)
  cmake_parse_arguments(A "INTERFACE" "BATCH" "SOURCES;DEPS;PRIVATE_DEPS;ALONE" ${ARGN})
  if(A_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  else()
    add_library(${target} STATIC ${A_SOURCES})
    if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/apps/")
      _quon_batches(${target} "${A_BATCH}" ${A_ALONE})
      # A deferred call's arguments are read when it runs: the name goes in now.
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _quon_unity_loggers_alone [[${target}]])")
      # A class of one file holding a member of a type local to that file
      # is fine; GCC warns of it once the file is read as part of another.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    target_include_directories(${target}
      PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    quon_warnings(${target})
  endif()
endfunction()

# quon_test_code(<target>): settings for code that only tests or measures
# other code (test binaries, their helper libraries, benchmarks). Release
# builds it at -O1: the code under test keeps the libraries' -O2, and test
# bodies, mostly straight-line assertion code, compile in a fraction of the
# time. The sanitizer build types keep their own flags. GCC 12 at -O1 warns
# of out-of-bounds or overlapping copies inside libstdc++ for plain
# `std::string(a) + "b"` chains (false positives of -Warray-bounds,
# -Wstringop-overflow and -Wrestrict, fixed in GCC 13), so test code built
# there goes without those three warnings.
function(quon_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:Release>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-restrict>")
  endif()
endfunction()

# quon_test_pch(<target>): the precompiled header of a test binary,
# cmake/test_pch.hpp (GoogleTest, common standard headers, and the ECS).
# It is compiled once, by the object library quon_test_pch_host, and every
# test binary reuses that one header: test code shares its flags, and the
# definitions that differ between binaries (data folders, program paths)
# appear nowhere in the header, so GCC takes it for each of them
# (-Winvalid-pch, an error here, says when it would not). ccache reuses the
# objects of PCH users only when it runs with sloppiness
# pch_defines,time_macros (scripts/build sets it), with -fpch-preprocess for
# GCC, and, for clang, with a header that records no time stamps of the
# files it read.
# GCC only: clang passes the header's path behind -Xclang, which ccache does
# not rewrite, so a clang build in a fresh clone (as CI makes) would miss the
# cache for every unit that uses the header; without it, clang's units hit.
function(quon_test_pch target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET quon_test_pch_host)
    add_library(quon_test_pch_host OBJECT "${PROJECT_SOURCE_DIR}/cmake/test_pch_host.cpp")
    # The ECS may be configured after the first test binary, or not at all
    # (QUON_ONLY): the link is resolved when the build is generated.
    target_link_libraries(quon_test_pch_host PRIVATE
      GTest::gtest GTest::gmock $<TARGET_NAME_IF_EXISTS:quon_ecs>)
    quon_warnings(quon_test_pch_host)
    quon_test_code(quon_test_pch_host)
    # Named by its place in an include folder, so that the wrapper CMake
    # writes around it holds no path of this clone (see the launcher below).
    target_include_directories(quon_test_pch_host PRIVATE "${PROJECT_SOURCE_DIR}/cmake")
    target_precompile_headers(quon_test_pch_host PRIVATE <test_pch.hpp>)
    # Compiled as the test executables are (-fPIE): GCC refuses a header
    # made with other code-model flags.
    set_target_properties(quon_test_pch_host PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(quon_test_pch_host PRIVATE -fpch-preprocess -fPIE -pthread)
    # The header itself is cached by the bytes of every file it reads
    # (ccache's depend mode), not by its preprocessed text. GCC tells the
    # headers a precompiled header already holds by their bytes: a header
    # made from an edit that left the text alike (a comment reworded, two
    # includes swapped), cached by a clone in another folder, would take the
    # edited file for a new one and include it a second time. The wrapper
    # holding no path of the clone, a clone in another folder with the same
    # bytes still finds it.
    if(QUON_CCACHE)
      set_target_properties(quon_test_pch_host PROPERTIES
        CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_DEPEND=1;${QUON_CCACHE}")
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM quon_test_pch_host)
  # The wrapper names the header by its include folder (see above).
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake")
  # GCC wants the macros the header's files test defined alike in the header
  # and in each unit using it: -pthread (which defines _REENTRANT, as some
  # libraries' flags do) for all of them, and the ECS's definitions (fmt's
  # and spdlog's, which its logging headers test), which a test of a library
  # below the ECS takes from the ECS as well.
  target_compile_options(${target} PRIVATE -fpch-preprocess -pthread)
  target_link_libraries(${target} PRIVATE $<TARGET_NAME_IF_EXISTS:quon_ecs>)
endfunction()

# quon_test_library(<target> SOURCES ... DEPS ...): a static library of
# test fixtures' bodies that several test files share, compiled once as test
# code is (-O1, the tests' precompiled header, which GoogleTest's flags and
# the executables' -fPIE must match) rather than in every file using them.
# DEPS are public: a test linking the library gets what its header needs.
function(quon_test_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE GTest::gtest)
  quon_warnings(${target})
  quon_test_code(${target})
  quon_test_pch(${target})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE)
endfunction()

# quon_tests(<target> SOURCES ... DEPS ... [LABELS ...] [ENVIRONMENT ...] [NO_MAIN]
#            [NO_PCH] [OWN_DISPLAY] [PROCESSORS n] [RESOURCE_LOCK name] [RUN_SERIAL]
#            [BATCH n] [ALONE sources...])
# One GoogleTest binary per library, registered with CTest test by test.
# OWN_DISPLAY gives each of its tests a virtual display of its own for as
# long as it runs (tests that move the X pointer, type keys, need the
# keyboard focus or read the screen): one slot of the CTest resource
# "displays", which scripts/test-ctest describes from the displays
# scripts/test-env starts, and scripts/display-slot, the tests' launcher,
# points the test at the display it was given. Such tests run side by side,
# never two on one display. Each pool display comes with a sound server of
# its own, so OWN_DISPLAY also suits tests that load or unload devices on
# the sound server, which the device watches of other tests would see.
# PROCESSORS: the cores each of its tests keeps busy (a window drawn by the
# software Vulkan driver beside the processes of a call), so that CTest's -j
# counts them and runs that many fewer tests beside it.
# The order tests start in comes from their timings: scripts/test-ctest hands
# a build directory without timings of its own (a fresh clone) those of
# scripts/test-costs.txt, so that the longest tests start first and the many
# short ones fill the cores beside them.
# RESOURCE_LOCK keeps its tests from running beside other tests holding the
# same lock (call_processes: calls between real client processes).
# RUN_SERIAL runs each of its tests with no other test beside it (tests
# whose checks are about real-time media, which a loaded machine would
# fail). CTest starts them only once nothing else runs, so they make the end
# of a run serial: keep it to tests a reservation of cores (PROCESSORS) does
# not serve.
# Every binary uses the shared precompiled header; NO_PCH turns it off.
# Its sources compile BATCH to a unit (default 4; CMake's unity build), which
# reads the headers and compiles the inline and template code they share
# (GoogleTest's printers, the ECS's queries) once per batch. The files of a
# batch share one scope, so two of them may not define the same file-local
# name in one namespace (a fixture, a helper, a constant in an anonymous
# namespace): the build fails with a redefinition. ALONE lists the sources compiled on their own: those
# whose names clash with another file's, and those that include the X11
# headers, whose macros (None, Bool, Status) would break the files after them.
# A lower BATCH keeps the heaviest units small: the apps' screen, pixel and
# window tests, 4-7 s a file, compile one file to a unit (BATCH 1), so that
# no unit of the app folders takes over 10 s.
# LABELS: no-asan for tests that cannot run under the sanitizers; threads
# for binaries of threaded code (worker threads, pools, processes), which
# scripts/test-tsan runs under ThreadSanitizer. One label at most: the
# labels reach set_tests_properties through a flat list.
function(quon_tests target)
  cmake_parse_arguments(A "NO_MAIN;NO_PCH;OWN_DISPLAY;RUN_SERIAL" "RESOURCE_LOCK;PROCESSORS;BATCH" "SOURCES;DEPS;LABELS;ENVIRONMENT;ALONE" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  _quon_batches(${target} "${A_BATCH}" ${A_ALONE})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  if(A_NO_MAIN)
    target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  endif()
  quon_warnings(${target})
  quon_test_code(${target})
  if(NOT A_NO_PCH)
    quon_test_pch(${target})
  endif()
  set(_props TIMEOUT 300)
  if(A_LABELS)
    list(APPEND _props LABELS "${A_LABELS}")
  endif()
  if(A_OWN_DISPLAY)
    list(APPEND _props RESOURCE_GROUPS "displays:1")
    # gtest_discover_tests runs the binary, for listing and for each test,
    # behind the target's emulator: here the launcher that picks the display.
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/display-slot")
  endif()
  if(A_PROCESSORS)
    list(APPEND _props PROCESSORS "${A_PROCESSORS}")
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
  if(A_RUN_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  # Last: an environment given as a generator expression that comes out
  # empty in this configuration would otherwise take the next property's
  # name as its value and drop that property (a lock, the serial flag).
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
  quon_test_code(${target})
endfunction()

# The Python interpreter of the build's generators (Python3_EXECUTABLE,
# Python3::Interpreter), found once for the whole tree: each search runs the
# interpreter, which a configure would otherwise pay for in every folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# libsodium, found once for the whole tree: link quon::sodium.
if(NOT TARGET quon::sodium)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUON_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(quon::sodium ALIAS PkgConfig::QUON_SODIUM)
endif()

# quon_add_subdirectories(<folder>): adds every direct subfolder of <folder>
# that has a CMakeLists.txt, in sorted order so the configure step is
# reproducible. QUON_ONLY (a list such as "platform/base;platform/ecs")
# limits this to those folders, for working on one library while others are
# mid-edit.
function(quon_add_subdirectories folder)
  file(GLOB _dirs LIST_DIRECTORIES true "${folder}/*")
  list(SORT _dirs)
  foreach(_dir IN LISTS _dirs)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_dir}")
    if(QUON_ONLY AND NOT _rel IN_LIST QUON_ONLY)
      continue()
    endif()
    if(EXISTS "${_dir}/CMakeLists.txt")
      add_subdirectory("${_dir}")
    endif()
  endforeach()
endfunction()

# quon_ship_models(<program>): the built weight archives (and the licences
# that go with them) in "assets/vorla/models" beside the program, where it
# looks for them (`program_asset_dir`): in the build tree, staged again
# whenever an archive changes, and in the installed tree. Every program
# that loads the models calls this.
function(quon_ship_models target)
  get_target_property(_bin ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT _bin)
    get_target_property(_bin ${target} BINARY_DIR)
  endif()
  set(_dir "${_bin}/assets/vorla/models")
  set(_licences "${PROJECT_SOURCE_DIR}/third_party/dtln/LICENSE" "${PROJECT_SOURCE_DIR}/third_party/silero_vad/LICENSE")
  set(_staged)
  foreach(_file IN LISTS QUON_MODEL_FILES)
    get_filename_component(_name "${_file}" NAME)
    list(APPEND _staged "${_dir}/${_name}")
  endforeach()
  list(APPEND _staged "${_dir}/dtln_weights.LICENSE" "${_dir}/silero_vad_weights.LICENSE")
  add_custom_command(
    OUTPUT ${_staged}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy ${QUON_MODEL_FILES} "${_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/third_party/dtln/LICENSE" "${_dir}/dtln_weights.LICENSE"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/third_party/silero_vad/LICENSE"
            "${_dir}/silero_vad_weights.LICENSE"
    DEPENDS ${QUON_MODEL_FILES} ${_licences}
    COMMENT "Staging the weight archives beside ${target}"
    VERBATIM)
  add_custom_target(${target}_models DEPENDS ${_staged})
  add_dependencies(${target}_models quon_model_weights)
  add_dependencies(${target} ${target}_models)
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  # The installed programs share one bin folder: one set of archives.
  get_property(_installed GLOBAL PROPERTY QUON_MODELS_INSTALLED)
  if(NOT _installed)
    set_property(GLOBAL PROPERTY QUON_MODELS_INSTALLED TRUE)
    install(FILES ${QUON_MODEL_FILES} DESTINATION bin/assets/vorla/models)
    install(FILES "${PROJECT_SOURCE_DIR}/third_party/dtln/LICENSE" DESTINATION bin/assets/vorla/models
            RENAME dtln_weights.LICENSE)
    install(FILES "${PROJECT_SOURCE_DIR}/third_party/silero_vad/LICENSE" DESTINATION bin/assets/vorla/models
            RENAME silero_vad_weights.LICENSE)
  endif()
endfunction()
