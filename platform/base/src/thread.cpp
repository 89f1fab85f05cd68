#include "base/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/log.hpp"

namespace base {
namespace {
log::Logger& logger() {
  static log::Logger& l = log::get("base");
  return l;
}
}  // namespace

void set_current_thread_name(const std::string& name) {
  // Linux keeps 16 bytes including the terminator; longer names are refused
  // whole, so cut them.
  const std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

bool set_current_thread_nice(int nice) {
  // On Linux the nice level belongs to the thread named by its id.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

AudioThreadPriority raise_current_thread_for_audio() {
  const bool niced = set_current_thread_nice(AUDIO_THREAD_NICE);
  sched_param param{};
  param.sched_priority = AUDIO_THREAD_REALTIME_PRIORITY;
  if (sched_setscheduler(gettid(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
    return AudioThreadPriority::Realtime;
  }
  const int refused = errno;
  // Refused the same way on every thread of the process: say so once.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    logger().debug("audio threads run time-shared: realtime scheduling refused ({})", std::strerror(refused));
  }
  return niced ? AudioThreadPriority::Nice : AudioThreadPriority::Unchanged;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

Result<NamedThread, std::string> NamedThread::spawn(std::string name, std::function<void()> body) {
  NamedThread t;
  t.state_ = std::make_shared<State>();
  t.state_->name = std::move(name);
  try {
    t.thread_ = std::thread([state = t.state_, body = std::move(body)]() mutable {
      set_current_thread_name(state->name);
      try {
        body();
      } catch (const std::exception& e) {
        logger().error("thread `{}` ended by an exception: {}", state->name, e.what());
        state->failure = e.what();
      } catch (...) {
        logger().error("thread `{}` ended by an unknown exception", state->name);
        state->failure = "unknown exception";
      }
      // Drop what the body holds (channel senders, buffers) before telling
      // the owner the thread is done.
      body = nullptr;
      state->finished.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return Err{std::string(e.what())};
  }
  return t;
}

bool NamedThread::finished() const noexcept {
  return state_ && state_->finished.load(std::memory_order_acquire);
}

void NamedThread::join() {
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> NamedThread::failure() const {
  if (!finished()) return std::nullopt;
  return state_->failure;
}

}  // namespace base
