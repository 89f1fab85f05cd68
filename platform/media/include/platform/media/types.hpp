#pragma once
// The transform-shaped media layer: result codes, identifiers, attribute
// stores, media types, buffers and samples. It stands for the Windows media
// facilities (Media Foundation transforms); the codecs behind it are libx264,
// libx265 and libavcodec.
//
// Threads: every object here belongs to one thread at a time; nothing locks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace platform::media {

// A result code in the Windows layout: negative is failure.
using HResult = std::int32_t;

constexpr HResult hr(std::uint32_t v) { return static_cast<HResult>(v); }
inline constexpr HResult S_OK = 0;
inline constexpr HResult E_NOTIMPL = hr(0x80004001);
inline constexpr HResult E_NOINTERFACE = hr(0x80004002);
inline constexpr HResult E_POINTER = hr(0x80004003);
inline constexpr HResult E_FAIL = hr(0x80004005);
inline constexpr HResult E_UNEXPECTED = hr(0x8000FFFF);
inline constexpr HResult E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HResult E_INVALIDARG = hr(0x80070057);
inline constexpr HResult MF_E_INVALIDMEDIATYPE = hr(0xC00D36B4);
inline constexpr HResult MF_E_NOTACCEPTING = hr(0xC00D36B5);
inline constexpr HResult MF_E_NO_MORE_TYPES = hr(0xC00D36B9);
inline constexpr HResult MF_E_ATTRIBUTENOTFOUND = hr(0xC00D36E6);
inline constexpr HResult MF_E_NO_EVENTS_AVAILABLE = hr(0xC00D3E80);
inline constexpr HResult MF_E_TRANSFORM_TYPE_NOT_SET = hr(0xC00D6D60);
inline constexpr HResult MF_E_TRANSFORM_STREAM_CHANGE = hr(0xC00D6D61);
inline constexpr HResult MF_E_TRANSFORM_NEED_MORE_INPUT = hr(0xC00D6D72);
inline constexpr HResult MF_E_INVALID_FILE_FORMAT = hr(0xC00D3E8C);
inline constexpr HResult HR_TIMEOUT = hr(0x800705B4);  // the wait ran out of time

inline bool failed(HResult r) { return r < 0; }
inline bool succeeded(HResult r) { return r >= 0; }

// The system's message for a result code, or empty when it has none.
std::string system_message(HResult code);

// Per-thread error information, the way a failing object leaves a detailed
// description behind for the caller (consumed by the first reader).
void set_error_info(std::string description);
std::optional<std::string> take_error_info();

// A 128-bit identifier in the Windows layout.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
         (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}

// A video subtype of the base form {xxxxxxxx-0000-0010-8000-00AA00389B71}.
constexpr Guid video_subtype(std::uint32_t first) {
  return Guid{first, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
bool is_base_subtype(const Guid& g);

inline constexpr Guid MEDIATYPE_VIDEO = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid VIDEO_FORMAT_H264 = video_subtype(fourcc('H', '2', '6', '4'));
inline constexpr Guid VIDEO_FORMAT_HEVC = video_subtype(fourcc('H', 'E', 'V', 'C'));
inline constexpr Guid VIDEO_FORMAT_NV12 = video_subtype(fourcc('N', 'V', '1', '2'));
inline constexpr Guid VIDEO_FORMAT_I420 = video_subtype(fourcc('I', '4', '2', '0'));
inline constexpr Guid VIDEO_FORMAT_IYUV = video_subtype(fourcc('I', 'Y', 'U', 'V'));
inline constexpr Guid VIDEO_FORMAT_YUY2 = video_subtype(fourcc('Y', 'U', 'Y', '2'));
inline constexpr Guid VIDEO_FORMAT_RGB24 = video_subtype(20);
inline constexpr Guid VIDEO_FORMAT_ARGB32 = video_subtype(21);
inline constexpr Guid VIDEO_FORMAT_RGB32 = video_subtype(22);

inline constexpr Guid CATEGORY_VIDEO_ENCODER = {0xf79eac7d, 0xe545, 0x4387, {0xbd, 0xee, 0xd6, 0x47, 0xd7, 0xbd, 0xe4, 0x2a}};
inline constexpr Guid CATEGORY_VIDEO_DECODER = {0xd6c02d4b, 0x6833, 0x45b4, {0x97, 0x1a, 0x05, 0xa4, 0xb0, 0x4b, 0xab, 0x91}};

// Attribute keys of media types, samples and transforms.
enum class Attribute : std::uint32_t {
  MajorType,
  Subtype,
  AvgBitrate,
  FrameSize,        // u64: width << 32 | height
  FrameRate,        // u64: numerator << 32 | denominator
  InterlaceMode,
  Mpeg2Profile,
  SampleCleanPoint,
  TransformAsync,
  TransformAsyncUnlock,
  D3D11Aware,
  FriendlyName,     // text
  // u32 on a decoded picture's sample, each only when the stream signals it:
  // the YUV matrix (0 BT.601, 1 BT.709) and the range (0 limited, 1 full).
  YuvMatrix,
  NominalRange,
};

using AttributeValue = std::variant<std::uint32_t, std::uint64_t, Guid, std::string>;

class AttributeStore {
 public:
  HResult set_u32(Attribute key, std::uint32_t v) { return set(key, v); }
  HResult set_u64(Attribute key, std::uint64_t v) { return set(key, v); }
  HResult set_guid(Attribute key, const Guid& v) { return set(key, v); }
  HResult set_string(Attribute key, std::string v) { return set(key, std::move(v)); }
  HResult get_u32(Attribute key, std::uint32_t& out) const { return get(key, out); }
  HResult get_u64(Attribute key, std::uint64_t& out) const { return get(key, out); }
  HResult get_guid(Attribute key, Guid& out) const { return get(key, out); }
  HResult get_string(Attribute key, std::string& out) const { return get(key, out); }
  bool has(Attribute key) const { return values_.count(key) != 0; }

 private:
  HResult set(Attribute key, AttributeValue v) {
    values_[key] = std::move(v);
    return S_OK;
  }
  template <class T>
  HResult get(Attribute key, T& out) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return MF_E_ATTRIBUTENOTFOUND;
    const auto* v = std::get_if<T>(&it->second);
    if (v == nullptr) return hr(0xC00D36E7);  // MF_E_INVALIDTYPE
    out = *v;
    return S_OK;
  }
  std::map<Attribute, AttributeValue> values_;
};

using MediaType = AttributeStore;

inline std::uint64_t pack_u32_pair(std::uint32_t hi, std::uint32_t lo) { return (std::uint64_t{hi} << 32) | lo; }

// A byte buffer with a capacity and a current length. Its bytes live in a
// shared block that can outlive it: a caller that lent the buffer may take the
// block over with `storage` instead of copying out of it.
class MediaBuffer {
 public:
  explicit MediaBuffer(std::size_t max_length)
      : bytes_(std::make_shared<std::vector<std::uint8_t>>()), max_length_(max_length) {
    bytes_->reserve(max_length);
  }
  // Writes into `storage` (a pooled block, say): its size is the capacity and
  // its bytes are not cleared.
  explicit MediaBuffer(std::shared_ptr<std::vector<std::uint8_t>> storage)
      : bytes_(std::move(storage)), max_length_(bytes_->size()) {}
  std::size_t max_length() const { return max_length_; }
  std::size_t current_length() const { return length_; }
  HResult set_current_length(std::size_t n) {
    if (n > max_length_) return E_INVALIDARG;
    if (bytes_->size() < n) bytes_->resize(n);
    length_ = n;
    return S_OK;
  }
  // The whole capacity, for writing; the current length says how much counts.
  std::span<std::uint8_t> lock() {
    if (bytes_->size() != max_length_) bytes_->resize(max_length_);
    return *bytes_;
  }
  std::span<const std::uint8_t> data() const { return {bytes_->data(), length_}; }
  // Replaces the content, growing the capacity when it must.
  void assign(std::span<const std::uint8_t> src) {
    if (src.size() > max_length_) max_length_ = src.size();
    bytes_->assign(src.begin(), src.end());
    length_ = src.size();
  }
  // The block behind the buffer; it holds at least the current length.
  const std::shared_ptr<std::vector<std::uint8_t>>& storage() const { return bytes_; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::size_t max_length_;
  std::size_t length_ = 0;
};

// Byte blocks handed out again once their last holder lets go of them, so a
// stream of same-sized pictures stops allocating after its first few. At most
// `max_idle` blocks wait for reuse; a block released beyond that is freed.
// Blocks may outlive the pool, and may be released on any thread (the idle
// list locks); `acquire` belongs to the pool's owner.
class BufferPool {
 public:
  explicit BufferPool(std::size_t max_idle);
  // A block of exactly `size` bytes with whatever content it last held (zero
  // when new). An idle block of that size is taken first.
  std::shared_ptr<std::vector<std::uint8_t>> acquire(std::size_t size);
  std::size_t idle() const;

 private:
  struct Shared;
  struct Release;
  std::shared_ptr<Shared> shared_;
};

class Sample {
 public:
  AttributeStore& attributes() { return attributes_; }
  const AttributeStore& attributes() const { return attributes_; }
  void add_buffer(std::shared_ptr<MediaBuffer> b) { buffers_.push_back(std::move(b)); }
  std::size_t buffer_count() const { return buffers_.size(); }
  std::shared_ptr<MediaBuffer> buffer(std::size_t i) const { return i < buffers_.size() ? buffers_[i] : nullptr; }
  // All buffers joined into one (the first one itself when there is one).
  std::shared_ptr<MediaBuffer> contiguous() const;

  void set_time(std::int64_t t) { time_ = t; }
  void set_duration(std::int64_t d) { duration_ = d; }
  void clear_times() {
    time_.reset();
    duration_.reset();
  }
  HResult get_time(std::int64_t& out) const;
  HResult get_duration(std::int64_t& out) const;

 private:
  AttributeStore attributes_;
  std::vector<std::shared_ptr<MediaBuffer>> buffers_;
  std::optional<std::int64_t> time_;
  std::optional<std::int64_t> duration_;
};

}  // namespace platform::media
