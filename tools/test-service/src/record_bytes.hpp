// Byte helpers the service modules share: the bytes as a record of the
// protocol (to read and write its head and fields by name), little-endian
// reads and writes at a record's offsets, a new record of a tag, a reply made
// from its request, a module's request table (its tag list and the row of a
// tag) and the checks every request passes (its layout, and whose words it
// carries).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/error.hpp"

namespace quon_test_service::record_bytes {

using Bytes = std::vector<std::uint8_t>;
namespace prim = fenk_protocol::entity::primitives;

// The bytes as a record (a copy; no reader runs, the service checks lengths
// itself), and as the record type R. Fields outside the bytes read as zero.
inline prim::RecordView view_of(std::span<const std::uint8_t> b) {
  return prim::RecordView(prim::SharedBytes::copy_of(b));
}
template <class R>
R as(std::span<const std::uint8_t> b) {
  return R::wrap(view_of(b));
}
// The bytes of a record built or changed through its type.
template <class R>
Bytes bytes_of(const R& r) {
  return Bytes(r.bytes().begin(), r.bytes().end());
}
// The head (version and tag) of the bytes as a record of its own, so that
// reading it copies no more than the head; and a record's tag (0 for bytes
// too short to hold one).
inline prim::RecordView head_of(std::span<const std::uint8_t> b) {
  return view_of(b.first(std::min(b.size(), prim::HEAD_SIZE)));
}
inline std::uint32_t tag_of(std::span<const std::uint8_t> b) { return head_of(b).tag(); }

// The modules' reads and writes at a record's offsets.
inline std::uint64_t load_u64(std::span<const std::uint8_t> b, std::size_t at) {
  return prim::le::load<std::uint64_t>(b.data() + at);  // record-offset-ok: the modules' offset helper
}
inline std::uint32_t load_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return prim::le::load<std::uint32_t>(b.data() + at);  // record-offset-ok: the modules' offset helper
}
inline void store_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  prim::le::store<std::uint64_t>(b.data() + at, v);  // record-offset-ok: the modules' offset helper
}
inline void store_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  prim::le::store<std::uint32_t>(b.data() + at, v);  // record-offset-ok: the modules' offset helper
}

// A zeroed record of `size` bytes with its version (1) and tag, of any type.
inline Bytes record(std::uint32_t tag, std::size_t size) {
  Bytes b(size, 0);
  prim::le::store<std::uint16_t>(b.data() + prim::VERSION_OFFSET, 1);  // record-offset-ok: the head of any type
  prim::le::store<std::uint32_t>(b.data() + prim::TAG_OFFSET, tag);    // record-offset-ok: the head of any type
  return b;
}

// Marks a reply to a request of any type with `error`.
inline void set_error(Bytes& reply, fenk_protocol::ServiceErrorCode error) {
  prim::le::store<std::uint16_t>(reply.data() + prim::ERROR_CODE_OFFSET, error.to_u16());  // record-offset-ok: any reply's head
}

// A reply of `size` bytes starting as a copy of its request (of any type),
// marked a reply with `error`.
inline Bytes reply_to(std::span<const std::uint8_t> request, std::size_t size, fenk_protocol::ServiceErrorCode error) {
  Bytes b(size, 0);
  std::memcpy(b.data(), request.data(), std::min(size, request.size()));
  b[prim::REPLY_STATUS_OFFSET] = 0;
  set_error(b, error);
  return b;
}

// The tags of a request table whose rows carry a `tag`.
template <class Shape, std::size_t N>
constexpr std::array<std::uint32_t, N> tags_of(const Shape (&shapes)[N]) {
  std::array<std::uint32_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = shapes[i].tag;
  return out;
}

// The row of a request table for `tag`; null when the table has none.
template <class Shape, std::size_t N>
const Shape* find_shape(const Shape (&shapes)[N], std::uint32_t tag) {
  const Shape* found = std::find_if(std::begin(shapes), std::end(shapes), [&](const Shape& x) { return x.tag == tag; });
  return found == std::end(shapes) ? nullptr : found;
}

// Whether a request holds at least `size` bytes and is of version 1.
inline bool fits(std::span<const std::uint8_t> r, std::size_t size) {
  return r.size() >= size && head_of(r).version() == 1;
}

// Whether the session and account a request names (at 17 and 25) are the
// ones its connection signed in with (`in`): another account's words change
// nothing. The request holds at least its 33-byte head.
template <class SignedIn>
bool speaks_for(const std::optional<SignedIn>& in, std::span<const std::uint8_t> r) {
  return in && in->session_id == load_u64(r, 17) && in->account_id == load_u64(r, 25);
}

}  // namespace quon_test_service::record_bytes
