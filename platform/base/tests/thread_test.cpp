#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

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

}  // namespace
