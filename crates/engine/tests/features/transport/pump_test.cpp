#include "quon_engine/features/transport/pump.hpp"

#include <gtest/gtest.h>

#include "../../log_capture.hpp"
#include "../../record_builder.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/media/runtime/core/trace.hpp"

namespace quon_engine::features::transport::pump {
namespace {

namespace tr = ::vorla_framework::transport;
using fenk_protocol::entity::relay::media::Media;
using fenk_protocol::entity::state::app::connection::ConnectionState;
using common::inbound::AppInbound;

struct Seen {
  int established = 0;
  int failed = 0;
};
void on_established(ecs::On<common::event::ConnectionEstablished>, ecs::ResMut<Seen> s) { ++s->established; }
void on_failed(ecs::On<common::event::ConnectionFailed>, ecs::ResMut<Seen> s) { ++s->failed; }

struct Collected {
  std::vector<AppInbound> inbound;
  std::vector<Media> media;
  std::vector<std::vector<std::uint8_t>> notices;
};
void collect(ecs::MessageReader<AppInbound> in, ecs::MessageReader<Media> media,
             ecs::Res<resources::queue::EventQueue> queue, ecs::ResMut<Collected> out) {
  in.for_each([&](const AppInbound& m) { out->inbound.push_back(m); });
  media.for_each([&](const Media& m) { out->media.push_back(m); });
  for (const auto& r : queue->records) out->notices.emplace_back(r.bytes().begin(), r.bytes().end());
}
void clear_queue(ecs::ResMut<resources::queue::EventQueue> q) { q->records.clear(); }

class PumpTest : public ::testing::Test {
 protected:
  PumpTest() {
    app_.add_message<tr::TransportEvent>();
    app_.add_message<AppInbound>();
    app_.add_message<Media>();
    app_.init_resource<resources::queue::EventQueue>();
    app_.init_resource<resources::media::MediaStatsService>();
    app_.init_resource<Seen>();
    app_.init_resource<Collected>();
    shell_ = app_.world().spawn(common::shell::AppShell{}, ConnectionState::default_());
    app_.add_systems(ecs::Update, ecs::chain(ecs::system<&pump_transport>(), ecs::system<&collect>(),
                                             ecs::system<&clear_queue>()));
    app_.add_observer<&on_established>();
    app_.add_observer<&on_failed>();
  }
  void send(tr::TransportEvent e) { app_.world().resource<ecs::Messages<tr::TransportEvent>>().write(std::move(e)); }
  void status(std::uint8_t s) { send({tr::TransportEvent::Status{s}}); }
  std::uint8_t stored_status() { return app_.world().get<ConnectionState>(shell_)->status(); }
  Collected& got() { return app_.world().resource<Collected>(); }
  Seen& seen() { return app_.world().resource<Seen>(); }
  vorla_framework::media::processing::stats::PumpCounters counters() {
    return app_.world().resource<resources::media::MediaStatsService>().stats->snapshot().pump;
  }

  ecs::App app_;
  ecs::Entity shell_;
};

TEST_F(PumpTest, StatusChangesPushOneNoticeAndOneEventEach) {
  const std::vector<std::uint8_t> notice = {1, 0, 0xfd, 0xe5, 0x0e, 0x78, 0x8b, 0x7a, 0xbb, 0xc6};
  status(1);
  status(2);
  status(0);
  app_.update();
  EXPECT_EQ(got().notices, (std::vector<std::vector<std::uint8_t>>{notice, notice, notice}));
  EXPECT_EQ(seen().established, 1);
  EXPECT_EQ(seen().failed, 0);
  EXPECT_EQ(stored_status(), 0);

  // Repeats mark the record changed but push and trigger nothing.
  got().notices.clear();
  status(2);
  app_.update();
  const auto before = app_.world().get_ref<ConnectionState>(shell_).last_changed();
  got().notices.clear();
  status(2);
  app_.update();
  EXPECT_NE(app_.world().get_ref<ConnectionState>(shell_).last_changed(), before);
  EXPECT_TRUE(got().notices.empty());
  EXPECT_EQ(seen().established, 2);
  status(3);
  status(3);
  app_.update();
  EXPECT_EQ(got().notices.size(), 1u);
  EXPECT_EQ(seen().failed, 1);
}

TEST_F(PumpTest, ControlFramesBecomeInboundWithTheirTag) {
  send({tr::TransportEvent::Control{{1, 0, 0x87, 0xa8, 0x40}}});                    // 5 bytes
  send({tr::TransportEvent::Control{{1, 0, 0x87, 0xa8, 0x40, 0x55}}});              // 6 bytes
  send({tr::TransportEvent::Control{{}}});
  app_.update();
  ASSERT_EQ(got().inbound.size(), 3u);
  EXPECT_EQ(got().inbound[0].tag, 0u);
  EXPECT_EQ(got().inbound[0].bytes.size(), 5u);
  EXPECT_EQ(got().inbound[1].tag, 0x5540a887u);
  EXPECT_EQ(got().inbound[2].tag, 0u);
  EXPECT_EQ(counters().kinds[1], 3u);
}

TEST_F(PumpTest, MediaIsParsedOrDroppedAndTraced) {
  testing::LogCapture log({"quon_engine::features::transport::pump"});
  const std::vector<std::uint8_t> payload(10, 7);
  auto good = [&](std::uint64_t track) {
    auto m = Media::new_(1, 0, 0, 0, 0, 0, 0, track, 0, 0, 0, payload);
    return tr::SharedBytes::copy_of(m.view().bytes());
  };
  const std::uint32_t traced_before = media_trace_count();
  vorla_framework::media::runtime::core::trace::set_enabled(true);
  send({tr::TransportEvent::Media{tr::SharedBytes::copy_of(std::vector<std::uint8_t>(52, 0))}});
  send({tr::TransportEvent::Control{{1, 0}}});
  send({tr::TransportEvent::Media{good(42)}});
  app_.update();
  vorla_framework::media::runtime::core::trace::set_enabled(false);
  send({tr::TransportEvent::Media{good(43)}});
  app_.update();

  ASSERT_EQ(got().media.size(), 2u);
  EXPECT_EQ(got().media[0].track_id(), 42u);
  ASSERT_EQ(got().inbound.size(), 1u);  // relative order kept per stream
  const auto warnings = log.at("warning");
  ASSERT_GE(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "transport: dropping unparseable media record");
  // Only a parsed record advances the trace counter; off, nothing is traced.
  EXPECT_EQ(media_trace_count(), traced_before + 1);
  if (traced_before < 6) {
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], fmt::format("[trace] transport media #{} Video 10 bytes track=SnowflakeId(42)", traced_before));
  }
  const auto c = counters();
  EXPECT_EQ(c.batches, 2u);
  EXPECT_EQ(c.kinds[0], 3u);  // every media event counts, parsed or not
  EXPECT_EQ(c.total, 4u);
  EXPECT_EQ(c.largest, 3u);

  app_.update();  // no events: the counters stay
  EXPECT_EQ(counters().batches, 2u);
}

TEST_F(PumpTest, SkipsWithoutExactlyOneShell) {
  app_.world().spawn(common::shell::AppShell{}, ConnectionState::default_());
  status(2);
  app_.update();
  EXPECT_EQ(seen().established, 0);
  EXPECT_EQ(stored_status(), 0);
}

}  // namespace
}  // namespace quon_engine::features::transport::pump
