/*
 * Runs small systems in an ecs::App to check how requests get their identifiers and reach the
 * transport. A send draws the next number from the RequestId resource, passes it to the builder
 * lambda and returns it; the record then arrives at a RecordingTransport, where the tests compare
 * it with the identifiers the systems noted. The later tests cover an app without a transport,
 * where Outbound keeps its system from running and OptionalOutbound lets it run and ask.
 */
#include "client_transport/outbound.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "support.hpp"

namespace client_transport {
namespace {

using fenk_protocol::entity::events::server::join::ServerJoinRequest;
using fenk_protocol::entity::primitives::le::load;

// The identifiers that send returned, in send order, to be matched with the recorded records.
struct Sent {
  std::vector<std::uint64_t> ids;
};

void join_twice(Outbound out, ecs::ResMut<Sent> sent) {
  for (std::uint64_t server : {7u, 8u}) {
    sent->ids.push_back(out.send([&](std::uint64_t id) { return ServerJoinRequest::new_(id, 11, 12, server); }));
  }
}

// A storage-style taker of identifiers between two sends.
void take_one(ecs::ResMut<RequestId> ids) { ids->next(); }

class OutboundTest : public ::testing::Test {
 protected:
  // The fixture keeps its own pointer to the backend so that a test can read the records after the
  // service has been put into the app.
  OutboundTest() : transport_(std::make_shared<testing::RecordingTransport>()) {
    app_.insert_resource(vorla_framework::transport::TransportService(transport_));
    app_.init_resource<RequestId>();
    app_.init_resource<Sent>();
  }
  ecs::App app_;
  std::shared_ptr<testing::RecordingTransport> transport_;
};

// The chain fixes the order: the first system gets 1 and 2, take_one uses up 3, and the last gets
// 4 and 5.
TEST_F(OutboundTest, IdentifiersStartAtOneAndAreSharedByEveryTaker) {
  app_.add_systems(ecs::Update, ecs::chain(ecs::system<&join_twice>(), ecs::system<&take_one>(),
                                           ecs::system<&join_twice>()));
  // The debug line carries the identifier and the whole length.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // Level and message only; a timestamp would make the exact comparison below impossible.
  sink->set_pattern("%l %v");
  // This logger outlives the test, so its level is saved here and put back, and the sink removed,
  // once the update is done.
  auto& logger = base::log::get("client_transport").impl();
  const auto level = logger.level();
  logger.sinks().push_back(sink);
  // hand_off writes its line only when the debug level is enabled.
  logger.set_level(spdlog::level::debug);
  app_.update();
  std::erase(logger.sinks(), sink);
  logger.set_level(level);

  EXPECT_EQ(app_.world().resource<Sent>().ids, (std::vector<std::uint64_t>{1, 2, 4, 5}));
  const auto sent = transport_->sent();
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].size(), 41u) << "ServerJoinRequest is 41 bytes";
    // The identifier stands at byte 6 of the record, and records arrive in the order of the sends.
    EXPECT_EQ(load<std::uint64_t>(sent[i].data() + 6), app_.world().resource<Sent>().ids[i]);
    // Bytes 14 to 16 end the header and stay zero in a request.
    EXPECT_EQ(sent[i][14], 0);
    EXPECT_EQ(load<std::uint16_t>(sent[i].data() + 15), 0);
  }
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 4u);
  // The newline is added by spdlog's formatter.
  EXPECT_EQ(lines[0], "debug outbound request request_id=1 bytes=41\n");
  EXPECT_EQ(lines[3], "debug outbound request request_id=5 bytes=41\n");
}

TEST_F(OutboundTest, CounterGoesOnAcrossUpdates) {
  app_.add_systems(ecs::Update, ecs::system<&join_twice>());
  app_.update();
  app_.update();
  EXPECT_EQ(app_.world().resource<Sent>().ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// Builds its own app because the fixture always inserts a transport. The skipped system must not
// use up an identifier either, so the counter stays at 0.
TEST(OutboundParam, SkipsWithoutTheTransport) {
  ecs::App app;
  app.init_resource<RequestId>();
  app.init_resource<Sent>();
  app.add_systems(ecs::Update, ecs::system<&join_twice>());
  app.update();
  EXPECT_TRUE(app.world().resource<Sent>().ids.empty());
  EXPECT_EQ(app.world().resource<RequestId>().value, 0u);
}

struct Tried {
  std::vector<std::uint64_t> ids;
  int without_path = 0;
};

void join_if_ready(OptionalOutbound out, ecs::ResMut<Tried> tried) {
  if (!out.ready()) {
    ++tried->without_path;
    return;
  }
  tried->ids.push_back(out.send([](std::uint64_t id) { return ServerJoinRequest::new_(id, 11, 12, 7); }));
}

// The optional form runs without a send path and says so; with one it sends
// as Outbound does; either way its access names the counter it writes, so
// the scheduler never runs it beside another taker of identifiers.
TEST(OptionalOutboundParam, RunsWithoutAPathSendsWithOneAndDeclaresTheCounter) {
  for (const bool path : {false, true}) {
    ecs::App app;
    auto transport = std::make_shared<testing::RecordingTransport>();
    if (path) app.insert_resource(vorla_framework::transport::TransportService(transport));
    app.init_resource<RequestId>();
    app.init_resource<Tried>();
    // take_one runs first and gets 1, so a send that follows must get 2 from the same counter.
    app.add_systems(ecs::Update, ecs::chain(ecs::system<&take_one>(), ecs::system<&join_if_ready>()));
    app.update();
    const Tried& tried = app.world().resource<Tried>();
    EXPECT_EQ(tried.without_path, path ? 0 : 1) << "path " << path;
    EXPECT_EQ(tried.ids, path ? std::vector<std::uint64_t>{2} : std::vector<std::uint64_t>{}) << "path " << path;
    EXPECT_EQ(transport->sent().size(), path ? 1u : 0u) << "path " << path;

    auto sender = ecs::make_system<&join_if_ready>();
    auto taker = ecs::make_system<&take_one>();
    // These runs come after the counts are checked, so the additional send in the path case does
    // not disturb them.
    ecs::run_system_once(*sender, app.world(), nullptr, nullptr);
    ecs::run_system_once(*taker, app.world(), nullptr, nullptr);
    // The counter is the only parameter of take_one, so a conflict can come from nothing else.
    EXPECT_TRUE(sender->meta().access.conflicts_with(taker->meta().access)) << "path " << path;
  }
}

}  // namespace
}  // namespace client_transport
