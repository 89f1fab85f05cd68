#pragma once
// Component types that exercise how rows move: `Plain` is moved by byte
// copy; `Anchored` only by its constructor, and counts its live instances so
// a test sees values leaked or destroyed twice.

#include <memory>
#include <type_traits>
#include <utility>

namespace ecs::testing {

// Moves by byte copy.
struct Plain {
  int value = 0;
  double pad = 0;
  int get() const { return value; }
};
static_assert(std::is_trivially_copyable_v<Plain>);

// Must be moved by its constructor: it points at itself and owns memory, so a
// byte copy leaves a dangling self pointer and a double free behind. Live
// instances are counted to catch leaked or twice-destroyed values.
struct Anchored {
  static inline int live = 0;
  Anchored* self;
  std::unique_ptr<int> value;
  explicit Anchored(int v = 0) : self(this), value(std::make_unique<int>(v)) { ++live; }
  Anchored(Anchored&& o) noexcept : self(this), value(std::move(o.value)) { ++live; }
  Anchored& operator=(Anchored&& o) noexcept {
    value = std::move(o.value);
    return *this;
  }
  ~Anchored() { --live; }
  int get() const { return self == this && value ? *value : -1; }
};
static_assert(!std::is_trivially_copyable_v<Anchored>);

}  // namespace ecs::testing
