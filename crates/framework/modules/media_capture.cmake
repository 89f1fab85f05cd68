# Media capture (vorla_media_capture): the host-audio input layer
# (PulseAudio, synthetic), microphones and their sessions, the system-audio
# loopback, cameras (V4L2, synthetic), displays and windows (X11), and the
# capture service resources.
set(_cap_src "${CMAKE_CURRENT_SOURCE_DIR}/src/media/runtime")
set(_cap_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/media/runtime")

find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUON_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(QUON_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
pkg_check_modules(QUON_X11_CAPTURE REQUIRED IMPORTED_TARGET x11 xext xrandr xcomposite xdamage)
pkg_check_modules(QUON_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
pkg_check_modules(QUON_JPEG REQUIRED IMPORTED_TARGET libjpeg)

quon_library(vorla_media_capture
  SOURCES
    ${_cap_src}/capture/host/pulse.cpp
    ${_cap_src}/capture/host/synthetic.cpp
    ${_cap_src}/capture/microphone/device_layer.cpp
    ${_cap_src}/input/audio/rate.cpp
    ${_cap_src}/input/audio/source/microphone/session.cpp
    ${_cap_src}/input/audio/source/native.cpp
    ${_cap_src}/capture/frame_pool.cpp
    ${_cap_src}/capture/screen/x11.cpp
    ${_cap_src}/capture/screen/display.cpp
    ${_cap_src}/capture/scale.cpp
    ${_cap_src}/capture/screen/capture.cpp
    ${_cap_src}/capture/screen/loopback.cpp
    ${_cap_src}/capture/screen/recording_host.cpp
    ${_cap_src}/input/video/source/screen/native.cpp
    ${_cap_src}/output/sources/native.cpp
    ${_cap_src}/capture/camera/frame.cpp
    ${_cap_src}/capture/camera/capture.cpp
    ${_cap_src}/capture/camera/v4l2.cpp
    ${_cap_src}/capture/camera/node_watch.cpp
    ${_cap_src}/capture/camera/synthetic.cpp
    ${_cap_src}/input/video/source/camera/service.cpp
  DEPS vorla_media vorla_media_processing vorla_media_pulse quon_base fmt::fmt
  PRIVATE_DEPS PkgConfig::QUON_PULSE PkgConfig::QUON_X11_CAPTURE PkgConfig::QUON_SWSCALE PkgConfig::QUON_JPEG)

# Per-pixel loops: -O3 lets the compiler vectorise them.
set_source_files_properties(${_cap_src}/capture/screen/capture.cpp TARGET_DIRECTORY vorla_media_capture
  PROPERTIES COMPILE_OPTIONS "-O3")

quon_tests(vorla_media_capture_tests
  SOURCES
    ${_cap_tests}/capture/frame_pool_test.cpp
    ${_cap_tests}/capture/microphone/device_layer_test.cpp
    ${_cap_tests}/input/audio/rate_test.cpp
    ${_cap_tests}/input/audio/source/microphone/session_test.cpp
    ${_cap_tests}/input/audio/source/native_test.cpp
    ${_cap_tests}/capture/screen/capture_test.cpp
    ${_cap_tests}/input/video/source/screen/native_test.cpp
    ${_cap_tests}/output/sources/native_test.cpp
    ${_cap_tests}/capture/camera/camera_test.cpp
  DEPS vorla_media_capture quon_base_testing PkgConfig::QUON_PULSE_SIMPLE PkgConfig::QUON_PULSE
  LABELS threads)

# The sound-server host tests load and unload sinks on the test server,
# which other tests' device watches would see: each runs on a display of its
# own, whose sound server no other test uses meanwhile.
quon_tests(vorla_media_capture_pulse_tests
  SOURCES ${_cap_tests}/capture/host/pulse_test.cpp
  DEPS vorla_media_capture quon_base_testing PkgConfig::QUON_PULSE_SIMPLE PkgConfig::QUON_PULSE
  LABELS threads
  OWN_DISPLAY)

# Captures of the virtual display compare whole screens: nothing else may
# draw on theirs.
quon_tests(vorla_media_capture_x11_tests
  SOURCES ${_cap_tests}/capture/screen/x11_test.cpp
  DEPS vorla_media_capture vorla_media_record quon_base_testing PkgConfig::QUON_X11_CAPTURE
  OWN_DISPLAY)
