# Call recording (vorla_media_record): the Matroska writer, the recording
# output file, the audio mix, the recording worker and its control.
set(_rec_src "${CMAKE_CURRENT_SOURCE_DIR}/src/media/runtime/record")
set(_rec_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/media/runtime/record")

find_package(fmt REQUIRED)

quon_library(vorla_media_record
  SOURCES
    ${_rec_src}/mkv.cpp
    ${_rec_src}/mix.cpp
    ${_rec_src}/native/output.cpp
    ${_rec_src}/native/worker.cpp
    ${_rec_src}/native/control.cpp
  DEPS vorla_media vorla_media_processing vorla_media_capture quon_base fmt::fmt quon_ecs)

quon_tests(vorla_media_record_tests
  SOURCES
    ${_rec_tests}/mkv_test.cpp
    ${_rec_tests}/mix_test.cpp
    ${_rec_tests}/native/output_test.cpp
    ${_rec_tests}/native/recorder_test.cpp
  DEPS vorla_media_record quon_base_testing
  LABELS threads)
