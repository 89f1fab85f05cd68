/*
 * Builds requests that carry lists inside fixed-size images, and reads those lists back. The
 * builders first make the plain record with Request::new_, or fill a slot block for it, then store
 * a count and the entries at set offsets. List lengths are cut to the slot capacity on writing,
 * and the list readers cut the stored count again, because a received image may hold a larger
 * number. The reaction request differs: its parser chooses between two layouts by the version
 * field.
 */
#include "fenk_protocol/entity/events.hpp"

namespace fenk_protocol::entity::events::anonymous::profile::batch_get {

AnonymousAccountProfileBatchGetRequest AnonymousAccountProfileBatchGetRequest::new_(
    std::uint64_t request_id, std::span<const std::uint64_t, 32> slots, std::uint32_t count) {
  // 32 ids of 8 bytes fill the block exactly, so its size must change together with the slot
  // count.
  Byte block[256];
  std::memcpy(block, slots.data(), sizeof block);
  // Only the count is limited here. All 32 slots are copied, including those past count, so the
  // caller decides what unused slots hold.
  return Request::new_(request_id, count < MAX_IDS ? count : MAX_IDS, block);
}

AnonymousAccountProfileBatchGetRequest AnonymousAccountProfileBatchGetRequest::from_ids(
    std::uint64_t request_id, std::span<const std::uint64_t> ids) {
  // Zeroed first, so that slots past the last id go out as zeros rather than stack contents.
  std::uint64_t slots[32] = {};
  // Ids beyond MAX_IDS are dropped without an error, and n then matches what was copied.
  const std::size_t n = ids.size() < MAX_IDS ? ids.size() : MAX_IDS;
  for (std::size_t i = 0; i < n; ++i) slots[i] = ids[i];
  return new_(request_id, std::span<const std::uint64_t, 32>(slots), static_cast<std::uint32_t>(n));
}

std::vector<std::uint64_t> AnonymousAccountProfileBatchGetRequest::ids() const {
  // A received count may exceed the slots; limiting it keeps the reads below inside the list.
  const std::size_t n = count() < MAX_IDS ? count() : MAX_IDS;
  std::vector<std::uint64_t> out;
  out.reserve(n);
  // The first id is at byte 21 and each takes 8 bytes, so the third (i = 2) is read at byte 37.
  for (std::size_t i = 0; i < n; ++i) out.push_back(u64(21 + 8 * i));
  return out;
}

}  // namespace fenk_protocol::entity::events::anonymous::profile::batch_get

namespace fenk_protocol::entity::events::server::channel::manifest::update {

ServerChannelManifestUpdateRequest ServerChannelManifestUpdateRequest::new_(
    std::uint64_t request_id, std::uint64_t session_id, std::uint64_t account_id, std::uint64_t server_id,
    std::span<const std::uint64_t> channels) {
  auto record = Request::new_(request_id, session_id, account_id, server_id);
  const std::size_t n = channels.size() < MAX_CHANNELS ? channels.size() : MAX_CHANNELS;
  // The record was just built, so these stores write in place.
  Byte* image = primitives::view::writable_data(record.view());
  // Byte 41 follows the 17-byte request head and the three 8-byte ids (17 + 24). The 4-byte count
  // puts the first channel at 45.
  le::store<std::uint32_t>(image + 41, static_cast<std::uint32_t>(n));
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(image + 45, channels.data(), n * 8);
  return record;
}

}  // namespace fenk_protocol::entity::events::server::channel::manifest::update

namespace fenk_protocol::entity::events::message {

// Lays the list out as a 2-byte count, MAX_MENTIONS kind bytes, then the 8-byte targets. Kinds and
// targets are separate arrays, so entry 1 has its kind at offset + 3 and its target at offset + 2
// + MAX_MENTIONS + 8. The image needs 2 + 9 * MAX_MENTIONS bytes from offset. Slots past the count
// are left untouched, and read_mentions relies on the same layout.
void write_mentions(Byte* image, std::size_t offset, std::span<const Mention> mentions) noexcept {
  const std::size_t n = mentions.size() < MAX_MENTIONS ? mentions.size() : MAX_MENTIONS;
  le::store<std::uint16_t>(image + offset, static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    image[offset + 2 + i] = mentions[i].kind;
    le::store<std::uint64_t>(image + offset + 2 + MAX_MENTIONS + 8 * i, mentions[i].target);
  }
}

std::vector<Mention> read_mentions(const RecordView& record, std::size_t offset) {
  std::size_t n = record.u16(offset);
  // The count comes from the record, so it is limited before it sizes the reserve or drives the
  // reads.
  if (n > MAX_MENTIONS) n = MAX_MENTIONS;
  std::vector<Mention> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Mention takes the target first and the kind second, the reverse of their order in the image.
    out.push_back({record.u64(offset + 2 + MAX_MENTIONS + 8 * i), record.u8(offset + 2 + i)});
  }
  return out;
}

namespace {
// Adds the mention list to a record that has just been built and hands the record back, so that
// each message builder can stay a single expression. R can be any record type with a view();
// offset is that type's own MENTIONS position.
template <class R>
R with_mentions(R record, std::size_t offset, std::span<const Mention> mentions) {
  write_mentions(primitives::view::writable_data(record.view()), offset, mentions);
  return record;
}
}  // namespace

}  // namespace fenk_protocol::entity::events::message

namespace fenk_protocol::entity::events::conversation::message::create {

ConversationMessageCreateRequest ConversationMessageCreateRequest::new_(
    std::uint64_t request_id, std::uint64_t session_id, std::uint64_t account_id, std::uint64_t conversation_id,
    std::uint64_t value_49, std::uint64_t value_57, std::span<const Mention> mentions) {
  // The fixed fields are set by Request::new_; the mentions are then written into that same image.
  return events::message::with_mentions(
      Request::new_(request_id, session_id, account_id, conversation_id, value_49, value_57), MENTIONS, mentions);
}

}  // namespace fenk_protocol::entity::events::conversation::message::create

namespace fenk_protocol::entity::events::conversation::message::update {

ConversationMessageUpdateRequest ConversationMessageUpdateRequest::new_(
    std::uint64_t request_id, std::uint64_t session_id, std::uint64_t account_id, std::uint64_t conversation_id,
    std::uint64_t message_id, std::span<const Mention> mentions) {
  return events::message::with_mentions(
      Request::new_(request_id, session_id, account_id, conversation_id, message_id), MENTIONS, mentions);
}

}  // namespace fenk_protocol::entity::events::conversation::message::update

namespace fenk_protocol::entity::events::messaging::create {

ServerChannelMessageCreateRequest ServerChannelMessageCreateRequest::new_(
    std::uint64_t request_id, std::uint64_t session_id, std::uint64_t account_id, std::uint64_t server_id,
    std::uint64_t channel_id, std::uint64_t message_id, std::uint64_t value_57,
    std::span<const Mention> mentions) {
  return events::message::with_mentions(
      Request::new_(request_id, session_id, account_id, server_id, channel_id, message_id, value_57), MENTIONS,
      mentions);
}

}  // namespace fenk_protocol::entity::events::messaging::create

namespace fenk_protocol::entity::events::messaging::update {

ServerChannelMessageUpdateRequest ServerChannelMessageUpdateRequest::new_(
    std::uint64_t request_id, std::uint64_t session_id, std::uint64_t account_id, std::uint64_t server_id,
    std::uint64_t channel_id, std::uint64_t message_id, std::uint64_t value_57,
    std::span<const Mention> mentions) {
  return events::message::with_mentions(
      Request::new_(request_id, session_id, account_id, server_id, channel_id, message_id, value_57), MENTIONS,
      mentions);
}

}  // namespace fenk_protocol::entity::events::messaging::update

namespace fenk_protocol::entity::events::server::message::reaction::get {

base::Result<MessageReactionGetRequest, ServiceErrorCode> MessageReactionGetRequest::parse(SharedBytes bytes) {
  // Version 2 replies carry 8 more bytes; everything else follows the
  // common reader pattern for the version read.
  static const primitives::view::ReaderSpec v1{TYPE_NAME, TAG, SIZE, false, CHECKS};
  const auto b = bytes.bytes();
  // Two bytes are enough to read the version. Input shorter than that goes to the common reader
  // below.
  if (b.size() >= 2 && le::load<std::uint16_t>(b.data()) == 2) {
    // The tests run left to right: six bytes must exist before the tag is loaded, and SIZE_V2
    // bytes before the byte checks run. A version 2 record longer than SIZE_V2 is accepted.
    if (b.size() < 6 || le::load<std::uint32_t>(b.data() + 2) != TAG || b.size() < SIZE_V2 ||
        !primitives::view::checks_pass(b, CHECKS)) {
      return base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
    }
    // b looks into bytes, so the move waits until the last check on b is done.
    return MessageReactionGetRequest(RecordView(std::move(bytes)));
  }
  // Every version other than 2 lands here and is judged against the v1 spec.
  auto r = primitives::view::parse(std::move(bytes), v1);
  if (!r) return base::Err{r.error()};
  return MessageReactionGetRequest(std::move(*r));
}

}  // namespace fenk_protocol::entity::events::server::message::reaction::get
