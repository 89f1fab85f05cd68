// Two quon-call-headless processes in one call on the real test service over
// loopback QUIC, each driven only through the call screens' commands: A
// creates, B joins with A's code, each sees the other as a remote
// participant with its three published tracks; B leaves and A sees B's
// participant go; B joins again and is killed, and the service tells A of
// the departure once B's connection times out; last the service stops and A
// ends its call.
#include "call_fixture.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoClients, MeetInOneCallAndSeeEachOtherLeave) {
  auto a = client("a");
  auto b = client("b");
  std::size_t a_at = 0, b_at = 0;

  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();

  b->send("join " + created->code);
  const auto joined = in_call(*b, &b_at);
  ASSERT_TRUE(joined) << b->transcript();
  EXPECT_EQ(joined->call, created->call);
  EXPECT_EQ(joined->code, created->code);
  EXPECT_NE(joined->participant, created->participant);

  // Each sees the other, with the microphone, camera and screen tracks.
  EXPECT_TRUE(a->wait_prefix("tree 1 " + joined->participant + ":3", WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(b->wait_prefix("tree 1 " + created->participant + ":3", WAIT, &b_at)) << b->transcript();

  b->send("leave");
  EXPECT_TRUE(b->wait_prefix("call Idle 0 - ", WAIT, &b_at)) << b->transcript();
  EXPECT_TRUE(a->wait_prefix("tree 1 -", WAIT, &a_at)) << a->transcript();

  // B comes back, then dies without a word: the service notices when its
  // connection times out and tells A.
  b->send("join " + created->code);
  const auto rejoined = in_call(*b, &b_at);
  ASSERT_TRUE(rejoined) << b->transcript();
  EXPECT_TRUE(a->wait_prefix("tree 1 " + rejoined->participant + ":3", WAIT, &a_at)) << a->transcript();
  b->kill_hard();
  EXPECT_TRUE(a->wait_prefix("tree 1 -", WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(a->wait_prefix("call InCall " + created->call, 1s)) << "A is still in its call";

  // The service goes away: A's connection reports the loss and the call
  // ends on A's side with its tree.
  server_.reset();
  EXPECT_TRUE(a->wait_line([](const std::string& l) { return l == "connection 0" || l == "connection 3"; }, WAIT,
                           &a_at))
      << a->transcript();
  EXPECT_TRUE(a->wait_prefix("call Idle 0 - ", WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(a->wait_prefix("tree 0 -", WAIT, &a_at)) << a->transcript();
}

TEST_F(TwoClients, AnUnknownCodeFailsTheJoin) {
  auto b = client("b");
  b->send("join 2NEpo7TZRRr");  // a valid code that no call has
  EXPECT_TRUE(b->wait_prefix("call Failed ", WAIT)) << b->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
