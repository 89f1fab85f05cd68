/*
 * Records an account in local storage by adding its id to the stored list and then writing it as
 * the selection. The intent handler starts with a read of the list and puts a PendingAccountRecord
 * on the shell; each storage completion that matches the marker's request id moves the chain one
 * stage on. The list comes before the selection, so the selection is never written for an id the
 * list lacks. Success and failure both end in finish, which triggers AccountRecordCompleted.
 */
#include "quon_engine/features/auth/account.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace quon_engine::features::auth::account {

namespace {
QUON_LOG_TARGET("quon_engine::features::auth::account")

namespace le = ::fenk_protocol::entity::primitives::le;
using resources::storage::Bytes;
using resources::storage::StorageOutcome;
using LoaderState = ::fenk_protocol::entity::state::app::loader::LoaderState;

// Persisted is 1 only after the selection has been written. The marker's removal is queued ahead
// of the trigger, so that whoever handles the completion finds no record pending.
void finish(ecs::Commands& commands, ecs::Entity shell, std::uint8_t persisted, std::uint64_t account) {
  commands.entity(shell).remove<PendingAccountRecord>();
  AccountRecordCompleted done;
  done.persisted = persisted;
  done.account_id = account;
  commands.trigger(std::move(done));
}
}  // namespace

// The stored account list is the engine's own format (u32 count, then the
// u64 identifiers), no record.
Bytes encode_account_ids(std::span<const std::uint64_t> ids) {
  // Two ids take 4 + 8 * 2 = 20 bytes, with the second id at offset 12.
  Bytes out(4 + 8 * ids.size());
  le::store<std::uint32_t>(out.data(), static_cast<std::uint32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    le::store<std::uint64_t>(out.data() + 4 + 8 * i, ids[i]);  // record-offset-ok: stored account list
  }
  return out;
}

std::vector<std::uint64_t> decode_account_ids(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint64_t> ids;
  if (bytes.size() < 4) return ids;
  const std::size_t header = le::load<std::uint32_t>(bytes.data());
  // The stored count is not relied on alone: a header of 5 in a 20-byte value gives min(5, 16 / 8)
  // = 2. This keeps both the reserve and the loads within the bytes that exist.
  const std::size_t bound = std::min(header, (bytes.size() - 4) / 8);
  ids.reserve(bound);
  for (std::size_t i = 0; i < bound; ++i) {
    const auto id = le::load<std::uint64_t>(bytes.data() + 4 + 8 * i);  // record-offset-ok: stored account list
    // Zero ids are dropped, so the result can be shorter than the bound.
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

// Updates the live marker in place with a new id and stage before writing, so the completion of
// this write is the one that matches next. The value is the id as eight little-endian bytes.
void write_selected_account(resources::storage::StorageService& storage, client_transport::RequestId& ids,
                            PendingAccountRecord& marker) {
  marker.request_id = ids.next();
  marker.stage = RecordStage::WritingSelection;
  Bytes value(8);
  le::store<std::uint64_t>(value.data(), marker.account_id);
  storage.write(marker.request_id, std::string(SELECTED_ACCOUNT_KEY), std::move(value));
}

void handle_account_record(ecs::On<AccountRecordIntent> intent, ecs::ResMut<resources::storage::StorageService> storage,
                           ecs::ResMut<client_transport::RequestId> ids, ecs::Single<ecs::Entity, Shell> shell,
                           ecs::Commands commands) {
  const ecs::Entity entity = shell.get();
  PendingAccountRecord marker;
  marker.request_id = ids->next();
  marker.account_id = intent->account_id;
  marker.stage = RecordStage::ReadingList;
  storage->read(marker.request_id, std::string(ACCOUNT_IDS_KEY));
  commands.entity(entity).insert(marker);
}

void resolve_account_record(ecs::On<pump::StorageCompleted> done,
                            ecs::ResMut<resources::storage::StorageService> storage,
                            ecs::ResMut<client_transport::RequestId> ids,
                            ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingAccountRecord>>, Shell> shell,
                            ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands) {
  auto& [entity, pending] = shell.get();
  // Completions of other storage operations arrive here too; the request id picks out the one this
  // record waits for.
  if (!pending || pending->get().request_id != done->id) return;
  PendingAccountRecord& marker = pending->get_mut();
  const StorageOutcome& outcome = done->outcome;
  const auto* value = std::get_if<StorageOutcome::Value>(&outcome.value);
  const bool written = std::holds_alternative<StorageOutcome::Written>(outcome.value);

  if (marker.stage == RecordStage::ReadingList && value) {
    std::vector<std::uint64_t> list = decode_account_ids(value->bytes);
    // An id already listed skips the list write, which keeps repeated records from adding
    // duplicates.
    if (std::find(list.begin(), list.end(), marker.account_id) != list.end()) {
      write_selected_account(*storage, *ids, marker);
      return;
    }
    list.push_back(marker.account_id);
    marker.request_id = ids->next();
    marker.stage = RecordStage::WritingList;
    storage->write(marker.request_id, std::string(ACCOUNT_IDS_KEY), encode_account_ids(list));
    return;
  }
  if (marker.stage == RecordStage::WritingList && written) {
    write_selected_account(*storage, *ids, marker);
    return;
  }
  if (marker.stage == RecordStage::WritingSelection && written) {
    queue->push_state_updated(LoaderState::TAG);
    finish(commands, entity, 1, marker.account_id);
    return;
  }
  // Reached by a failed operation and by an outcome that does not fit the stage, such as Written
  // while reading the list. Nothing is rolled back: if only the selection write fails, the list
  // keeps the new id.
  if (const auto* failed = std::get_if<StorageOutcome::Failed>(&outcome.value)) {
    log().warn("account record persistence failed: {}", failed->text);
  } else {
    log().warn("account record persistence returned an unexpected outcome");
  }
  finish(commands, entity, 0, marker.account_id);
}

}  // namespace quon_engine::features::auth::account
