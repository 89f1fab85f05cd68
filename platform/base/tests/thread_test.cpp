#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/check.hpp"

namespace {

TEST(NamedThread, RunsNamedAndIsJoined) {
  std::string seen;
  {
    auto t = base::NamedThread::spawn("quon-test-worker-long-name", [&] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen = name;
    });
    ASSERT_TRUE(t);
  }  // the destructor joins
  EXPECT_EQ(seen, "quon-test-worke");
}

TEST(NamedThread, OwnerLearnsHowTheBodyEnded) {
  auto ok = base::NamedThread::spawn("ok", [] {});
  auto thrown = base::NamedThread::spawn("thrown", [] { throw std::runtime_error("model file damaged"); });
  auto panicked = base::NamedThread::spawn("panicked", [] { QUON_CHECK(false, "broken contract"); });
  ASSERT_TRUE(ok && thrown && panicked);
  ok->join();
  thrown->join();
  panicked->join();
  EXPECT_TRUE(ok->finished());
  EXPECT_FALSE(ok->failure());
  EXPECT_EQ(thrown->failure(), "model file damaged");
  EXPECT_EQ(panicked->failure(), "broken contract");
}

struct Scheduling {
  int policy = -1;  // with SCHED_RESET_ON_FORK where set
  int priority = -1;
  int nice = 0;
};

Scheduling current_scheduling() {
  Scheduling s;
  s.policy = sched_getscheduler(0);
  sched_param param{};
  if (sched_getparam(0, &param) == 0) s.priority = param.sched_priority;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return s;
}

// Drops the calling thread's own right to raise priorities (capabilities
// belong to a thread on Linux; the raw call changes this thread alone), as
// an ordinary desktop user runs without it.
bool drop_own_nice_right() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

// Takes the process's soft limits on raising priority to none for the
// test's span (a soft limit may always be lowered, and restored up to the
// hard one).
class NoPriorityLimits {
 public:
  NoPriorityLimits() {
    ok_ = getrlimit(RLIMIT_RTPRIO, &rtprio_) == 0 && getrlimit(RLIMIT_NICE, &nice_) == 0;
    const rlimit r{0, rtprio_.rlim_max};
    const rlimit n{0, nice_.rlim_max};
    ok_ = ok_ && setrlimit(RLIMIT_RTPRIO, &r) == 0 && setrlimit(RLIMIT_NICE, &n) == 0;
  }
  ~NoPriorityLimits() {
    (void)setrlimit(RLIMIT_RTPRIO, &rtprio_);
    (void)setrlimit(RLIMIT_NICE, &nice_);
  }
  NoPriorityLimits(const NoPriorityLimits&) = delete;
  NoPriorityLimits& operator=(const NoPriorityLimits&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit rtprio_{};
  rlimit nice_{};
  bool ok_ = false;
};

struct Seen {
  base::AudioThreadPriority got{};
  Scheduling own;
  Scheduling child;
};

// Raises a new thread that starts at nice level `start`, with or without the
// right to raise priorities, and what a thread it then starts runs at.
Seen raise_on_a_thread(int start, bool keep_right) {
  Seen seen;
  std::jthread([&] {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), start) != 0) return;
    if (!keep_right && !drop_own_nice_right()) return;
    seen.got = base::raise_current_thread_for_audio();
    seen.own = current_scheduling();
    std::jthread([&] { seen.child = current_scheduling(); }).join();
  }).join();
  return seen;
}

// An audio thread runs round-robin realtime where the process may, and a
// thread it starts does not inherit realtime; where realtime is refused it
// runs time-shared at the level it could reach.
TEST(AudioThreadPriority, RaisesAsFarAsTheSystemAllowsAndIsNotInherited) {
  const int own_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  // The right to raise priorities, as a desktop's realtime broker gives it.
  const Seen permitted = raise_on_a_thread(own_nice, true);
  if (permitted.got != base::AudioThreadPriority::Realtime) GTEST_SKIP() << "this process may not use realtime";
  EXPECT_EQ(permitted.own.policy, SCHED_RR | SCHED_RESET_ON_FORK);
  EXPECT_EQ(permitted.own.priority, base::AUDIO_THREAD_REALTIME_PRIORITY);
  EXPECT_EQ(permitted.own.nice, base::AUDIO_THREAD_NICE);
  EXPECT_EQ(permitted.child.policy, SCHED_OTHER) << "a started thread runs time-shared";
  EXPECT_GT(permitted.child.nice, base::AUDIO_THREAD_NICE);

  // Without the right, a thread may keep a level it has but not go lower.
  NoPriorityLimits limits;
  ASSERT_TRUE(limits.ok());
  struct Case {
    const char* thread;
    int start;
    base::AudioThreadPriority got;
  };
  const std::vector<Case> cases = {
      {"already at the audio level", base::AUDIO_THREAD_NICE, base::AudioThreadPriority::Nice},
      {"at the process's level", own_nice, base::AudioThreadPriority::Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    const Seen refused = raise_on_a_thread(c.start, false);
    EXPECT_EQ(refused.got, c.got);
    EXPECT_EQ(refused.own.policy, SCHED_OTHER);
    EXPECT_EQ(refused.own.nice, c.start);
  }
}

}  // namespace
