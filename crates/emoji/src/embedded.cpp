// The pack generated at build time (see tools/make_pack.py), linked in as
// read-only data without a copy.
#include "emoji/pack.hpp"

#ifndef FENK_EMOJI_PACK_PATH
#error "FENK_EMOJI_PACK_PATH names the generated pack"
#endif

__asm__(
    ".section .rodata.fenk_emoji_pack,\"a\",@progbits\n"
    ".balign 16\n"
    "fenk_emoji_pack_begin:\n"
    ".incbin \"" FENK_EMOJI_PACK_PATH "\"\n"
    "fenk_emoji_pack_end:\n"
    ".previous\n");

extern "C" const std::uint8_t fenk_emoji_pack_begin[];
extern "C" const std::uint8_t fenk_emoji_pack_end[];

namespace emoji {

std::span<const std::uint8_t> embedded_pack_bytes() noexcept {
  return {fenk_emoji_pack_begin, static_cast<std::size_t>(fenk_emoji_pack_end - fenk_emoji_pack_begin)};
}

}  // namespace emoji
