#include "vorla_framework/transport/trust_anchors.hpp"

// QUON_TRUST_ANCHORS_FILE and QUON_TRUST_ANCHOR_COUNT come from the build:
// the bundle's bytes are pulled into the object file by the assembler, so the
// anchors need no file at run time.
#define QUON_STR2(x) #x
#define QUON_STR(x) QUON_STR2(x)

asm(".section .rodata\n"
    ".global quon_trust_anchors_begin\n"
    ".type quon_trust_anchors_begin, @object\n"
    "quon_trust_anchors_begin:\n"
    ".incbin \"" QUON_STR(QUON_TRUST_ANCHORS_FILE) "\"\n"
    ".global quon_trust_anchors_end\n"
    "quon_trust_anchors_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char quon_trust_anchors_begin[];
extern "C" const char quon_trust_anchors_end[];

namespace vorla_framework::transport {

std::string_view builtin_trust_anchors_pem() {
  return {quon_trust_anchors_begin, static_cast<std::size_t>(quon_trust_anchors_end - quon_trust_anchors_begin)};
}

std::size_t builtin_trust_anchor_count() { return QUON_TRUST_ANCHOR_COUNT; }

}  // namespace vorla_framework::transport
