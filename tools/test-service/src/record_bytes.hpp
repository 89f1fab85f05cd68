// Byte helpers the service modules share: little-endian reads and writes at
// a record's offsets, a new record of a tag, a reply made from its request,
// a module's request table (its tag list and the row of a tag) and the
// checks every request passes (its layout, and whose words it carries).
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

inline std::uint64_t load_u64(std::span<const std::uint8_t> b, std::size_t at) {
  return prim::le::load<std::uint64_t>(b.data() + at);
}
inline std::uint32_t load_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return prim::le::load<std::uint32_t>(b.data() + at);
}
inline void store_u64(Bytes& b, std::size_t at, std::uint64_t v) { prim::le::store<std::uint64_t>(b.data() + at, v); }
inline void store_u32(Bytes& b, std::size_t at, std::uint32_t v) { prim::le::store<std::uint32_t>(b.data() + at, v); }

// A zeroed record of `size` bytes with its version (1) and tag.
inline Bytes record(std::uint32_t tag, std::size_t size) {
  Bytes b(size, 0);
  prim::le::store<std::uint16_t>(b.data() + prim::VERSION_OFFSET, 1);
  prim::le::store<std::uint32_t>(b.data() + prim::TAG_OFFSET, tag);
  return b;
}

// A reply of `size` bytes starting as a copy of its request, marked a reply
// with `error`.
inline Bytes reply_to(std::span<const std::uint8_t> request, std::size_t size, fenk_protocol::ServiceErrorCode error) {
  Bytes b(size, 0);
  std::memcpy(b.data(), request.data(), std::min(size, request.size()));
  b[prim::REPLY_STATUS_OFFSET] = 0;
  prim::le::store<std::uint16_t>(b.data() + prim::ERROR_CODE_OFFSET, error.to_u16());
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
  return r.size() >= size && prim::le::load<std::uint16_t>(r.data() + prim::VERSION_OFFSET) == 1;
}

// Whether the session and account a request names (at 17 and 25) are the
// ones its connection signed in with (`in`): another account's words change
// nothing. The request holds at least its 33-byte head.
template <class SignedIn>
bool speaks_for(const std::optional<SignedIn>& in, std::span<const std::uint8_t> r) {
  return in && in->session_id == load_u64(r, 17) && in->account_id == load_u64(r, 25);
}

}  // namespace quon_test_service::record_bytes
