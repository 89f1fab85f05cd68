#pragma once
// The media commands and report lines of quon-call-headless (see
// headless.cpp for the whole list).

#include <string>
#include <string_view>

#include "ecs/app/app.hpp"

namespace headless_media {

using Say = void (*)(const std::string& line);

// The report systems; `say` prints one "@ " line.
void add_reporters(ecs::App& app, Say say);
// One command; false when `line` is none of the media ones.
bool command(ecs::World& w, std::string_view line);

}  // namespace headless_media
