/*
 * Turns ctrl+c into an AppExit message. The signal handler only writes a byte to a pipe; a helper
 * thread reads it, raises a shared flag and calls the wakers, and a system in Update turns the
 * flag into the message. The pipe's write end is published in a process-wide atomic, which the
 * reader's destructor withdraws before it closes the pipe.
 */
#include "ecs/app/external.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "ecs/app/app.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")

std::atomic<int> interrupt_pipe_write{-1};

// Runs in signal context, where locking, allocating or logging could deadlock, so all other work
// is left to the helper thread. A negative descriptor means no App is listening.
void on_sigint(int) {
  const int fd = interrupt_pipe_write.load();
  if (fd >= 0) {
    const char b = 1;
    ssize_t r = ::write(fd, &b, 1);
    (void)r;
  }
}

// The flag the exit system reads, set by the helper thread.
struct InterruptFlag {
  std::shared_ptr<std::atomic<bool>> raised = std::make_shared<std::atomic<bool>>(false);
};

// The helper thread that reads the signal pipe, owned by the App (a
// resource): dropping it stops the thread, waits for it and closes the pipe.
class InterruptReader {
 public:
  InterruptReader(int read_fd, int write_fd) : state_(std::make_unique<State>()) {
    state_->read_fd = read_fd;
    state_->write_fd = write_fd;
  }
  InterruptReader(InterruptReader&&) noexcept = default;
  InterruptReader& operator=(InterruptReader&&) noexcept = default;
  ~InterruptReader() {
    if (!state_) return;
    int fd = state_->write_fd;
    // Exchanged only if the stored descriptor is still this one; if another App has published its
    // pipe since, that one stays in place.
    interrupt_pipe_write.compare_exchange_strong(fd, -1);  // this App's pipe takes no more signals
    if (state_->thread.joinable()) {
      // The flag is set before the byte is written, so the read that wakes the thread is followed
      // by a check that sees it. The join must come before the closes, because the thread still
      // uses the read end.
      state_->stopping.store(true);
      const char b = 0;
      ssize_t r = ::write(state_->write_fd, &b, 1);
      (void)r;
      state_->thread.join();
    }
    ::close(state_->read_fd);
    ::close(state_->write_fd);
  }

  // Starts the thread; false (logged) when none can be made.
  bool start(std::shared_ptr<std::atomic<bool>> flag, TerminalInterruptWakers wakers) {
    // The thread keeps a pointer to the heap State, which stays put when the InterruptReader is
    // moved into the world.
    State* s = state_.get();
    auto t = base::NamedThread::spawn("ctrl-c", [s, flag = std::move(flag), wakers = std::move(wakers)] {
      char b;
      while (::read(s->read_fd, &b, 1) == 1 && !s->stopping.load()) {
        // Raised before the wakers run, so an update they trigger already finds it set.
        flag->store(true);
        std::lock_guard lock(*wakers.mutex);
        for (auto& w : *wakers.wakers) w();
      }
      if (!s->stopping.load()) log().error("terminal interrupt reader ended early; ctrl+c will not exit");
    });
    if (!t) {
      log().error("terminal interrupt reader could not start ({}); ctrl+c will not exit", t.error());
      return false;
    }
    s->thread = std::move(*t);
    return true;
  }

 private:
  struct State {
    int read_fd = -1;
    int write_fd = -1;
    std::atomic<bool> stopping{false};
    base::NamedThread thread;
  };
  std::unique_ptr<State> state_;
};

void exit_on_interrupt(Res<InterruptFlag> flag, MessageWriter<AppExit> exit) {
  // The exchange clears the flag as it reads it, so several signals before one update yield one
  // exit message.
  if (flag->raised->exchange(false)) exit.write(AppExit::success());
}
}  // namespace

std::string_view bind_error_text(BindError e) {
  switch (e) {
    case BindError::AlreadyRegistered: return "external message source is already registered";
    case BindError::AlreadyHasWaker: return "external message source already has a runtime waker";
  }
  return "";
}

namespace detail {
void log_queue_overflow(std::string_view type, size_t len) {
  log().error("external message queue for {} is full at {} messages; growing it", type, len);
}
}  // namespace detail

void TerminalInterruptPlugin::build(App& app) {
  app.init_resource<TerminalInterruptWakers>();
  app.init_resource<InterruptFlag>();
  app.add_systems(Update, system<&exit_on_interrupt>());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    log().error("terminal interrupt pipe could not be created; ctrl+c will not exit");
    return;
  }
  InterruptReader reader(fds[0], fds[1]);
  if (!reader.start(app.world().resource<InterruptFlag>().raised, app.world().resource<TerminalInterruptWakers>())) {
    return;  // the reader closes the pipe
  }
  app.insert_resource(std::move(reader));
  // Published only once the thread runs and the world owns the reader, so no signal is written to
  // a pipe nobody reads.
  interrupt_pipe_write.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = &on_sigint;
  sigemptyset(&sa.sa_mask);
  // Asks the kernel to restart interruptible system calls instead of failing them with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace ecs
