#pragma once
// The stored protocol entities: one component type per stored kind, each on
// an entity of its own, holding what the service sent for it. Record kinds
// hold the record exactly as received (a shared buffer, never copied); the
// five blob kinds hold downloaded bytes; the servers manifest holds its parsed
// value behind one shared reference. A later record of the same key replaces
// the component on the same entity (ProtocolRegistry).

#include <memory>

#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/entity/view.hpp"

namespace quon_engine::resources::protocol::entity {

using fenk_protocol::entity::primitives::RecordView;
using fenk_protocol::entity::primitives::SharedBytes;

#define QUON_STORED_RECORD(NAME) \
  struct NAME {                  \
    RecordView record;           \
  };
#define QUON_STORED_BLOB(NAME) \
  struct NAME {                \
    SharedBytes bytes;         \
  };

QUON_STORED_RECORD(StoredAccountProfile)
QUON_STORED_RECORD(StoredPublicKey)
QUON_STORED_RECORD(StoredServerProfile)
QUON_STORED_RECORD(StoredLedgerEntry)
QUON_STORED_RECORD(StoredServerChannel)
QUON_STORED_RECORD(StoredConversationMember)
QUON_STORED_RECORD(StoredServerTheme)
QUON_STORED_RECORD(StoredFriendEdge)
QUON_STORED_RECORD(StoredEnergyReactionAggregate)
QUON_STORED_RECORD(StoredServerInvite)
QUON_STORED_RECORD(StoredAccountSession)
QUON_STORED_RECORD(StoredAccountSettings)
QUON_STORED_RECORD(StoredServerRoleMember)
QUON_STORED_RECORD(StoredConversationPinnedMessage)
QUON_STORED_RECORD(StoredServerCategory)
QUON_STORED_RECORD(StoredMessage)
QUON_STORED_RECORD(StoredServerRole)
QUON_STORED_RECORD(StoredFriendRequestEdge)
QUON_STORED_RECORD(StoredServerMember)
QUON_STORED_RECORD(StoredAccountServerFolder)
QUON_STORED_RECORD(StoredServerChannelOnline)
QUON_STORED_RECORD(StoredMessageReaction)
QUON_STORED_RECORD(StoredServerSettings)
QUON_STORED_RECORD(StoredServerPinnedMessage)
QUON_STORED_RECORD(StoredAccountConversation)
QUON_STORED_RECORD(StoredConversationMetadata)
QUON_STORED_RECORD(StoredMessageReadReceipt)
QUON_STORED_RECORD(StoredRoomMetadata)

QUON_STORED_BLOB(StoredMessageAttachment)
QUON_STORED_BLOB(StoredConversationAvatarImage)
QUON_STORED_BLOB(StoredAccountAvatarImage)
QUON_STORED_BLOB(StoredServerBannerImage)
QUON_STORED_BLOB(StoredServerAvatarImage)

#undef QUON_STORED_RECORD
#undef QUON_STORED_BLOB

// The presence an account's presence push last brought (beside its stored
// profile, whose byte 536 is the presence the profile came with).
struct StoredAccountPresence {
  std::uint8_t presence = 0;
};

struct StoredAccountServersManifest {
  std::shared_ptr<const fenk_protocol::entity::view::AccountServersManifest> manifest;
};

}  // namespace quon_engine::resources::protocol::entity
