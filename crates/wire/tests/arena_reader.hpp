/*
 * Takes an arena apart in one pass. The header words give the counts, section offsets and root,
 * the node loop follows a node's ranges into the field and child tables, and a field's type code
 * decides how its two operand words are read. Those ranges are checked against the header counts,
 * and the counts against the buffer before that, so the later reads rest on the first test. A
 * failed check drops the partly built document.
 */
#pragma once
// A checked reader of arenas, for tests and the fuzz target only (the client
// writes arenas and reads none). It refuses any buffer whose header, section
// bounds, indices or offsets do not fit, and otherwise rebuilds the document.

#include <cstring>
#include <optional>

#include "wire/arena.hpp"

namespace wire::arena::testing {

inline std::optional<Document> decode(std::span<const std::uint8_t> b) {
  // Goes through memcpy because an offset taken from the buffer need not be aligned. It checks no
  // bounds itself, which is why the size test below comes before the first read.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  if (b.size() < HEADER_SIZE || u32(0) != MAGIC || u32(4) != VERSION) return std::nullopt;
  // Held in 64 bits so that a 32-bit count times a record size cannot wrap before it is checked.
  const std::uint64_t nodes = u32(12), fields = u32(16), kids = u32(20), elems = u32(24);
  const std::uint64_t str_len = u32(28), blob_len = u32(32);
  const std::uint64_t node_off = u32(36), field_off = u32(40), kid_off = u32(44), elem_off = u32(48);
  const std::uint64_t str_off = u32(52), blob_off = u32(56);
  // Testing off first keeps the subtraction from wrapping. In a buffer of 100 bytes, off 90 fits
  // with len 10 but not with len 11.
  auto inside = [&](std::uint64_t off, std::uint64_t len) { return off <= b.size() && len <= b.size() - off; };
  if (!inside(node_off, nodes * NODE_RECORD_SIZE) || !inside(field_off, fields * FIELD_RECORD_SIZE) ||
      !inside(kid_off, kids * 4) || !inside(elem_off, elems * 4) || !inside(str_off, str_len) ||
      !inside(blob_off, blob_len) || (nodes > 0 && u32(8) >= nodes)) {
    return std::nullopt;
  }
  // Offsets here count from the start of the string section, not of the buffer.
  auto text = [&](std::uint64_t off, std::uint64_t len) -> std::optional<std::string> {
    if (off > str_len || len > str_len - off) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b.data() + str_off + off), len);
  };
  Document doc;
  doc.root = u32(8);
  for (std::uint64_t n = 0; n < nodes; ++n) {
    const std::size_t at = node_off + n * NODE_RECORD_SIZE;
    Node node;
    auto name = text(u32(at), u32(at + 4));
    const std::uint64_t f0 = u32(at + 8), fc = u32(at + 12), c0 = u32(at + 16), cc = u32(at + 20);
    // A start equal to the table size passes when its count is 0: that is an empty range at the
    // end.
    if (!name || f0 > fields || fc > fields - f0 || c0 > kids || cc > kids - c0) return std::nullopt;
    node.name = *name;
    for (std::uint64_t f = f0; f < f0 + fc; ++f) {
      const std::size_t fa = field_off + f * FIELD_RECORD_SIZE;
      auto fname = text(u32(fa), u32(fa + 4));
      if (!fname) return std::nullopt;
      const std::uint32_t type = u32(fa + 8), a = u32(fa + 12), bb = u32(fa + 16);
      double number;
      std::memcpy(&number, b.data() + fa + 24, 8);
      Field field{*fname, Bool{}};
      switch (static_cast<TypeCode>(type)) {
        case TypeCode::Bool:
          if (a > 1) return std::nullopt;
          field.value = Bool{a == 1};
          break;
        case TypeCode::Number:
          field.value = Number{number};
          break;
        case TypeCode::Text:
        case TypeCode::Text2: {
          auto t = text(a, bb);
          if (!t) return std::nullopt;
          // Both text types use A as offset and B as length; only the code, 2 for Text, tells them
          // apart.
          if (type == 2) field.value = Text{*t};
          else field.value = Text2{*t};
          break;
        }
        case TypeCode::U32List: {
          if (a > elems || bb > elems - a) return std::nullopt;
          U32List list;
          for (std::uint64_t i = 0; i < bb; ++i) list.value.push_back(u32(elem_off + (a + i) * 4));
          field.value = list;
          break;
        }
        case TypeCode::Bytes: {
          if (a > blob_len || bb > blob_len - a) return std::nullopt;
          field.value = Bytes{{b.begin() + blob_off + a, b.begin() + blob_off + a + bb}};
          break;
        }
        default:
          return std::nullopt;
      }
      node.fields.push_back(std::move(field));
    }
    for (std::uint64_t c = c0; c < c0 + cc; ++c) {
      const std::uint32_t child = u32(kid_off + c * 4);
      // A child may come later in the table than its parent, so the index is held against the
      // header's count, not the nodes read so far.
      if (child >= nodes) return std::nullopt;
      node.children.push_back(child);
    }
    doc.nodes.push_back(std::move(node));
  }
  return doc;
}

}  // namespace wire::arena::testing
