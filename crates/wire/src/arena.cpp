/*
 * Flattens a document in two passes over its nodes. The first sums the sizes, from which encode
 * fixes the section offsets and allocates one zeroed buffer; the second writes records and section
 * bytes through running cursors. Both passes must agree on which value type uses which section, or
 * the cursors run past the space reserved for them.
 */
#include "wire/arena.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/bytes.hpp"
#include "base/check.hpp"

namespace wire::arena {

namespace {

std::uint32_t u32(std::size_t v) {
  QUON_CHECK(v <= std::numeric_limits<std::uint32_t>::max(),
             "wire::arena::encode: document exceeds the 4 GiB arena range");
  return static_cast<std::uint32_t>(v);
}

void store(std::uint8_t* p, std::uint32_t v) { base::bytes::store_le(p, v); }
void store_f64(std::uint8_t* p, double v) { base::bytes::store_le(p, std::bit_cast<std::uint64_t>(v)); }

// Adds 7 and clears the low three bits: 124 becomes 128, and 128 stays 128.
constexpr std::size_t align8(std::size_t x) { return (x + 7) & ~std::size_t{7}; }

// Copies `n` bytes. Node and field names and most texts are a few bytes
// long, and a call into memcpy costs more than their copy: up to 16 bytes
// are copied as two fixed-size (possibly overlapping) pieces instead.
void copy_bytes(std::uint8_t* to, const void* from, std::size_t n) {
  const auto* src = static_cast<const std::uint8_t*>(from);
  // For n = 11 the pieces cover bytes 0..7 and 3..10; bytes 3..7 are written twice with the same
  // values. With n = 0 no branch runs, so nothing is touched.
  if (n >= 8 && n <= 16) {
    std::memcpy(to, src, 8);
    std::memcpy(to + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, src, 4);
    std::memcpy(to + n - 4, src + n - 4, 4);
  } else if (n > 0 && n < 4) {
    to[0] = src[0];
    // Covers three lengths without a branch: the indices are 0, 0, 0 for one byte, 0, 1, 1 for two
    // and 0, 1, 2 for three.
    to[n / 2] = src[n / 2];
    to[n - 1] = src[n - 1];
  } else if (n > 16) {
    std::memcpy(to, src, n);
  }
}

// Section sizes, counted in a first pass so that the arena is allocated once
// at its final size and every record is written in place: a message of a
// few hundred nodes would otherwise grow six section buffers four bytes at a
// time and copy them again at the end.
struct Counts {
  // The first three count items, which encode multiplies by their record or element size; strings
  // and blobs are already bytes.
  std::size_t fields = 0, children = 0, elements = 0, strings = 0, blobs = 0;
};

// Bool and Number add nothing here because their values sit in the field record itself.
Counts count(const Document& document) {
  Counts c;
  for (const Node& node : document.nodes) {
    c.strings += node.name.size();
    c.children += node.children.size();
    c.fields += node.fields.size();
    for (const Field& f : node.fields) {
      c.strings += f.name.size();
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Text> || std::is_same_v<V, Text2>) {
              c.strings += v.value.size();
            } else if constexpr (std::is_same_v<V, U32List>) {
              c.elements += v.value.size();
            } else if constexpr (std::is_same_v<V, Bytes>) {
              c.blobs += v.value.size();
            }
          },
          f.value);
    }
  }
  return c;
}

}  // namespace

// Example: one node "a" with a Text field "b" = "cd" puts fields at 64 + 24 = 88 and strings at
// 120. The string section holds "abcd", so the blob section starts at align8(124) = 128, which is
// also the total.
std::vector<std::uint8_t> encode(const Document& document) {
  const Counts c = count(document);
  const std::size_t node_off = HEADER_SIZE;
  const std::size_t field_off = node_off + document.nodes.size() * NODE_RECORD_SIZE;
  const std::size_t child_off = field_off + c.fields * FIELD_RECORD_SIZE;
  const std::size_t u32_off = align8(child_off + c.children * 4);
  const std::size_t string_off = align8(u32_off + c.elements * 4);
  const std::size_t blob_off = align8(string_off + c.strings);
  const std::size_t total = align8(blob_off + c.blobs);
  // Called for its check alone, before allocating. The offsets and counts stored below do not
  // exceed the total, so a document that is too large stops here.
  u32(total);

  // The zero fill supplies the padding between sections, header bytes 60 to 63 and the unused
  // parts of field records.
  std::vector<std::uint8_t> out(total, 0);
  std::uint8_t* p = out.data();
  store(p + 0, MAGIC);
  store(p + 4, VERSION);
  store(p + 8, document.root);
  store(p + 12, u32(document.nodes.size()));
  store(p + 16, u32(c.fields));
  store(p + 20, u32(c.children));
  store(p + 24, u32(c.elements));
  store(p + 28, u32(c.strings));
  store(p + 32, u32(c.blobs));
  store(p + 36, u32(node_off));
  store(p + 40, u32(field_off));
  store(p + 44, u32(child_off));
  store(p + 48, u32(u32_off));
  store(p + 52, u32(string_off));
  store(p + 56, u32(blob_off));

  // Cursors: records written and section bytes used so far.
  std::size_t field_count = 0, child_count = 0, element_count = 0, string_used = 0, blob_used = 0;
  auto append_text = [&](const std::string& s) {
    copy_bytes(p + string_off + string_used, s.data(), s.size());
    string_used += s.size();
  };

  std::uint8_t* node_rec = p + node_off;
  for (const Node& node : document.nodes) {
    // Taken before anything of this node is written: its fields and its children each form one
    // unbroken run, described by a start index and a count.
    const std::size_t name_offset = string_used;
    const std::size_t first_field = field_count;
    const std::size_t first_child = child_count;
    append_text(node.name);
    for (const Field& f : node.fields) {
      const std::size_t field_name_offset = string_used;
      append_text(f.name);
      // What a type does not set stays zero in its record; a Number, for instance, leaves a and b
      // at 0.
      std::uint32_t type = 0, a = 0, b = 0;
      double number = 0.0;
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Bool>) {
              type = static_cast<std::uint32_t>(TypeCode::Bool);
              a = v.value ? 1 : 0;
            } else if constexpr (std::is_same_v<V, Number>) {
              type = static_cast<std::uint32_t>(TypeCode::Number);
              number = v.value;
            } else if constexpr (std::is_same_v<V, Text> || std::is_same_v<V, Text2>) {
              type = static_cast<std::uint32_t>(std::is_same_v<V, Text> ? TypeCode::Text : TypeCode::Text2);
              // The offset must be read before append_text moves the cursor. It is relative to the
              // string section, not to the buffer.
              a = u32(string_used);
              append_text(v.value);
              b = u32(v.value.size());
            } else if constexpr (std::is_same_v<V, U32List>) {
              type = static_cast<std::uint32_t>(TypeCode::U32List);
              // An index in elements, unlike the byte offsets stored for text and bytes.
              a = u32(element_count);
              for (std::uint32_t e : v.value) store(p + u32_off + 4 * element_count++, e);
              b = u32(v.value.size());
            } else {
              type = static_cast<std::uint32_t>(TypeCode::Bytes);
              a = u32(blob_used);
              // An empty vector may have a null data pointer, which memcpy must not be given even
              // for zero bytes.
              if (!v.value.empty()) std::memcpy(p + blob_off + blob_used, v.value.data(), v.value.size());
              blob_used += v.value.size();
              b = u32(v.value.size());
            }
          },
          f.value);
      std::uint8_t* rec = p + field_off + FIELD_RECORD_SIZE * field_count++;
      store(rec + 0, u32(field_name_offset));
      store(rec + 4, u32(f.name.size()));
      store(rec + 8, type);
      store(rec + 12, a);
      store(rec + 16, b);
      // bytes 20..23 stay zero
      store_f64(rec + 24, number);
    }
    for (std::uint32_t child : node.children) store(p + child_off + 4 * child_count++, child);
    store(node_rec + 0, u32(name_offset));
    store(node_rec + 4, u32(node.name.size()));
    store(node_rec + 8, u32(first_field));
    store(node_rec + 12, u32(node.fields.size()));
    store(node_rec + 16, u32(first_child));
    store(node_rec + 20, u32(node.children.size()));
    node_rec += NODE_RECORD_SIZE;
  }
  return out;
}

}  // namespace wire::arena
