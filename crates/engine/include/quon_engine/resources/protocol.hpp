#pragma once
// ProtocolRegistry: the index of the protocol entities stored from the
// service. Every stored entity is an ECS entity of its own carrying the
// stored component of its kind (protocol/entity.hpp); the registry finds it
// again from its key (shape, kind tag, one to three identifiers), lists the
// entities of each kind, groups messages by container, conversation members
// by conversation, channels and roles by server and role members by role,
// keeps the pinned server messages of each channel, and queues the reset
// markers of account changes.
//
// Guarantees:
// - The registry's own maps change at once; the spawns, inserts and despawns
//   it asks for are queued on the caller's commands, in call order. An entity
//   it returns may not carry its component yet, and a removed one may still
//   exist until the commands are applied.
// - One entity per key; a later store of the key replaces the component on
//   the same entity. Each entity stands once in its kind list and in at most
//   one list of each group map; empty lists are dropped.
// - Lists grow at the end; a removal moves the list's last entity into the
//   freed place (swap-remove), so lists keep insertion order only until their
//   first removal. Readers such as the dashboard's first-channel choice see
//   exactly that order.
// - A store reads only the record's identifier and group fields; a record too
//   short for them is refused (`store` returns false, nothing is queued). No
//   read ever goes past a record's end.
// - Lookups, stores and removals are a constant number of hash-map
//   operations; only ids_with_tag, remove_all_of_kind and clear walk a map.
// - The registry never sends, never logs and never pushes a change notice.
//
// Thread: main thread only, as an ECS resource; stores, removals and resets
// take it mutably, lookups shared.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/entity.hpp"
#include "quon_engine/resources/protocol/entity.hpp"
#include "quon_engine/resources/protocol/flat_map.hpp"

namespace quon_engine::resources::protocol {

using entity::RecordView;
using entity::SharedBytes;

// Kind tags read by the engine core.
inline constexpr std::uint32_t KIND_SERVER_PROFILE = 0x15bfa915;
inline constexpr std::uint32_t KIND_ACCOUNT_PROFILE = 0x06854828;
inline constexpr std::uint32_t KIND_ACCOUNT_CONVERSATION = 0xb2edc9c9;
inline constexpr std::uint32_t KIND_MESSAGE = 0x69e9d241;
inline constexpr std::uint32_t KIND_SERVER_CHANNEL = 0x1ff01f55;
inline constexpr std::uint32_t KIND_SERVER_CATEGORY = 0x65518495;
inline constexpr std::uint32_t KIND_SERVER_ROLE = 0x78d42835;
inline constexpr std::uint32_t KIND_SERVER_ROLE_MEMBER = 0x555b55ce;
inline constexpr std::uint32_t KIND_SERVER_THEME = 0x3bd3ac1f;
inline constexpr std::uint32_t KIND_SERVER_INVITE = 0x433f35c6;
inline constexpr std::uint32_t KIND_CONVERSATION_PINNED_MESSAGE = 0x5992746a;
inline constexpr std::uint32_t KIND_MESSAGE_READ_RECEIPT = 0xc91ee6b2;
inline constexpr std::uint32_t KIND_FRIEND_EDGE = 0x3c828ea0;
inline constexpr std::uint32_t KIND_LEDGER_ENTRY = 0x192d90cc;
inline constexpr std::uint32_t KIND_SERVER_PINNED_MESSAGE = 0xada0920b;
inline constexpr std::uint32_t KIND_ACCOUNT_SERVERS_MANIFEST = 0x3358fa57;

// The key of one stored entity. Identifiers the shape does not use are 0.
struct RegistryKey {
  std::uint32_t shape = 0;  // 0: one identifier, 1: two, 2: three
  std::uint32_t tag = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  friend bool operator==(const RegistryKey&, const RegistryKey&) = default;
  static RegistryKey one(std::uint32_t tag, std::uint64_t a) { return RegistryKey{0, tag, a, 0, 0}; }
};
struct RegistryKeyHash {
  std::size_t operator()(const RegistryKey& k) const noexcept;
};
struct EntityHash {
  std::size_t operator()(ecs::Entity e) const noexcept {
    return static_cast<std::size_t>((e.bits() * 0x9E3779B97F4A7C15ull) >> 17);
  }
};

// The five group maps.
enum class Group : std::uint8_t {
  None,
  MessagesByContainer,
  MembersByConversation,
  ChannelsByServer,
  RolesByServer,
  RoleMembersByRole,
};
inline constexpr std::size_t GROUP_COUNT = 5;

// How a record kind is keyed and grouped: the shape, the byte offsets of its
// identifiers a, b, c and of its group key. Only offsets the shape uses are
// read.
struct KindLayout {
  std::uint32_t tag;
  std::uint8_t shape;
  std::uint8_t a, b, c;
  Group group;
  std::uint8_t group_offset;
  // The shortest record the store reads without going past its end.
  std::size_t min_length() const noexcept;
};

// The layout of every record kind the `store` operation takes, by its
// component type.
template <class Stored>
struct StoredKind;

#define QUON_STORED_KIND(TYPE, TAG, SHAPE, A, B, C, GROUP, GROUP_OFFSET)                                 \
  template <>                                                                                            \
  struct StoredKind<entity::TYPE> {                                                                      \
    static constexpr KindLayout LAYOUT{TAG, SHAPE, A, B, C, Group::GROUP, GROUP_OFFSET};                 \
  };
QUON_STORED_KIND(StoredAccountProfile, 0x06854828, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredPublicKey, 0x10df4cd8, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerProfile, 0x15bfa915, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredLedgerEntry, 0x192d90cc, 0, 86, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerChannel, 0x1ff01f55, 0, 6, 0, 0, ChannelsByServer, 14)
QUON_STORED_KIND(StoredConversationMember, 0x33172b39, 1, 6, 14, 0, MembersByConversation, 6)
QUON_STORED_KIND(StoredServerTheme, 0x3bd3ac1f, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredFriendEdge, 0x3c828ea0, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredEnergyReactionAggregate, 0x41ed08d1, 0, 31, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerInvite, 0x433f35c6, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredAccountSession, 0x44bea311, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredAccountSettings, 0x481e4bf6, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerRoleMember, 0x555b55ce, 2, 14, 22, 6, RoleMembersByRole, 22)
QUON_STORED_KIND(StoredConversationPinnedMessage, 0x5992746a, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerCategory, 0x65518495, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredMessage, 0x69e9d241, 0, 6, 0, 0, MessagesByContainer, 54)
QUON_STORED_KIND(StoredServerRole, 0x78d42835, 0, 6, 0, 0, RolesByServer, 14)
QUON_STORED_KIND(StoredFriendRequestEdge, 0x7f379c22, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerMember, 0x8207d686, 0, 14, 0, 0, None, 0)
QUON_STORED_KIND(StoredAccountServerFolder, 0x87bcf82e, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerChannelOnline, 0x94a909e1, 0, 14, 0, 0, None, 0)
QUON_STORED_KIND(StoredMessageReaction, 0xa48037fb, 0, 49, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerSettings, 0xa8a31749, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredServerPinnedMessage, 0xada0920b, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredAccountConversation, 0xb2edc9c9, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredConversationMetadata, 0xbfda9909, 0, 6, 0, 0, None, 0)
QUON_STORED_KIND(StoredMessageReadReceipt, 0xc91ee6b2, 1, 6, 14, 0, None, 0)
QUON_STORED_KIND(StoredRoomMetadata, 0xd0dcddad, 0, 6, 0, 0, None, 0)
#undef QUON_STORED_KIND

// The five blob tags `upsert` accepts.
inline constexpr std::uint32_t BLOB_TAGS[] = {0x264c5a6a, 0x5037e300, 0x90598620, 0xd3c36e5b, 0xdad98d85};

class ProtocolRegistry {
 public:
  using EntityList = std::vector<ecs::Entity>;
  // (kind tag, identifier) of a shape-0 key, as the listing index names it.
  using Key = std::pair<std::uint32_t, std::uint64_t>;

  // ---- lookups
  std::optional<ecs::Entity> get(const RegistryKey& key) const;
  std::optional<ecs::Entity> find(std::uint32_t tag, std::uint64_t id) const { return get(RegistryKey::one(tag, id)); }
  // find(tag, ids[i]) for every i, in order, into out[i] (sized as ids):
  // the lookups run ahead of each other, so a long list costs far less
  // than as many finds.
  void find_all(std::uint32_t tag, std::span<const std::uint64_t> ids, std::span<std::optional<ecs::Entity>> out) const;
  const EntityList& entities_of_kind(std::uint32_t tag) const;
  const EntityList& group(Group g, std::uint64_t key) const;
  const EntityList& kind_list(std::uint32_t tag) const { return entities_of_kind(tag); }
  const EntityList& channels_of(std::uint64_t server) const { return group(Group::ChannelsByServer, server); }
  std::unordered_set<std::uint64_t> pinned_message_ids(std::uint64_t channel) const;
  std::vector<std::uint64_t> ids_with_tag(std::uint32_t tag) const;
  bool empty() const noexcept { return entities_.empty(); }
  std::size_t size() const noexcept { return entities_.size(); }
  const std::deque<std::uint64_t>& reset_markers() const noexcept { return reset_markers_; }

  // ---- stores
  // Stores or replaces the entity of the record's key. False (nothing
  // queued, nothing changed) when the record is too short for the kind's
  // identifier and group fields. A StoredMessage whose u64 at 38 has bit 0
  // set is a deletion: the stored message, if any, is removed instead.
  template <class Stored>
  bool store(ecs::Commands& commands, RecordView record);
  // Stores or replaces a blob kind's entity under (shape 0, tag, id). A tag
  // that is not a blob tag is a broken contract ("{} is not a protocol blob
  // tag") and stops the program.
  void upsert(ecs::Commands& commands, std::uint32_t tag, std::uint64_t id, SharedBytes bytes);
  void store_account_servers_manifest(ecs::Commands& commands, std::uint64_t account,
                                      std::shared_ptr<const fenk_protocol::entity::view::AccountServersManifest> m);
  // Enters an entity that already exists under a shape-0 key (tests and
  // features that spawn the entity themselves).
  void put(std::uint32_t tag, std::uint64_t id, ecs::Entity e);

  // ---- index maintenance
  void index_kind(ecs::Entity e, std::uint32_t tag);
  void unindex_kind(ecs::Entity e);
  void index_group(Group g, ecs::Entity e, std::uint64_t key);
  void unindex_group(Group g, ecs::Entity e);

  // ---- removals (each does nothing and queues nothing for a key not stored)
  std::optional<ecs::Entity> remove(std::uint32_t tag, std::uint64_t id);
  void remove_and_despawn(ecs::Commands& commands, std::uint32_t tag, std::uint64_t id);
  void remove_message(ecs::Commands& commands, std::uint64_t message);
  void remove_server_channel(ecs::Commands& commands, std::uint64_t channel);
  void remove_server_role(ecs::Commands& commands, std::uint64_t role);
  void remove_server_role_member(ecs::Commands& commands, std::uint64_t a, std::uint64_t b, std::uint64_t c);
  void remove_server_pinned_message(ecs::Commands& commands, std::uint64_t message);
  void remove_all_of_kind(ecs::Commands& commands, std::uint32_t tag);

  // ---- resets
  // Despawns every stored entity and empties every map; the reset markers stay.
  void clear(ecs::Commands& commands);
  void reset_for_account(ecs::Commands& commands, std::uint64_t account);
  bool take_reset_marker(std::uint64_t account);

  // ---- listing positions of a server's channel list pages (listing index)
  std::map<std::pair<std::uint64_t, ecs::Entity>, std::uint32_t> listing_positions;
  std::uint64_t change_counter = 0;
  // With offset 0 the server's earlier positions are cleared first; entry i
  // takes position offset + i; entries without a stored entity are skipped.
  void assign_listing_positions(std::uint64_t server, std::uint32_t offset, const std::vector<Key>& entries);

 private:
  struct Slot {
    std::uint64_t key;  // kind tag or group key
    std::uint32_t position;
  };
  using SlotMap = detail::EntityMap<Slot>;
  struct GroupMap {
    std::unordered_map<std::uint64_t, EntityList> lists;
    SlotMap slots;
  };
  static void index_in(std::unordered_map<std::uint64_t, EntityList>& lists, SlotMap& slots, ecs::Entity e,
                       std::uint64_t key);
  static void unindex_in(std::unordered_map<std::uint64_t, EntityList>& lists, SlotMap& slots, ecs::Entity e);
  GroupMap& group_map(Group g);
  const GroupMap& group_map(Group g) const;
  // Finds the key's entity, or reserves a new one and enters the key.
  ecs::Entity place(ecs::Commands& commands, const RegistryKey& key);
  static std::optional<RegistryKey> key_of(const KindLayout& kind, const RecordView& record);
  // The message a message record deletes (bit 0 of its flags), if it is a
  // deletion.
  static std::optional<std::uint64_t> deleted_message(const RecordView& record);
  static std::uint64_t pinned_channel_of(const RecordView& record);
  void note_pinned_channel(std::uint64_t message, std::uint64_t channel);

  std::deque<std::uint64_t> reset_markers_;
  detail::FlatMap<RegistryKey, ecs::Entity, RegistryKeyHash> entities_;
  std::unordered_map<std::uint64_t, EntityList> kinds_;
  SlotMap kind_slots_;
  std::array<GroupMap, GROUP_COUNT> groups_;
  std::unordered_map<std::uint64_t, std::unordered_set<std::uint64_t>> pinned_by_channel_;
  std::unordered_map<std::uint64_t, std::uint64_t> pinned_channel_;
};

// ---- template implementation

template <class Stored>
bool ProtocolRegistry::store(ecs::Commands& commands, RecordView record) {
  constexpr KindLayout kind = StoredKind<Stored>::LAYOUT;
  if constexpr (std::is_same_v<Stored, entity::StoredMessage>) {
    if (auto deleted = deleted_message(record)) {
      remove_message(commands, *deleted);
      return true;
    }
  }
  auto key = key_of(kind, record);
  if (!key) return false;
  const std::uint64_t group_key =
      kind.group != Group::None ? record.u64(kind.group_offset) : 0;  // record-offset-ok: KindLayout table
  const std::uint64_t pinned_channel = kind.tag == KIND_SERVER_PINNED_MESSAGE ? pinned_channel_of(record) : 0;
  // A new key's entity was reserved by place(); its spawn happens with this
  // insert. A known key's component is replaced on the same entity.
  const ecs::Entity e = place(commands, *key);
  commands.entity(e).insert(Stored{std::move(record)});
  if (kind.group != Group::None) index_group(kind.group, e, group_key);
  index_kind(e, kind.tag);
  if (kind.tag == KIND_SERVER_PINNED_MESSAGE) note_pinned_channel(key->a, pinned_channel);
  return true;
}

}  // namespace quon_engine::resources::protocol
