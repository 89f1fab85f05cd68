/*
 * Finds, activates and shuts down media transforms, and turns platform result codes into readable
 * errors. Enumeration yields activation objects; these are either all activated, skipping those
 * that fail, or only the first is tried and its failure is returned. Error text is built in two
 * steps: a code is paired with a message, then both are formatted behind the name of the step that
 * failed. Apart from `decoder_error`, failures here are reported as encoder errors, even when the
 * category searched is not an encoder one.
 */
#include "vorla_framework/media/runtime/codec/video/platform/transforms.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace vorla_framework::media::runtime::codec::video::platform::transforms {

QUON_LOG_TARGET("vorla_framework::media::runtime::codec::video::platform::transforms")

namespace {

std::string trim_trailing(std::string s) {
  // Testing for empty first keeps `back()` valid when the text is nothing but white space.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\v' ||
                        s.back() == '\f' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// Activates the entries in order; an entry that does not activate costs a
// debug line.
std::vector<EnumeratedTransform> activate_all(std::vector<std::unique_ptr<pm::Activate>>& entries) {
  std::vector<EnumeratedTransform> out;
  for (auto& entry : entries) {
    if (!entry) continue;
    auto name = transform_friendly_name(*entry);
    std::unique_ptr<pm::Transform> transform;
    const pm::HResult r = entry->activate(transform);
    // A call that succeeds but yields no transform counts as a failure too, and is logged as
    // E_POINTER because its own code would read as success.
    if (pm::failed(r) || !transform) {
      log().debug("  activation failed for {}: {}", name, error_text(transform_error(pm::failed(r) ? r : pm::E_POINTER)));
      continue;
    }
    out.push_back({std::move(name), std::move(transform)});
  }
  // The activation objects are released here; the caller's list comes back empty and only the
  // transforms live on.
  entries.clear();
  return out;
}

// The activation objects the enumeration lists for the category and filters.
base::Result<std::vector<std::unique_ptr<pm::Activate>>, MediaError> enum_ex_entries(
    const pm::Guid& category, const pm::RegisterTypeInfo* input, const pm::RegisterTypeInfo* output,
    std::uint32_t flags) {
  std::vector<std::unique_ptr<pm::Activate>> entries;
  if (const pm::HResult r = pm::enum_ex(category, flags, input, output, entries); pm::failed(r)) {
    return base::Err{encoder_error("transform enumeration failed", r)};
  }
  return entries;
}

}  // namespace

// Pending error information is preferred because it can say more than the general system text for
// the code. Taking it comes first, before another call could replace it. The message may end up
// empty; `error_text` then prints the code alone.
TransformError transform_error(pm::HResult code) {
  TransformError e;
  e.code = code;
  if (auto info = pm::take_error_info(); info && !info->empty()) {
    e.message = trim_trailing(std::move(*info));
  } else {
    e.message = trim_trailing(pm::system_message(code));
  }
  return e;
}

std::string error_text(const TransformError& e) {
  // The cast to unsigned makes a failure code print in its usual form, such as 0x80004003, rather
  // than as a negative number.
  const auto code = fmt::format("0x{:08X}", static_cast<std::uint32_t>(e.code));
  if (e.message.empty()) return code;
  return fmt::format("{} ({})", e.message, code);
}

MediaError encoder_error(std::string_view step, const TransformError& e) {
  return MediaError::encoder(fmt::format("{}: {}", step, error_text(e)));
}

MediaError decoder_error(std::string_view step, const TransformError& e) {
  return MediaError::decoder(fmt::format("{}: {}", step, error_text(e)));
}

base::Result<void, MediaError> startup_media() {
  if (const pm::HResult r = pm::startup(); pm::failed(r)) {
    return base::Err{MediaError::encoder(fmt::format("media start-up failed: {}", error_text(transform_error(r))))};
  }
  return base::ok;
}

// An empty list is a success here: it means that nothing matched or that no match could be
// activated. Only a failed enumeration is an error.
base::Result<std::vector<EnumeratedTransform>, MediaError> enum_transforms(const pm::Guid& category,
                                                                           const pm::RegisterTypeInfo* input,
                                                                           const pm::RegisterTypeInfo* output,
                                                                           std::uint32_t flags) {
  auto entries = enum_ex_entries(category, input, output, flags);
  if (!entries) return base::Err{std::move(entries).error()};
  return activate_all(*entries);
}

// Works like `enum_transforms`, but the search is limited to the graphics adapter with the given
// LUID.
base::Result<std::vector<EnumeratedTransform>, MediaError> enum_adapter_transforms(
    const pm::Guid& category, const pm::RegisterTypeInfo* input, const pm::RegisterTypeInfo* output,
    std::uint32_t flags, std::uint64_t adapter_luid) {
  std::vector<std::unique_ptr<pm::Activate>> entries;
  if (const pm::HResult r = pm::enum2(category, flags, input, output, adapter_luid, entries); pm::failed(r)) {
    return base::Err{encoder_error("adapter transform enumeration failed", r)};
  }
  return activate_all(entries);
}

// Only the first match is tried. If it does not activate, later matches are not used as a
// fallback, and finding no match is an error, unlike in the list functions.
base::Result<std::unique_ptr<pm::Transform>, MediaError> activate_first_transform(const pm::Guid& category,
                                                                                  const pm::RegisterTypeInfo* input,
                                                                                  const pm::RegisterTypeInfo* output,
                                                                                  std::uint32_t flags,
                                                                                  std::string* name) {
  auto found = enum_ex_entries(category, input, output, flags);
  if (!found) return base::Err{std::move(found).error()};
  auto& entries = *found;
  if (entries.empty()) return base::Err{MediaError::encoder("no matching transform found")};
  if (!entries.front()) return base::Err{MediaError::encoder("transform activation object is null")};
  std::unique_ptr<pm::Transform> transform;
  const pm::HResult r = entries.front()->activate(transform);
  if (pm::failed(r) || !transform) return base::Err{encoder_error("transform activation failed", pm::failed(r) ? r : pm::E_POINTER)};
  // The name is optional and is written only on success, so on an error the caller's string keeps
  // its old value.
  if (name != nullptr) *name = transform_friendly_name(*entries.front());
  return transform;
}

std::string transform_friendly_name(const pm::Activate& activate) {
  std::string name;
  if (pm::failed(activate.attributes().get_string(pm::Attribute::FriendlyName, name))) return "(unknown)";
  return name;
}

// Pending data is flushed first, then the stream and streaming are ended, and the D3D manager is
// detached last, once no work should need it. Results are ignored, so a transform that rejects one
// message still gets the rest.
void shutdown_transform(pm::Transform& transform) {
  (void)transform.process_message(pm::Message::CommandFlush, 0);
  (void)transform.process_message(pm::Message::NotifyEndOfStream, 0);
  (void)transform.process_message(pm::Message::NotifyEndStreaming, 0);
  (void)transform.process_message(pm::Message::SetD3DManager, 0);
}

std::optional<input::PixelFormat> subtype_pixel_format(const pm::Guid& subtype) {
  // The switch compares only `data1`, so GUIDs that differ from the base in their other fields
  // must be ruled out first.
  if (!pm::is_base_subtype(subtype)) return std::nullopt;
  switch (subtype.data1) {
    case pm::fourcc('I', '4', '2', '0'):
    case pm::fourcc('I', 'Y', 'U', 'V'): return input::PixelFormat::I420;
    case pm::fourcc('N', 'V', '1', '2'): return input::PixelFormat::NV12;
    // These two subtypes carry a plain number in `data1` instead of four characters.
    case 21: return input::PixelFormat::Bgra;
    case 20: return input::PixelFormat::Rgb;
    default: return std::nullopt;
  }
}

}  // namespace vorla_framework::media::runtime::codec::video::platform::transforms
