// The service's media over HTTPS, as the client's own PUT and GET meet it:
// upload addresses handed out for requests, single-use tokens, the refusals,
// the GIF catalogue; and addresses the client refuses before connecting.
#include "quon_test_service/media_http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/media_registry.hpp"
#include "quon_test_service/social_registry.hpp"
#include "vorla_framework/asset/https_fetch.hpp"
#include "records.hpp"

namespace quon_test_service {
namespace {

using namespace records;

namespace dl = vorla_framework::asset::download;
using fenk_protocol::ServiceErrorCode;

// Record tags: the first three are sent as requests or, like GIF_RESULT, compared with the tag of
// a record that comes back. They must match what MediaRegistry dispatches on.
constexpr std::uint32_t AVATAR_UPDATE = 0x05776385;
constexpr std::uint32_t ATTACHMENT_URL = 0x617ecee2;
constexpr std::uint32_t GIF_SEARCH = 0x4a902ef3;
constexpr std::uint32_t GIF_TRENDING = 0x12970074;
constexpr std::uint32_t GIF_RESULT = 0x329b10c9;

// A text field is a fixed run of `capacity` bytes followed by its length as a u64. text(r, 173,
// 2048) reads the length at 2221 and takes that many bytes from 173.
std::string text(const Bytes& r, std::size_t at, std::size_t capacity) {
  return std::string(reinterpret_cast<const char*>(r.data() + at), u64(r, at + capacity));
}

// Zero bytes behind the eight-byte PNG signature. The copy is cut to n, so a body shorter than the
// signature does not overrun the vector.
vorla_framework::asset::SharedBytes png(std::size_t n) {
  std::vector<std::uint8_t> b(n, 0);
  const char sig[] = "\x89PNG\r\n\x1a\n";
  std::memcpy(b.data(), sig, std::min<std::size_t>(8, n));
  return vorla_framework::asset::make_shared_bytes(std::move(b));
}
// Every byte is 7, so the body carries no image signature: an image upload of it is refused, an
// attachment is stored.
vorla_framework::asset::SharedBytes filled(std::size_t n) { return vorla_framework::asset::make_shared_bytes(std::vector<std::uint8_t>(n, 7)); }

// Runs a real HTTPS server on loopback for each test. The test and the server share one store, so
// a test can issue tokens, move the clock and look at stored bytes without going through HTTP.
class MediaHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cert = make_self_signed({"localhost", "127.0.0.1"});
    ASSERT_TRUE(cert);
    hash = cert->sha256_hex();
    // Port 0 lets the system pick a free port, so the tests take every address from upload_url()
    // or media_base().
    auto s = MediaHttpServer::start(MediaHttpOptions{"127.0.0.1", 0, *cert}, store);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    // The certificate is self-signed and chains to no known root; the client accepts it through
    // this pin of host and hash, which has to come from the certificate the server was started
    // with.
    options.pin = dl::CertificatePin{"127.0.0.1", hash};
    options.connect_timeout = std::chrono::milliseconds(5000);
  }
  // The grant binds the token to one target and one content type for 60 seconds. The target is
  // also the path below the media base where the upload is read back.
  std::string token(UploadKind kind, std::string type, std::string target = "account/42/avatar") {
    return store->issue(UploadGrant{42, std::move(target), kind, std::move(type)}, std::chrono::seconds(60));
  }
  std::string get_error(const std::string& url) {
    auto r = dl::https_get(url, options);
    return r ? std::string() : r.error();
  }

  // Declared before the server, so it is destroyed after it.
  std::shared_ptr<MediaStore> store = std::make_shared<MediaStore>();
  std::unique_ptr<MediaHttpServer> server;
  std::string hash;
  dl::HttpsFetchOptions options;
};

TEST_F(MediaHttp, PutThenGetAndTheTokenIsSpent) {
  const std::string url = server->upload_url(token(UploadKind::Image, "image/png"));
  const vorla_framework::asset::SharedBytes body = png(3000);
  auto put = dl::https_put(url, "image/png", body, options);
  ASSERT_TRUE(put) << put.error();
  // The upload was stored as account/42/avatar: the query string takes no part in the lookup.
  auto got = dl::https_get(server->media_base() + "/account/42/avatar?t=1", options);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(**got, *body);

  // The same address, type and body as the upload that succeeded, so only the spent token can
  // explain the refusal.
  auto again = dl::https_put(url, "image/png", body, options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "http status: 404");
  EXPECT_EQ(get_error(server->media_base() + "/account/43/avatar"), "http status: 404");
}

TEST_F(MediaHttp, RefusalsAndCaps) {
  struct Case {
    const char* name;
    UploadKind kind;
    std::string bound_type;
    std::string sent_type;
    vorla_framework::asset::SharedBytes body;
    std::string error;  // empty: stored
  };
  // Each refused case breaks one rule and meets the others: the image one byte over its cap still
  // has the right type and signature, so its 413 is about size alone.
  const Case cases[] = {
      {"another type", UploadKind::Image, "image/png", "image/jpeg", png(100), "http status: 415"},
      {"no type", UploadKind::Image, "image/png", "", png(100), "http status: 415"},
      {"no signature", UploadKind::Image, "image/png", "image/png", filled(100), "http status: 415"},
      {"image at its cap", UploadKind::Image, "image/png", "image/png", png(MEDIA_IMAGE_CAP), ""},
      {"image one over", UploadKind::Image, "image/png", "image/png", png(MEDIA_IMAGE_CAP + 1), "http status: 413"},
      {"attachment of any bytes", UploadKind::Attachment, "text/plain", "text/plain", filled(100), ""},
      {"attachment one over", UploadKind::Attachment, "text/plain", "text/plain", filled(MEDIA_ATTACHMENT_CAP + 1),
       "http status: 413"},
  };
  for (const Case& c : cases) {
    // The case name is part of the target, so a body stored by one case cannot be found by the
    // lookup of another.
    const std::string url = server->upload_url(token(c.kind, c.bound_type, std::string("t/") + c.name));
    auto r = dl::https_put(url, c.sent_type, c.body, options);
    if (c.error.empty()) {
      // The message is evaluated only when the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      auto got = store->get(std::string("t/") + c.name);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->bytes->size(), c.body->size()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      EXPECT_FALSE(store->get(std::string("t/") + c.name)) << c.name;
    }
  }
  const std::string expiring = server->upload_url(token(UploadKind::Image, "image/png"));
  // One second past the token's 60, without sleeping. An expired token gets the same 404 as a
  // spent one or one that was never issued.
  store->advance(std::chrono::seconds(61));
  auto late = dl::https_put(expiring, "image/png", png(10), options);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "http status: 404");
  auto unknown = dl::https_put(server->upload_url(std::string(32, 'a')), "image/png", png(10), options);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "http status: 404");
}

// A TCP socket that listens and never accepts: a connection to it completes
// in the kernel and then hears nothing.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    // Non-blocking, so that accept() in saw_connection() returns at once when nobody has
    // connected; otherwise the check for no connection would hang.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address asks for port 0. On failure `port` stays 0, which the test asserts against; on
    // success getsockname() fills in the port the kernel chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  // Takes one connection off the queue, so a call changes what the next one sees.
  bool saw_connection() const {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

TEST_F(MediaHttp, OtherSchemesNeverConnectAndAStalledServerAborts) {
  Listener quiet;
  ASSERT_NE(quiet.port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(quiet.port);
  for (const std::string& url : std::vector<std::string>{"http://" + at + "/upload/x", "file:///tmp/x", "ftp://" + at + "/x"}) {
    EXPECT_FALSE(dl::https_put(url, "image/png", png(10), options)) << url;
    EXPECT_FALSE(dl::https_get(url, options)) << url;
  }
  // Has to come before the https attempts below, which do leave connections in the queue.
  EXPECT_FALSE(quiet.saw_connection());

  dl::HttpsFetchOptions brief = options;
  // The TCP connection completes in the kernel, so this limit must also cover the wait for a TLS
  // answer that never comes. 300 ms keeps the test short.
  brief.connect_timeout = std::chrono::milliseconds(300);
  auto stalled = dl::https_put("https://" + at + "/upload/x", "image/png", png(10), brief);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().find("timeout"), std::string::npos) << stalled.error();
  auto stalled_get = dl::https_get("https://" + at + "/media/x", brief);
  ASSERT_FALSE(stalled_get);
  EXPECT_TRUE(quiet.saw_connection());  // it did reach the socket
}

// ---- the requests

Bytes request(std::uint32_t tag, std::size_t size, const AccountRegistry::SignedIn& in) {
  // The part the requests share: session id at 17 and account id at 25. Callers write their own
  // fields from 33 on.
  Bytes b = record_bytes::record(tag, size);
  record_bytes::store_u64(b, 6, 9);
  record_bytes::store_u64(b, 17, in.session_id);
  record_bytes::store_u64(b, 25, in.account_id);
  return b;
}
// The inverse of text(). "image/png" at 33 with capacity 128 puts its length, 9, at 161, so the
// next field starts at 169. The text must fit the capacity, or it runs into the length and beyond.
void put_text(Bytes& b, std::size_t at, std::size_t capacity, std::string_view t) {
  std::memcpy(b.data() + at, t.data(), t.size());
  record_bytes::store_u64(b, at + capacity, t.size());
}

class MediaRequests : public MediaHttp {
 protected:
  void SetUp() override {
    MediaHttp::SetUp();
    const std::string base = server->media_base();
    // The last argument is the media base without its final six characters, so the count depends
    // on the length of that suffix.
    media = std::make_unique<MediaRegistry>(accounts, nullptr, store, base, base.substr(0, base.size() - 6));
    in = accounts.seed_account(1);
  }
  // Hands the record straight to the registry, with no transport between. Connection 1 is the one
  // the account was seeded on.
  std::vector<Outgoing> send(const Bytes& r) { return media->on_record(1, r); }
  Bytes gif_request(std::uint32_t tag, std::string_view query = {}) {
    // The query has no length field: it is whatever follows the 50 fixed bytes, so "  cat " makes
    // a record of 56.
    Bytes b = request(tag, 50, in);
    record_bytes::store_u64(b, 41, 24);
    b.insert(b.end(), query.begin(), query.end());
    return b;
  }

  AccountRegistry accounts;
  std::unique_ptr<MediaRegistry> media;
  AccountRegistry::SignedIn in;
};

TEST_F(MediaRequests, AvatarAddressTakesTheUploadThatGetReturns) {
  Bytes r = request(AVATAR_UPDATE, 4285, in);
  put_text(r, 33, 128, "image/png");
  record_bytes::store_u32(r, 169, 3600);
  const auto out = send(r);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(error(out[0].record), 0);
  const std::string address = text(out[0].record, 173, 2048);
  // rfind() from position 0 is a prefix test: the address must be this server's upload address
  // followed by a token.
  EXPECT_EQ(address.rfind(server->upload_url(""), 0), 0u) << address;

  const vorla_framework::asset::SharedBytes body = png(1234);
  ASSERT_TRUE(dl::https_put(address, "image/png", body, options));
  auto got = dl::https_get(server->media_base() + "/account/" + std::to_string(in.account_id) + "/avatar?t=1", options);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(**got, *body);

  // Only the account changes; the session id still belongs to the first account, and the mismatch
  // is refused as an unknown session.
  Bytes other = r;
  record_bytes::store_u64(other, 25, in.account_id + 1);  // another account's words
  ASSERT_EQ(send(other).size(), 1u);
  EXPECT_EQ(error(send(other)[0].record), ServiceErrorCode(ServiceErrorCode::AccountSessionNotFound).to_u16());
}

TEST_F(MediaRequests, AttachmentsNeedAServerMembership) {
  Bytes r = request(ATTACHMENT_URL, 4589, in);
  record_bytes::store_u64(r, 33, 5);
  const auto out = send(r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(error(out[0].record), ServiceErrorCode(ServiceErrorCode::ServerMemberNotFound).to_u16());
}

TEST_F(MediaRequests, GifCatalogueSearchTrendingAndRefusals) {
  // Must run before load_gifs(): with no catalogue loaded, the request is refused.
  auto refused = send(gif_request(GIF_TRENDING));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(error(refused[0].record), ServiceErrorCode(ServiceErrorCode::GifProviderNotConfigured).to_u16());

  const auto dir = std::filesystem::temp_directory_path() / ("quon-gifs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 30; ++i) {
    // Gives Cat100, Cat101 and dog102 to dog129. The index written after the header makes each
    // file's bytes unique, so "GIF89a0" below identifies Cat100.gif.
    std::ofstream(dir / (std::string(i < 2 ? "Cat" : "dog") + std::to_string(100 + i) + ".gif")) << "GIF89a" << i;
  }
  ASSERT_TRUE(store->load_gifs(dir));
  // The files are gone before any request, so the preview fetched below has to come from what the
  // store loaded.
  std::filesystem::remove_all(dir);

  // Finding both Cat files shows that surrounding blanks are trimmed and case is ignored.
  const auto found = send(gif_request(GIF_SEARCH, "  cat "));
  ASSERT_EQ(found.size(), 3u);  // two results, then the reply
  EXPECT_EQ(tag(found[0].record), GIF_RESULT);
  EXPECT_EQ(text(found[0].record, 1122, 128), "Cat100.gif");
  EXPECT_EQ(text(found[1].record, 1122, 128), "Cat101.gif");
  EXPECT_EQ(error(found[2].record), 0);
  auto preview = dl::https_get(text(found[0].record, 78, 512), options);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(std::string(preview.value()->begin(), preview.value()->end()), "GIF89a0");

  const auto trending = send(gif_request(GIF_TRENDING));
  ASSERT_EQ(trending.size(), 25u);  // 24 of the 30, by rank
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(u32(trending[i].record, 1118), i + 1);

  const std::pair<std::string, ServiceErrorCode> bad[] = {
      {"   ", ServiceErrorCode::GifQueryEmpty},
      {std::string(257, 'a'), ServiceErrorCode::GifQueryTooLong},
  };
  for (const auto& [query, code] : bad) {
    const auto out = send(gif_request(GIF_SEARCH, query));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(error(out[0].record), ServiceErrorCode(code).to_u16());
  }
  EXPECT_EQ(send(gif_request(GIF_SEARCH, std::string(256, 'a'))).size(), 1u);  // at the limit: no match, a reply
}

TEST(MediaProfiles, AnUploadedImageBumpsTheVersionInThePushedProfile) {
  AccountRegistry accounts;
  SocialRegistry social(accounts);
  const auto in = accounts.seed_account(1);
  auto update = [&](std::uint64_t value) {
    Bytes r = request(0x21228f45, 361, in);
    record_bytes::store_u64(r, 353, value);
    // One update can yield several records; the pushed profile is picked by its tag. Without one
    // the result is empty and fails the size check.
    for (const Outgoing& o : social.on_record(1, r)) {
      if (tag(o.record) == 0x06854828) return o.record;
    }
    return Bytes{};
  };
  // The steps run in order on one account and build on each other: 4 sets the flags to 4, 2 is
  // added to make 6, then 1 replaces them.
  struct Step {
    std::uint64_t value;
    std::uint64_t flags;
    std::int64_t version;
  };
  // Avatar, then banner: both flags kept, a new version each; a value naming
  // no image sets the flags as given and keeps the version.
  for (const Step s : {Step{4, 4, 1}, Step{2, 6, 2}, Step{1, 1, 2}}) {
    const Bytes profile = update(s.value);
    // Guards the fixed offsets read next: the version is the last eight bytes, 1733 to 1740.
    ASSERT_EQ(profile.size(), 1741u);
    EXPECT_EQ(u64(profile, 128), s.flags) << s.value;
    EXPECT_EQ(static_cast<std::int64_t>(u64(profile, 1733)), s.version) << s.value;
  }
}

}  // namespace
}  // namespace quon_test_service
