// Account and server image uploads and channel attachments through
// AccountPlugin: the address requests, the PUT to the service's own HTTPS
// media server, the completions, and the cases where nothing may be
// uploaded.

#include "quon_engine/features/account/media.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "account_fixture.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_test_service/media_http.hpp"
#include "remote/richtext/compose.hpp"
#include "wire/arena.hpp"

namespace quon_engine::features::account::testing {
namespace {

namespace ev = ::quon_engine::features::common::event;
namespace ts = ::quon_test_service;
namespace rp = ::quon_engine::resources::protocol;
using quon_engine::testing::LogCapture;
using fp::events::account::avatar::update::AccountAvatarUpdateRequest;
using fp::events::account::banner::update::AccountBannerUpdateRequest;
using fp::events::server::banner::update::ServerBannerUpdateRequest;
using fp::state::view::account::AccountMediaFormState;
using fp::state::view::server::media::ChannelAttachmentFormState;
using fp::state::view::server::media::ServerMediaFormState;
using AttachmentUrlRequest = fp::events::server::channel::attachment::update::ChannelAttachmentUrlUpdateRequest;

// LogCapture listens by target, and most tests here compare the whole list of warnings, so an
// extra warning under one of these targets fails them too.
constexpr char ACCOUNT_TARGET[] = "quon_engine::features::account::media::update";
constexpr char SERVER_TARGET[] = "quon_engine::features::account::server::media::update";
constexpr char ATTACHMENT_TARGET[] = "quon_engine::features::account::server::channel::attachment::update";

// The body is the 8-byte PNG signature followed by bytes of 1, so it is no image that could be
// decoded. n must be at least 8, because the signature is copied over the start of the vector.
vorla_framework::asset::SharedBytes png(std::size_t n) {
  std::vector<std::uint8_t> b(n, 1);
  const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::copy(std::begin(sig), std::end(sig), b.begin());
  return vorla_framework::asset::make_shared_bytes(std::move(b));
}

class MediaUpload : public AccountTest {
 protected:
  // The server comes up first, since the pin needs its certificate and the media base needs the
  // port it really got: port 0 lets the system choose a free one.
  void SetUp() override {
    auto cert = ts::make_self_signed({"127.0.0.1"});
    ASSERT_TRUE(cert);
    auto s = ts::MediaHttpServer::start(ts::MediaHttpOptions{"127.0.0.1", 0, *cert}, store);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    features::media::MediaAccess access;
    // The certificate is self-signed, so the client is given its SHA-256 for this host instead of
    // relying on a known authority.
    access.pin = vorla_framework::asset::download::CertificatePin{"127.0.0.1", cert->sha256_hex()};
    app_.insert_resource(std::move(access));
    app_.insert_resource(features::media::avatar::AvatarMedia{server->media_base()});
    // The intents for images carry only the bytes and, for attachments, the text and ids of the
    // message. Kind, content type, server and channel come from these forms on the shell.
    app_.world().insert(shell_, AccountMediaFormState::default_(), ServerMediaFormState::default_(),
                        ChannelAttachmentFormState::default_());
  }
  void account_form(std::uint8_t kind, std::string_view type = "image/png") {
    auto& f = form<AccountMediaFormState>();
    f.set_media_kind(kind);
    f.set_content_type(text<128>(type));
  }
  void server_form(std::uint64_t server_id, std::uint8_t kind, std::string_view type = "image/png") {
    auto& f = form<ServerMediaFormState>();
    f.set_server_id(server_id);
    f.set_media_kind(kind);
    f.set_content_type(text<128>(type));
  }
  // The reply to `request` with the upload address `url`.
  template <class R>
  R address_reply(const Bytes& request, const std::string& url) {
    // The reply is a copy of the request, so it keeps the word at byte 6 under which the pending
    // bytes are filed. The caller's request stays as it was.
    auto r = R::wrap(fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(request)));
    r.set_upload_url(*fp::primitives::string::FixedString<2048>::try_from_str(url));
    return r;
  }
  // The grant fixes target, kind and content type for 60 seconds. The type has to match what the
  // form says, or the service answers the PUT with status 415.
  std::string upload_url(const std::string& target, ts::UploadKind kind = ts::UploadKind::Image,
                         const std::string& type = "image/png") {
    return server->upload_url(store->issue(ts::UploadGrant{6, target, kind, type}, std::chrono::seconds(60)));
  }
  void attachment_form(std::uint64_t server_id, std::uint64_t channel, std::string_view type, std::string_view name) {
    auto& f = form<ChannelAttachmentFormState>();
    f.set_server_id(server_id);
    f.set_channel_id(channel);
    f.set_content_type(text<128>(type));
    f.set_note(text<16>("note"));
    f.set_file_name(text<256>(name));
  }
  // Updates until `done` holds (the PUT runs on a worker).
  template <class F>
  void update_until(F done) {
    // The limit of 20 seconds keeps a lost upload from hanging the run. A failed ASSERT leaves
    // just this helper, not the test, so the checks after the call still run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      app_.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The server works on this same store, so a test can issue grants and read uploaded bytes
  // without going through HTTP. Being declared first, it is also destroyed after the server.
  std::shared_ptr<ts::MediaStore> store = std::make_shared<ts::MediaStore>();
  std::unique_ptr<ts::MediaHttpServer> server;
};

// The form's kind selects both the request and the flag bit that is kept for the later profile
// update. Kind 9 is treated like 2, so an unknown value here still leads to a request.
TEST_F(MediaUpload, IntentsAskForAnAddressAndKeepTheBytes) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t tag;
    std::uint64_t bit;
  };
  for (const Case c : {Case{0, 0x05776385, 4}, Case{1, 0x0fada2c4, 2}, Case{2, 0x922c8573, 8}, Case{9, 0x922c8573, 8}}) {
    account_form(c.kind);
    run(ev::AccountMediaUpdateIntent{{}, png(1000)});
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0];
    EXPECT_EQ(r.size(), 4285u);
    EXPECT_EQ(load<std::uint32_t>(r.data() + 2), c.tag);
    // A text field is its fixed size plus an 8-byte length: 128 + 8 bytes take this one from 33 to
    // 169. The address field starts at 173, after the u32, so its length is at 173 + 2048 = 2221.
    EXPECT_EQ(Bytes(r.begin() + 33, r.begin() + 169), image<128>("image/png"));
    EXPECT_EQ(load<std::uint32_t>(r.data() + 169), 3600u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 2221), 0u);  // the address is empty
    const auto& pending = app_.world().resource<media::PendingAccountMedia>().entries;
    // Pending bytes are keyed by the word at byte 6 of the request, which is how a reply finds its
    // own entry when several are waiting.
    const auto entry = pending.find(load<std::uint64_t>(r.data() + 6));
    ASSERT_NE(entry, pending.end());
    EXPECT_EQ(entry->second.bit, c.bit);
    EXPECT_EQ(entry->second.content_type, "image/png");
  }
  LogCapture log({ACCOUNT_TARGET, SERVER_TARGET});
  run(ev::AccountMediaUpdateIntent{{}, vorla_framework::asset::make_shared_bytes({})});
  // The server form still has server id 0, and this intent has no bytes either. The warning names
  // the missing server, so that check comes first; with server 5 set, the missing bytes are
  // reported.
  run(ev::ServerMediaUpdateIntent{{}, {}});
  server_form(5, 0);
  run(ev::ServerMediaUpdateIntent{{}, {}});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{"account media update without identity or bytes; ignored",
                                                          "server media update with no identity/server; ignored",
                                                          "server media update with no bytes; ignored"}));
}

// The path runs from the intent over the address request and its reply to the PUT on a worker, and
// then to the completion, which sends the profile update. The entry leaves the pending map on the
// first reply, so a second one finds nothing to upload.
TEST_F(MediaUpload, AReplyUploadsOnceAndTheCompletionUpdatesTheProfile) {
  store_profile(6);
  account_form(1);
  const auto body = png(5000);
  run(ev::AccountMediaUpdateIntent{{}, body});
  const Bytes request = take().at(0);
  LogCapture log({ACCOUNT_TARGET});
  const auto reply = address_reply<AccountBannerUpdateRequest>(request, upload_url("account/6/banner"));
  run(reply);
  // An account reply pushes no notice, unlike the replies for server images and attachments.
  EXPECT_TRUE(notices().empty());
  std::vector<Bytes> sent;
  update_until([&] {
    // take() empties the queue, so what it returns has to be gathered across the updates; a second
    // request would then show up in the count below.
    for (auto& r : take()) sent.push_back(std::move(r));
    return !sent.empty();
  });
  auto stored = store->get("account/6/banner");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->bytes, *body);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0x21228f45u);
  EXPECT_EQ(sent[0].size(), 361u);
  // This is the banner's bit, the 2 that was kept with the pending entry for media kind 1.
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 353), 2u);

  run(reply);  // the entry is gone
  EXPECT_EQ(log.at("warning"),
            std::vector<std::string>{"account banner update failed: no pending account media bytes for response"});
}

// Neither a failed reply nor an address outside the service's own HTTPS media server may lead to a
// connection. The refusal comes before any transfer, and the warning quotes the address.
TEST_F(MediaUpload, FailedRepliesAndRefusedAddressesUploadNothing) {
  LogCapture log({ACCOUNT_TARGET});
  account_form(0);
  run(ev::AccountMediaUpdateIntent{{}, png(10)});
  auto failed = AccountAvatarUpdateRequest::wrap(
      fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(take().at(0))));
  // One failed reply gives two warnings: one from the reply itself and one from the upload's
  // completion, which wraps the same text.
  failed.set_error_code(1300);
  run(failed);
  app_.update();
  // A socket that listens on another port of the same host sees nothing.
  const int quiet = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  // The port stays 0, so bind picks a free one and getsockname writes it back into this struct for
  // the address below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The socket has to listen, or a connection attempt would be turned away and leave no trace for
  // accept to find.
  ASSERT_EQ(::listen(quiet, 4), 0);
  ::getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string other = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/upload/x";
  // The first address has the right host and scheme and differs in its port alone; the second uses
  // plain HTTP and the third a local file.
  for (const std::string& url : std::vector<std::string>{other, "http://127.0.0.1:1/upload/x", "file:///tmp/x"}) {
    run(ev::AccountMediaUpdateIntent{{}, png(10)});
    run(address_reply<AccountAvatarUpdateRequest>(take().at(0), url));
    app_.update();
  }
  // The socket is non-blocking, so with no connection waiting accept returns -1 at once instead of
  // hanging the test.
  EXPECT_LT(::accept(quiet, nullptr, nullptr), 0);
  ::close(quiet);
  const std::vector<std::string> expected = {
      "account avatar update failed: InvalidLayout",
      "account media upload failed: account avatar update failed: InvalidLayout",
      "account media upload failed: upload address refused: " + other,
      "account media upload failed: upload address refused: http://127.0.0.1:1/upload/x",
      "account media upload failed: upload address refused: file:///tmp/x",
  };
  EXPECT_EQ(log.at("warning"), expected);
  EXPECT_TRUE(take().empty());
}

// Server 7 has a stored profile and server 8 has none. Both uploads are stored and recorded, but
// the profile update is built from the stored profile, so for 8 it is replaced by a warning.
TEST_F(MediaUpload, ServerBannerIsStoredThenTheProfileUpdateCarriesItsFlags) {
  // A stored server profile: name "Team", media flags 4.
  Bytes profile = quon_engine::testing::record_bytes(0x15bfa915, 270, {{6, 7}, {78, 4}, {254, 4}});
  std::memcpy(profile.data() + 14, "Team", 4);
  with_commands([&](ecs::Commands& c) {
    registry().store<rp::entity::StoredServerProfile>(
        c, fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(profile)));
  });
  LogCapture log({SERVER_TARGET});
  for (std::uint64_t server_id : {7u, 8u}) {
    server_form(server_id, 1);
    run(ev::ServerMediaUpdateIntent{{}, png(300)});
    const Bytes request = take().at(0);
    EXPECT_EQ(load<std::uint32_t>(request.data() + 2), 0x67669302u);
    run(address_reply<ServerBannerUpdateRequest>(request, upload_url("server/" + std::to_string(server_id) + "/banner")));
    EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x15bfa915)});
    std::vector<Bytes> sent;
    update_until([&] {
      for (auto& r : take()) sent.push_back(std::move(r));
      // Server 8 sends nothing, so waiting for a request would run into the time limit. The wait
      // is for the record kept under the server id instead, and since take() runs before this
      // check, requests from the same update are already gathered.
      return registry().find(0xd3c36e5b, server_id).has_value();
    });
    if (server_id == 7) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 2), 0x3f366e34u);
      EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 7u);
      // The name field goes over whole: 64 text bytes and the length at 14 + 64 = 78 make the 72
      // bytes that land at 41.
      EXPECT_EQ(Bytes(sent[0].begin() + 41, sent[0].begin() + 113), Bytes(profile.begin() + 14, profile.begin() + 86));
      // The stored flags 4 return unchanged here, and 8 goes into a word of its own at 257; they
      // are not joined into 12.
      EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 249), 4u);
      EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 257), 8u);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"server profile missing after media upload"});
}

TEST_F(MediaUpload, ACompletionForAnotherSignInIsDropped) {
  store_profile(6);
  account_form(0);
  run(ev::AccountMediaUpdateIntent{{}, png(10)});
  run(address_reply<AccountAvatarUpdateRequest>(take().at(0), upload_url("account/6/avatar")));
  LogCapture log({ACCOUNT_TARGET});
  // The wait is for the stored bytes, not for a request, so that the session can change between
  // the PUT and the handling of its completion.
  update_until([&] { return store->get("account/6/avatar").has_value(); });
  // Only the session id changes, and that is enough: a completion must not update a profile under
  // a sign-in that did not start the upload. The uploaded bytes stay in the store.
  app_.world().get_mut<AccountSessionState>(account_)->set_session_id(99);
  update_until([&] { return !log.at("warning").empty(); });
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"account media completion after an account change; dropped"});
  EXPECT_TRUE(take().empty());
}

// The prefix includes the slash and is compared with case. So "audio/" counts as audio with
// nothing after it, while "image", "Image/png" and "imagex/png" all fall back to "file".
TEST(AttachmentBlock, KindFollowsTheContentTypesPrefixByteForByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"image/png", "image"}, {"Image/png", "file"}, {"image", "file"},   {"img", "file"},
      {"audio/", "audio"},    {"video/mp4", "video"}, {"imagex/png", "file"}, {"application/pdf", "file"},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(media::attachment_block_kind(type), kind) << type;
}

// The block is a fenced JSON object with the quotes in the file name escaped and the size taken
// from the kept bytes. Text of white space alone is left out; other text stays byte for byte, even
// its trailing space or an invalid UTF-8 byte, with an empty line before the block.
TEST(AttachmentBlock, TheTextLeadsUnlessItIsAllWhiteSpace) {
  media::PendingChannelAttachments::Entry e;
  e.content_type = "text/plain";
  e.file_name = "a \"b\".txt";
  e.bytes = vorla_framework::asset::make_shared_bytes(Bytes(12, 1));
  e.attachment_url = "https://m/x";
  const std::string block =
      "```quon:file\n{\"mime\":\"text/plain\",\"name\":\"a \\\"b\\\".txt\",\"size\":12,\"url\":\"https://m/x\"}\n```";
  const std::pair<std::string, std::string> cases[] = {
      {"", block}, {"   ", block}, {"\u3000\n", block}, {"hi ", "hi \n\n" + block}, {"\xff", "\xff\n\n" + block}};
  for (const auto& [text, body] : cases) {
    e.text = text;
    EXPECT_EQ(media::attachment_message_text(e), body) << text;
  }
}

// An edit id of 0 posts a new message, and another value edits that message. The two differ in tag
// and in the words at 49 and 57: a post carries 0 and 31, the edit carries 77 and 0, so the 31 of
// the intent is not sent with an edit.
TEST_F(MediaUpload, AnAttachmentUploadsThenPostsOrEditsItsMessage) {
  struct Case {
    std::string text;
    std::uint64_t edit;
    std::uint32_t tag;
  };
  for (const Case& c : {Case{"hi ", 0, 0xacbed458}, Case{"   ", 77, 0x8302ffb9}}) {
    attachment_form(5, 9, "image/png", "cat.png");
    const auto body = png(3000);
    run(ev::ChannelAttachmentSendIntent{{}, c.text, body, 31, c.edit});
    const Bytes request = take().at(0);
    ASSERT_EQ(request.size(), 4589u);
    EXPECT_EQ(load<std::uint32_t>(request.data() + 2), 0x617ecee2u);
    EXPECT_EQ(load<std::uint64_t>(request.data() + 33), 5u);
    EXPECT_EQ(load<std::uint64_t>(request.data() + 41), 9u);
    // The text fields follow one another, each with its 8-byte length: 49 + 136 = 185, then 185 +
    // 24 = 209, then 209 + 264 = 473. After the u32 at 473, two address fields of 2048 + 8 bytes
    // complete the 4589.
    EXPECT_EQ(Bytes(request.begin() + 49, request.begin() + 185), image<128>("image/png"));
    EXPECT_EQ(Bytes(request.begin() + 185, request.begin() + 209), image<16>("note"));
    EXPECT_EQ(Bytes(request.begin() + 209, request.begin() + 473), image<256>("cat.png"));
    EXPECT_EQ(load<std::uint32_t>(request.data() + 473), 900u);

    const std::string target = "attachment/" + ts::MediaStore::new_name() + "/cat.png";
    auto reply = AttachmentUrlRequest::wrap(fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(request)));
    reply.set_upload_url(*fp::primitives::string::FixedString<2048>::try_from_str(
        upload_url(target, ts::UploadKind::Attachment, "image/png")));
    // The reply brings two addresses. The bytes go to the upload address, while this one, where
    // the file can be read later, is what the message quotes.
    const std::string at = server->media_base() + "/" + target;
    reply.set_attachment_url(*fp::primitives::string::FixedString<2048>::try_from_str(at));
    run(reply);
    EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x15bfa915)});
    std::vector<Bytes> sent;
    update_until([&] {
      for (auto& r : take()) sent.push_back(std::move(r));
      return !sent.empty();
    });
    auto stored = store->get(target);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->bytes, *body);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& m = sent[0];
    EXPECT_EQ(load<std::uint32_t>(m.data() + 2), c.tag);
    EXPECT_EQ(load<std::uint64_t>(m.data() + 33), 5u);
    EXPECT_EQ(load<std::uint64_t>(m.data() + 41), 9u);
    EXPECT_EQ(load<std::uint64_t>(m.data() + 49), c.edit);
    EXPECT_EQ(load<std::uint64_t>(m.data() + 57), c.edit == 0 ? 31u : 0u);
    const std::string block = "```quon:image\n{\"mime\":\"image/png\",\"name\":\"cat.png\",\"size\":3000,\"url\":\"" + at +
                              "\"}\n```";
    const std::string text = c.edit == 0 ? "hi \n\n" + block : block;
    // The encoded document is the last part of the record and has no fixed size, so the comparison
    // runs from 643 to the end.
    EXPECT_EQ(Bytes(m.begin() + 643, m.end()), wire::arena::encode(remote::richtext::compose_document(text)));
    EXPECT_TRUE(app_.world().resource<media::PendingChannelAttachments>().entries.empty());
  }
}

// The form is empty for the first two intents and filled before the third, so the first two
// warnings concern missing ids and the third the missing bytes. Nothing is requested in these
// cases.
TEST_F(MediaUpload, AttachmentRefusalsFailuresAndTheAddressOnlyRequest) {
  LogCapture log({ATTACHMENT_TARGET});
  run(ev::ChannelAttachmentSendIntent{{}, "x", png(10), 0, 0});
  run(ev::ChannelAttachmentUrlUpdateIntent{});
  attachment_form(5, 9, "image/png", "cat.png");
  run(ev::ChannelAttachmentSendIntent{{}, "x", {}, 0, 0});
  EXPECT_TRUE(take().empty());

  // The address-only request keeps nothing: its reply uploads nothing and
  // logs nothing, but tells the server's observers.
  run(ev::ChannelAttachmentUrlUpdateIntent{});
  const Bytes only = take().at(0);
  EXPECT_EQ(load<std::uint32_t>(only.data() + 2), 0x617ecee2u);
  auto only_reply = AttachmentUrlRequest::wrap(fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(only)));
  only_reply.set_upload_url(*fp::primitives::string::FixedString<2048>::try_from_str(
      upload_url("attachment/a/cat.png", ts::UploadKind::Attachment)));
  // No bytes were kept for this request, and its reply is still no error. An account reply without
  // an entry does log a warning.
  run(only_reply);
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x15bfa915)});

  // A failed reply drops the bytes; an upload refused by the service posts
  // nothing.
  run(ev::ChannelAttachmentSendIntent{{}, "x", png(10), 0, 0});
  auto failed = AttachmentUrlRequest::wrap(fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(take().at(0))));
  failed.set_error_code(1300);
  run(failed);
  EXPECT_TRUE(app_.world().resource<media::PendingChannelAttachments>().entries.empty());
  run(ev::ChannelAttachmentSendIntent{{}, "x", png(10), 0, 0});
  auto wrong_type = AttachmentUrlRequest::wrap(
      fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(take().at(0))));
  // The grant is for video/mp4 while the form says image/png, so the service refuses the PUT with
  // 415, and no message may be posted for it.
  wrong_type.set_upload_url(*fp::primitives::string::FixedString<2048>::try_from_str(
      upload_url("attachment/b/cat.png", ts::UploadKind::Attachment, "video/mp4")));
  run(wrong_type);
  // The fifth warning depends on the PUT that runs on a worker, so the updates go on until it has
  // arrived.
  update_until([&] { return log.at("warning").size() == 5; });
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{
                                   "channel attachment send with no identity/server/channel; ignored",
                                   "channel attachment url with no identity/channel; ignored",
                                   "channel attachment send with empty bytes; ignored",
                                   "channel attachment url failed: InvalidLayout",
                                   "channel attachment upload failed: http status: 415",
                               }));
  EXPECT_TRUE(take().empty());
  // The address given to the address-only request was valid for an upload, so an empty target
  // shows that no PUT was made to it.
  EXPECT_FALSE(store->get("attachment/a/cat.png").has_value());
}

// On either executor: on the skipping one the drop is skipped in the idle
// updates before the loss, and still runs in the update of the loss.
TEST_F(MediaUpload, AttachmentsWaitingForTheirAddressGoWithTheConnection) {
  using fp::state::app::connection::ConnectionState;
  // Both rounds use the same app. The first leaves the status at 3, so each round inserts a new
  // connection with status 2 before it sends.
  for (const bool skipping : {false, true}) {
    SCOPED_TRACE(skipping ? "skipping executor" : "single-threaded executor");
    if (skipping) {
      app_.schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    }
    auto connection = ConnectionState::default_();
    connection.set_status(2);
    app_.world().insert(shell_, std::move(connection));
    attachment_form(5, 9, "image/png", "cat.png");
    run(ev::ChannelAttachmentSendIntent{{}, "x", png(10), 0, 0});
    run(ev::ChannelAttachmentSendIntent{{}, "y", png(10), 0, 0});
    (void)take();
    // While the status stays at 2, updates must leave the waiting entries alone.
    for (int i = 0; i < 3; ++i) app_.update();
    // This is a reference into the resource, so the check after the last update sees the map as
    // the drop left it.
    const auto& pending = app_.world().resource<media::PendingChannelAttachments>().entries;
    EXPECT_EQ(pending.size(), 2u);
    LogCapture log({ATTACHMENT_TARGET});
    app_.world().get_mut<ConnectionState>(shell_)->set_status(3);
    app_.update();
    EXPECT_TRUE(pending.empty());
    // The loss is logged once with the number of entries dropped, not once for each upload.
    EXPECT_EQ(log.at("warning"), std::vector<std::string>{"2 channel attachment uploads dropped: the connection ended"});
  }
}

}  // namespace
}  // namespace quon_engine::features::account::testing
