#pragma once
// Stopping the program on a broken contract.
//
// A builder handed a NaN, a flow leaf that breaks its invariants: these are
// programming errors in the code that builds the scene, not bad outside
// input, so they stop the program at once with a fixed message instead of
// returning an error value. Outside input never reaches these checks.

#include <string_view>

namespace vorla_framework::world {

// Logs `message` at error level on the "world" target, writes it to stderr
// and aborts. Callable from any thread.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace vorla_framework::world
