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

// Little-endian appends and stores; a double goes as its IEEE-754 bits.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
  const auto at = out.size();
  out.resize(at + sizeof(T));
  if constexpr (std::is_same_v<T, double>) {
    base::bytes::store_le(out.data() + at, std::bit_cast<std::uint64_t>(v));
  } else {
    base::bytes::store_le(out.data() + at, v);
  }
}

void store(std::uint8_t* p, std::uint32_t v) { base::bytes::store_le(p, v); }

constexpr std::size_t align8(std::size_t x) { return (x + 7) & ~std::size_t{7}; }

}  // namespace

std::vector<std::uint8_t> encode(const Document& document) {
  // One growing buffer per section, shared by all nodes.
  std::vector<std::uint8_t> nodes, fields, children, u32s, strings, blobs;
  std::size_t field_count = 0, child_count = 0, element_count = 0;
  nodes.reserve(document.nodes.size() * NODE_RECORD_SIZE);

  auto append_text = [&](const std::string& s) { strings.insert(strings.end(), s.begin(), s.end()); };

  for (const Node& node : document.nodes) {
    const std::size_t name_offset = strings.size();
    const std::size_t first_field = field_count;
    const std::size_t first_child = child_count;
    append_text(node.name);
    for (const Field& f : node.fields) {
      const std::size_t field_name_offset = strings.size();
      append_text(f.name);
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
              a = u32(strings.size());
              append_text(v.value);
              b = u32(v.value.size());
            } else if constexpr (std::is_same_v<V, U32List>) {
              type = static_cast<std::uint32_t>(TypeCode::U32List);
              a = u32(element_count);
              for (std::uint32_t e : v.value) put(u32s, e);
              element_count += v.value.size();
              b = u32(v.value.size());
            } else {
              type = static_cast<std::uint32_t>(TypeCode::Bytes);
              a = u32(blobs.size());
              blobs.insert(blobs.end(), v.value.begin(), v.value.end());
              b = u32(v.value.size());
            }
          },
          f.value);
      put(fields, u32(field_name_offset));
      put(fields, u32(f.name.size()));
      put(fields, type);
      put(fields, a);
      put(fields, b);
      put(fields, std::uint32_t{0});
      put(fields, number);
      ++field_count;
    }
    for (std::uint32_t c : node.children) put(children, c);
    child_count += node.children.size();
    put(nodes, u32(name_offset));
    put(nodes, u32(node.name.size()));
    put(nodes, u32(first_field));
    put(nodes, u32(node.fields.size()));
    put(nodes, u32(first_child));
    put(nodes, u32(node.children.size()));
  }

  const std::size_t node_off = HEADER_SIZE;
  const std::size_t field_off = node_off + nodes.size();
  const std::size_t child_off = field_off + fields.size();
  const std::size_t u32_off = align8(child_off + children.size());
  const std::size_t string_off = align8(u32_off + u32s.size());
  const std::size_t blob_off = align8(string_off + strings.size());
  const std::size_t total = align8(blob_off + blobs.size());
  u32(total);

  std::vector<std::uint8_t> out(total, 0);
  std::uint8_t* p = out.data();
  store(p + 0, MAGIC);
  store(p + 4, VERSION);
  store(p + 8, document.root);
  store(p + 12, u32(document.nodes.size()));
  store(p + 16, u32(field_count));
  store(p + 20, u32(child_count));
  store(p + 24, u32(element_count));
  store(p + 28, u32(strings.size()));
  store(p + 32, u32(blobs.size()));
  store(p + 36, u32(node_off));
  store(p + 40, u32(field_off));
  store(p + 44, u32(child_off));
  store(p + 48, u32(u32_off));
  store(p + 52, u32(string_off));
  store(p + 56, u32(blob_off));
  auto copy = [&](std::size_t at, const std::vector<std::uint8_t>& section) {
    if (!section.empty()) std::memcpy(p + at, section.data(), section.size());
  };
  copy(node_off, nodes);
  copy(field_off, fields);
  copy(child_off, children);
  copy(u32_off, u32s);
  copy(string_off, strings);
  copy(blob_off, blobs);
  return out;
}

}  // namespace wire::arena
