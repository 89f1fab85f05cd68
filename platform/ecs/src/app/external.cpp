#include "ecs/app/external.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/log.hpp"

namespace ecs {
namespace {
QUON_LOG_TARGET("ecs")

std::atomic<int> interrupt_pipe_write{-1};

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

void exit_on_interrupt(Res<InterruptFlag> flag, MessageWriter<AppExit> exit) {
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
  interrupt_pipe_write.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = &on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  auto flag = app.world().resource<InterruptFlag>().raised;
  auto wakers = app.world().resource<TerminalInterruptWakers>();
  std::thread([read_fd = fds[0], flag, wakers] {
    char b;
    while (::read(read_fd, &b, 1) == 1) {
      flag->store(true);
      std::lock_guard lock(*wakers.mutex);
      for (auto& w : *wakers.wakers) w();
    }
  }).detach();
}

}  // namespace ecs
