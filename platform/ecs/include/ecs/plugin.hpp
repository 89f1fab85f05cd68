#pragma once
// The plugin base, for headers that declare plugins: it needs only `App` by
// reference. The file that defines `build` includes `ecs/app/app.hpp`.

#include <string>

namespace ecs {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void build(App& app) = 0;
  virtual bool ready(App&) { return true; }
  virtual void finish(App&) {}
  virtual void cleanup(App&) {}
  // Empty means the fully qualified type name, filled in when added.
  virtual std::string name() const { return {}; }
  virtual bool is_unique() const { return true; }
};

}  // namespace ecs
