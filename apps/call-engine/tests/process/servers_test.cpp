// A server between real processes: two signed-up quon-call-headless clients
// on the test service. A confirms the create prompt, which shows the new
// server's code and asks for an invite; B pastes a link ending in the invite
// into the join prompt and its engine selects the server from the
// member-joined push; both dashboards go on to its first channel and B's
// lists its messages. A posts, pins and reacts; B stores the message, the pin
// and (through the reaction event) the reaction. Both list the default
// role's members and see the two accounts. A gives B a new role, times B out
// (B holds the time-out until its end) and kicks B, whose next list is
// refused. Then the voice rooms: both toggle into the first channel's room
// and see each other, A's tone reaches B's output, A switches to another
// server's room and leaves.
#include "recording.hpp"
#include "signed_up.hpp"

#include <thread>

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

class Servers : public SignedUpClients {
 protected:
  void SetUp() override { open_service("servers"); }
  // The fields of the next `topic` line (none, and no topic, when none came).
  static Fields next(HeadlessClient& c, const std::string& topic, std::size_t& at) {
    return c.wait_report(topic, {}, WAIT, &at).value_or(Fields{});
  }

  static std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t end = std::min(text.find(by, from), text.size());
      out.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    return out;
  }
};

TEST_F(Servers, ACreatedServersInviteBringsASecondMemberBothListTheMembers) {
  std::unique_ptr<HeadlessClient> a, b;
  std::uint64_t account_a = 0, account_b = 0;
  ASSERT_NO_FATAL_FAILURE(sign_up_two(a, account_a, b, account_b));

  std::size_t at = a->line_count();
  a->send("prompt-create Team");
  const auto created = next(*a, "server-created", at);
  ASSERT_EQ(created.topic, "server-created") << a->transcript();
  ASSERT_EQ(created.at("error"), "0") << a->transcript();
  const std::string server = created.at("server");
  ASSERT_TRUE(a->wait_report("server-selected", {{"server", server}}, WAIT)) << a->transcript();
  // The prompt shows the server's code and asks for an invite by itself.
  const auto invite = next(*a, "server-invite", at);
  ASSERT_EQ(invite.topic, "server-invite") << a->transcript();
  ASSERT_EQ(invite.at("error"), "0") << a->transcript();
  ASSERT_TRUE(a->wait_fields(
      [](const Fields& f) { return f.topic == "prompt" && f.at("kind") == "10" && f.at("code").starts_with('@'); },
      WAIT))
      << a->transcript();

  std::size_t bt = b->line_count();
  b->send("prompt-join https://quon.test/invite/" + invite.at("invite") + "?from=chat");
  ASSERT_TRUE(b->wait_report("server-selected", {{"server", server}}, WAIT, &bt)) << b->transcript();
  ASSERT_TRUE(b->wait_report("server-joined", {{"error", "0"}}, WAIT, &bt)) << b->transcript();
  // Both dashboards go on to the server's first channel; B's lists its
  // messages.
  std::string channel;
  for (HeadlessClient* c : {a.get(), b.get()}) {
    const auto shown = c->wait_fields(
        [&](const Fields& f) { return f.topic == "dashboard" && f.at("server") == server && f.at("channel") != "0"; },
        WAIT);
    ASSERT_TRUE(shown.has_value()) << c->transcript();
    channel = shown->at("channel");
  }
  ASSERT_TRUE(b->wait_report("server-messages-listed", {{"error", "0"}, {"total", "0"}}, WAIT, &bt)) << b->transcript();

  // A posts, pins and reacts; B stores each.
  a->send("server-post hello");
  const auto posted = next(*a, "server-posted", at);
  ASSERT_EQ(posted.topic, "server-posted") << a->transcript();
  ASSERT_EQ(posted.at("error"), "0") << a->transcript();
  const std::string message = posted.at("message");
  ASSERT_TRUE(b->wait_report("channel", {{"id", channel}, {"messages", message}}, WAIT, &bt)) << b->transcript();
  a->send("server-pin " + message);
  ASSERT_TRUE(b->wait_report("channel", {{"id", channel}, {"messages", message}, {"pins", message}}, WAIT, &bt))
      << b->transcript();
  a->send("server-react " + message + " +1");
  ASSERT_TRUE(b->wait_report(
      "channel", {{"id", channel}, {"messages", message}, {"pins", message}, {"reactions", message + ":1"}}, WAIT,
      &bt))
      << b->transcript();

  b->send("server-roles " + server);
  const auto roles = next(*b, "server-roles", bt);
  ASSERT_EQ(roles.topic, "server-roles") << b->transcript();
  ASSERT_EQ(roles.at("error"), "0") << b->transcript();
  const std::string role = roles.at("roles");
  ASSERT_NE(role, "-");

  const std::string both = std::to_string(std::min(account_a, account_b)) + "," +
                           std::to_string(std::max(account_a, account_b));
  for (HeadlessClient* c : {a.get(), b.get()}) {
    std::size_t from = c->line_count();
    c->send("server-members " + server + " " + role);
    const auto members = next(*c, "server-members", from);
    ASSERT_EQ(members.topic, "server-members") << c->transcript();
    EXPECT_EQ(members.at("error"), "0");
    EXPECT_EQ(members.at("role"), role);
    EXPECT_EQ(members.at("members"), both) << c->transcript();
  }

  // A makes a role and gives it to B; B's list of the role shows B.
  at = a->line_count();
  a->send("server-role-create " + server + " mods");
  ASSERT_TRUE(a->wait_report("server-reply", {{"name", "role-create"}, {"error", "0"}}, WAIT, &at)) << a->transcript();
  a->send("server-roles " + server);
  const auto listed = next(*a, "server-roles", at);
  ASSERT_EQ(listed.topic, "server-roles") << a->transcript();
  std::string mods;
  for (const std::string& id : split(listed.at("roles"), ',')) {
    if (id != role) mods = id;
  }
  ASSERT_FALSE(mods.empty()) << a->transcript();
  a->send("server-role-give " + server + " " + mods + " " + std::to_string(account_b));
  ASSERT_TRUE(a->wait_report("server-reply", {{"name", "role-give"}, {"error", "0"}}, WAIT, &at)) << a->transcript();
  bt = b->line_count();
  b->send("server-members " + server + " " + mods);
  const auto holders = next(*b, "server-members", bt);
  ASSERT_EQ(holders.topic, "server-members") << b->transcript();
  EXPECT_EQ(holders.at("members"), std::to_string(account_b)) << b->transcript();

  // A times B out for two seconds: B holds the time-out until its end.
  a->send("server-timeout " + server + " " + std::to_string(account_b) + " 2");
  ASSERT_TRUE(a->wait_report("server-reply", {{"name", "timeout"}, {"error", "0"}}, WAIT, &at)) << a->transcript();
  ASSERT_TRUE(b->wait_fields(
      [&](const Fields& f) { return f.topic == "timeouts" && f.at("by_server").starts_with(server + ":"); }, WAIT,
      &bt))
      << b->transcript();
  // The time-out ends by the clock; B's next updates after its end show it
  // gone (the loop updates when something happens, so B is asked to list).
  bool ended = false;
  for (int i = 0; i < 120 && !ended; ++i) {
    std::this_thread::sleep_for(250ms);
    b->send("server-roles " + server);
    ended = b->wait_report("timeouts", {{"by_server", "-"}}, 0s, &bt).has_value();
  }
  EXPECT_TRUE(ended) << b->transcript();

  // A kicks B: B's next list is refused as a non-member's.
  a->send("server-kick " + server + " " + std::to_string(account_b));
  ASSERT_TRUE(a->wait_report("server-reply", {{"name", "kick"}, {"error", "0"}}, WAIT, &at)) << a->transcript();
  bt = b->line_count();
  b->send("server-roles " + server);
  ASSERT_TRUE(b->wait_report("server-roles", {{"error", "1503"}, {"server", server}}, WAIT, &bt)) << b->transcript();
}

// The accounts of a "voice-room" line's participants, sorted, and whether
// the line is of (server, channel).
struct RoomLine {
  std::string server, channel;
  std::vector<std::string> accounts;
};
std::optional<RoomLine> room_line(const Fields& line) {
  if (line.topic != "voice-room") return std::nullopt;
  RoomLine r{line.at("server"), line.at("channel"), {}};
  if (line.at("participants") != "-") {
    std::stringstream people(line.at("participants"));
    for (std::string p; std::getline(people, p, ',');) r.accounts.push_back(p.substr(0, p.find(':')));
  }
  std::sort(r.accounts.begin(), r.accounts.end());
  return r;
}

// Waits for the voice room of (server, channel) with exactly `accounts`.
bool wait_room(HeadlessClient& c, const std::string& server, const std::string& channel,
               std::vector<std::string> accounts, std::size_t& at) {
  std::sort(accounts.begin(), accounts.end());
  return c
      .wait_fields(
          [&](const Fields& l) {
            const auto r = room_line(l);
            return r && r->server == server && r->channel == channel && r->accounts == accounts;
          },
          WAIT, &at)
      .has_value();
}

TEST_F(Servers, BothMembersMeetInAVoiceRoomAndTheToneGoesThroughTheRelay) {
  fs::create_directories(dir_);
  const fs::path b_out = dir_ / "b-output.f32";
  std::unique_ptr<HeadlessClient> a, b;
  std::uint64_t account_a = 0, account_b = 0;
  ASSERT_NO_FATAL_FAILURE(sign_up_two(a, account_a, b, account_b, {{"--synthetic-mic", "--no-neural-audio"}},
                                      {{"--record-output", b_out.string()}}));
  const std::string ann = std::to_string(account_a), bea = std::to_string(account_b);

  std::size_t at = a->line_count(), bt = b->line_count();
  a->send("server-create Team");
  const auto created = next(*a, "server-created", at);
  ASSERT_EQ(created.topic, "server-created") << a->transcript();
  const std::string server = created.at("server");
  a->send("server-invite " + server);
  const auto invite = next(*a, "server-invite", at);
  ASSERT_EQ(invite.topic, "server-invite") << a->transcript();
  b->send("server-join-invite " + invite.at("invite"));
  std::string channel;
  for (HeadlessClient* c : {a.get(), b.get()}) {
    const auto shown = c->wait_fields(
        [&](const Fields& f) { return f.topic == "dashboard" && f.at("server") == server && f.at("channel") != "0"; },
        WAIT);
    ASSERT_TRUE(shown.has_value()) << c->transcript();
    channel = shown->at("channel");
  }

  // Both toggle into the selected channel's room; each sees the other.
  std::size_t a_tracks_at = a->line_count();
  a->send("voice-toggle");
  ASSERT_TRUE(wait_room(*a, server, channel, {ann}, at)) << a->transcript();
  b->send("voice-toggle");
  ASSERT_TRUE(wait_room(*b, server, channel, {ann, bea}, bt)) << b->transcript();
  ASSERT_TRUE(wait_room(*a, server, channel, {ann, bea}, at)) << a->transcript();

  // Rooms are entered with the microphone off; A switches it on and B
  // hears A's tone through the relay. The switch acts on A's own audio
  // track, which the service hands A after the room lists both members.
  ASSERT_TRUE(a->wait_report("tree", {{"local", "1"}, {"tracks", "3"}}, WAIT, &a_tracks_at)) << a->transcript();
  const std::int64_t from = now_ns();
  a->send("voice-mute");
  Heard heard;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    heard = loudest_run(read_recording(b_out), from);
    if (heard.samples.size() >= std::size_t(2 * RATE)) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(heard.samples.size(), std::size_t(2 * RATE))
      << "B heard " << heard.samples.size() / RATE << " s of A's tone\n" << a->transcript() << b->transcript();
  const Tone tone = measure_tone(heard, find_clicks(heard));
  ASSERT_GT(tone.samples, std::size_t(RATE));
  EXPECT_NEAR(tone.frequency_hz, 1000.0, 10.0);

  // A switches to the room of another server's channel: B stays alone.
  a->send("server-create Two");
  const auto second = next(*a, "server-created", at);
  ASSERT_EQ(second.topic, "server-created") << a->transcript();
  const std::string other = second.at("server");
  // A's dashboard moves to the new server and its first channel; the
  // explicit join of that room is a switch.
  const auto moved = a->wait_fields(
      [&](const Fields& f) { return f.topic == "dashboard" && f.at("server") == other && f.at("channel") != "0"; },
      WAIT, &at);
  ASSERT_TRUE(moved.has_value()) << a->transcript();
  const std::string other_channel = moved->at("channel");
  a->send("voice-join " + other + " " + other_channel);
  ASSERT_TRUE(wait_room(*a, other, other_channel, {ann}, at)) << a->transcript();
  ASSERT_TRUE(wait_room(*b, server, channel, {bea}, bt)) << b->transcript();

  // A leaves: its view empties.
  a->send("voice-leave");
  ASSERT_TRUE(wait_room(*a, "0", "0", {}, at)) << a->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
