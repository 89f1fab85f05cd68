/*
 * Maps protocol record keys to ECS entities and keeps secondary indexes in step with that map:
 * entities by kind, entities by group key, and pinned message ids by channel. A store finds or
 * binds the entity for a key and then indexes it; a removal erases the key first and uses the
 * entity it gets back to clean the indexes and despawn. Index lists are paired with a slot map
 * that knows each entity's list and position, which makes removal constant time but does not keep
 * list order. Account resets clear everything stored and leave a marker to be taken later, and
 * channel list pages turn into listing positions.
 */
#include <algorithm>

#include "base/check.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::resources::protocol {

namespace {

// One shared empty list, so that lookups returning a reference have something that outlives the
// call when nothing is found.
const ProtocolRegistry::EntityList& no_entities() {
  static const ProtocolRegistry::EntityList none;
  return none;
}

std::size_t mix(std::size_t h, std::uint64_t v) noexcept {
  // 64-bit mixing (splitmix64 finaliser) folded into the running hash.
  v += 0x9e3779b97f4a7c15ull + h;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(v ^ (v >> 31));
}

}  // namespace

// Hashes b and c only when the shape uses them, so leftover values in unused words cannot change
// the hash. The shape sits in the bits above the tag, which keeps equal tags of different shapes
// apart from the first step.
std::size_t RegistryKeyHash::operator()(const RegistryKey& k) const noexcept {
  std::size_t h = mix(0, (std::uint64_t(k.shape) << 32) | k.tag);
  h = mix(h, k.a);
  if (k.shape >= 1) h = mix(h, k.b);
  if (k.shape >= 2) h = mix(h, k.c);
  return h;
}

// Smallest record size at which each 8-byte word named by the layout lies inside the record. With
// shape 1, a at 8 and b at 24, the ends are 16 and 32, so 32 is returned; the words need not be in
// ascending order.
std::size_t KindLayout::min_length() const noexcept {
  std::size_t end = std::size_t(a) + 8;
  if (shape >= 1) end = std::max(end, std::size_t(b) + 8);
  if (shape >= 2) end = std::max(end, std::size_t(c) + 8);
  if (group != Group::None) end = std::max(end, std::size_t(group_offset) + 8);
  // The pinned message's channel at 14.
  if (tag == KIND_SERVER_PINNED_MESSAGE) end = std::max<std::size_t>(end, 22);
  return end;
}

std::optional<RegistryKey> ProtocolRegistry::key_of(const KindLayout& kind, const RecordView& record) {
  // A server folder record too short for its identifier is stored under 0.
  if (kind.tag == 0x87bcf82e) {
    return RegistryKey::one(kind.tag, fenk_protocol::entity::primitives::view::entity_id(record));
  }
  // Must come before the reads below: min_length covers each offset they use, so a short record
  // ends here instead of being read past its end.
  if (record.size() < kind.min_length()) return std::nullopt;
  // The key words sit where the kind's layout row says, for every stored kind.
  RegistryKey key{kind.shape, kind.tag, record.u64(kind.a), 0, 0};  // record-offset-ok: KindLayout table
  if (kind.shape >= 1) key.b = record.u64(kind.b);                  // record-offset-ok: KindLayout table
  if (kind.shape >= 2) key.c = record.u64(kind.c);                  // record-offset-ok: KindLayout table
  return key;
}

// Gives the message id only when bit 0 of the flags is set: flags of 5 yield the id, flags of 6
// yield nullopt.
std::optional<std::uint64_t> ProtocolRegistry::deleted_message(const RecordView& record) {
  const auto message = fenk_protocol::entity::message::Message::wrap(record);
  if ((message.flags() & 1) == 0) return std::nullopt;
  return message.message_id();
}

std::uint64_t ProtocolRegistry::pinned_channel_of(const RecordView& record) {
  return fenk_protocol::entity::server::message::pin::ServerMessagePin::wrap(record).channel_id();
}

// ---- lookups

std::optional<ecs::Entity> ProtocolRegistry::get(const RegistryKey& key) const {
  // The entity is copied out, so the caller keeps no pointer into a map that later stores and
  // removals change.
  const ecs::Entity* e = entities_.find(key);
  if (e == nullptr) return std::nullopt;
  return *e;
}

// Result i belongs to ids[i], so out must hold at least ids.size() elements. Misses are written as
// nullopt, which overwrites whatever out held before.
void ProtocolRegistry::find_all(std::uint32_t tag, std::span<const std::uint64_t> ids,
                                std::span<std::optional<ecs::Entity>> out) const {
  entities_.find_each(
      ids.size(), [&](std::size_t i) { return RegistryKey::one(tag, ids[i]); },
      [&](std::size_t i, const ecs::Entity* e) { out[i] = e ? std::optional<ecs::Entity>(*e) : std::nullopt; });
}

// The reference points at the live index list. Copy it before storing or removing entities while
// walking it, since unindex_in reorders lists and erases those that become empty.
const ProtocolRegistry::EntityList& ProtocolRegistry::entities_of_kind(std::uint32_t tag) const {
  auto it = kinds_.find(tag);
  return it == kinds_.end() ? no_entities() : it->second;
}

const ProtocolRegistry::EntityList& ProtocolRegistry::group(Group g, std::uint64_t key) const {
  // Has to be answered here, because group_map checks against Group::None.
  if (g == Group::None) return no_entities();
  const auto& lists = group_map(g).lists;
  auto it = lists.find(key);
  return it == lists.end() ? no_entities() : it->second;
}

// Returns a copy, so pins noted or removed later do not show up in it.
std::unordered_set<std::uint64_t> ProtocolRegistry::pinned_message_ids(std::uint64_t channel) const {
  auto it = pinned_by_channel_.find(channel);
  return it == pinned_by_channel_.end() ? std::unordered_set<std::uint64_t>{} : it->second;
}

// Walks the whole entity map, because the kind index holds entities and not ids. Keys with more
// than one word are left out, as a single id could not name them.
std::vector<std::uint64_t> ProtocolRegistry::ids_with_tag(std::uint32_t tag) const {
  std::vector<std::uint64_t> out;
  entities_.for_each([&](const RegistryKey& key, ecs::Entity) {
    if (key.shape == 0 && key.tag == tag) out.push_back(key.a);
  });
  return out;
}

// There is no slot for Group::None, so enum values shift down by one: the group with value 1 uses
// groups_[0].
ProtocolRegistry::GroupMap& ProtocolRegistry::group_map(Group g) {
  QUON_CHECK(g != Group::None, "registry group map asked for Group::None");
  return groups_[static_cast<std::size_t>(g) - 1];
}
const ProtocolRegistry::GroupMap& ProtocolRegistry::group_map(Group g) const {
  QUON_CHECK(g != Group::None, "registry group map asked for Group::None");
  return groups_[static_cast<std::size_t>(g) - 1];
}

// ---- stores

ecs::Entity ProtocolRegistry::place(ecs::Commands& commands, const RegistryKey& key) {
  // An existing entity is reused, so storing a key again lands on the same entity. Indexing is
  // left to the caller, which must follow up with index_kind.
  if (const ecs::Entity* found = entities_.find(key)) return *found;
  const ecs::Entity e = commands.spawn_empty().id();
  entities_.try_emplace(key, e);
  return e;
}

// The tag selects the component type that carries the bytes. Only the five blob tags listed here
// are accepted; any other ends in base::fatal.
void ProtocolRegistry::upsert(ecs::Commands& commands, std::uint32_t tag, std::uint64_t id, SharedBytes bytes) {
  const RegistryKey key = RegistryKey::one(tag, id);
  switch (tag) {
    case 0x264c5a6a:
      commands.entity(place(commands, key)).insert(entity::StoredMessageAttachment{std::move(bytes)});
      break;
    case 0x5037e300:
      commands.entity(place(commands, key)).insert(entity::StoredConversationAvatarImage{std::move(bytes)});
      break;
    case 0x90598620:
      commands.entity(place(commands, key)).insert(entity::StoredAccountAvatarImage{std::move(bytes)});
      break;
    case 0xd3c36e5b:
      commands.entity(place(commands, key)).insert(entity::StoredServerBannerImage{std::move(bytes)});
      break;
    case 0xdad98d85:
      commands.entity(place(commands, key)).insert(entity::StoredServerAvatarImage{std::move(bytes)});
      break;
    default:
      base::fatal(fmt::format("Tag({}) is not a protocol blob tag", tag));
  }
  // Each case above has placed the key, so get finds it. The dereference relies on the default
  // case not coming back.
  index_kind(*get(key), tag);
}

void ProtocolRegistry::store_account_servers_manifest(
    ecs::Commands& commands, std::uint64_t account,
    std::shared_ptr<const fenk_protocol::entity::view::AccountServersManifest> m) {
  const RegistryKey key = RegistryKey::one(KIND_ACCOUNT_SERVERS_MANIFEST, account);
  const ecs::Entity e = place(commands, key);
  commands.entity(e).insert(entity::StoredAccountServersManifest{std::move(m)});
  index_kind(e, KIND_ACCOUNT_SERVERS_MANIFEST);
}

// Binds an entity the caller already has, whereas place spawns its own. try_emplace leaves an
// existing value alone, so the assignment through its result is what makes the key point at e in
// both cases.
void ProtocolRegistry::put(std::uint32_t tag, std::uint64_t id, ecs::Entity e) {
  *entities_.try_emplace(RegistryKey::one(tag, id), e).first = e;
  index_kind(e, tag);
}

// Keeps two mirrored maps: message to channel, and channel to its set of messages. If message 7
// moves from channel 1 to channel 2, it leaves the set of 1, that set is erased if now empty, and
// 7 joins the set of 2. Repeating a known pair changes nothing.
void ProtocolRegistry::note_pinned_channel(std::uint64_t message, std::uint64_t channel) {
  auto [it, inserted] = pinned_channel_.try_emplace(message, channel);
  if (!inserted && it->second != channel) {
    // Saved before the overwrite, as it is needed to find the set that still lists the message.
    const std::uint64_t previous = it->second;
    it->second = channel;
    auto set = pinned_by_channel_.find(previous);
    if (set != pinned_by_channel_.end()) {
      set->second.erase(message);
      if (set->second.empty()) pinned_by_channel_.erase(set);
    }
  }
  pinned_by_channel_[channel].insert(message);
}

// ---- index maintenance

void ProtocolRegistry::index_in(std::unordered_map<std::uint64_t, EntityList>& lists, SlotMap& slots, ecs::Entity e,
                                std::uint64_t key) {
  // An entity is in at most one list per index. The same key keeps its position; a different key
  // takes it out of the old list first.
  if (const Slot* slot = slots.find(e)) {
    if (slot->key == key) return;
    unindex_in(lists, slots, e);
  }
  auto& list = lists[key];
  // The size before push_back is the position the entity is about to get, so the first one gets 0.
  slots[e] = Slot{key, static_cast<std::uint32_t>(list.size())};
  list.push_back(e);
}

// Fills the gap with the last element. From [A, B, C, D], removing B at position 1 pops D, writes
// it to position 1 and updates D's slot, giving [A, D, C]. Removing D itself has position 3
// against a size of 3, so there is no gap to fill.
void ProtocolRegistry::unindex_in(std::unordered_map<std::uint64_t, EntityList>& lists, SlotMap& slots,
                                  ecs::Entity e) {
  const std::optional<Slot> removed = slots.erase(e);
  if (!removed) return;
  const Slot slot = *removed;
  // Not tested against end: a slot exists only while the list under its key holds the entity, and
  // index_in and unindex_in must keep it so.
  auto list_it = lists.find(slot.key);
  EntityList& list = list_it->second;
  const ecs::Entity last = list.back();
  list.pop_back();
  if (slot.position < list.size()) {
    list[slot.position] = last;
    slots.find(last)->position = slot.position;
  }
  if (list.empty()) lists.erase(list_it);
}

// The tag is widened to the 64-bit list key, so kinds and groups share the same index code.
void ProtocolRegistry::index_kind(ecs::Entity e, std::uint32_t tag) { index_in(kinds_, kind_slots_, e, tag); }
void ProtocolRegistry::unindex_kind(ecs::Entity e) { unindex_in(kinds_, kind_slots_, e); }
void ProtocolRegistry::index_group(Group g, ecs::Entity e, std::uint64_t key) {
  auto& m = group_map(g);
  index_in(m.lists, m.slots, e, key);
}
void ProtocolRegistry::unindex_group(Group g, ecs::Entity e) {
  auto& m = group_map(g);
  unindex_in(m.lists, m.slots, e);
}

// ---- removals

std::optional<ecs::Entity> ProtocolRegistry::remove(std::uint32_t tag, std::uint64_t id) {
  // An unknown id returns early and touches no index. The entity is neither despawned nor taken
  // out of a group index; that is up to the caller.
  const std::optional<ecs::Entity> e = entities_.erase(RegistryKey::one(tag, id));
  if (!e) return std::nullopt;
  unindex_kind(*e);
  return e;
}

// Cleans only the key map and the kind index. Kinds that also sit in a group index or the pin maps
// have their own removal methods below.
void ProtocolRegistry::remove_and_despawn(ecs::Commands& commands, std::uint32_t tag, std::uint64_t id) {
  if (auto e = remove(tag, id)) commands.entity(*e).despawn();
}

void ProtocolRegistry::remove_message(ecs::Commands& commands, std::uint64_t message) {
  if (auto e = remove(KIND_MESSAGE, message)) {
    // remove does not know about groups; without this step the container's list would go on
    // handing out a despawned entity.
    unindex_group(Group::MessagesByContainer, *e);
    commands.entity(*e).despawn();
  }
}

void ProtocolRegistry::remove_server_channel(ecs::Commands& commands, std::uint64_t channel) {
  if (auto e = remove(KIND_SERVER_CHANNEL, channel)) {
    unindex_group(Group::ChannelsByServer, *e);
    commands.entity(*e).despawn();
  }
}

void ProtocolRegistry::remove_server_role(ecs::Commands& commands, std::uint64_t role) {
  if (auto e = remove(KIND_SERVER_ROLE, role)) {
    unindex_group(Group::RolesByServer, *e);
    commands.entity(*e).despawn();
  }
}

void ProtocolRegistry::remove_server_role_member(ecs::Commands& commands, std::uint64_t a, std::uint64_t b,
                                                 std::uint64_t c) {
  // This key has three words, so remove, which builds a key from one id, cannot be used and its
  // steps are repeated here.
  const std::optional<ecs::Entity> found = entities_.erase(RegistryKey{2, KIND_SERVER_ROLE_MEMBER, a, b, c});
  if (!found) return;
  const ecs::Entity e = *found;
  unindex_kind(e);
  unindex_group(Group::RoleMembersByRole, e);
  commands.entity(e).despawn();
}

// The pin maps are cleaned even when no entity is stored for the message, because a channel can be
// noted on its own.
void ProtocolRegistry::remove_server_pinned_message(ecs::Commands& commands, std::uint64_t message) {
  auto ch = pinned_channel_.find(message);
  if (ch != pinned_channel_.end()) {
    auto set = pinned_by_channel_.find(ch->second);
    if (set != pinned_by_channel_.end()) {
      set->second.erase(message);
      if (set->second.empty()) pinned_by_channel_.erase(set);
    }
    // Comes last, since ch->second was needed to find the channel's set.
    pinned_channel_.erase(ch);
  }
  remove_and_despawn(commands, KIND_SERVER_PINNED_MESSAGE, message);
}

void ProtocolRegistry::remove_all_of_kind(ecs::Commands& commands, std::uint32_t tag) {
  // ids_with_tag returns its own vector, so erasing from the map inside this loop does not disturb
  // the iteration.
  for (std::uint64_t id : ids_with_tag(tag)) remove_and_despawn(commands, tag, id);
}

// ---- resets

void ProtocolRegistry::clear(ecs::Commands& commands) {
  // Has to run before the clear below, which drops the entity ids.
  entities_.for_each([&](const RegistryKey&, ecs::Entity e) { commands.entity(e).despawn(); });
  entities_.clear();
  kinds_.clear();
  kind_slots_.clear();
  for (auto& g : groups_) {
    g.lists.clear();
    g.slots.clear();
  }
  pinned_by_channel_.clear();
  pinned_channel_.clear();
}

void ProtocolRegistry::reset_for_account(ecs::Commands& commands, std::uint64_t account) {
  clear(commands);
  reset_markers_.push_back(account);
}

// Markers are taken strictly in the order of the resets. After resets for 5 and then 9, asking for
// 9 gives false until 5 has been taken.
bool ProtocolRegistry::take_reset_marker(std::uint64_t account) {
  if (reset_markers_.empty() || reset_markers_.front() != account) return false;
  reset_markers_.pop_front();
  return true;
}

// ---- listing positions

void ProtocolRegistry::assign_listing_positions(std::uint64_t server, std::uint32_t offset,
                                                const std::vector<Key>& entries) {
  // Offset 0 is the start of a new listing, so the server's old positions go first; entries that
  // are no longer listed would otherwise keep theirs. Later pages only add or overwrite.
  if (offset == 0) {
    std::erase_if(listing_positions, [&](const auto& kv) { return kv.first.first == server; });
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto e = find(entries[i].first, entries[i].second);
    // A skipped entry still uses up its index: at offset 50 the third entry gets 52 even if the
    // second has no entity.
    if (!e) continue;
    listing_positions[{server, *e}] = offset + static_cast<std::uint32_t>(i);
  }
  ++change_counter;
}

}  // namespace quon_engine::resources::protocol
