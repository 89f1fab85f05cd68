#pragma once
// The one-result channel between a model builder thread and the stage that
// waits for it. The builder's guard marks the channel closed when the thread
// ends, with or without a result, so a vanished builder is told apart from
// one still working.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vorla_framework::media::processing {

template <class Model>
struct BuilderChannel {
  std::mutex mutex;
  std::optional<base::Result<std::unique_ptr<Model>, std::string>> result;
  bool closed = false;
};

// Held by the builder thread; closes the channel when the thread lets go.
template <class Model>
struct BuilderSenderGuard {
  std::shared_ptr<BuilderChannel<Model>> channel;
  ~BuilderSenderGuard() {
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
  }
};

}  // namespace vorla_framework::media::processing
