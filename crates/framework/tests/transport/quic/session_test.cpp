// The session core with both ends in memory: a client and a server session
// whose packets are handed straight to each other, on a clock the test
// advances, so long runs of streams take no sockets and no waiting.

#include "vorla_framework/transport/quic/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "../fuzz/quic_fuzz_support.hpp"

namespace vorla_framework::transport::quic {
namespace {

struct Side final : SessionEvents {
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override {
    bytes += data.size();
    if (fin) ended.insert(id);
  }
  void on_stream_reset(std::int64_t id, std::uint64_t) override { ended.insert(id); }

  std::unique_ptr<Session> session;
  std::vector<std::vector<std::uint8_t>> outbox;
  std::size_t bytes = 0;
  std::set<std::int64_t> ended;  // peer streams that finished or were reset
};

class SessionPair {
 public:
  SessionPair() {
    static const quic_fuzz::ServerTls server_tls;
    static const quic_fuzz::ClientSide client_side(server_tls.certificate().sha256_hex());
    client_.session = client_side.dial(client_, writer(client_));
    std::vector<std::vector<std::uint8_t>> first = std::move(client_.outbox);
    client_.outbox.clear();
    ngtcp2_pkt_hd hd;
    EXPECT_EQ(ngtcp2_accept(&hd, first.front().data(), first.front().size()), 0);
    gnutls_session_t tls = server_tls.make_session();
    auto server = Session::server(quic_fuzz::loopback(false), hd, tls, SessionSettings{}, server_);
    EXPECT_TRUE(server) << server.error().message;
    server_.session = std::move(*server);
    ts_ = now();  // the clock starts after both sessions' own start times
    for (const auto& p : first) EXPECT_EQ(server_.session->read_packet(p, ts_), 0);
  }

  Side& client() { return client_; }
  Side& server() { return server_; }

  // Exchanges packets (and runs timers when nothing moves) until `done`
  // holds; `each_round` runs before every exchange. False when the pair
  // went quiet or failed first.
  template <class Done, class Round>
  bool run_until(Done done, Round each_round, int max_rounds = 1'000'000) {
    for (int round = 0; round < max_rounds; ++round) {
      if (done()) return true;
      each_round();
      ts_ += 20 * NGTCP2_MICROSECONDS;
      bool moved = false;
      for (auto [from, to] : {std::pair{&client_, &server_}, std::pair{&server_, &client_}}) {
        if (from->session->flush(writer(*from), ts_) != 0) return false;
        moved = moved || !from->outbox.empty();
        for (const auto& p : from->outbox) {
          if (to->session->read_packet(p, ts_) != 0) return false;
        }
        from->outbox.clear();
      }
      if (moved) continue;
      Timestamp due = std::min(client_.session->expiry(), server_.session->expiry());
      if (due == UINT64_MAX) return done();
      ts_ = std::max(ts_, due);
      for (Side* s : {&client_, &server_}) {
        if (s->session->expiry() <= ts_ && s->session->handle_expiry(ts_) != 0) return false;
      }
    }
    return done();
  }

 private:
  static PacketWriter writer(Side& side) {
    return [&side](const ngtcp2_path&, std::span<const std::uint8_t> p) {
      side.outbox.emplace_back(p.begin(), p.end());
      return true;
    };
  }

  Side client_;
  Side server_;
  Timestamp ts_ = 0;
};

// A call carries a stream per control record and per group of pictures for
// as long as it lasts. Every stream one end opens, writes three bytes to and
// finishes (or finishes and then resets, once the finished stream has left)
// must leave no state behind in either session once it has ended, and its
// end must give the opener back exactly one stream of credit: a stream both
// finished and reset must not count twice.
TEST(SessionStreams, EndedStreamsLeaveNoStateAndAreCreditedOnce) {
  struct Case {
    const char* name;
    bool from_server;
    bool reset_after_finish;
  };
  for (const Case& c : {Case{"client opens, finishes", false, false}, Case{"server opens, finishes", true, false},
                        Case{"client opens, finishes then resets", false, true}}) {
    SCOPED_TRACE(c.name);
    SessionPair pair;
    ASSERT_TRUE(pair.run_until([&] { return pair.client().session->handshake_completed() &&
                                            pair.server().session->handshake_completed(); },
                               [] {}));
    Side& opener = c.from_server ? pair.server() : pair.client();
    Side& peer = c.from_server ? pair.client() : pair.server();
    Session& out = *opener.session;
    constexpr std::size_t STREAMS = 20'000;
    const std::size_t limit = SessionSettings{}.max_streams_uni;
    std::size_t opened = 0;
    std::size_t most_ahead = 0;  // streams opened beyond the ones the peer saw end
    std::vector<std::int64_t> to_reset;
    auto open_more = [&] {
      for (std::int64_t id : to_reset) {
        out.reset(id, 7);
        out.release(id);
      }
      to_reset.clear();
      while (opened < STREAMS) {
        Session::Opened o = out.open_uni();
        if (o.outcome != Session::OpenOutcome::Opened) break;
        ASSERT_TRUE(out.write(o.id, SharedBytes(std::vector<std::uint8_t>{1, 2, 3})));
        ASSERT_TRUE(out.finish(o.id));
        if (c.reset_after_finish) {
          to_reset.push_back(o.id);
        } else {
          out.release(o.id);
        }
        ++opened;
      }
      most_ahead = std::max(most_ahead, opened - peer.ended.size());
    };
    ASSERT_TRUE(pair.run_until([&] { return peer.ended.size() == STREAMS; }, open_more))
        << peer.ended.size() << " ended, " << opened << " opened";
    // Let the last acknowledgements and resets settle.
    pair.run_until([] { return false; }, open_more, 200);
    EXPECT_EQ(peer.bytes, 3 * STREAMS);
    EXPECT_EQ(peer.session->stream_entries(), 0u);
    EXPECT_EQ(out.stream_entries(), 0u);
    EXPECT_LE(most_ahead, limit);
  }
}

}  // namespace
}  // namespace vorla_framework::transport::quic
