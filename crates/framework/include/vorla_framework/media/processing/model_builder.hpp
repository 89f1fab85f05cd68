#pragma once
// One background model build, owned by the stage that waits for it (the voice
// activity detector, the DTLN suppressor, the segmenter). `start` runs the
// build on a named thread; the stage polls `poll()` without blocking on its
// own thread and gets, once, the model, the build's error, or word that the
// builder ended without a result. The thread is a `base::NamedThread` owned
// here: the owner's destructor joins it, so no build outlives its stage.
//
// Tests replace the spawner to run the build on the calling thread, to drop
// it unrun or to refuse to start it.
// Thread: `start` and `poll` are called by the owning stage's thread; the
// build body runs on the builder thread and shares only what it captured and
// the sending end of a one-result channel.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "base/thread.hpp"
#include "vorla_framework/media/processing/model_error.hpp"

namespace vorla_framework::media::processing {

// Starts `body` on a thread called `name`, or says why it cannot.
using ThreadSpawner =
    std::function<base::Result<base::NamedThread, std::string>(std::string name, std::function<void()> body)>;

// The default spawner: `base::NamedThread::spawn`, the thread at the level of
// the process's main thread whichever thread starts it.
base::Result<base::NamedThread, std::string> spawn_builder_thread(std::string name, std::function<void()> body);

template <class Model>
class ModelBuilder {
 public:
  using BuildResult = base::Result<Model, ModelError>;

  ModelBuilder() = default;
  ModelBuilder(ModelBuilder&&) noexcept = default;
  ModelBuilder& operator=(ModelBuilder&&) noexcept = default;

  // Starts `build` on a thread called `name`. On refusal nothing runs and the
  // spawner's reason is returned.
  std::optional<std::string> start(const ThreadSpawner& spawner, std::string name,
                                   std::function<BuildResult()> build) {
    auto [tx, rx] = base::channel<BuildResult>(1);
    auto spawned = spawner(std::move(name), [tx = std::move(tx), build = std::move(build)]() mutable {
      (void)tx.try_send(build());
    });
    if (!spawned) return std::move(spawned).error();
    thread_ = std::move(*spawned);
    receiver_.emplace(std::move(rx));
    return std::nullopt;
  }

  bool building() const { return receiver_.has_value(); }

  // The outcome once the build has ended, else nothing: the model, the
  // build's own error, or `ModelError::Kind::vanished` when the builder ended
  // without a result (it threw or never ran). After an outcome the builder is
  // idle again.
  std::optional<BuildResult> poll() {
    if (!receiver_) return std::nullopt;
    if (auto result = receiver_->try_recv()) {
      finish();
      return std::move(*result);
    }
    if (!receiver_->disconnected()) return std::nullopt;
    finish();
    return BuildResult(base::Err{ModelError{ModelError::Kind::vanished, "the builder ended without a result"}});
  }

 private:
  void finish() {
    receiver_.reset();
    thread_.join();
  }

  std::optional<base::Receiver<BuildResult>> receiver_;
  base::NamedThread thread_;  // declared last: joined before the receiver goes
};

}  // namespace vorla_framework::media::processing
