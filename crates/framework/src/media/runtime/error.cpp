#include "vorla_framework/media/runtime/error.hpp"

#include <fmt/format.h>

namespace vorla_framework::media::runtime {

namespace {

// Quotes a text the way the debug form shows it: escaped quotes, backslashes
// and control characters.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view kind_name(MediaErrorKind kind) {
  switch (kind) {
    case MediaErrorKind::EncoderError: return "EncoderError";
    case MediaErrorKind::DecoderError: return "DecoderError";
    case MediaErrorKind::UnsupportedCodec: return "UnsupportedCodec";
    case MediaErrorKind::InvalidConfig: return "InvalidConfig";
    case MediaErrorKind::CaptureError: return "CaptureError";
    case MediaErrorKind::CaptureTimeout: return "CaptureTimeout";
    case MediaErrorKind::PermissionDenied: return "PermissionDenied";
    case MediaErrorKind::DisplayNotFound: return "DisplayNotFound";
    case MediaErrorKind::WindowNotFound: return "WindowNotFound";
    case MediaErrorKind::DeviceNotFound: return "DeviceNotFound";
    case MediaErrorKind::PlatformError: return "PlatformError";
    case MediaErrorKind::HardwareAccelerationUnavailable: return "HardwareAccelerationUnavailable";
    case MediaErrorKind::NotSupported: return "NotSupported";
    case MediaErrorKind::BufferTooSmall: return "BufferTooSmall";
    case MediaErrorKind::BufferPoolExhausted: return "BufferPoolExhausted";
    case MediaErrorKind::ProcessingError: return "ProcessingError";
    case MediaErrorKind::WebRtcError: return "WebRtcError";
    case MediaErrorKind::ConnectionFailed: return "ConnectionFailed";
    case MediaErrorKind::Io: return "Io";
    case MediaErrorKind::PipelineError: return "PipelineError";
    case MediaErrorKind::EndOfStream: return "EndOfStream";
  }
  return "PipelineError";
}

std::string to_string(const MediaError& e) {
  switch (e.kind) {
    case MediaErrorKind::EncoderError: return fmt::format("Encoder error: {}", e.text);
    case MediaErrorKind::DecoderError: return fmt::format("Decoder error: {}", e.text);
    case MediaErrorKind::UnsupportedCodec: return fmt::format("Unsupported codec: {}", e.text);
    case MediaErrorKind::InvalidConfig: return fmt::format("Invalid configuration: {}", e.text);
    case MediaErrorKind::CaptureError: return fmt::format("Screen capture error: {}", e.text);
    case MediaErrorKind::CaptureTimeout: return fmt::format("Capture timed out: {}", e.text);
    case MediaErrorKind::PermissionDenied: return "Permission denied for capture";
    case MediaErrorKind::DisplayNotFound: return fmt::format("Display not found: {}", e.id);
    case MediaErrorKind::WindowNotFound: return fmt::format("Window not found: {}", e.id);
    case MediaErrorKind::DeviceNotFound: return fmt::format("Device not found: {}", e.text);
    case MediaErrorKind::PlatformError: return fmt::format("Platform error ({}): {}", e.platform, e.text);
    case MediaErrorKind::HardwareAccelerationUnavailable: return "Hardware acceleration unavailable";
    case MediaErrorKind::NotSupported: return "Feature not supported on this platform";
    case MediaErrorKind::BufferTooSmall: return fmt::format("Buffer too small: needed {}, got {}", e.needed, e.got);
    case MediaErrorKind::BufferPoolExhausted: return "Buffer pool exhausted";
    case MediaErrorKind::ProcessingError: return fmt::format("Processing error: {}", e.text);
    case MediaErrorKind::WebRtcError: return fmt::format("WebRTC error: {}", e.text);
    case MediaErrorKind::ConnectionFailed: return fmt::format("Connection failed: {}", e.text);
    case MediaErrorKind::Io: return fmt::format("I/O error: {}", e.text);
    case MediaErrorKind::PipelineError: return fmt::format("Pipeline error: {}", e.text);
    case MediaErrorKind::EndOfStream: return "End of stream";
  }
  return e.text;
}

std::string debug(const MediaError& e) {
  const auto name = kind_name(e.kind);
  switch (e.kind) {
    case MediaErrorKind::UnsupportedCodec: return fmt::format("{} {{ codec: {} }}", name, quoted(e.text));
    case MediaErrorKind::DisplayNotFound:
    case MediaErrorKind::WindowNotFound: return fmt::format("{} {{ id: {} }}", name, e.id);
    case MediaErrorKind::DeviceNotFound: return fmt::format("{} {{ name: {} }}", name, quoted(e.text));
    case MediaErrorKind::PlatformError:
      return fmt::format("{} {{ platform: {}, message: {} }}", name, quoted(e.platform), quoted(e.text));
    case MediaErrorKind::BufferTooSmall: return fmt::format("{} {{ needed: {}, got: {} }}", name, e.needed, e.got);
    case MediaErrorKind::PermissionDenied:
    case MediaErrorKind::HardwareAccelerationUnavailable:
    case MediaErrorKind::NotSupported:
    case MediaErrorKind::BufferPoolExhausted:
    case MediaErrorKind::EndOfStream: return std::string(name);
    default: return fmt::format("{}({})", name, quoted(e.text));
  }
}

}  // namespace vorla_framework::media::runtime
