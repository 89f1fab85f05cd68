/*
 * Reads, edits and builds binary records held in shared, reference-counted buffers. Edits are
 * copy-on-write: a sole holder changes or takes over its buffer, while a shared one is copied
 * first so that other holders keep their bytes. Lists of fixed-size slots and variable tails are
 * rewritten the same way and end in a fresh view. Default records start as zeroed images, get
 * their head and optional request id, and are then patched by a list of steps.
 */
#include "fenk_protocol/entity/primitives/view.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/check.hpp"
#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/layout.hpp"

namespace fenk_protocol::entity::primitives {

// Wall-clock time, which can jump backwards when the system clock is adjusted, so differences are
// not reliable durations.
std::int64_t now_micros() noexcept {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace fenk_protocol::entity::primitives

namespace fenk_protocol::entity::primitives::view {

void RecordView::null_bytes() { base::fatal("record view: the byte pointer must be non-null"); }

// Spare capacity lets a later with_tail on the sole handle append without a new allocation.
RecordView freeze_image(std::span<const Byte> image, std::size_t capacity) {
  return RecordView(SharedBytes::copy_of(image, capacity));
}

Byte* writable_data(RecordView& view) {
  if (!view.bytes_.unique()) {
    // Copy the whole record, tail included; other holders keep the old bytes.
    view.bytes_ = SharedBytes::copy_of(view.bytes());
  }
  Byte* p = view.bytes_.mutable_data();
  // The copy above may have moved the record to another block, so the cached pointer must follow
  // it.
  view.ptr_ = p;
  return p;
}

void set_bytes(RecordView& view, std::size_t offset, std::span<const Byte> bytes) {
  // The range is tested before writable_data, so a refused store neither copies nor changes the
  // record.
  QUON_CHECK(view.fits(offset, bytes.size()), "record view: field store outside the record");
  Byte* p = writable_data(view);
  if (!bytes.empty()) std::memcpy(p + offset, bytes.data(), bytes.size());
}

// The record is taken by value: a caller that moves its only handle in gets its buffer reused, one
// that keeps a handle gets a copy. With head 10, a 14-byte record and a 3-byte tail give 13 bytes.
// A record shorter than the head is not padded; the tail follows its last byte.
RecordView with_tail(RecordView record, std::size_t head, std::span<const Byte> tail_bytes) {
  if (record.bytes_.unique()) {
    // Take the frozen buffer over: cut to the head (dropping an earlier tail)
    // and append in place.
    SharedBytes bytes = std::move(record.bytes_);
    if (bytes.size() > head) bytes.resize_unique(head);
    bytes.append_unique(tail_bytes);
    return RecordView(std::move(bytes));
  }
  const std::size_t kept = record.size() < head ? record.size() : head;
  // Reserving room for the tail now spares the append a second allocation.
  SharedBytes bytes = SharedBytes::copy_of(record.bytes().first(kept), kept + tail_bytes.size());
  bytes.append_unique(tail_bytes);
  return RecordView(std::move(bytes));
}

// The span borrows from the record's buffer and must not outlive it.
std::span<const Byte> tail(const RecordView& record, std::size_t head) noexcept {
  if (record.size() <= head) return {};
  return record.bytes().subspan(head);
}

// Every check must pass, and an empty list accepts any bytes. Each case tests its own bounds
// before it loads, so a record too short for a field is refused instead of read past its end.
bool checks_pass(std::span<const Byte> bytes, std::span<const Check> checks) noexcept {
  for (const Check& c : checks) {
    switch (c.op) {
      case Check::Op::MaxU8:
        if (c.offset >= bytes.size() || bytes[c.offset] > c.value) return false;
        break;
      case Check::Op::NoBits:
        if (c.offset >= bytes.size() || (bytes[c.offset] & c.value) != 0) return false;
        break;
      case Check::Op::ZeroU64:
        if (bytes.size() < c.offset + 8u || le::load<std::uint64_t>(bytes.data() + c.offset) != 0) {
          return false;
        }
        break;
      case Check::Op::StrFits:
        // The length word sits right after the text area. With value 32, the word is at offset +
        // 32 and may hold at most 32.
        if (bytes.size() < c.offset + c.value + 8u ||
            le::load<std::uint64_t>(bytes.data() + c.offset + c.value) > c.value) {
          return false;
        }
        break;
    }
  }
  return true;
}

std::vector<RecordView> read_slots(const RecordView& record, const SlotLayout& layout,
                                   const ReaderSpec& entry) {
  std::vector<RecordView> out;
  std::size_t count = record.u16(layout.count_offset);
  // The count comes from the record itself, so it is capped before it sizes the reservation and
  // the loop.
  if (count > SlotLayout::SLOTS) count = SlotLayout::SLOTS;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = layout.list_offset + i * layout.slot_size;
    if (!record.fits(at, layout.slot_size)) break;
    // Each entry gets its own buffer, so it stays valid after the record is changed or released.
    auto slot = SharedBytes::copy_of(record.bytes().subspan(at, layout.slot_size));
    auto parsed = parse(std::move(slot), entry);
    // The first slot that does not parse ends the list; the entries before it are still returned.
    if (!parsed) break;
    out.push_back(std::move(*parsed));
  }
  return out;
}

// Entries beyond SLOTS are dropped and an entry longer than a slot is cut, so the result has the
// fixed image size whatever is passed in.
void write_slots(RecordView& record, const SlotLayout& layout, std::span<const RecordView> entries) {
  const std::size_t n = entries.size() < SlotLayout::SLOTS ? entries.size() : SlotLayout::SLOTS;
  const std::size_t total = layout.image_size();
  const std::size_t head = record.size() < layout.list_offset ? record.size() : layout.list_offset;
  SharedBytes bytes;
  if (record.bytes_.unique()) {
    bytes = std::move(record.bytes_);
    // Resizing zero-fills when it grows, so a short record gains zeroed fields up to the full
    // image.
    bytes.resize_unique(total);
  } else {
    bytes = SharedBytes::zeroed(total);
    std::memcpy(bytes.mutable_data(), record.data(), head);
  }
  Byte* p = bytes.mutable_data();
  le::store<std::uint16_t>(p + layout.count_offset, static_cast<std::uint16_t>(n));
  // A reused buffer still holds the old entries. Clearing all slots removes them and zero-pads
  // entries shorter than a slot.
  std::memset(p + layout.list_offset, 0, SlotLayout::SLOTS * layout.slot_size);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = entries[i];
    const std::size_t len = e.size() < layout.slot_size ? e.size() : layout.slot_size;
    std::memcpy(p + layout.list_offset + i * layout.slot_size, e.data(), len);
  }
  record = RecordView(std::move(bytes));
}

}  // namespace fenk_protocol::entity::primitives::view

namespace fenk_protocol::entity::primitives::layout::detail {

void write_head(Byte* image, std::uint32_t tag) noexcept {
  le::store<std::uint16_t>(image, 1);
  le::store<std::uint32_t>(image + TAG_OFFSET, tag);
}

SharedBytes new_image(std::size_t size, std::size_t capacity) { return SharedBytes::zeroed(size, capacity); }

// The caller must provide capacity + 8 bytes at p and a text no longer than capacity. With
// capacity 8, "abc" becomes three letters, five zeros, and the length 3 at p + 8.
void write_fixed_string(Byte* p, std::size_t capacity, std::string_view text) noexcept {
  std::memset(p, 0, capacity);
  // An empty view may carry a null pointer, which memcpy must not see.
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  le::store<std::uint64_t>(p + capacity, text.size());
}

namespace {
QUON_LOG_TARGET("protocol")
}  // namespace

void log_capabilities(std::uint64_t capabilities) {
  // Bit 1 of the set is the HEVC decode ability.
  log().info("advertising capabilities {} (hevc_decode_supported={})", capabilities, (capabilities & 2) != 0);
}

namespace {
// A null request_id means the record has no such field; an id of 0 is still stored. Steps run last
// and in order, so a later step wins where ranges overlap.
RecordView build_default(std::uint32_t tag, std::size_t size, const std::uint64_t* request_id,
                         std::span<const ImageStep> steps) {
  SharedBytes bytes = new_image(size);
  Byte* image = bytes.mutable_data();
  write_head(image, tag);
  if (request_id != nullptr) le::store<std::uint64_t>(image + REQUEST_ID_OFFSET, *request_id);
  for (const ImageStep& s : steps) {
    switch (s.op) {
      case ImageStep::Op::Constant:
        // Stores the low byte first on any host: 0x0102 with width 2 becomes 02 01.
        for (std::size_t i = 0; i < s.width; ++i) image[s.offset + i] = static_cast<Byte>(s.value >> (8 * i));
        break;
      case ImageStep::Op::Capabilities:
        le::store<std::uint64_t>(image + s.offset, s.value);
        log_capabilities(s.value);
        break;
      case ImageStep::Op::Zero:
        // The image starts out zeroed, so this only matters for bytes that the head, the id or an
        // earlier step has written.
        if (s.width != 0) std::memset(image + s.offset, 0, s.width);
        break;
    }
  }
  return RecordView(std::move(bytes));
}
}  // namespace

RecordView default_image(std::uint32_t tag, std::size_t size, std::span<const ImageStep> steps) {
  return build_default(tag, size, nullptr, steps);
}

RecordView default_request_image(std::uint32_t tag, std::size_t size, std::uint64_t request_id,
                                 std::span<const ImageStep> steps) {
  return build_default(tag, size, &request_id, steps);
}

}  // namespace fenk_protocol::entity::primitives::layout::detail

fmt::format_context::iterator fmt::formatter<fenk_protocol::entity::primitives::Tag>::format(
    fenk_protocol::entity::primitives::Tag tag, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "Tag({})", tag.value);
}
