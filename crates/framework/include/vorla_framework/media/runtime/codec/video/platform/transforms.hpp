#pragma once
// What every encoder and decoder on transforms needs besides its own logic:
// start-up, enumeration and activation, friendly names, shutdown, subtype to
// pixel format, and turning a failed call into a MediaError with a readable
// text. The callers choose category, flags, filters and adapter.
//
// Stateless; each returned transform belongs to one caller and thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/media/transform.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::codec::video::platform::transforms {

namespace pm = ::platform::media;

// A failed call: its result code and the message captured when it failed.
struct TransformError {
  pm::HResult code = pm::E_FAIL;
  std::string message;  // the error information's description, or the system message
};

// Captures the calling thread's error information for `code` (consuming it),
// or the system's message when there is none; trailing white space is cut.
TransformError transform_error(pm::HResult code);
// "{message} (0xXXXXXXXX)", or the code alone when the message is empty.
std::string error_text(const TransformError& e);

MediaError encoder_error(std::string_view step, const TransformError& e);
MediaError decoder_error(std::string_view step, const TransformError& e);
inline MediaError encoder_error(std::string_view step, pm::HResult code) { return encoder_error(step, transform_error(code)); }
inline MediaError decoder_error(std::string_view step, pm::HResult code) { return decoder_error(step, transform_error(code)); }

struct EnumeratedTransform {
  std::string name;
  std::unique_ptr<pm::Transform> transform;
};

base::Result<void, MediaError> startup_media();
base::Result<std::vector<EnumeratedTransform>, MediaError> enum_transforms(const pm::Guid& category,
                                                                           const pm::RegisterTypeInfo* input,
                                                                           const pm::RegisterTypeInfo* output,
                                                                           std::uint32_t flags);
base::Result<std::vector<EnumeratedTransform>, MediaError> enum_adapter_transforms(
    const pm::Guid& category, const pm::RegisterTypeInfo* input, const pm::RegisterTypeInfo* output,
    std::uint32_t flags, std::uint64_t adapter_luid);
// The first matching transform, activated; its friendly name into `name`
// when given.
base::Result<std::unique_ptr<pm::Transform>, MediaError> activate_first_transform(const pm::Guid& category,
                                                                                  const pm::RegisterTypeInfo* input,
                                                                                  const pm::RegisterTypeInfo* output,
                                                                                  std::uint32_t flags,
                                                                                  std::string* name = nullptr);
std::string transform_friendly_name(const pm::Activate& activate);
// Flush, end of stream, end streaming, detach the device manager; every
// result ignored.
void shutdown_transform(pm::Transform& transform);
std::optional<input::PixelFormat> subtype_pixel_format(const pm::Guid& subtype);

}  // namespace vorla_framework::media::runtime::codec::video::platform::transforms
