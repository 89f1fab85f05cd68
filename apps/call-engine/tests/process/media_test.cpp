// Media between real processes: signed-up quon-call-headless clients on the
// test service with its HTTPS media. A uploads an avatar; B, A's friend,
// fetches the bytes A uploaded. A attaches a file to a channel message; B
// stores the message with the attachment's block and downloads the file
// from the block's address. A GIF search lists the catalogue's matching
// files, and each preview downloads once with the catalogue file's bytes.
#include "signed_up.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// `n` bytes of a pattern after `head`.
Bytes bytes_of(std::string_view head, std::size_t n) {
  Bytes b(head.begin(), head.end());
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return b;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text of a JSON string member `key` of compact `json` (no escapes).
std::string member(const std::string& json, const std::string& key) {
  const std::string open = "\"" + key + "\":\"";
  const auto at = json.find(open);
  if (at == std::string::npos) return {};
  const auto from = at + open.size();
  return json.substr(from, json.find('"', from) - from);
}

class Media : public SignedUpClients {
 protected:
  void SetUp() override {
    gifs_ = fs::temp_directory_path() / ("quon-media-gifs-" + std::to_string(::getpid()));
    fs::remove_all(gifs_);
    fs::create_directories(gifs_);
    for (const auto& [name, bytes] : catalogue_) write_file(gifs_ / name, bytes);
    open_service("media", [this](quon_test_service::ServerOptions& options) {
      options.serve_media = true;
      options.gif_dir = gifs_.string();
    });
  }
  void TearDown() override {
    SignedUpClients::TearDown();
    fs::remove_all(gifs_);
  }
  fs::path file(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    write_file(path, bytes);
    return path;
  }

  fs::path gifs_;
  // Sorted by name: the service ranks them g1, g2, g3.
  const std::map<std::string, Bytes> catalogue_{{"cat-dance.gif", bytes_of("GIF89a", 900)},
                                                {"cat-nap.gif", bytes_of("GIF89a", 1300)},
                                                {"dog.gif", bytes_of("GIF89a", 500)}};
};

TEST_F(Media, AnUploadedAvatarReachesAFriendAndAnAttachmentReachesAMember) {
  std::unique_ptr<HeadlessClient> a, b;
  std::uint64_t account_a = 0, account_b = 0;
  ASSERT_NO_FATAL_FAILURE(sign_up_two(a, account_a, b, account_b));
  a->send("media-base " + server_->media_base());
  b->send("media-base " + server_->media_base());
  const std::string a_id = std::to_string(account_a), b_id = std::to_string(account_b);

  // Friends: A's profile pushes reach B.
  std::size_t at = a->line_count(), bt = b->line_count();
  b->send("username Bea");
  ASSERT_TRUE(b->wait_report("username", {{"error", "0"}}, WAIT, &bt)) << b->transcript();
  a->send("friend-request bea");
  ASSERT_TRUE(b->wait_report("incoming", {{"ids", a_id}}, WAIT, &bt)) << b->transcript();
  b->send("friend-accept " + a_id);
  ASSERT_TRUE(a->wait_report("friends", {{"ids", b_id}}, WAIT, &at)) << a->transcript();
  ASSERT_TRUE(b->wait_report("friends", {{"ids", a_id}}, WAIT, &bt)) << b->transcript();

  // A's avatar: the profile update names it, B's avatar fetch downloads it.
  Bytes png = bytes_of("\x89PNG\r\n\x1a\n", 700);
  a->send("avatar-upload " + file("face.png", png).string() + " image/png");
  ASSERT_TRUE(a->wait_report("profile", {{"error", "0"}}, WAIT, &at)) << a->transcript();
  ASSERT_TRUE(b->wait_report("avatar", {{"account", a_id}, {"image", hex(png)}}, WAIT, &bt))
      << b->transcript() << a->transcript();
  const auto uploaded = server_->media_store()->get("account/" + a_id + "/avatar");
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(*uploaded->bytes, png);

  // A server both are members of, its first channel shown on both
  // dashboards.
  a->send("server-create Team");
  const auto created = a->wait_report("server-created", {{"error", "0"}}, WAIT, &at);
  ASSERT_TRUE(created) << a->transcript();
  const std::string server = created->at("server");
  a->send("server-invite " + server);
  const auto invite = a->wait_report("server-invite", {{"error", "0"}}, WAIT, &at);
  ASSERT_TRUE(invite) << a->transcript();
  b->send("server-join-invite " + invite->at("invite"));
  ASSERT_TRUE(b->wait_report("server-joined", {{"error", "0"}}, WAIT, &bt)) << b->transcript();
  for (HeadlessClient* c : {a.get(), b.get()}) {
    ASSERT_TRUE(c->wait_fields(
        [&](const Fields& f) { return f.topic == "dashboard" && f.at("server") == server && f.at("channel") != "0"; },
        WAIT))
        << c->transcript();
  }

  // A's attachment: B stores the message with the file's block and
  // downloads the file from the block's address.
  const Bytes notes = bytes_of("notes\n", 2500);
  a->send("attach " + file("notes.txt", notes).string() + " text/plain notes.txt see the notes");
  ASSERT_TRUE(a->wait_report("server-posted", {{"error", "0"}}, WAIT, &at)) << a->transcript();
  const auto block = b->wait_report("block", {}, WAIT, &bt);
  ASSERT_TRUE(block) << b->transcript();
  ASSERT_TRUE(block->has("name") && block->has("metadata")) << b->transcript();
  EXPECT_EQ(block->at("name"), "file_block");
  const std::string& json = block->at("metadata");
  EXPECT_EQ(member(json, "mime"), "text/plain");
  EXPECT_EQ(member(json, "name"), "notes.txt");
  EXPECT_NE(json.find("\"size\":" + std::to_string(notes.size()) + ","), std::string::npos) << json;
  const std::string url = member(json, "url");
  ASSERT_EQ(url.rfind(server_->media_base() + "/attachment/", 0), 0u) << json;
  b->send("media-get notes " + url);
  ASSERT_TRUE(b->wait_report("media", {{"key", "notes"}, {"bytes", hex(notes)}}, WAIT, &bt)) << b->transcript();
}

TEST_F(Media, AGifSearchListsTheCatalogueAndEachPreviewDownloadsOnce) {
  std::unique_ptr<HeadlessClient> a;
  ASSERT_NE(sign_up("a", "ann@example.org", a), 0u) << a->transcript();
  a->send("media-base " + server_->media_base());
  std::size_t at = a->line_count();
  a->send("gif-search CAT");
  ASSERT_TRUE(a->wait_report("gifs", {{"results", "g1:cat-dance.gif,g2:cat-nap.gif"}}, WAIT, &at)) << a->transcript();
  // Asked twice at once, each preview is one download.
  a->send("gif-previews");
  a->send("gif-previews");
  std::size_t previews = at;
  ASSERT_TRUE(
      a->wait_report("gif-preview", {{"id", "g1"}, {"image", hex(catalogue_.at("cat-dance.gif"))}}, WAIT, &previews))
      << a->transcript();
  previews = at;
  ASSERT_TRUE(
      a->wait_report("gif-preview", {{"id", "g2"}, {"image", hex(catalogue_.at("cat-nap.gif"))}}, WAIT, &previews))
      << a->transcript();
  // A new search finds the previews in the download cache.
  a->send("gif-search dog");
  ASSERT_TRUE(a->wait_report("gifs", {{"results", "g3:dog.gif"}}, WAIT, &at)) << a->transcript();
  a->send("gif-search cat");
  ASSERT_TRUE(a->wait_report("gifs", {{"results", "g1:cat-dance.gif,g2:cat-nap.gif"}}, WAIT, &at)) << a->transcript();
  a->send("gif-previews");
  a->send("gif-search dog");
  ASSERT_TRUE(a->wait_report("gifs", {{"results", "g3:dog.gif"}}, WAIT, &at)) << a->transcript();
  EXPECT_EQ(server_->media_store()->reads("gif/g1/preview"), 1u);
  EXPECT_EQ(server_->media_store()->reads("gif/g2/preview"), 1u);
  EXPECT_EQ(server_->media_store()->reads("gif/g3/preview"), 0u);
}

}  // namespace
}  // namespace quon_call_engine::testing
