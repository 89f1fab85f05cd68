// Builds a document from the input, encodes it and reads it back with the
// checked test reader (which must accept it); also runs the reader over the
// raw input, which it must refuse or read without faults.
#include <cstdint>
#include <span>

#include "../tests/arena_reader.hpp"
#include "wire/arena.hpp"

namespace {

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string text() {
    std::size_t len = byte() % 16;
    std::string s;
    while (len-- > 0 && n > 0) s.push_back(static_cast<char>(byte()));
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wire::arena;
  (void)testing::decode(std::span<const std::uint8_t>(data, size));
  Input in{data, size};
  Document doc;
  const std::size_t nodes = in.byte() % 8;
  for (std::size_t i = 0; i < nodes; ++i) {
    Node node{in.text(), {}, {}};
    const std::size_t fields = in.byte() % 6;
    for (std::size_t f = 0; f < fields; ++f) {
      Field field{in.text(), Bool{}};
      switch (in.byte() % 6) {
        case 0: field.value = Bool{(in.byte() & 1) != 0}; break;
        case 1: field.value = Number{static_cast<double>(in.byte())}; break;
        case 2: field.value = Text{in.text()}; break;
        case 3: field.value = U32List{{in.byte(), in.byte()}}; break;
        case 4: field.value = Text2{in.text()}; break;
        default: {
          auto t = in.text();
          field.value = Bytes{{t.begin(), t.end()}};
        }
      }
      node.fields.push_back(std::move(field));
    }
    const std::size_t children = in.byte() % 4;
    for (std::size_t c = 0; c < children && nodes > 0; ++c) node.children.push_back(in.byte() % nodes);
    doc.nodes.push_back(std::move(node));
  }
  if (nodes > 0) doc.root = in.byte() % nodes;
  const auto arena = encode(doc);
  if (!testing::decode(arena)) __builtin_trap();
  return 0;
}
