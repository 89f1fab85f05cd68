// ConversationPlugin: the start input parser, the panel's start roads and
// settling, opening and the read receipt, the list/create/policy rows and
// the pins and members of one conversation.

#include "../../../counting_random.hpp"
#include "../account_fixture.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "fenk_protocol/entity/primitives/uuid.hpp"
#include "quon_engine/features/account/conversation/conversation.hpp"

namespace quon_engine::features::account::testing {
namespace {

namespace ev = ::quon_engine::features::common::event;
namespace cv = fp::events::conversation;
namespace panel = conversation::panel;
using panel::AccountCode;
using panel::InvalidTarget;
using panel::UsernameTarget;
using quon_engine::testing::LogCapture;
using quon_engine::testing::record_bytes;
using CreateForm = fp::state::view::conversation::create::ConversationCreateFormState;
using QueryForm = fp::state::view::conversation::ConversationQueryFormState;
using MessageForm = fp::state::view::conversation::message::ConversationMessageFormState;
using ReceiptForm = fp::state::view::conversation::ConversationReceiptFormState;
using View = fp::state::app::conversation::ConversationView;
namespace rp = ::quon_engine::resources::protocol;

// The tests read these words back from byte 2 of each sent request and compare whole lists of
// them, so both which requests go out and their order are checked.
constexpr std::uint32_t BATCH = 0x7672bf6a;
constexpr std::uint32_t BY_USERNAME = 0x4d0680e0;
constexpr std::uint32_t POLICY_GET = 0xf094e7fe;
constexpr std::uint32_t CREATE = 0x3b3c8697;
constexpr std::uint32_t GROUP_CREATE = 0x3ab8e838;
constexpr std::uint32_t LIST = 0x0b77ac31;
constexpr std::uint32_t MEMBER_LIST = 0xde7dbc4a;
constexpr std::uint32_t MESSAGE_LIST = 0x0e32c512;
constexpr std::uint32_t RECEIPT_LIST = 0x0a1229d0;
constexpr std::uint32_t PIN_LIST = 0xe10e35f3;
constexpr std::uint32_t UNPIN = 0xe60b1f77;
// Requests carry this word at byte 25, right after the session word at byte 17, so a record stored
// with OWN as its member belongs to the signed-in account.
constexpr std::uint64_t OWN = WORD_AT_6;  // the account the service knows us by
constexpr std::uint64_t ALL_ONES = ~0ull;

// Two bytes come before the tag. The length is not checked, so the record must hold at least six
// bytes.
std::uint32_t tag_of(const Bytes& r) { return load<std::uint32_t>(r.data() + 2); }
std::vector<std::uint32_t> tags_of(const std::vector<Bytes>& rs) {
  std::vector<std::uint32_t> out;
  for (const auto& r : rs) out.push_back(tag_of(r));
  return out;
}
// Reads a batch lookup request: a 32-bit count at byte 17, then 8-byte ids packed from byte 21, so
// the third id sits at 21 + 16 = 37. The count is not compared with the record's size, so check
// the tag first when another kind of request could be in the list.
std::vector<std::uint64_t> batch_ids(const Bytes& r) {
  std::vector<std::uint64_t> ids;
  const std::uint32_t count = load<std::uint32_t>(r.data() + 17);
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(load<std::uint64_t>(r.data() + 21 + 8 * i));
  return ids;
}

// Puts the conversation forms on the shell entity and gives the tests short ways to store records
// and answer requests. A typical test stores records, runs an event, takes the sent requests and
// feeds an answer back. Taking empties the queue, as does reading the notices, so each check sees
// just what happened since the one before.
class ConversationTest : public AccountTest {
 protected:
  ConversationTest() {
    fp::primitives::snowflake::SnowflakeId::set_worker_id(3);
    // A counting source stands in for the random service, so the keys and ids made during a test
    // do not depend on real randomness.
    app_.insert_resource(resources::random::RandomService(std::make_unique<quon_engine::testing::CountingRandom>()));
    // All of these sit on one entity in their default state, which means every form starts with
    // conversation 0. Several tests rely on that to see a request refused before any identifier is
    // set.
    app_.world().insert(shell_, View::default_(), CreateForm::default_(), QueryForm::default_(),
                        MessageForm::default_(), ReceiptForm::default_(),
                        fp::state::view::conversation::message::ConversationMessageEditFormState::default_());
    app_.world().flush();
  }
  View& view() { return form<View>(); }
  // Restores just the session word. The account id is expected to have survived the sign-out, as
  // the later check of WORD_AT_6 at byte 25 shows.
  void sign_in_again() { app_.world().get_mut<AccountSessionState>(account_)->set_session_id(WORD_AT_14); }
  // Writes the field as the user interface would, without submitting it. The text must fit the
  // 64-byte field, because value() is called on the conversion's result unchecked.
  void type(std::string_view input) {
    view().set_start_input(fp::primitives::string::FixedString<64>::try_from_str(input).value());
  }
  // Builds a record of the given size from a tag plus values at byte offsets, then stores it
  // through the registry as the engine would see it. The type argument and the tag must describe
  // the same kind of record.
  template <class Stored>
  void store(std::uint32_t tag, std::size_t size, std::vector<std::pair<std::size_t, std::uint64_t>> u64s,
             std::vector<quon_engine::testing::U8At> u8s = {}) {
    const Bytes b = record_bytes(tag, size, std::move(u64s), std::move(u8s));
    with_commands([&](ecs::Commands& c) {
      // A failed ASSERT here leaves just the lambda: the test is marked as failed but goes on with
      // the record absent, so later failures may be mere consequences of this one.
      ASSERT_TRUE(registry().store<Stored>(c, fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(b))));
    });
  }
  void store_member(std::uint64_t conversation, std::uint64_t account) {
    store<rp::entity::StoredConversationMember>(0x33172b39, 22, {{6, conversation}, {14, account}});
  }
  // The type byte at 14 is 1 for a group and 0 for a direct conversation. The member count is
  // written as a single byte at 248, so keep it at 255 or below.
  void store_metadata(std::uint64_t conversation, std::uint8_t type, std::uint32_t members = 0) {
    store<rp::entity::StoredConversationMetadata>(0xbfda9909, 252, {{6, conversation}}, {{14, type}, {248, static_cast<std::uint8_t>(members)}});
  }
  void store_account_conversation(std::uint64_t conversation) {
    store<rp::entity::StoredAccountConversation>(0xb2edc9c9, 14, {{6, conversation}});
  }
  // An answer is the request's own bytes with an error code set, so it keeps the request id by
  // which a waiting lookup recognises its reply. Code 0 means success; any other code plays a
  // refusal.
  template <class R>
  R reply_to(const Bytes& sent, std::uint16_t code = 0) {
    auto r = R::wrap(fp::primitives::RecordView(fp::primitives::SharedBytes::copy_of(sent)));
    r.set_error_code(code);
    return r;
  }
  // Submits `input` and answers the batch lookup with the account stored.
  void resolve_code(std::uint64_t account) {
    // The profile has to be in the registry before the answer runs, because the answer itself
    // brings no profile and the lookup is settled from what is stored. The policy request that
    // follows is left in the queue, so callers take() it before checking anything else.
    store_profile(account);
    type(fp::primitives::snowflake::SnowflakeId(account).to_base32());
    run(ev::ConversationStartSubmitted{});
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    run(reply_to<fp::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest>(sent[0]));
  }
  // The fixed 77 and 88 are there to be recognised later: 77 must arrive in the form's policy
  // detail, and 88 in its policy value and then in the create request.
  fp::events::account::message_request_policy::AccountMessageRequestPolicy policy(std::uint64_t account,
                                                                                 std::uint8_t mode) {
    auto p = fp::events::account::message_request_policy::AccountMessageRequestPolicy::new_(account, mode, 77, 88);
    return p;
  }
};

// The parser tries the text as a base32 account code, then as a username with an optional number
// after '#', and otherwise reports an invalid target.
TEST(StartTarget, CodesUsernamesAndNumbersParseOrAreRefused) {
  const std::uint64_t id = 0x1234567890abcull;
  const std::string code = fp::primitives::snowflake::SnowflakeId(id).to_base32();
  std::string lower = code;
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string input;
    panel::StartTarget want;
  };
  // The first case ends in a Unicode em space, so trimming covers more than ASCII blanks. Thirteen
  // zeros have the shape of a code but are refused, while thirteen letters that form a code win
  // over a username. Names are lowercased beyond ASCII too. A number may carry '+' but not '-',
  // and must fit 32 bits: 4294967295 passes and 4294967296 does not. Without '#' the number is 0.
  const Case cases[] = {
      {" \t" + code + "\xe2\x80\x83", AccountCode{id}},
      {lower, AccountCode{id}},
      {"0000000000000", InvalidTarget{}},
      {"ABCDEFGHJKMNP", AccountCode{fp::primitives::snowflake::SnowflakeId::parse_base32("ABCDEFGHJKMNP").value().value()}},
      {"MiXeD\xc3\x89", UsernameTarget{"mixed\xc3\xa9", 0}},
      {"alice#42", UsernameTarget{"alice", 42}},
      {"alice#+42", UsernameTarget{"alice", 42}},
      {"alice#4294967295", UsernameTarget{"alice", 4294967295u}},
      {"#42", InvalidTarget{}},
      {"alice#", InvalidTarget{}},
      {"alice#+", InvalidTarget{}},
      {"alice#-", InvalidTarget{}},
      {"alice#-42", InvalidTarget{}},
      {"alice#4294967296", InvalidTarget{}},
      {"alice#4x2", InvalidTarget{}},
      {"   ", InvalidTarget{}},
      {"al ice", UsernameTarget{"al ice", 0}},  // the parser lets spaces through; the submit checks refuse them
  };
  for (const auto& c : cases) EXPECT_EQ(panel::parse_start_target(c.input), c.want) << c.input;
}

// Each name is trimmed before it is judged blank, and the third blank is an ideographic space, so
// Unicode blanks count as well. The result is held to 64 bytes without splitting a character.
TEST(GroupName, MissingOrBlankNamesBecomeAccountWordsAndLongNamesLoseWholeCharacters) {
  const std::uint64_t ids[] = {1, 2, 3};
  const std::string blank[] = {"", " \t ", "\xe3\x80\x80"};
  EXPECT_EQ(panel::group_name(ids, blank), "Account 1, Account 2, Account 3");
  const std::string named[] = {" Ann ", "", "Bo"};
  EXPECT_EQ(panel::group_name(ids, named), "Ann, Account 2, Bo");
  // 63 ASCII bytes, then a two-byte character that would end at byte 65.
  const std::uint64_t two[] = {1, 2};
  const std::string long_names[] = {std::string(60, 'a'), "b\xc3\xa9z"};
  // The sum is 60 + 2 for the separator + 1 for 'b' = 63. The 'z' would fit as byte 64 but is
  // dropped as well, since the cut falls at the first character that does not fit.
  EXPECT_EQ(panel::group_name(two, long_names), std::string(60, 'a') + ", b");
}

// Start status runs 0 for idle, 1 while a lookup is in flight and 2 once the recipient is known.
// The policy request goes out on the step from 1 to 2, not on submission.
TEST_F(ConversationTest, ACodeLookupSettlesOnlyOnItsOwnReplyThenAsksThePolicy) {
  const std::uint64_t peer = 0x99887766;
  store_profile(peer);
  type(" " + fp::primitives::snowflake::SnowflakeId(peer).to_base32() + " ");
  run(ev::ConversationStartSubmitted{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(tag_of(sent[0]), BATCH);
  EXPECT_EQ(batch_ids(sent[0]), std::vector<std::uint64_t>{peer});
  EXPECT_EQ(view().start_status(), 1);
  // Status 1 blocks this one. Two lookups at once would leave it unclear which reply may settle
  // the panel.
  run(ev::ConversationStartSubmitted{});
  EXPECT_TRUE(take().empty()) << "a second submission while a lookup is in flight";

  // A batch of someone else's (member profiles, say) leaves the panel waiting.
  auto other = reply_to<fp::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest>(sent[0]);
  // The request id lies at byte 6. Shifting it by 100 makes an answer that is successful and of
  // the right type, yet not the one being waited for.
  other.set_request_id(load<std::uint64_t>(sent[0].data() + 6) + 100);
  run(other);
  EXPECT_EQ(view().start_status(), 1);
  EXPECT_TRUE(take().empty());

  run(reply_to<fp::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest>(sent[0]));
  EXPECT_EQ(view().start_status(), 2);
  EXPECT_EQ(form<CreateForm>().recipient_id(), peer);
  sent = take();
  ASSERT_EQ(tags_of(sent), std::vector<std::uint32_t>{POLICY_GET});
  // Account requests share a head: session word at 17, own account at 25. Their own fields begin
  // at 33, here with the account whose policy is asked for.
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), peer);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 17), WORD_AT_14);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 25), WORD_AT_6);
}

// Start error 1 covers both a lookup that found nobody and input that was refused without sending
// anything.
TEST_F(ConversationTest, AnUnknownCodeOrBadInputSetsStartErrorOne) {
  type(fp::primitives::snowflake::SnowflakeId(4242).to_base32());
  run(ev::ConversationStartSubmitted{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  // The answer is a success with code 0, but no profile 4242 is stored, and that absence is what
  // makes it an error.
  run(reply_to<fp::events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest>(sent[0]));
  EXPECT_EQ(view().start_status(), 0);
  EXPECT_EQ(view().start_error(), 1);
  EXPECT_TRUE(take().empty());

  // Each input fails for its own reason: an empty name, a space inside, 29 bytes where the
  // request's name field holds 28, and a letter outside ASCII.
  for (std::string_view bad : {"#1", "al ice", "abcdefghijklmnopqrstuvwxyzabc", "j\xc3\xb8rn"}) {
    // Clearing the error on every pass makes each input set it anew; otherwise the first failure
    // would hide the later ones.
    view().set_start_error(0);
    type(bad);
    run(ev::ConversationStartSubmitted{});
    EXPECT_EQ(view().start_status(), 0) << bad;
    EXPECT_EQ(view().start_error(), 1) << bad;
  }
  EXPECT_TRUE(take().empty());

  // Without a session the submission is dropped silently. The error stays 0, unlike for bad input,
  // although "alice" itself is a valid name.
  sign_out();
  type("alice");
  view().set_start_error(0);
  run(ev::ConversationStartSubmitted{});
  EXPECT_TRUE(take().empty()) << "before sign-in";
  EXPECT_EQ(view().start_error(), 0);
}

// The username answer names no account, so the engine searches the stored profiles for the name
// and number it asked about. "alicia" is stored to show that a shared beginning is not a match.
TEST_F(ConversationTest, AUsernameLookupMatchesTheStoredProfileByNameAndNumber) {
  store_profile(500, "alice");
  store_profile(501, "alicia");
  type("Alice");
  run(ev::ConversationStartSubmitted{});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& r = sent[0];
  EXPECT_EQ(tag_of(r), BY_USERNAME);
  // The layout adds up to 73: the name in 28 bytes from 33, its length in 8 bytes at 61 and the
  // number in 4 bytes at 69. The name goes out lowercased, whatever was typed.
  EXPECT_EQ(r.size(), 73u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 33), 5), "alice");
  EXPECT_EQ(load<std::uint64_t>(r.data() + 61), 5u);
  EXPECT_EQ(load<std::uint32_t>(r.data() + 69), 0u);
  run(reply_to<fp::events::account::profile::get_by_username::AccountProfileGetByUsernameRequest>(r));
  EXPECT_EQ(view().start_status(), 2);
  EXPECT_EQ(form<CreateForm>().recipient_id(), 500u);
  // Empties the queue after the match, so that the next take() holds nothing but the lookup for
  // bob.
  take();

  // A refused lookup sets error 1.
  view().set_start_status(0);
  type("bob#7");
  run(ev::ConversationStartSubmitted{});
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 69), 7u);
  run(reply_to<fp::events::account::profile::get_by_username::AccountProfileGetByUsernameRequest>(sent[0], 1101));
  EXPECT_EQ(view().start_status(), 0);
  EXPECT_EQ(view().start_error(), 1);
}

// Mode 1 lets the conversation be created without a further step by the user. The answer first
// fills the form, including a new conversation id and request key, and the create request is then
// built from that form.
TEST_F(ConversationTest, ThePolicyAnswerFillsTheFormAndWithModeOneCreates) {
  const std::uint64_t peer = 0x5151;
  resolve_code(peer);
  take();
  // Capturing starts after the lookup has been settled, so the two debug lines counted at the end
  // belong to the two ignored answers.
  LogCapture log({"quon_engine::features::account::conversation::create"});
  run(policy(peer, 1));
  auto& f = form<CreateForm>();
  EXPECT_EQ(f.policy_mode(), 1);
  EXPECT_EQ(f.policy_detail(), 77u);
  EXPECT_EQ(f.policy_value(), 88u);
  EXPECT_NE(f.conversation_id(), 0u);
  EXPECT_TRUE(fp::primitives::uuid::is_v7(std::span<const std::uint8_t, 16>(f.request_key().data(), 16)));
  auto sent = take();
  ASSERT_EQ(tags_of(sent), std::vector<std::uint32_t>{CREATE});
  const Bytes& c = sent[0];
  EXPECT_EQ(c.size(), 218u);
  EXPECT_EQ(load<std::uint64_t>(c.data() + 33), peer);
  EXPECT_EQ(load<std::uint64_t>(c.data() + 177), f.conversation_id()) << "the form's id goes as it stands";
  // The 16-byte key in the request equals the one kept in the form, so the form still identifies
  // the create that was sent.
  EXPECT_TRUE(std::equal(c.begin() + 185, c.begin() + 201, f.request_key().begin()));
  EXPECT_EQ(load<std::uint64_t>(c.data() + 201), 88u);
  EXPECT_EQ(load<std::uint64_t>(c.data() + 209), 0u);

  // The same answer again, or one for another account, starts nothing.
  run(policy(peer, 1));
  run(policy(peer + 1, 1));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("debug").size(), 2u);
}

// Mode 2 needs a decision from the user, so the answer stores the policy and sends nothing. The
// sender value 9, set beforehand, must survive the filling of the form.
TEST_F(ConversationTest, PolicyModeTwoFillsTheFormAndWaitsForTheUserInterface) {
  const std::uint64_t peer = 0x5252;
  resolve_code(peer);
  take();
  form<CreateForm>().set_sender_value(9);
  run(policy(peer, 2));
  EXPECT_EQ(form<CreateForm>().policy_mode(), 2);
  EXPECT_EQ(form<CreateForm>().sender_value(), 9u);
  EXPECT_TRUE(take().empty());
}

// With no id or key in the form, each intent makes its own pair for the request alone. This
// differs from the policy road, where the form's id and key are the ones sent.
TEST_F(ConversationTest, CreatesFromAnUntouchedFormSendFreshKeysAndIdsAndRefuseWithoutRecipient) {
  LogCapture log({"quon_engine::features::account::conversation::create"});
  // The default form has recipient 0, which counts as no recipient and is refused with a warning.
  run(ev::ConversationCreateIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), std::vector<std::string>{"conversation create with no identity/recipient; ignored"});
  form<CreateForm>().set_recipient_id(70);
  run(ev::ConversationCreateIntent{});
  // Run twice on the same form on purpose: had the first run stored its id in the form, the second
  // would send the same one.
  run(ev::ConversationCreateIntent{});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& c : sent) {
    EXPECT_NE(load<std::uint64_t>(c.data() + 177), 0u);
    EXPECT_TRUE(fp::primitives::uuid::is_v7(std::span<const std::uint8_t, 16>(c.data() + 185, 16)));
  }
  EXPECT_NE(load<std::uint64_t>(sent[0].data() + 177), load<std::uint64_t>(sent[1].data() + 177));
  EXPECT_FALSE(std::equal(sent[0].begin() + 185, sent[0].begin() + 201, sent[1].begin() + 185));
  EXPECT_EQ(form<CreateForm>().conversation_id(), 0u) << "nothing is written back";
  // The recipient is still 70 here, so the lack of a session is the sole reason nothing is sent.
  sign_out();
  run(ev::ConversationCreateIntent{});
  EXPECT_TRUE(take().empty());
}

TEST_F(ConversationTest, ChosenAccountsReopenAnExactDirectConversationOrCreateOrStartAGroup) {
  // Conversation 900 also contains account 20, but its third member rules it out. A search that
  // merely asked whether 20 is a member could stop there instead of going on to 901.
  store_metadata(900, 0);
  store_member(900, OWN);
  store_member(900, 20);
  store_member(900, 30);  // own, B and C: not a match for B alone
  store_metadata(901, 0);
  store_member(901, 20);
  store_member(901, OWN);
  // The own account, the zero and the repeated 20 are removed first, leaving one account. One
  // account means a direct conversation, and 901 holds exactly OWN and 20, so it is opened and no
  // create is sent.
  run(ev::ConversationStartAccountsSubmitted{{}, {OWN, 0, 20, 20}});
  EXPECT_EQ(view().open_conversation_id(), 901u);
  EXPECT_EQ(view().start_open(), 0);
  EXPECT_EQ(tags_of(take()), (std::vector<std::uint32_t>{MESSAGE_LIST, MEMBER_LIST, RECEIPT_LIST, PIN_LIST}));

  // No stored conversation has account 40, so the panel goes straight to a pending create with
  // status 2.
  run(ev::ConversationStartAccountsSubmitted{{}, {40}});
  EXPECT_EQ(view().start_status(), 2);
  auto sent = take();
  ASSERT_EQ(tags_of(sent), std::vector<std::uint32_t>{CREATE}) << "no policy lookup on this road";
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 40u);

  view().set_start_status(0);
  std::vector<std::uint64_t> many;
  // This yields 101 to 133, one account more than a group may take. The whole choice is refused
  // rather than shortened.
  for (std::uint64_t i = 1; i <= 33; ++i) many.push_back(100 + i);
  run(ev::ConversationStartAccountsSubmitted{{}, many});
  EXPECT_TRUE(take().empty()) << "33 accounts change nothing";
  EXPECT_EQ(view().start_status(), 0);
  many.pop_back();
  run(ev::ConversationStartAccountsSubmitted{{}, many});
  sent = take();
  ASSERT_EQ(tags_of(sent), std::vector<std::uint32_t>{GROUP_CREATE});
  // The count byte follows 32 id slots of 8 bytes: 241 + 8 * 32 = 497. The last slot starts at 241
  // + 8 * 31 = 489 and holds 132, the last id left after pop_back.
  EXPECT_EQ(sent[0][497], 32);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 241 + 8 * 31), 132u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 498), 0u);

  view().set_start_status(0);
  // The accounts are given out of order, yet the name lists them ascending. None has a stored
  // profile, so the numbered words stand in for their names.
  run(ev::ConversationStartAccountsSubmitted{{}, {3, 1, 2}});
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  const std::string name = "Account 1, Account 2, Account 3";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].data() + 33), name.size()), name);
  // The name field takes 64 bytes from 33, which puts its length at 97. This is the same 64-byte
  // limit that group_name cuts to.
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 97), name.size());
}

// No request precedes these answers. Setting the status to 2 by hand is enough, because that
// pending state, not a matching request id, decides whether an answer settles the panel.
TEST_F(ConversationTest, CreateRepliesSettleThePanel) {
  using Group = cv::group::create::GroupConversationCreateRequest;
  view().set_start_open(1);
  type("someone");
  view().set_start_status(2);
  // A refusal returns to idle with error 2 but keeps the panel open and the typed text in place,
  // so the user can try again without retyping.
  auto refused = cv::create::ConversationCreateRequest::zeroed(5);
  refused.set_error_code(2101);
  run(refused);
  EXPECT_EQ(view().start_status(), 0);
  EXPECT_EQ(view().start_error(), 2);
  EXPECT_EQ(view().start_open(), 1);
  EXPECT_EQ(view().start_input(), "someone");
  take();

  view().set_start_status(2);
  // A success closes the panel, clears its input and reloads the conversation list. This zeroed
  // answer carries conversation id 0, so there is nothing to open afterwards.
  run(cv::create::ConversationCreateRequest::zeroed(6));
  EXPECT_EQ(view().start_open(), 0);
  EXPECT_EQ(view().start_error(), 0);
  EXPECT_EQ(view().start_input(), "");
  EXPECT_EQ(tags_of(take()), std::vector<std::uint32_t>{LIST}) << "id 0 opens nothing";

  view().set_start_status(2);
  auto group = Group::zeroed(7);
  group.set_conversation_id(4321);
  run(group);
  EXPECT_EQ(view().open_conversation_id(), 4321u);
  EXPECT_EQ(tags_of(take()),
            (std::vector<std::uint32_t>{LIST, MESSAGE_LIST, MEMBER_LIST, RECEIPT_LIST, PIN_LIST}));
  // The first answer has already moved the status away from 2, so the repeat neither reloads nor
  // reopens anything.
  run(group);
  EXPECT_TRUE(take().empty()) << "settles only while a create is pending";
}

// Opening copies the conversation id into the query and message forms before the four lists are
// requested, since those requests are built from the forms.
TEST_F(ConversationTest, OpeningPointsTheFormsAndClosingKeepsThem) {
  run(ev::ConversationOpened{{}, 0});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(view().open_conversation_id(), 0u);
  run(ev::ConversationOpened{{}, 77});
  EXPECT_EQ(form<QueryForm>().conversation_id(), 77u);
  // The cursor is reset to the highest possible value and the limit to 50, so paging left over
  // from another conversation cannot leak into this one.
  EXPECT_EQ(form<QueryForm>().cursor(), ALL_ONES);
  EXPECT_EQ(form<QueryForm>().limit(), 50u);
  EXPECT_EQ(form<MessageForm>().conversation_id(), 77u);
  const auto sent = take();
  ASSERT_EQ(sent.size(), 4u);
  // The requests go out as messages, members, receipts and pins, so index 1 is the member list and
  // index 3 the pin list.
  EXPECT_EQ(load<std::uint64_t>(sent[1].data() + 33), 77u);
  EXPECT_EQ(load<std::uint64_t>(sent[1].data() + 41), ALL_ONES) << "members take the query form's cursor";
  EXPECT_EQ(load<std::uint64_t>(sent[3].data() + 33), 77u);
  // Closing clears just the view's open id. The query form still says 77, so it cannot be used to
  // tell whether a conversation is open.
  run(ev::ConversationClosed{});
  EXPECT_EQ(view().open_conversation_id(), 0u);
  EXPECT_EQ(form<QueryForm>().conversation_id(), 77u);
}

// After a successful message list the receipt form is pointed at the newest message that is past
// the stored read mark and is not a server message.
TEST_F(ConversationTest, AMessageListAdvancesTheReceiptOnlyPastWhatWasRead) {
  using List = cv::message::list::ConversationMessageListRequest;
  // The zeroed answers name no conversation, so the 60 found in the receipt form at the end comes
  // from the view.
  view().set_open_conversation_id(60);
  store<rp::entity::StoredMessage>(0x69e9d241, 62, {{6, 1001}, {54, 60}});
  store<rp::entity::StoredMessage>(0x69e9d241, 62, {{6, 1002}, {54, 60}});
  // It has the highest id of the three but must not count. If it did, the first list would already
  // move the receipt, as 1003 is beyond the read mark 1002.
  store<rp::entity::StoredMessage>(0x69e9d241, 62, {{6, 1003}, {46, 5}, {54, 60}});  // a server message
  store<rp::entity::StoredMessageReadReceipt>(0xc91ee6b2, 30, {{6, 60}, {14, OWN}, {22, 1002}});
  run(List::zeroed(1));
  EXPECT_EQ(form<ReceiptForm>().message_id(), 0u) << "already read";
  // The same conversation and account as before, so this takes the earlier receipt's place and
  // moves the read mark back to 1001. Message 1002 is now unread.
  store<rp::entity::StoredMessageReadReceipt>(0xc91ee6b2, 30, {{6, 60}, {14, OWN}, {22, 1001}});
  auto failed = List::zeroed(2);
  failed.set_error_code(1);
  // The failed answer runs while 1002 is unread, so an unchanged form shows that the error code
  // stopped it and not the read mark.
  run(failed);
  EXPECT_EQ(form<ReceiptForm>().message_id(), 0u);
  run(List::zeroed(3));
  EXPECT_EQ(form<ReceiptForm>().conversation_id(), 60u);
  EXPECT_EQ(form<ReceiptForm>().message_id(), 1002u);
}

// A list answer compares what is stored with what the metadata promises and asks for the
// difference: members for groups that are short of them, then profiles for members without one.
TEST_F(ConversationTest, AListAnswerAsksMissingMembersAndProfilesOnce) {
  LogCapture log({"quon_engine::features::account::conversation::list"});
  // A group of five with three stored, a complete group of two, a direct one.
  store_account_conversation(1);
  store_metadata(1, 1, 5);
  for (std::uint64_t m : {11, 12, 13}) store_member(1, m);
  store_account_conversation(2);
  store_metadata(2, 1, 2);
  for (std::uint64_t m : {12, 14}) store_member(2, m);
  // Its count of 9 against one stored member would look incomplete for a group, but with type 0 no
  // member list is asked for.
  store_account_conversation(3);
  store_metadata(3, 0, 9);
  store_member(3, 15);
  store_profile(14);
  run(cv::list::ConversationListRequest::zeroed(1));
  const auto sent = take();
  ASSERT_EQ(tags_of(sent), (std::vector<std::uint32_t>{MEMBER_LIST, BATCH}));
  // Group 1 has three of five members and is the one asked about, from cursor 0 with a limit of
  // 50.
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 1u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 0u);
  EXPECT_EQ(load<std::uint32_t>(sent[0].data() + 49), 50u);
  // Member 12 is in both groups but appears once, and 14 is left out because its profile is
  // stored.
  EXPECT_EQ(batch_ids(sent[1]), (std::vector<std::uint64_t>{11, 12, 13, 15}));
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0xb2edc9c9)});

  auto failed = cv::list::ConversationListRequest::zeroed(2);
  failed.set_error_code(1);
  // A failed answer still pushes its notice, so whoever waits for the list hears about it, but it
  // starts no follow-up requests.
  run(failed);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0xb2edc9c9)});
  EXPECT_EQ(log.at("warning").size(), 1u);
}

// Seventy ids split into 32 + 32 + 6, so the last batch must hold exactly what remains, 1065 to
// 1070. Type 0 keeps a member list request out of the count.
TEST_F(ConversationTest, SeventyUnknownMembersGoInBatchesOfThirtyTwo) {
  store_account_conversation(8);
  store_metadata(8, 0);
  for (std::uint64_t m = 1; m <= 70; ++m) store_member(8, 1000 + m);
  run(cv::list::ConversationListRequest::zeroed(1));
  const auto sent = take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(batch_ids(sent[0]).size(), 32u);
  EXPECT_EQ(batch_ids(sent[1]).size(), 32u);
  EXPECT_EQ(batch_ids(sent[2]), (std::vector<std::uint64_t>{1065, 1066, 1067, 1068, 1069, 1070}));

}

// The intents run in the same order as the expected warnings, so moving one means moving the
// other.
TEST_F(ConversationTest, OperationRowsRefuseWithTheirWords) {
  LogCapture log({"quon_engine::features::account::conversation::list",
                  "quon_engine::features::account::conversation::pin::list",
                  "quon_engine::features::account::conversation::pin::unpin",
                  "quon_engine::features::account::conversation::member::list",
                  "quon_engine::features::account::conversation::message::list",
                  "quon_engine::features::account::conversation::receipt::update",
                  "quon_engine::features::account::conversation::receipt::list"});
  // The account is signed in here, so these are refused for the 0 in their identifiers. The unpin
  // names conversation 5 but message 0, which shows that both ids are needed.
  run(ev::ConversationPinnedMessageListIntent{});
  run(ev::ConversationMemberListIntent{});
  run(ev::ConversationMessageUnpinned{{}, 5, 0});
  run(ev::ConversationMessageListIntent{});
  run(ev::ConversationReceiptUpdateIntent{});
  run(ev::ConversationReceiptListIntent{});
  // The conversation list needs no conversation id, so signing out is the way to make it refuse.
  sign_out();
  run(ev::ConversationListIntent{});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{
                                   "conversation pin list with no identity/conversation; ignored",
                                   "conversation member list with no identity/conversation; ignored",
                                   "conversation unpin with no identity/conversation/message; ignored",
                                   "conversation message list with no identity/conversation; ignored",
                                   "conversation receipt update with no identity/conversation; ignored",
                                   "conversation receipt list with no identity/conversation; ignored",
                                   "conversation list before sign-in; ignored",
                               }));

  // With their identifiers the rows send the session words and their fields.
  sign_in_again();
  form<QueryForm>().set_conversation_id(40);
  form<ReceiptForm>().set_conversation_id(40);
  form<ReceiptForm>().set_message_id(41);
  run(ev::ConversationReceiptUpdateIntent{});
  run(ev::ConversationReceiptListIntent{});
  run(ev::ConversationListIntent{});
  const auto sent = take();
  ASSERT_EQ(tags_of(sent), (std::vector<std::uint32_t>{0xc6bfd944, RECEIPT_LIST, LIST}));
  // After the 33-byte head, the receipt update adds two 8-byte ids to reach 49, and the receipt
  // list adds one id and four more bytes to reach 45.
  const std::size_t sizes[] = {49, 45, 49};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].size(), sizes[i]);
    EXPECT_EQ(load<std::uint64_t>(sent[i].data() + 17), WORD_AT_14);
    EXPECT_EQ(load<std::uint64_t>(sent[i].data() + 25), WORD_AT_6);
  }
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 40u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 41u);
  EXPECT_EQ(load<std::uint64_t>(sent[1].data() + 33), 40u);
  // No conversation was opened in this test, so the 50 is the query form's default limit.
  EXPECT_EQ(load<std::uint32_t>(sent[2].data() + 41), 50u) << "the query form's limit";
}

// The pin is removed locally as soon as the request is sent, without waiting for the answer. If
// the server refuses, the local state is wrong, so the pin list is fetched again.
TEST_F(ConversationTest, AnUnpinDropsThePinAtOnceAndARefusalReloadsTheList) {
  LogCapture log({"quon_engine::features::account::conversation::pin::unpin"});
  store<rp::entity::StoredConversationPinnedMessage>(0x5992746a, 22, {{6, 555}});
  // Taken before both unpins: a final value of counter + 1 shows that the refused one changed
  // nothing and the accepted one counted as a single change.
  const auto counter = registry().change_counter;
  run(ev::ConversationMessageUnpinned{{}, 5, 0});
  EXPECT_TRUE(registry().find(0x5992746a, 555).has_value()) << "a refused unpin keeps the pin";
  run(ev::ConversationMessageUnpinned{{}, 5, 555});
  auto sent = take();
  ASSERT_EQ(tags_of(sent), std::vector<std::uint32_t>{UNPIN});
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 33), 5u);
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 555u);
  EXPECT_FALSE(registry().find(0x5992746a, 555).has_value());
  EXPECT_EQ(registry().change_counter, counter + 1);
  EXPECT_TRUE(notices().empty()) << "the answer pushes the notice";

  // The reload takes its conversation from the query form, which still holds 0 at this point;
  // without this line there would be no conversation to ask about.
  form<QueryForm>().set_conversation_id(5);
  run(reply_to<cv::message::pin::delete_::ConversationMessageUnpinRequest>(sent[0], 1));
  EXPECT_EQ(tags_of(take()), std::vector<std::uint32_t>{PIN_LIST});
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x5992746a)});
  EXPECT_EQ(log.at("warning").back(), "conversation unpin failed: " + std::string(op::error_name(1)));
}

// A created pin is answered by fetching the pin list again, while a deleted one is dropped from
// the registry directly, without a request.
TEST_F(ConversationTest, PinPushesReloadOrDrop) {
  form<QueryForm>().set_conversation_id(5);
  using Created = cv::message::pin::created::ConversationMessagePinCreated;
  using Deleted = cv::message::pin::deleted::ConversationMessagePinDeleted;
  // Both pushes are triggered before a single flush, and each still yields its own request: they
  // are not merged.
  app_.world().trigger(Created::default_());
  app_.world().trigger(Created::default_());
  app_.world().flush();
  EXPECT_EQ(tags_of(take()), (std::vector<std::uint32_t>{PIN_LIST, PIN_LIST}));

  store<rp::entity::StoredConversationPinnedMessage>(0x5992746a, 22, {{6, 600}});
  const std::size_t before = registry().size();
  // Message 601 has no stored pin, so the registry keeps its size, yet the notice goes out all the
  // same.
  run(Deleted::new_(5, 601));
  EXPECT_EQ(registry().size(), before) << "no pin of that message";
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x5992746a)});
  run(Deleted::new_(5, 600));
  EXPECT_FALSE(registry().find(0x5992746a, 600).has_value());
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0x5992746a)});
}

// Just the members of the answered conversation are looked at. Account 3000 belongs to
// conversation 10, so the batches add up to 32 + 8 = 40 and not 41.
TEST_F(ConversationTest, AMemberListAnswerAsksItsMissingProfiles) {
  for (std::uint64_t m = 1; m <= 40; ++m) store_member(9, 2000 + m);
  store_member(10, 3000);
  auto r = cv::member::list::ConversationMemberListRequest::new_(4, WORD_AT_14, OWN, 9, 0, 50);
  run(r);
  auto sent = take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(batch_ids(sent[0]).size(), 32u);
  EXPECT_EQ(batch_ids(sent[1]).size(), 8u);
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0xb2edc9c9)});
  // The same answer with an error asks for no profiles, although all forty are still unknown, and
  // still pushes its notice.
  r.set_error_code(1);
  run(r);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(notices(), std::vector<Bytes>{notice_of(0xb2edc9c9)});
}

// A send can take its conversation and text from the event's payload, which then replaces the
// form. The request is a fixed head of 643 bytes followed by the composed document.
TEST_F(ConversationTest, ASendComposesTheTextAfterTheHeadAndThePayloadWins) {
  LogCapture log({"quon_engine::features::account::conversation::message::send",
                  "quon_engine::features::account::conversation::message::update",
                  "quon_engine::features::account::conversation::message::delete"});
  run(ev::ConversationSendMessageIntent{});
  EXPECT_TRUE(take().empty()) << "no conversation in the form";
  run(ev::ConversationSendMessageIntent{{}, ev::ConversationSendMessagePayload{31, "**hi** :smile:"}});
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& r = sent[0];
  EXPECT_EQ(tag_of(r), 0x2a48875fu);
  ASSERT_GT(r.size(), 647u);
  EXPECT_EQ(load<std::uint64_t>(r.data() + 33), 31u);
  // Nothing is written between the conversation id, which ends at byte 41, and the document at
  // 643, so the text travels in the document alone.
  EXPECT_TRUE(std::all_of(r.begin() + 41, r.begin() + 643, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 643), 4), "FXUI");
  // Composing the same text separately and comparing every byte up to the end also shows that
  // nothing follows the document.
  const std::vector<std::uint8_t> want = conversation::message_arena("**hi** :smile:", {});
  EXPECT_EQ(Bytes(r.begin() + 643, r.end()), want);

  // An edit needs its message; text that is not UTF-8 goes as an empty document.
  auto& edit = form<fp::state::view::conversation::message::ConversationMessageEditFormState>();
  // The conversation is set while the message id is still 0, so the update and the delete are both
  // refused for want of a message.
  edit.set_conversation_id(31);
  run(ev::ConversationMessageUpdateIntent{});
  run(ev::ConversationMessageDeleteIntent{});
  EXPECT_TRUE(take().empty());
  edit.set_message_id(500);
  edit.set_text(fp::primitives::string::FixedString<512>::try_from_str("\xff\xfe").value());
  run(ev::ConversationMessageUpdateIntent{});
  run(ev::ConversationMessageDeleteIntent{});
  sent = take();
  ASSERT_EQ(tags_of(sent), (std::vector<std::uint32_t>{0x3c886a94, 0xe75d793d}));
  EXPECT_EQ(load<std::uint64_t>(sent[0].data() + 41), 500u);
  // In an update the document starts at 627, not at 643 as in a send. The two invalid bytes are
  // not passed on: the result equals the document composed from empty text.
  EXPECT_EQ(Bytes(sent[0].begin() + 627, sent[0].end()), conversation::message_arena("", {}));
  EXPECT_EQ(load<std::uint64_t>(sent[1].data() + 41), 500u);
  EXPECT_EQ(log.at("warning"), (std::vector<std::string>{
                                   "conversation send with no identity/conversation; ignored",
                                   "conversation message update with no identity/message; ignored",
                                   "conversation message delete with no identity/message; ignored",
                               }));
}

// The set of live messages holds each id once, while every push, repeated or not, sends its own
// notice.
TEST_F(ConversationTest, MessagePushesNoteLiveMessagesOnceAndDropDeletedOnes) {
  using Created = cv::message::created::ConversationMessageCreated;
  using Deleted = cv::message::delete_::ConversationMessageDeleted;
  app_.world().trigger(Created::new_(31, 700));
  app_.world().trigger(Created::new_(31, 700));
  app_.world().flush();
  EXPECT_EQ(app_.world().resource<notification::PendingLiveMessages>().ids.size(), 1u);
  EXPECT_EQ(notices(), (std::vector<Bytes>{notice_of(0x69e9d241), notice_of(0x69e9d241)}));
  store<rp::entity::StoredMessage>(0x69e9d241, 62, {{6, 700}, {54, 31}});
  run(Deleted::new_(31, 700));
  EXPECT_FALSE(registry().find(0x69e9d241, 700).has_value());
  // The word at byte 54 files the message under its conversation, so a delete must clear this
  // group index as well as the record itself.
  EXPECT_TRUE(registry().group(rp::Group::MessagesByContainer, 31).empty());
  // The message is already gone, so this second delete finds nothing to drop but pushes a notice
  // like the first; hence two are expected.
  run(Deleted::new_(31, 700));
  EXPECT_EQ(notices(), (std::vector<Bytes>{notice_of(0x69e9d241), notice_of(0x69e9d241)}));
}

}  // namespace
}  // namespace quon_engine::features::account::testing
