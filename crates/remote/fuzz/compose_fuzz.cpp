// Any text through the composer, in both forms; the document's shape is
// checked and it must encode into an arena that the checked test reader
// accepts with the same node count.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "base/utf8.hpp"
#include "remote/richtext/compose.hpp"
#include "tests/arena_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wire::arena;
  if (size == 0) return 0;
  const bool with_lookup = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Every even id has a profile; odd ids have none.
  const remote::richtext::ProfileLookup lookup = [](std::string_view id) -> std::optional<remote::richtext::Profile> {
    if (id.empty() || (id.back() - '0') % 2 != 0) return std::nullopt;
    return remote::richtext::Profile{"name", {1, 2, 3}};
  };
  const Document doc = with_lookup ? remote::richtext::compose_document(text, lookup)
                                   : remote::richtext::compose_document(text);
  if (doc.root != 0 || doc.nodes.empty() || doc.nodes[0].name != "paragraph") __builtin_trap();
  if (doc.nodes[0].children.size() + 1 != doc.nodes.size()) __builtin_trap();
  for (std::size_t i = 1; i < doc.nodes.size(); ++i) {
    const Node& node = doc.nodes[i];
    if (doc.nodes[0].children[i - 1] != i || !node.children.empty()) __builtin_trap();
    for (const Field& field : node.fields) {
      if (const auto* t = std::get_if<Text>(&field.value)) {
        if (!base::utf8::valid(t->value)) __builtin_trap();
        if (node.name == "span" && field.name == "content" && t->value.empty()) __builtin_trap();
      }
      if (!with_lookup && field.name == "entity") __builtin_trap();
    }
  }
  const auto bytes = encode(doc);
  const auto back = testing::decode(bytes);
  if (!back || back->nodes.size() != doc.nodes.size()) __builtin_trap();
  return 0;
}
