#pragma once
// Forward declarations: a header that only passes a `World&` includes this.

#include <cstdint>

namespace ecs {

struct Entity;
class World;
class DeferredWorld;
class Commands;
class EntityCommands;
class CommandQueue;
class Schedule;
class System;
struct Error;
using ComponentId = uint32_t;

}  // namespace ecs
