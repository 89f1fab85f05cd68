#pragma once
// A sound-server fixture for tests under scripts/test-env: a null sink loaded
// on the server PULSE_SERVER names for as long as the object lives.

#include <cstdlib>
#include <string>
#include <utility>

#include "base/testing/command_output.hpp"

namespace base::testing {

struct NullSinkOptions {
  int channels = 1;
  std::string format;       // empty: the server's default
  std::string description;  // what the server shows ("Monitor of {description}"); empty: the module's own
};

class NullSink {
 public:
  explicit NullSink(std::string name, const NullSinkOptions& options = {}) : name_(std::move(name)) {
    std::string cmd = "pactl load-module module-null-sink sink_name=" + name_ +
                      " rate=48000 channels=" + std::to_string(options.channels);
    if (!options.format.empty()) cmd += " format=" + options.format;
    // The server reads the value as a property list, so a text with spaces
    // is quoted inside the module argument: sink_properties="k='v w'".
    if (!options.description.empty()) {
      cmd += " \"sink_properties=\\\"device.description='" + options.description + "'\\\"\"";
    }
    module_ = std::atoi(command_output(cmd + " 2>/dev/null").c_str());
  }
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;
  ~NullSink() { unload(); }

  void unload() {
    if (module_ > 0) command_output("pactl unload-module " + std::to_string(module_) + " 2>/dev/null");
    module_ = 0;
  }
  bool ok() const { return module_ > 0; }
  std::string monitor() const { return name_ + ".monitor"; }

 private:
  std::string name_;
  int module_ = 0;
};

}  // namespace base::testing
