#pragma once
// RecordView: the handle of one protocol record. A record is one fixed-layout,
// packed, little-endian image: u16 version (1) at 0, u32 type tag at 2, then
// the type's fields (requests: u64 request id at 6, u8 reply status at 14,
// u16 service error code at 15, payload from 17). The bytes live in a shared
// immutable buffer; cloning a view shares it.
//
// Guarantees:
// - Getters are bounds-checked: a field that lies outside the bytes reads as
//   zero (an unvalidated view can never read out of bounds).
// - Writes go through writable_data, which copies a shared buffer first, so
//   other holders never see a change (copy-on-write).
// Thread: a view may be cloned and sent to any thread; writing happens on the
// thread that owns the handle.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "fenk_protocol/error.hpp"

#include <fmt/core.h>

namespace fenk_protocol::entity::primitives {

// The u32 record type tag. Its debug text is "Tag(<decimal>)".
struct Tag {
  std::uint32_t value = 0;
  friend constexpr bool operator==(Tag, Tag) = default;
};

// Current UTC wall-clock time in microseconds since 1970-01-01T00:00:00Z.
std::int64_t now_micros() noexcept;

// Offsets shared by every record.
inline constexpr std::size_t VERSION_OFFSET = 0;
inline constexpr std::size_t TAG_OFFSET = 2;
inline constexpr std::size_t HEAD_SIZE = 6;
// Request head: id at 6, reply status at 14, error code at 15, payload at 17.
inline constexpr std::size_t REQUEST_ID_OFFSET = 6;
inline constexpr std::size_t REPLY_STATUS_OFFSET = 14;
inline constexpr std::size_t ERROR_CODE_OFFSET = 15;
inline constexpr std::size_t REQUEST_HEAD_SIZE = 17;
// Session prefix of signed-in requests: session id at 17, account id at 25.
inline constexpr std::size_t SESSION_ID_OFFSET = 17;
inline constexpr std::size_t ACCOUNT_ID_OFFSET = 25;

}  // namespace fenk_protocol::entity::primitives

namespace fenk_protocol::entity::primitives::view {

struct SlotLayout;

class RecordView {
 public:
  // Wraps a buffer without copying or validating it. A null buffer is a
  // broken contract and stops the program.
  explicit RecordView(SharedBytes bytes) : bytes_(std::move(bytes)), ptr_(bytes_.data()) {
    if (ptr_ == nullptr) null_bytes();
  }

  const Byte* data() const noexcept { return ptr_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::span<const Byte> bytes() const noexcept { return {ptr_, bytes_.size()}; }
  // The shared buffer (clone it to hand the bytes to another owner).
  const SharedBytes& shared() const noexcept { return bytes_; }
  // Hands this view's reference to the buffer on without touching the count
  // (the view is left empty and must not be read again).
  SharedBytes into_bytes() && noexcept {
    ptr_ = nullptr;
    return std::move(bytes_);
  }

  std::uint16_t version() const noexcept { return get<std::uint16_t>(VERSION_OFFSET); }
  std::uint32_t tag() const noexcept { return get<std::uint32_t>(TAG_OFFSET); }

  // The T at `offset`, or T{} when the field lies outside the bytes.
  template <class T>
  T get(std::size_t offset) const noexcept {
    if (offset > size() || size() - offset < sizeof(T)) return T{};
    return le::load<T>(ptr_ + offset);
  }
  std::uint8_t u8(std::size_t off) const noexcept { return get<std::uint8_t>(off); }
  std::uint16_t u16(std::size_t off) const noexcept { return get<std::uint16_t>(off); }
  std::uint32_t u32(std::size_t off) const noexcept { return get<std::uint32_t>(off); }
  std::uint64_t u64(std::size_t off) const noexcept { return get<std::uint64_t>(off); }
  std::int64_t i64(std::size_t off) const noexcept { return get<std::int64_t>(off); }

  // The FixedString<N> at `offset` read in place ("" when outside the bytes).
  template <std::size_t N>
  std::string_view str(std::size_t offset) const noexcept {
    if (!fits(offset, N + 8)) return {};
    return string::FixedString<N>::as_str_at(ptr_ + offset);
  }
  template <std::size_t N>
  string::FixedString<N> fixed_string(std::size_t offset) const noexcept {
    if (!fits(offset, N + 8)) return {};
    return string::FixedString<N>::read_from(ptr_ + offset);
  }
  // `n` raw bytes at `offset` (empty when outside the bytes).
  std::span<const Byte> raw(std::size_t offset, std::size_t n) const noexcept {
    return fits(offset, n) ? std::span<const Byte>(ptr_ + offset, n) : std::span<const Byte>{};
  }
  bool fits(std::size_t offset, std::size_t n) const noexcept {
    return offset <= size() && size() - offset >= n;
  }

  // Request and reply head.
  std::uint64_t request_id() const noexcept { return u64(REQUEST_ID_OFFSET); }
  std::uint8_t reply_status() const noexcept { return u8(REPLY_STATUS_OFFSET); }
  std::uint16_t raw_error_code() const noexcept { return u16(ERROR_CODE_OFFSET); }
  ServiceErrorCode error_code() const noexcept { return ServiceErrorCode::from_u16(raw_error_code()); }

 private:
  [[noreturn]] static void null_bytes();
  friend Byte* writable_data(RecordView& view);
  friend RecordView with_tail(RecordView record, std::size_t head, std::span<const Byte> tail);
  friend void write_slots(RecordView& record, const SlotLayout& layout,
                          std::span<const RecordView> entries);
  SharedBytes bytes_;
  const Byte* ptr_;
};

// The u64 right after the head (byte 6): the own identifier of an entity
// record, for code that keys records of several types alike (0 when the
// record is shorter).
inline std::uint64_t entity_id(const RecordView& record) noexcept { return record.u64(HEAD_SIZE); }

// Freezes an image into a new buffer of exactly its size (one allocation, one
// copy). `capacity` reserves room for a tail that follows.
RecordView freeze_image(std::span<const Byte> image, std::size_t capacity = 0);
template <std::size_t N>
RecordView freeze_image(const std::array<Byte, N>& image) {
  return freeze_image(std::span<const Byte>(image));
}

// Write access to byte 0 of the record: a shared buffer is first copied into
// a fresh one of the same length, which the view then owns alone.
Byte* writable_data(RecordView& view);

// Copy-on-write stores at fixed offsets. The field must lie inside the record
// (a broken contract otherwise, which stops the program).
template <class T>
void set(RecordView& view, std::size_t offset, T value);
void set_bytes(RecordView& view, std::size_t offset, std::span<const Byte> bytes);
template <std::size_t N>
void set_str(RecordView& view, std::size_t offset, const string::FixedString<N>& s) {
  std::array<Byte, N + 8> image;
  s.write_to(image.data());
  set_bytes(view, offset, image);
}

// The record's first `head` bytes followed by `tail` (an earlier tail is
// dropped). Reuses the buffer when the view is its only holder.
RecordView with_tail(RecordView record, std::size_t head, std::span<const Byte> tail);
// Same operation under the name the send paths use.
inline RecordView set_tail(RecordView record, std::size_t head, std::span<const Byte> tail) {
  return with_tail(std::move(record), head, tail);
}
// The bytes from `head` to the end (empty when the record is shorter).
std::span<const Byte> tail(const RecordView& record, std::size_t head) noexcept;

// --- Reading received records -------------------------------------------

// One check a reader makes on top of the head and length tests.
struct Check {
  enum class Op : std::uint8_t {
    MaxU8,     // byte at offset <= value
    NoBits,    // (byte at offset & value) == 0
    ZeroU64,   // u64 at offset == 0
    StrFits,   // FixedString at offset has a stored length <= value (its capacity)
  };
  Op op;
  std::uint32_t offset;
  std::uint64_t value;
};

// What a per-type reader accepts.
struct ReaderSpec {
  std::string_view type_name;
  std::uint32_t tag;
  std::size_t min_size;
  bool exact_size = false;
  std::span<const Check> checks{};
};

// The checks of a reader over `bytes`, without the head tests.
bool checks_pass(std::span<const Byte> bytes, std::span<const Check> checks) noexcept;

// The reader pattern over `bytes`: length >= 4, version 1, length >= 6 and
// the tag, length >= min_size (== with exact_size), then the checks. Inline:
// it runs for every received record.
inline bool accepts(std::span<const Byte> b, const ReaderSpec& shape) noexcept {
  if (b.size() < 4 || le::load<std::uint16_t>(b.data()) != 1) return false;
  if (b.size() < HEAD_SIZE || le::load<std::uint32_t>(b.data() + TAG_OFFSET) != shape.tag) return false;
  if (b.size() < shape.min_size || (shape.exact_size && b.size() != shape.min_size)) return false;
  return shape.checks.empty() || checks_pass(b, shape.checks);
}

// Takes the bytes over as a record when `accepts` holds; otherwise releases
// them and returns InvalidLayout.
inline base::Result<RecordView, ServiceErrorCode> parse(SharedBytes bytes, const ReaderSpec& shape) {
  if (bytes.null() || !accepts(bytes.bytes(), shape)) {
    return base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
  }
  return RecordView(std::move(bytes));
}

// --- Slot lists ---------------------------------------------------------

// Where a list-bearing state record keeps its 32 slots.
struct SlotLayout {
  std::size_t count_offset;
  std::size_t list_offset;
  std::size_t slot_size;
  static constexpr std::size_t SLOTS = 32;
  constexpr std::size_t image_size() const { return list_offset + SLOTS * slot_size; }
};

// The entry records of a list: count capped at 32, each slot copied into its
// own buffer and offered to `entry`; the list stops at the first slot that
// lies outside the record or that the entry reader refuses.
std::vector<RecordView> read_slots(const RecordView& record, const SlotLayout& layout,
                                   const ReaderSpec& entry);
// Replaces the list: count min(n, 32), slot i holds the first min(len, S)
// bytes of entry i, the rest zero. The head is kept.
void write_slots(RecordView& record, const SlotLayout& layout, std::span<const RecordView> entries);

}  // namespace fenk_protocol::entity::primitives::view

namespace fenk_protocol::entity::primitives {
using view::RecordView;
}

template <>
struct fmt::formatter<fenk_protocol::entity::primitives::Tag> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(fenk_protocol::entity::primitives::Tag tag, fmt::format_context& ctx) const;
};

namespace fenk_protocol::entity::primitives::view {

template <class T>
void set(RecordView& view, std::size_t offset, T value) {
  Byte image[sizeof(T)];
  le::store<T>(image, value);
  set_bytes(view, offset, std::span<const Byte>(image, sizeof(T)));
}

}  // namespace fenk_protocol::entity::primitives::view
