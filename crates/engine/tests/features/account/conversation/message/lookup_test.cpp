/*
 * Composes one piece of message text with the lookup built from the registry and the profile
 * query, then inspects the resulting nodes. An account id leads through the registry to an entity
 * and from there to its stored profile record. Mentions and reply authors that resolve carry that
 * record, while other mentions stay as plain text.
 */
#include "quon_engine/features/account/conversation/message/lookup.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quon_engine::features::account::conversation::message {
namespace {

namespace stored = common::stored;
using fenk_protocol::entity::primitives::RecordView;
using fenk_protocol::entity::primitives::SharedBytes;
using resources::protocol::ProtocolRegistry;

// A stored account profile record: tag, account id at 6, display name at 54
// with its length at 102.
RecordView profile_record(std::uint64_t id, std::string_view name) {
  std::vector<std::uint8_t> b(1741, 0);
  b[0] = 1;
  const std::uint32_t tag = 0x06854828;
  std::memcpy(b.data() + 2, &tag, 4);
  std::memcpy(b.data() + 6, &id, 8);
  // The name must fit the 48 bytes between 54 and 102; a longer one would be partly overwritten by
  // the length written next.
  std::memcpy(b.data() + 54, name.data(), name.size());
  const std::uint64_t length = name.size();
  std::memcpy(b.data() + 102, &length, 8);
  return RecordView(SharedBytes::copy_of(b));
}

// Covers the two ways a lookup comes up empty: account 7 is registered but its entity has no
// profile, and account 43 is not registered at all.
TEST(MentionLookup, ComposedMentionsAndAuthorsCarryTheStoredProfile) {
  ecs::World w;
  ProtocolRegistry registry;
  registry.put(0x06854828, 42, w.spawn(stored::StoredAccountProfile{profile_record(42, "Ann")}));
  registry.put(0x06854828, 7, w.spawn());  // its entity lost the profile
  auto profiles = w.query<const stored::StoredAccountProfile&>();

  const auto doc = remote::richtext::compose_document(
      "<@0042> <@7> <@43>\n\n```quon:reply\n{\"author_id\": 42}\n```", mention_lookup(registry, profiles));
  std::vector<const wire::arena::Node*> mentions, replies;
  std::string text;
  for (const auto& node : doc.nodes) {
    if (node.name == "mention") mentions.push_back(&node);
    if (node.name == "reply_block") replies.push_back(&node);
    if (node.name == "span") text += std::get<wire::arena::Text>(node.fields[0].value).value;
  }
  // Leading zeros name the same account; 7 lost its profile and 43 has none.
  ASSERT_EQ(mentions.size(), 1u);
  ASSERT_EQ(mentions[0]->fields.size(), 3u);
  // The node keeps the id as it was written, "0042", although the lookup used the number 42.
  EXPECT_EQ(std::get<wire::arena::Text>(mentions[0]->fields[0].value).value, "0042");
  EXPECT_EQ(std::get<wire::arena::Text>(mentions[0]->fields[1].value).value, "Ann");
  const auto& record = std::get<wire::arena::Bytes>(mentions[0]->fields[2].value).value;
  ASSERT_EQ(record.size(), 1741u);
  EXPECT_EQ(record[54], 'A');
  // The unresolved mentions remain in the spans with their markup, so no typed text is lost.
  EXPECT_NE(text.find("<@7> <@43>"), std::string::npos);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0]->fields.size(), 2u);
  // The reply block finds its author through the same lookup, so it holds the same 1741 bytes as
  // the mention.
  EXPECT_EQ(std::get<wire::arena::Bytes>(replies[0]->fields[1].value).value, record);
}

}  // namespace
}  // namespace quon_engine::features::account::conversation::message
