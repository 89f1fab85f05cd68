// Pack parsing, index building and prefix lookups over arbitrary bytes.
#include <cstdint>
#include <span>
#include <string_view>

#include "emoji/model.hpp"

// Reads one input both as a pack and as lookup text; the embedded-pack and shortcode lookups run
// even when parsing fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pack = emoji::EmojiPack::parse(std::span<const std::uint8_t>(data, size));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (pack) {
    // The index copies its keys into strings, while the pack only points into `data`.
    auto index = emoji::model::PrefixIndex::build(*pack);
    (void)index.longest_prefix(text);
  }
  (void)emoji::model::longest_prefix(text);
  (void)emoji::lookup_shortcode(emoji::KIND_EMOJI, text);
  return 0;
}
