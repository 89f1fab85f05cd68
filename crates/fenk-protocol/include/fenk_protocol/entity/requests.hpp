#pragma once
// The request records whose builders do more than store their arguments:
// identifier lists with a count, message heads with a mention block and an
// arena tail, and the reaction query whose reply comes in two versions.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fenk_protocol/entity/records/define.hpp"

namespace fenk_protocol::entity::events::anonymous::profile::batch_get {

using namespace ::fenk_protocol::entity::primitives::layout;

// Profiles of up to 32 accounts, before sign-in (no session prefix): u32
// count at 17, 32 u64 slots at 21 (slots past the count zero).
struct AnonymousAccountProfileBatchGetRequest
    : Request<AnonymousAccountProfileBatchGetRequest, 0x7672bf6a, 277, Fields<U32<17>, Raw<21, 256>>> {
  static constexpr std::string_view TYPE_NAME = "AnonymousAccountProfileBatchGetRequest";
  static constexpr std::size_t MAX_IDS = 32;
  using Request::Request;

  // The 32 slots as given and the count (capped at 32).
  static AnonymousAccountProfileBatchGetRequest new_(std::uint64_t request_id,
                                                     std::span<const std::uint64_t, 32> slots,
                                                     std::uint32_t count);
  // The first 32 of `ids`, count = min(n, 32).
  static AnonymousAccountProfileBatchGetRequest from_ids(std::uint64_t request_id,
                                                         std::span<const std::uint64_t> ids);

  std::uint32_t count() const noexcept { return u32(17); }
  // The identifiers in the first min(count, 32) slots.
  std::vector<std::uint64_t> ids() const;
};

}  // namespace fenk_protocol::entity::events::anonymous::profile::batch_get

namespace fenk_protocol::entity::events::server::channel::manifest::update {

using namespace ::fenk_protocol::entity::primitives::layout;

// New channel order of a server: u32 count at 41 (at most 512), 512 u64
// slots from 45.
struct ServerChannelManifestUpdateRequest
    : Request<ServerChannelManifestUpdateRequest, 0xc5ddd6e5, 4141, Fields<U64<17>, U64<25>, U64<33>>> {
  static constexpr std::string_view TYPE_NAME = "ServerChannelManifestUpdateRequest";
  static constexpr std::size_t MAX_CHANNELS = 512;
  using Request::Request;

  static ServerChannelManifestUpdateRequest new_(std::uint64_t request_id, std::uint64_t session_id,
                                                 std::uint64_t account_id, std::uint64_t server_id,
                                                 std::span<const std::uint64_t> channels);
  std::uint32_t count() const noexcept { return u32(41); }
};

}  // namespace fenk_protocol::entity::events::server::channel::manifest::update

namespace fenk_protocol::entity::events::message {

using namespace ::fenk_protocol::entity::primitives::layout;

// One mention of a message head: target identifier and kind.
struct Mention {
  std::uint64_t target;
  std::uint8_t kind;
};

inline constexpr std::size_t MAX_MENTIONS = 64;
// Size of a mention block: u16 count, 64 kinds, 64 u64 targets.
inline constexpr std::size_t MENTION_BLOCK_SIZE = 2 + 64 + 64 * 8;

// Writes a mention block at `image + offset`: count min(n, 64), kinds, then
// targets; entries past the count stay zero.
void write_mentions(Byte* image, std::size_t offset, std::span<const Mention> mentions) noexcept;
// Reads the mention block at `offset` of a record (count capped at 64).
std::vector<Mention> read_mentions(const RecordView& record, std::size_t offset);

}  // namespace fenk_protocol::entity::events::message

namespace fenk_protocol::entity::events::conversation::message::create {

using namespace ::fenk_protocol::entity::primitives::layout;
using events::message::Mention;

// Head of 643 bytes, then the body arena: conversation at 33, message 0 at
// 41, two u64 at 49 and 57, mention block at 65.
struct ConversationMessageCreateRequest
    : Request<ConversationMessageCreateRequest, 0x2a48875f, 643,
              Fields<U64<17>, U64<25>, U64<33>, U64<49>, U64<57>>> {
  static constexpr std::string_view TYPE_NAME = "ConversationMessageCreateRequest";
  static constexpr std::size_t MENTIONS = 65;
  using Request::Request;

  static ConversationMessageCreateRequest new_(std::uint64_t request_id, std::uint64_t session_id,
                                               std::uint64_t account_id, std::uint64_t conversation_id,
                                               std::uint64_t value_49, std::uint64_t value_57,
                                               std::span<const Mention> mentions);
};

}  // namespace fenk_protocol::entity::events::conversation::message::create

namespace fenk_protocol::entity::events::conversation::message::update {

using namespace ::fenk_protocol::entity::primitives::layout;
using events::message::Mention;

// Head of 627 bytes, then the new body arena: conversation at 33, message at
// 41, mention block at 49.
struct ConversationMessageUpdateRequest
    : Request<ConversationMessageUpdateRequest, 0x3c886a94, 627, Fields<U64<17>, U64<25>, U64<33>, U64<41>>> {
  static constexpr std::string_view TYPE_NAME = "ConversationMessageUpdateRequest";
  static constexpr std::size_t MENTIONS = 49;
  using Request::Request;

  static ConversationMessageUpdateRequest new_(std::uint64_t request_id, std::uint64_t session_id,
                                               std::uint64_t account_id, std::uint64_t conversation_id,
                                               std::uint64_t message_id, std::span<const Mention> mentions);
};

}  // namespace fenk_protocol::entity::events::conversation::message::update

namespace fenk_protocol::entity::events::messaging::create {

using namespace ::fenk_protocol::entity::primitives::layout;
using events::message::Mention;

// Head of 643 bytes: server at 33, channel at 41, message 0 at 49, a u64 at
// 57, mention block at 65.
struct ServerChannelMessageCreateRequest
    : Request<ServerChannelMessageCreateRequest, 0xacbed458, 643,
              Fields<U64<17>, U64<25>, U64<33>, U64<41>, U64<49>, U64<57>>> {
  static constexpr std::string_view TYPE_NAME = "ServerChannelMessageCreateRequest";
  static constexpr std::size_t MENTIONS = 65;
  using Request::Request;

  static ServerChannelMessageCreateRequest new_(std::uint64_t request_id, std::uint64_t session_id,
                                                std::uint64_t account_id, std::uint64_t server_id,
                                                std::uint64_t channel_id, std::uint64_t message_id,
                                                std::uint64_t value_57, std::span<const Mention> mentions);
  // 0 in a request; a reply may carry the new message here.
  std::uint64_t message_id() const noexcept { return u64(49); }
};

}  // namespace fenk_protocol::entity::events::messaging::create

namespace fenk_protocol::entity::events::messaging::update {

using namespace ::fenk_protocol::entity::primitives::layout;
using events::message::Mention;

// Head of 643 bytes: server at 33, channel at 41, message at 49, a u64 at
// 57, mention block at 65.
struct ServerChannelMessageUpdateRequest
    : Request<ServerChannelMessageUpdateRequest, 0x8302ffb9, 643,
              Fields<U64<17>, U64<25>, U64<33>, U64<41>, U64<49>, U64<57>>> {
  static constexpr std::string_view TYPE_NAME = "ServerChannelMessageUpdateRequest";
  static constexpr std::size_t MENTIONS = 65;
  using Request::Request;

  static ServerChannelMessageUpdateRequest new_(std::uint64_t request_id, std::uint64_t session_id,
                                                std::uint64_t account_id, std::uint64_t server_id,
                                                std::uint64_t channel_id, std::uint64_t message_id,
                                                std::uint64_t value_57, std::span<const Mention> mentions);
};

}  // namespace fenk_protocol::entity::events::messaging::update

namespace fenk_protocol::entity::events::server::message::reaction::get {

using namespace ::fenk_protocol::entity::primitives::layout;

// The reactions of one message. Replies come as version 1 (at least 61
// bytes) or version 2 (at least 69 bytes, 8 more bytes); both have a reply
// status of at most 2. The reply's message identifier is at 49.
struct MessageReactionGetRequest
    : Request<MessageReactionGetRequest, 0xa48037fb, 61,
              Fields<U64<17>, U64<25>, U64<33>, U64<41>, U64<49>>, Inits<>, Checks<ReplyStatusMax2>> {
  static constexpr std::string_view TYPE_NAME = "MessageReactionGetRequest";
  static constexpr std::size_t SIZE_V2 = 69;
  using Request::Request;

  static base::Result<MessageReactionGetRequest, ServiceErrorCode> parse(SharedBytes bytes);
  static base::Result<MessageReactionGetRequest, ServiceErrorCode> parse(std::span<const Byte> bytes) {
    return parse(SharedBytes::copy_of(bytes));
  }
  // 1 or 2: the reply version this record was read as.
  std::uint16_t reply_version() const noexcept { return version(); }
  std::uint64_t message_id() const noexcept { return u64(49); }
  // The u32 at 57: 0 in a request; the test service answers the number of
  // reactions the message holds there.
  std::uint32_t reaction_count() const noexcept { return u32(57); }
};

}  // namespace fenk_protocol::entity::events::server::message::reaction::get
