#pragma once
// Text form of recorded calls, shared by every backend's call trace so that
// traces of different backends compare line by line.

#include "gpu/commands.hpp"

#include <string>

namespace gpu {

// One line for a command: its name and arguments, handles as raw bits.
// BeginRenderPass includes the pass's attachments and load/store choices.
std::string describe(const Command& command, const CommandList& list);

}  // namespace gpu
