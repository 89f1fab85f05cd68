#pragma once
// MediaError: the one error type of the media runtime (capture, codecs,
// processing, playback). A kind plus the fields that kind carries.
//
//   to_string(e)  -> the display text ("Encoder error: MFStartup failed: ...")
//   debug(e)      -> the debug form embedded in service error texts
//                    (`EncoderError("...")`, `BufferTooSmall { needed: 4, got: 2 }`)

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla_framework::media::runtime {

// In this order; the order is part of the contract (debug output, tests).
enum class MediaErrorKind : std::uint8_t {
  EncoderError,
  DecoderError,
  UnsupportedCodec,
  InvalidConfig,
  CaptureError,
  CaptureTimeout,
  PermissionDenied,
  DisplayNotFound,
  WindowNotFound,
  DeviceNotFound,
  PlatformError,
  HardwareAccelerationUnavailable,
  NotSupported,
  BufferTooSmall,
  BufferPoolExhausted,
  ProcessingError,
  WebRtcError,
  ConnectionFailed,
  Io,
  PipelineError,
  EndOfStream,
};

struct MediaError {
  MediaErrorKind kind = MediaErrorKind::PipelineError;
  // The kind's text: the message for text kinds, `codec` for UnsupportedCodec,
  // `name` for DeviceNotFound, `message` for PlatformError, the I/O error's
  // description for Io. The host-audio layers (capture host, playback device
  // host, audio output) keep their message here for every kind; `to_string`
  // and `debug` show it only where the kind has a text.
  std::string text;
  std::string platform;    // PlatformError only
  std::uint64_t id = 0;    // DisplayNotFound / WindowNotFound
  std::uint64_t needed = 0;  // BufferTooSmall
  std::uint64_t got = 0;     // BufferTooSmall

  static MediaError encoder(std::string t) { return {MediaErrorKind::EncoderError, std::move(t)}; }
  static MediaError decoder(std::string t) { return {MediaErrorKind::DecoderError, std::move(t)}; }
  static MediaError unsupported_codec(std::string codec) {
    return {MediaErrorKind::UnsupportedCodec, std::move(codec)};
  }
  static MediaError invalid_config(std::string t) { return {MediaErrorKind::InvalidConfig, std::move(t)}; }
  static MediaError capture(std::string t) { return {MediaErrorKind::CaptureError, std::move(t)}; }
  static MediaError capture_timeout(std::string t) { return {MediaErrorKind::CaptureTimeout, std::move(t)}; }
  static MediaError device_not_found(std::string name) {
    return {MediaErrorKind::DeviceNotFound, std::move(name)};
  }
  static MediaError platform_error(std::string plat, std::string message) {
    return {MediaErrorKind::PlatformError, std::move(message), std::move(plat)};
  }
  static MediaError processing(std::string t) { return {MediaErrorKind::ProcessingError, std::move(t)}; }
  static MediaError pipeline(std::string t) { return {MediaErrorKind::PipelineError, std::move(t)}; }
  static MediaError io(std::string t) { return {MediaErrorKind::Io, std::move(t)}; }
  static MediaError buffer_too_small(std::uint64_t need, std::uint64_t have) {
    MediaError e{MediaErrorKind::BufferTooSmall};
    e.needed = need;
    e.got = have;
    return e;
  }
  static MediaError of_kind(MediaErrorKind k) { return MediaError{k}; }
  static MediaError display_not_found(std::uint64_t display) {
    MediaError e{MediaErrorKind::DisplayNotFound};
    e.id = display;
    return e;
  }
  static MediaError window_not_found(std::uint64_t window) {
    MediaError e{MediaErrorKind::WindowNotFound};
    e.id = window;
    return e;
  }

  friend bool operator==(const MediaError&, const MediaError&) = default;
};

// The kind's name as the debug form shows it ("EncoderError").
std::string_view kind_name(MediaErrorKind kind);
// Display text, e.g. "Encoder error: {}", "Buffer too small: needed 4, got 2".
std::string to_string(const MediaError& error);
// Debug form: `Kind("text")`, `Kind { field: value, ... }` or `Kind`.
std::string debug(const MediaError& error);

}  // namespace vorla_framework::media::runtime
