#pragma once
// The recording backend: a Device that creates handles at once, checks them
// on use, and keeps a log instead of talking to a GPU. With the log off it
// is the no-op backend.
//
// Log lines: resource calls ("create_buffer 'label' 1024 usage=0x48"),
// queue calls ("write_buffer 3 0 176", "submit 1") and, for each submitted
// command, the same line the Vulkan backend's call trace shows, bundles
// expanded in place. Submitted work completes at once.

#include "gpu/device.hpp"

#include <memory>
#include <string>
#include <vector>

namespace gpu::recording {

struct Options {
  Limits limits{.max_sampled_textures_per_shader_stage = 22};
  Features features;
  // Attachment sample counts accepted (bit n = 2^n samples).
  SampleCountMask sample_counts = 1u | 4u;
  bool keep_log = true;
};

class RecordingDevice : public Device {
 public:
  // Every call so far, in order (empty when the log is off).
  virtual const std::vector<std::string>& calls() const = 0;
  virtual void clear_calls() = 0;
  // The description a live pipeline was created from.
  virtual const RenderPipelineDesc& render_pipeline_desc(RenderPipelineHandle pipeline) const = 0;
  // While an encoder is watched, each create call made while a render pass
  // is open on it has " while a pass is open" at the end of its log line.
  // nullptr stops watching; a watched encoder must outlive the watch.
  virtual void watch_encoder(const CommandEncoder* encoder) = 0;
};

std::unique_ptr<RecordingDevice> create_device(const Options& options = {});

// The no-op adapter offered by an Instance when the no-op backend is enabled.
std::unique_ptr<Adapter> create_noop_adapter();

}  // namespace gpu::recording
