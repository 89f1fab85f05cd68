#pragma once
// `quon-call --frame-trace FILE`: the main world's scheduler trace (JSON
// lines, ecs/system_frame_trace.hpp) written to FILE by a writer thread, so
// a test can count another process's updates. The writer is a resource of
// the app: dropping the app closes the queue and joins the thread after the
// last batch is written.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "ecs/app/app.hpp"
#include "ecs/system_frame_trace.hpp"

namespace call::frame_trace {

class FrameTraceWriter {
 public:
  FrameTraceWriter(std::shared_ptr<ecs::TraceBatchQueue> queue, base::NamedThread thread)
      : queue_(std::move(queue)), thread_(std::move(thread)) {}
  FrameTraceWriter(FrameTraceWriter&&) noexcept = default;
  FrameTraceWriter& operator=(FrameTraceWriter&&) noexcept = default;
  ~FrameTraceWriter();

 private:
  std::shared_ptr<ecs::TraceBatchQueue> queue_;
  base::NamedThread thread_;
};

// Traces the app's main world into `path` (created or truncated). Fails
// with the system's reason when the file or the thread cannot be made.
base::Result<void, std::string> trace_main_world(ecs::App& app, const std::filesystem::path& path);

}  // namespace call::frame_trace
