# Audio processing and neural audio (vorla_media_processing): DSP kernels,
# resamplers, jitter buffer, echo cancellation, gain, voice activity, noise
# suppression, neural kernels and background segmentation.
set(_mp_src "${CMAKE_CURRENT_SOURCE_DIR}/src/media/processing")
set(_mp_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/media/processing")

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(QUON_KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(QUON_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(QUON_WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
find_path(QUON_OPENCV_INCLUDE opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(QUON_OPENCV_DNN opencv_dnn REQUIRED)
find_library(QUON_OPENCV_CORE opencv_core REQUIRED)

quon_library(vorla_media_processing
  SOURCES
    ${_mp_src}/model_assets.cpp
    ${_mp_src}/model_builder.cpp
    ${_mp_src}/npz.cpp
    ${_mp_src}/onnx_check.cpp
    ${_mp_src}/stats.cpp
    ${_mp_src}/nn/gemv.cpp
    ${_mp_src}/nn/layers.cpp
    ${_mp_src}/brisendo_nn/layers.cpp
    ${_mp_src}/dsp/fft.cpp
    ${_mp_src}/dsp/stft.cpp
    ${_mp_src}/dsp/resampler/fft_engine.cpp
    ${_mp_src}/dsp/resampler.cpp
    ${_mp_src}/dsp/limiter.cpp
    ${_mp_src}/audio/resample.cpp
    ${_mp_src}/audio/samples.cpp
    ${_mp_src}/audio/aec.cpp
    ${_mp_src}/audio/vad/energy.cpp
    ${_mp_src}/audio/vad/silero/processor.cpp
    ${_mp_src}/audio/vad/ten.cpp
    ${_mp_src}/audio/vad/detector.cpp
    ${_mp_src}/audio/dtln/processor.cpp
    ${_mp_src}/processor/audio/auto_gain.cpp
    ${_mp_src}/processor/audio/echo/cancellation/webrtc.cpp
    ${_mp_src}/processor/audio/noise/suppression.cpp
    ${_mp_src}/processor/video/segmentation/mask.cpp
    ${_mp_src}/processor/video/segmentation/composite.cpp
  DEPS vorla_media quon_base fmt::fmt
  PRIVATE_DEPS PkgConfig::QUON_KISSFFT PkgConfig::QUON_EBUR128 PkgConfig::QUON_WEBRTC_APM
    ${QUON_OPENCV_DNN} ${QUON_OPENCV_CORE})
target_include_directories(vorla_media_processing PRIVATE "${_mp_src}")
target_include_directories(vorla_media_processing SYSTEM PRIVATE "${QUON_OPENCV_INCLUDE}")
# Reproducible kernels: no fused multiply-add, so the fixed order of
# additions gives the same bits on every machine.
target_compile_options(vorla_media_processing PRIVATE -ffp-contract=off)
# The matrix kernels vectorise over the output index only, which keeps every
# element's order of additions; -O2's cheap cost model leaves them scalar.
set_source_files_properties(${_mp_src}/nn/gemv.cpp ${_mp_src}/dsp/resampler/fft_engine.cpp
  ${_mp_src}/audio/vad/silero/processor.cpp ${_mp_src}/audio/vad/ten.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
# The kernels' clones are chosen by an ifunc resolver, which the dynamic
# loader runs before any sanitizer runtime is up: under ThreadSanitizer an
# instrumented resolver crashes the program at load. The kernels share no
# state (spans in, spans out), so a ThreadSanitizer build leaves them plain.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _mp_config)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_mp_config}}" MATCHES "-fsanitize=thread")
  set_property(SOURCE ${_mp_src}/nn/gemv.cpp APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=thread)
endif()

# Reference scripts run on Debian's Python (python3-numpy, python3-onnx); the
# tests that need them skip when those are missing.
quon_tests(vorla_media_processing_tests
  SOURCES
    ${_mp_tests}/npz_test.cpp
    ${_mp_tests}/onnx_check_test.cpp
    ${_mp_tests}/stats_test.cpp
    ${_mp_tests}/nn/kernels_test.cpp
    ${_mp_tests}/dsp/dsp_test.cpp
    ${_mp_tests}/audio/jitter_test.cpp
    ${_mp_tests}/audio/vad/vad_test.cpp
    ${_mp_tests}/processor/audio/auto_gain_test.cpp
    ${_mp_tests}/processor/audio/echo_cancellation_test.cpp
    ${_mp_tests}/processor/audio/noise_suppression_test.cpp
    ${_mp_tests}/processor/video/segmentation_test.cpp
  DEPS vorla_media_processing quon_base_testing spdlog::spdlog
  LABELS threads)
target_include_directories(vorla_media_processing_tests PRIVATE "${_mp_tests}" "${_mp_src}")
target_compile_definitions(vorla_media_processing_tests PRIVATE
  QUON_TEST_PYTHON="/usr/bin/python3"
  QUON_TEST_SCRIPTS="${_mp_tests}/scripts")
