/*
 * Connects the scheduler's trace sink to a file through a shared queue: the sink sends batches,
 * and a named thread writes them until the queue ends, then closes the file.
 */
#include "call/frame_trace.hpp"
#include "ecs/app/app.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace call::frame_trace {

namespace {
constexpr std::size_t QUEUE_BATCHES = 1024;
}  // namespace

FrameTraceWriter::~FrameTraceWriter() {
  // A moved-from writer holds a null queue, so only the current owner closes it. The close must
  // come first: `thread_` is destroyed before `queue_`, and its join would otherwise wait for a
  // pop loop that has no end.
  if (queue_) queue_->close();
}

base::Result<void, std::string> trace_main_world(ecs::App& app, const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return base::Err{path.string() + ": " + std::strerror(errno)};
  auto queue = std::make_shared<ecs::TraceBatchQueue>(QUEUE_BATCHES);
  auto thread = base::NamedThread::spawn("frame-trace", [queue, file] {
    while (std::optional<std::string> batch = queue->pop()) {
      std::fwrite(batch->data(), 1, batch->size(), file);
      // Flushed per batch so that another process can read the trace while the app still runs.
      std::fflush(file);
    }
    std::fclose(file);
  });
  if (!thread) {
    // No thread took the file over, so it is closed here.
    std::fclose(file);
    return base::Err{std::move(thread).error()};
  }
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  sink->set_sender(queue);
  app.insert_resource(ecs::SystemFrameTrace{"main", std::move(sink)});
  app.insert_resource(FrameTraceWriter(queue, std::move(thread).value()));
  return {};
}

}  // namespace call::frame_trace
