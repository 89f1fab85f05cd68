#pragma once
// The stored list of local accounts and the account record.
//
// "qv.account_ids" holds a u32 count and then that many u64 account
// identifiers, little-endian, in the order the accounts were added. Reading
// never fails: a missing or short value is the empty list, the count is
// bounded by the whole slots present, and a slot holding 0 is skipped (so a
// rewrite drops it). "qv.selected_account" holds the selected account as
// one u64.
//
// The account record (`AccountRecordIntent`) adds an account to the end of
// the list when it is not there yet and makes it the selected account; it
// ends with exactly one `AccountRecordCompleted`. A record started while
// another waits replaces its marker: the older operations still finish in
// storage, unnoticed. What was written before a failure stays written.
//
// Thread: main thread, inside observers.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client_transport/request_id.hpp"
#include "ecs/ecs.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::auth::account {

inline constexpr std::string_view ACCOUNT_IDS_KEY = "qv.account_ids";
inline constexpr std::string_view SELECTED_ACCOUNT_KEY = "qv.selected_account";

resources::storage::Bytes encode_account_ids(std::span<const std::uint64_t> ids);
std::vector<std::uint64_t> decode_account_ids(std::span<const std::uint8_t> bytes);
// A missing value is the empty list.
template <class Buffer>
std::vector<std::uint64_t> decode_account_ids(const std::optional<Buffer>& bytes) {
  if (!bytes) return {};
  return decode_account_ids(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
}

struct AccountRecordIntent : ecs::Event {
  std::uint64_t account_id = 0;
};
struct AccountRecordCompleted : ecs::Event {
  std::uint8_t persisted = 0;  // 1: the list and the selection are both stored
  std::uint64_t account_id = 0;
};

enum class RecordStage : std::uint8_t { ReadingList = 0, WritingList = 1, WritingSelection = 2 };

struct PendingAccountRecord {
  std::uint64_t request_id = 0;
  std::uint64_t account_id = 0;
  RecordStage stage = RecordStage::ReadingList;
};

using Shell = ecs::With<common::shell::AppShell>;

// Queues the write of the marker's account as the selection and moves the
// marker to WritingSelection.
void write_selected_account(resources::storage::StorageService& storage, client_transport::RequestId& ids,
                            PendingAccountRecord& marker);

void handle_account_record(ecs::On<AccountRecordIntent> intent, ecs::ResMut<resources::storage::StorageService> storage,
                           ecs::ResMut<client_transport::RequestId> ids, ecs::Single<ecs::Entity, Shell> shell,
                           ecs::Commands commands);
void resolve_account_record(ecs::On<pump::StorageCompleted> done,
                            ecs::ResMut<resources::storage::StorageService> storage,
                            ecs::ResMut<client_transport::RequestId> ids,
                            ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingAccountRecord>>, Shell> shell,
                            ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands);

}  // namespace quon_engine::features::auth::account
