# Media frames, capture session interfaces and codecs (vorla_media).
# Audio processing (src/media/processing/) is its own module, media_processing;
# this list names its sources one by one so that folder stays out.
set(_media_src "${CMAKE_CURRENT_SOURCE_DIR}/src/media")
set(_media_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/media")

find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUON_OPUS REQUIRED IMPORTED_TARGET opus)

quon_library(vorla_media
  SOURCES
    ${_media_src}/runtime/error.cpp
    ${_media_src}/runtime/input/frame.cpp
    ${_media_src}/runtime/codec/audio/opus.cpp
    ${_media_src}/runtime/codec/video/types.cpp
    ${_media_src}/runtime/codec/video/bitstream.cpp
    ${_media_src}/runtime/codec/video/h264/bitstream/readers.cpp
    ${_media_src}/runtime/codec/video/h264/bitstream/reorder.cpp
    ${_media_src}/runtime/codec/video/h265/bitstream/readers.cpp
    ${_media_src}/runtime/codec/video/platform/transforms.cpp
    ${_media_src}/runtime/codec/video/extract.cpp
    ${_media_src}/runtime/codec/video/encoder_core.cpp
    ${_media_src}/runtime/codec/video/transform_encoder.cpp
    ${_media_src}/runtime/codec/video/h264/x264/encoder.cpp
    ${_media_src}/runtime/codec/video/h265/x265/encoder.cpp
    ${_media_src}/runtime/codec/video/decoder_session.cpp
    ${_media_src}/runtime/codec/video/h264/libavcodec/decoder.cpp
    ${_media_src}/runtime/codec/video/h265/libavcodec/decoder.cpp
    ${_media_src}/runtime/core/video/convert.cpp
    ${_media_src}/runtime/core/trace.cpp
    ${_media_src}/runtime/input/video/source/camera/native.cpp
  DEPS quon_base fmt::fmt quon_platform_media
  PRIVATE_DEPS PkgConfig::QUON_OPUS)
# Per-pixel loops: -O3 lets the compiler vectorise them.
set_source_files_properties(
  ${_media_src}/runtime/core/video/convert.cpp
  ${_media_src}/runtime/codec/video/extract.cpp
  TARGET_DIRECTORY vorla_media
  PROPERTIES COMPILE_OPTIONS "-O3")

quon_tests(vorla_media_tests
  SOURCES
    ${_media_tests}/runtime/error_test.cpp
    ${_media_tests}/runtime/codec/audio/opus_test.cpp
    ${_media_tests}/runtime/codec/video/bitstream_test.cpp
    ${_media_tests}/runtime/output/video/slot_test.cpp
    ${_media_tests}/runtime/codec/video/encoder_test.cpp
    ${_media_tests}/runtime/codec/video/decoder_test.cpp
    ${_media_tests}/runtime/core/video/convert_test.cpp
    ${_media_tests}/runtime/codec/video/mutation_test.cpp
    ${_media_tests}/runtime/codec/video/platform/transforms_test.cpp
    ${_media_tests}/runtime/core/trace_test.cpp
    ${_media_tests}/runtime/input/video/source/camera/native_test.cpp
  DEPS vorla_media quon_base_testing spdlog::spdlog)

# libFuzzer targets over the decoder input path (built with -DQUON_FUZZ=ON,
# see cmake/QuonCommon.cmake): one packet split three ways into fresh
# decoders, and a session of many packets through the same decoders.
quon_fuzz_target(vorla_media_fuzz SOURCES ${_media_tests}/fuzz/decoder_input_fuzz.cpp
  DEPS vorla_media DIR "${_media_tests}/fuzz")
quon_fuzz_target(vorla_media_fuzz_session SOURCES ${_media_tests}/fuzz/decoder_session_fuzz.cpp
  DEPS vorla_media DIR "${_media_tests}/fuzz")
