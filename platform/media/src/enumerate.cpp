// Transform enumeration and the counted start-up of the layer.

#include <atomic>
#include <mutex>

#include "codec_transforms.hpp"
#include "platform/media/transform.hpp"

namespace platform::media {

namespace {

std::atomic<int> starts{0};
// Guards the two optionals below; the start count is atomic and needs no lock.
std::mutex hook_mutex;
std::optional<HResult> startup_failure;
std::optional<Guid> hidden_subtype;

struct Entry {
  const char* name;
  Guid category;
  Guid input;   // subtype, or zero for "any"
  Guid output;
  std::unique_ptr<Transform> (*make)(const Guid&);
};

std::unique_ptr<Transform> make_h264_encoder(const Guid&) { return detail::make_x264_transform(); }
std::unique_ptr<Transform> make_hevc_encoder(const Guid&) { return detail::make_x265_transform(); }
std::unique_ptr<Transform> make_decoder(const Guid& subtype) { return detail::make_av_decoder_transform(subtype); }

// Enumeration returns matches in this order. The entries last as long as the program, which lets
// each SoftwareActivate keep a plain reference to its entry.
const Entry REGISTRY[] = {
    {"x264 H.264 encoder", CATEGORY_VIDEO_ENCODER, VIDEO_FORMAT_NV12, VIDEO_FORMAT_H264, &make_h264_encoder},
    {"x265 HEVC encoder", CATEGORY_VIDEO_ENCODER, VIDEO_FORMAT_NV12, VIDEO_FORMAT_HEVC, &make_hevc_encoder},
    {"libavcodec H.264 decoder", CATEGORY_VIDEO_DECODER, VIDEO_FORMAT_H264, VIDEO_FORMAT_NV12, &make_decoder},
    {"libavcodec HEVC decoder", CATEGORY_VIDEO_DECODER, VIDEO_FORMAT_HEVC, VIDEO_FORMAT_NV12, &make_decoder},
};

class SoftwareActivate final : public Activate {
 public:
  explicit SoftwareActivate(const Entry& e) : entry_(e) { attributes_.set_string(Attribute::FriendlyName, e.name); }
  const AttributeStore& attributes() const override { return attributes_; }
  HResult activate(std::unique_ptr<Transform>& out) override {
    // The input subtype tells the shared decoder factory which codec to build; the encoder
    // factories ignore it.
    out = entry_.make(entry_.input);
    return out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  const Entry& entry_;
  AttributeStore attributes_;
};

bool matches(const Guid& want_major, const Guid& want_subtype, const Guid& have) {
  return want_major == MEDIATYPE_VIDEO && want_subtype == have;
}

}  // namespace

HResult enum_ex(const Guid& category, std::uint32_t flags, const RegisterTypeInfo* input,
                const RegisterTypeInfo* output, std::vector<std::unique_ptr<Activate>>& out) {
  out.clear();
  if (starts.load() <= 0) return hr(0xC00D36B0);  // MF_E_PLATFORM_NOT_INITIALIZED
  // No hardware transform exists here; software transforms are synchronous.
  if ((flags & ENUM_FLAG_HARDWARE) != 0 || (flags & ENUM_FLAG_SYNCMFT) == 0) return S_OK;
  std::optional<Guid> hidden;
  {
    // Copied under the lock so that the loop works from one consistent value without holding the
    // mutex.
    std::lock_guard lock(hook_mutex);
    hidden = hidden_subtype;
  }
  for (const auto& e : REGISTRY) {
    if (e.category != category) continue;
    // Comparing both sides hides a codec in both directions: hiding HEVC removes its encoder by
    // output and its decoder by input. Hiding NV12 would remove all four entries.
    if (hidden && (e.input == *hidden || e.output == *hidden)) continue;
    if (input != nullptr && !matches(input->major, input->subtype, e.input)) continue;
    if (output != nullptr && !matches(output->major, output->subtype, e.output)) continue;
    out.push_back(std::make_unique<SoftwareActivate>(e));
  }
  return S_OK;
}

HResult enum2(const Guid& category, std::uint32_t flags, const RegisterTypeInfo* input,
              const RegisterTypeInfo* output, std::uint64_t /*adapter_luid*/,
              std::vector<std::unique_ptr<Activate>>& out) {
  // No graphics adapter offers transforms on this platform.
  (void)category;
  (void)flags;
  (void)input;
  (void)output;
  out.clear();
  return S_OK;
}

HResult startup() {
  {
    std::lock_guard lock(hook_mutex);
    // An injected failure returns before the count rises, so a failed start needs no matching
    // shutdown.
    if (startup_failure) return *startup_failure;
  }
  starts.fetch_add(1);
  return S_OK;
}

HResult shutdown() {
  int n = starts.load();
  // A failed exchange reloads n, so the zero test is repeated on the current count and racing
  // calls cannot push it below zero. On success n keeps the old value: from 1 the count becomes 0
  // and S_OK is returned, while the next call sees 0 and returns the error.
  while (n > 0 && !starts.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? S_OK : hr(0xC00D36B0);
}

int startup_count() { return starts.load(); }

void set_startup_failure(std::optional<HResult> code) {
  std::lock_guard lock(hook_mutex);
  startup_failure = code;
}

void set_hidden_subtype(std::optional<Guid> subtype) {
  std::lock_guard lock(hook_mutex);
  hidden_subtype = subtype;
}

}  // namespace platform::media
