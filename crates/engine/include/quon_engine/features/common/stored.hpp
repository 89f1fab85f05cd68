#pragma once
// Stored protocol entities: one component per stored kind, holding the
// record as the service sent it. The inbound dispatch spawns them and files
// them in ProtocolRegistry under their kind tags.

#include "fenk_protocol/entity/primitives/view.hpp"

namespace quon_engine::features::common::stored {

using fenk_protocol::entity::primitives::RecordView;

struct StoredServerProfile {
  RecordView record;
};
struct StoredAccountProfile {
  RecordView record;
};
struct StoredServerChannel {
  RecordView record;
};
struct StoredServerCategory {
  RecordView record;
};
struct StoredServerRole {
  RecordView record;
};
struct StoredConversationMember {
  RecordView record;
};

}  // namespace quon_engine::features::common::stored
