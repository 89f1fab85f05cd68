// What the service's tests read from the records it answers and pushes, and
// how they make the records they send, over the service's own byte helpers:
// a record's head and fields by name (the bytes as the record type), fields
// at a record's offsets, its tag and error code, and a request built by the
// protocol's builders as plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fenk_protocol/error.hpp"

#include "../src/record_bytes.hpp"

namespace quon_test_service::records {

using Bytes = record_bytes::Bytes;

// The bytes as the record type R (unchecked), to read its fields by name.
template <class R>
R as(const Bytes& r) {
  return record_bytes::as<R>(r);
}
inline std::uint64_t u64(const Bytes& r, std::size_t at) { return record_bytes::load_u64(r, at); }
inline std::uint32_t u32(const Bytes& r, std::size_t at) { return record_bytes::load_u32(r, at); }
// A record's tag; 0 for one too short to carry it.
inline std::uint32_t tag(const Bytes& r) { return record_bytes::tag_of(r); }
// A reply's error code.
inline std::uint16_t error(const Bytes& r) { return record_bytes::view_of(r).raw_error_code(); }
inline std::uint16_t code(fenk_protocol::ServiceErrorCode c) { return c.to_u16(); }

// The bytes of a record made by the protocol's builders.
template <class R>
Bytes bytes(const R& r) {
  return record_bytes::bytes_of(r);
}

}  // namespace quon_test_service::records
