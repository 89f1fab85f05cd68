#pragma once
// Forward declarations: a header that only passes a `World&`, or declares a
// system whose parameters are queries, resources or filters, includes this;
// the file that defines the system includes `ecs/query.hpp` and
// `ecs/params.hpp`. These are the only declarations of these templates that
// may carry default arguments (they carry none today).

#include <cstdint>

namespace ecs {

struct Entity;
class World;
class DeferredWorld;
class Commands;
class EntityCommands;
class CommandQueue;
class Schedule;
class Configs;
class System;
struct Error;
using ComponentId = uint32_t;

// Change detection (ecs/change_detection.hpp).
template <class T>
class Ref;
template <class T>
class Mut;

// Queries and their terms (ecs/query.hpp).
template <class... Args>
class Query;
template <class T>
struct With;
template <class T>
struct Without;
template <class T>
struct Added;
template <class T>
struct Changed;
template <class... F>
struct Or;
template <class... F>
struct And;
template <class T>
struct Has;
template <class T>
struct Opt;

// System parameters (ecs/params.hpp).
template <class T>
class Res;
template <class T>
class ResMut;
template <class T>
class NonSend;
template <class T>
class NonSendMut;
template <class P>
class Option;
template <class... Args>
class Single;
template <class... Args>
class Populated;
template <class T>
class Local;
template <class T>
class MessageReader;
template <class T>
class MessageWriter;
template <class T>
class RemovedComponents;

}  // namespace ecs
