/*
 * Decides at start-up whether NewUser, AccountList or Unlock is shown. It connects, reads the
 * stored accounts, the selection and the biometric flag, settles the biometric setting, asks the
 * service which accounts it knows, drops the stale ones and looks for the selected account's local
 * keyset. Each phase leaves a pending marker on the shell, and the observer of the next event acts
 * only when that marker is present and, where it carries a request id, the id matches. A failure
 * sets LoaderStatus::Failed and removes the marker of its phase.
 */
#include "quon_engine/features/auth/loader.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/auth/account.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"

namespace quon_engine::features::auth::loader {

namespace {
QUON_LOG_TARGET("quon_engine::features::auth::loader")

using nav::NavScreen;
using resources::storage::Bytes;
using resources::storage::StorageOutcome;
using resources::storage::StorageService;
using LoaderState = st::app::loader::LoaderState;
using NavState = st::app::nav::NavState;

void set_status(LoaderState& loader, LoaderStatus s) { loader.set_status(static_cast<std::uint8_t>(s)); }
LoaderStatus status_of(const LoaderState& loader) { return static_cast<LoaderStatus>(loader.status()); }

void show(NavScreen screen, NavState& nav_state, resources::queue::EventQueue& queue, ecs::Commands& commands) {
  nav::navigate(screen, false, nav_state, queue);
  nav::enter_screen(screen, commands);
}

// Issues the three initial reads together, each under its own id so that read::resolve can tell
// their completions apart. PendingConnect is swapped for PendingLoader here, which moves the
// loader from connecting to reading.
void begin_local_read(ecs::Entity shell, StorageService& storage, client_transport::RequestId& ids,
                      ecs::Commands& commands) {
  PendingLoader marker;
  marker.account_ids_request = ids.next();
  marker.selected_request = ids.next();
  marker.biometric_request = ids.next();
  storage.read(marker.account_ids_request, std::string(account::ACCOUNT_IDS_KEY));
  storage.read(marker.selected_request, std::string(account::SELECTED_ACCOUNT_KEY));
  storage.read(marker.biometric_request, std::string(BIOMETRIC_FLAG_KEY));
  commands.entity(shell).remove<PendingConnect>();
  commands.entity(shell).insert(std::move(marker));
}

// Removing the marker matters as much as the status: completions of the remaining reads then find
// no PendingLoader and are ignored, and a new LoaderIntent can start afresh.
void fail_loader(ecs::Entity shell, const StorageOutcome& outcome, LoaderState& loader, ecs::Commands& commands) {
  log().warn("loader storage operation failed: {}", pump::debug_text(outcome));
  set_status(loader, LoaderStatus::Failed);
  commands.entity(shell).remove<PendingLoader>();
}

// Writes a single 0, which record_initial_read does not count as enabled. The phase passed in
// carries the result past this write: 3 ends with biometrics on, 4 with biometrics off.
void clear_legacy_biometric_flag(PendingLoader& marker, std::uint8_t phase, StorageService& storage,
                                 client_transport::RequestId& ids) {
  marker.pending_request = ids.next();
  marker.phase = phase;
  storage.write(marker.pending_request, std::string(BIOMETRIC_FLAG_KEY), Bytes{0});
}

// Takes the step after the service's answer. A found account leads to a keystore lookup that
// session::resolve completes; one that was not found has its stored selection removed, which
// existence::resolve_write completes.
void check_selected_session(ecs::Entity shell, std::uint64_t selected, bool found, StorageService& storage,
                            client_transport::RequestId& ids, ecs::Commands& commands) {
  if (found) {
    log().info("loader: account {} exists server-side → checking local session keyset", selected);
    PendingSessionCheck marker;
    marker.request_id = ids.next();
    storage.keystore_contains(marker.request_id, resources::storage::keyset_key(selected));
    commands.entity(shell).insert(marker);
    return;
  }
  log().info("loader: selected account {} NOT found server-side → clearing selection", selected);
  PendingExistenceWrite marker;
  marker.request_id = ids.next();
  marker.selected_account_id = selected;
  // Tells resolve_write that this removal is the final step. With 0 here it would call this
  // function again with found false, and the removal would repeat without end.
  marker.selection_cleared = 1;
  marker.found = 0;
  storage.remove(marker.request_id, std::string(account::SELECTED_ACCOUNT_KEY));
  commands.entity(shell).insert(marker);
}

// Ends the local reads: asks the service about the stored accounts, or shows
// NewUser when there are none.
void finish_local_reads(ecs::Entity shell, const PendingLoader& marker, std::uint8_t biometric, LoaderState& loader,
                        NavState& nav_state, const vorla_framework::transport::TransportService& transport,
                        client_transport::RequestId& ids, resources::queue::EventQueue& queue,
                        ecs::Commands& commands) {
  loader.set_biometric_enabled(biometric);
  // The removal is only queued. The code below still reads the marker, which refers to the very
  // component being removed.
  commands.entity(shell).remove<PendingLoader>();
  // The status doubles as the record of whether the stored list was empty: record_initial_read set
  // it to AccountsFound or NoAccounts.
  if (status_of(loader) != LoaderStatus::AccountsFound) {
    show(NavScreen::NewUser, nav_state, queue, commands);
    return;
  }
  const std::uint64_t id = ids.next();
  // The batch takes a fixed array of 32 ids, and id_count tells how many of them are filled.
  auto request = ProfileBatch::new_(id, std::span<const std::uint64_t, 32>(marker.account_ids), marker.id_count);
  // With a selection the next screen has to wait for the answer, so the ids that were sent are
  // kept for comparison. Without one no check is inserted: existence::resolve ignores the answer
  // and AccountList is shown straight away.
  if (marker.selected_account_id != 0) {
    PendingProfileCheck check;
    check.selected_account_id = marker.selected_account_id;
    check.request_id = id;
    check.sent = marker.account_ids;
    check.sent_count = marker.id_count;
    check.unchecked = marker.unchecked;
    commands.entity(shell).insert(std::move(check));
  }
  // Sent straight to the transport: the loader's request has no trace line.
  transport.send_control(
      vorla_framework::transport::SharedBytes::copy_of(request.bytes()));
  if (marker.selected_account_id == 0) show(NavScreen::AccountList, nav_state, queue, commands);
}

void record_initial_read(PendingLoader& marker, std::uint64_t id,
                         const std::optional<resources::crypto::SecretBytes>& value,
                         LoaderState& loader) {
  // Stores one of the three initial results in the marker and the loader state, picked by request
  // id. The last branch needs no id test, because read::resolve lets only these three ids through
  // in phase 0.
  if (id == marker.account_ids_request) {
    const std::vector<std::uint64_t> list = account::decode_account_ids(value);
    log().info("loader: decoded {} valid account id(s) from local store", list.size());
    loader.set_account_count(static_cast<std::uint32_t>(list.size()));
    if (!list.empty()) {
      set_status(loader, LoaderStatus::AccountsFound);
      // One request holds 32 ids. A stored list of 40 sends the first 32 and puts the other 8 in
      // unchecked, where they are later kept without being asked about. The account count above
      // still covers all 40.
      const std::size_t n = std::min<std::size_t>(list.size(), marker.account_ids.size());
      std::copy_n(list.begin(), n, marker.account_ids.begin());
      marker.id_count = static_cast<std::uint32_t>(n);
      marker.unchecked.assign(list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
    } else {
      set_status(loader, LoaderStatus::NoAccounts);
    }
  } else if (id == marker.selected_request) {
    // An absent or too short value leaves the selection untouched.
    if (value && value->size() >= 8) {
      const std::uint64_t selected = ::fenk_protocol::entity::primitives::le::load<std::uint64_t>(value->data());
      loader.set_selected_account_id(selected);
      marker.selected_account_id = selected;
    }
  } else {
    // Only a single byte of 1 counts as enabled; an absent value, another byte or another length
    // all give 0.
    marker.legacy_biometric = (value && value->size() == 1 && (*value)[0] == 1) ? 1 : 0;
  }
}
}  // namespace

namespace connect {

void start(ecs::On<common::event::LoaderIntent>,
           ecs::Single<ecs::Entity, ecs::Mut<LoaderState>, const st::app::connection::ConnectionState&,
                       ecs::Has<PendingConnect>, ecs::Has<PendingLoader>, Shell>
               shell,
           Storage storage, Ids ids, ecs::Commands commands) {
  log().info("loader: boot start → connecting to cluster");
  auto& [entity, loader, connection, connecting, reading] = shell.get();
  // A repeated intent is ignored while connecting or reading; it would otherwise reset the loader
  // state and start the reads a second time.
  if (connecting || reading) return;
  *loader = LoaderState::default_();
  set_status(*loader, LoaderStatus::Connecting);
  // This status goes directly to the local reads, without a ConnectRequest. In the other case the
  // reads wait for ConnectionEstablished.
  if (connection.status() == 2) {
    begin_local_read(entity, *storage, *ids, commands);
    return;
  }
  // Queued before the request, so that the marker is on the shell by the time connect::read or
  // connect::fail looks for it.
  commands.entity(entity).insert(PendingConnect{});
  commands.trigger(common::event::ConnectRequest{});
}

void read(ecs::On<common::event::ConnectionEstablished>, ecs::Single<ecs::Entity, ecs::Has<PendingConnect>, Shell> shell,
          Storage storage, Ids ids, ecs::Commands commands) {
  auto& [entity, connecting] = shell.get();
  // A connection made without a waiting loader is not its concern, so the local reads are not
  // repeated for it.
  if (!connecting) return;
  log().info("loader: connected → reading local accounts (ids/selected/biometric)");
  begin_local_read(entity, *storage, *ids, commands);
}

void fail(ecs::On<common::event::ConnectionFailed>,
          ecs::Single<ecs::Entity, ecs::Has<PendingConnect>, ecs::Mut<LoaderState>, Shell> shell,
          ecs::Commands commands) {
  auto& [entity, connecting, loader] = shell.get();
  // Likewise, a connection failure changes the status only while the loader itself is waiting for
  // the connection.
  if (!connecting) return;
  commands.entity(entity).remove<PendingConnect>();
  set_status(*loader, LoaderStatus::Failed);
}

}  // namespace connect

namespace read {

// Steps through the local storage work by phase: 0 collects the initial reads, 1 looks at the
// enrollment marker, and 2 to 6 each wait for one write or delete. An enrollment that was broken
// off while the legacy flag is set goes 1, 5, 6, 4 and ends with biometrics off.
void resolve(ecs::On<pump::StorageCompleted> done,
             ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingLoader>>, ecs::Mut<LoaderState>, ecs::Mut<NavState>, Shell>
                 shell,
             Storage storage, ecs::Res<vorla_framework::transport::TransportService> transport, Ids ids, Queue queue,
             ecs::Commands commands) {
  auto& [entity, pending, loader, nav_state] = shell.get();
  if (!pending) return;
  const PendingLoader& seen = pending->get();
  const std::uint64_t id = done->id;
  // Phase 0 has three ids outstanding and the later phases one. The test uses the read-only
  // reference, so completions of other operations never reach the mutable access below.
  if (seen.phase == 0) {
    if (id != seen.account_ids_request && id != seen.selected_request && id != seen.biometric_request) return;
  } else if (id != seen.pending_request) {
    return;
  }
  PendingLoader& marker = pending->get_mut();
  const StorageOutcome& outcome = done->outcome;
  const auto* value = std::get_if<StorageOutcome::Value>(&outcome.value);
  const bool written = std::holds_alternative<StorageOutcome::Written>(outcome.value);
  const std::uint64_t selected = marker.selected_account_id;
  // Plain names for the lambda: structured bindings are not captured.
  const ecs::Entity shell_entity = entity;
  auto& loader_mut = loader;
  auto& nav_mut = nav_state;
  auto finish_with = [&](std::uint8_t biometric) {
    finish_local_reads(shell_entity, marker, biometric, *loader_mut, *nav_mut, *transport, *ids, *queue, commands);
  };
  // Draws the id and sets the phase before the storage call that receives the id, so the
  // completion meets a marker that already expects it.
  auto start = [&](std::uint8_t phase) {
    marker.pending_request = ids->next();
    marker.phase = phase;
    return marker.pending_request;
  };

  if (marker.phase == 0) {
    // A key that does not exist is no failure: it comes as a Value without bytes. Only an outcome
    // of another kind stops the loader.
    if (!value) return fail_loader(entity, outcome, *loader, commands);
    record_initial_read(marker, id, value->bytes, *loader);
    // The first two completions end here; the last of the three goes on.
    if (--marker.reads_left != 0) return;
    if (selected == 0) return finish_with(0);
    storage->read(start(1), resources::storage::biometric_enrollment_key(selected));
    return;
  }
  if (marker.phase == 1) {
    if (!value) return fail_loader(entity, outcome, *loader, commands);
    const auto& v = value->bytes;
    const bool legacy = marker.legacy_biometric == 1;
    // A 1 is left by an enrollment that did not finish, so a PIN may still be in the keystore. The
    // PIN is deleted before the marker; if this is interrupted, the 1 is still there and the next
    // start tries again.
    if (v && v->size() == 1 && (*v)[0] == 1) {
      storage->keystore_delete(start(5), resources::storage::biometric_pin_key(selected));
    } else if (v && v->size() == 1 && (*v)[0] == 2) {
      // A 2 is a completed enrollment. A legacy flag that is still set is cleared before
      // finishing, since the account's own marker already says the same.
      if (!legacy) return finish_with(1);
      clear_legacy_biometric_flag(marker, 3, *storage, *ids);
    } else if (!v) {
      // With no marker for the account, a legacy flag of 1 is carried over by writing a 2. The
      // flag is cleared only after that write, so a stop in between leaves either the flag or
      // both, never neither.
      if (!legacy) return finish_with(0);
      storage->write(start(2), resources::storage::biometric_enrollment_key(selected), Bytes{2});
    } else {
      // An unknown marker value counts as not enrolled, and a set legacy flag is cleared without
      // being carried over.
      if (!legacy) return finish_with(0);
      clear_legacy_biometric_flag(marker, 4, *storage, *ids);
    }
    return;
  }
  // The remaining phases wait for writes, deletes or removals, and each of these reports success
  // as Written.
  if (!written) return fail_loader(entity, outcome, *loader, commands);
  switch (marker.phase) {
    case 2: clear_legacy_biometric_flag(marker, 3, *storage, *ids); return;
    case 3: return finish_with(1);
    case 4: return finish_with(0);
    case 5: storage->remove(start(6), resources::storage::biometric_enrollment_key(selected)); return;
    default:
      // Phase 6 lands here, with the PIN and the marker gone. A legacy flag left at 1 would make
      // the next start write a 2 for an account whose PIN is no longer in the keystore, so it is
      // cleared first.
      if (marker.legacy_biometric == 1) return clear_legacy_biometric_flag(marker, 4, *storage, *ids);
      return finish_with(0);
  }
}

}  // namespace read

namespace existence {

void resolve(ecs::On<ProfileBatch> answer,
             ecs::Single<ecs::Entity, ecs::Opt<const PendingProfileCheck&>, ecs::Mut<LoaderState>, Shell> shell,
             Storage storage, Ids ids, ecs::Commands commands) {
  auto& [entity, pending, loader] = shell.get();
  const ProfileBatch& reply = answer.event();
  // Answers to other profile batches are ignored, including the one sent when no account was
  // selected.
  if (!pending || reply.view().request_id() != pending->request_id) return;
  // Copied, because the component is about to be removed and its contents are needed to the end of
  // the function.
  const PendingProfileCheck check = *pending;
  commands.entity(entity).remove<PendingProfileCheck>();
  // An error from the service prunes nothing; the stored list and selection stay for the next
  // start.
  if (reply.view().raw_error_code() != 0) {
    set_status(*loader, LoaderStatus::Failed);
    return;
  }
  // Only identifiers that were sent can be kept, in the stored order: the
  // answer decides which of them stay, never what is written.
  const std::vector<std::uint64_t> known = reply.ids();
  std::vector<std::uint64_t> kept;
  for (std::uint32_t i = 0; i < check.sent_count; ++i) {
    const std::uint64_t id = check.sent[i];
    if (std::find(known.begin(), known.end(), id) != known.end()) kept.push_back(id);
  }
  // Has to be compared before the unchecked ids are appended, while kept holds only ids that were
  // sent. If 3, 5 and 7 were sent and the service knows 7 and 3, kept is 3, 7 and 2 != 3, so the
  // list is rewritten.
  const bool all_known = kept.size() == check.sent_count;
  kept.insert(kept.end(), check.unchecked.begin(), check.unchecked.end());
  // Searches the extended list, so a selected account beyond the first 32 counts as found although
  // the service was not asked about it.
  const bool found =
      std::find(kept.begin(), kept.end(), check.selected_account_id) != kept.end();
  if (all_known) {
    check_selected_session(entity, check.selected_account_id, found, *storage, *ids, commands);
    return;
  }
  log().info("loader: pruning stale account ids {} → {} valid", loader->account_count(), kept.size());
  PendingExistenceWrite marker;
  marker.request_id = ids->next();
  marker.selected_account_id = check.selected_account_id;
  // With 0, resolve_write goes on to check_selected_session after the shortened list is stored,
  // using the found result kept in this marker.
  marker.selection_cleared = 0;
  marker.found = found ? 1 : 0;
  storage->write(marker.request_id, std::string(account::ACCOUNT_IDS_KEY), account::encode_account_ids(kept));
  loader->set_account_count(static_cast<std::uint32_t>(kept.size()));
  commands.entity(entity).insert(marker);
}

void resolve_write(ecs::On<pump::StorageCompleted> done,
                   ecs::Single<ecs::Entity, ecs::Opt<const PendingExistenceWrite&>, ecs::Mut<LoaderState>,
                               ecs::Mut<NavState>, Shell>
                       shell,
                   Storage storage, Ids ids, Queue queue, ecs::Commands commands) {
  auto& [entity, pending, loader, nav_state] = shell.get();
  if (!pending || pending->request_id != done->id) return;
  const PendingExistenceWrite marker = *pending;
  commands.entity(entity).remove<PendingExistenceWrite>();
  // Serves both the pruned list and the removed selection. If either fails, the loader stops here
  // and shows no screen.
  if (!std::holds_alternative<StorageOutcome::Written>(done->outcome.value)) {
    set_status(*loader, LoaderStatus::Failed);
    return;
  }
  // The selection is reset in the loader state only after its removal from storage has succeeded.
  if (marker.selection_cleared == 1) {
    loader->set_selected_account_id(0);
    show(NavScreen::NewUser, *nav_state, *queue, commands);
    return;
  }
  check_selected_session(entity, marker.selected_account_id, marker.found == 1, *storage, *ids, commands);
}

}  // namespace existence

namespace session {

void resolve(ecs::On<pump::StorageCompleted> done,
             ecs::Single<ecs::Entity, ecs::Opt<const PendingSessionCheck&>, ecs::Mut<LoaderState>,
                         ecs::Mut<st::view::auth::unlock::UnlockView>, ecs::Mut<NavState>, Shell>
                 shell,
             Queue queue, ecs::Commands commands) {
  auto& [entity, pending, loader, unlock_view, nav_state] = shell.get();
  if (!pending || pending->request_id != done->id) return;
  commands.entity(entity).remove<PendingSessionCheck>();
  const StorageOutcome& outcome = done->outcome;
  // The lookup is answered with a Value. Written and Failed are both ruled out before the std::get
  // further down, which throws when the outcome holds another alternative.
  if (std::holds_alternative<StorageOutcome::Written>(outcome.value)) {
    log().warn("loader session read returned a write outcome");
    set_status(*loader, LoaderStatus::Failed);
    return;
  }
  if (const auto* failed = std::get_if<StorageOutcome::Failed>(&outcome.value)) {
    log().warn("loader session storage failed: {}", failed->text);
    set_status(*loader, LoaderStatus::Failed);
    return;
  }
  // The presence of bytes is the whole answer; their content is not read. An account the service
  // knows but without a local keyset goes to NewUser.
  const bool present = std::get<StorageOutcome::Value>(outcome.value).bytes.has_value();
  const NavScreen target = present ? NavScreen::Unlock : NavScreen::NewUser;
  log().info("loader: session keyset {} → {}", present ? "found" : "MISSING", present ? "Unlock" : "NewUser");
  // The view gets its account before the screen is shown, and biometric unlock later reads the id
  // from there.
  if (present) unlock_view->set_account_id(loader->selected_account_id());
  show(target, *nav_state, *queue, commands);
}

}  // namespace session

// Three of these observers listen to StorageCompleted, each with a marker of its own:
// PendingLoader, PendingExistenceWrite and PendingSessionCheck. A completion is acted on only by
// the one whose marker carries its id.
void LoaderPlugin::build(ecs::App& app) {
  app.add_observer<&connect::start>();
  app.add_observer<&connect::read>();
  app.add_observer<&connect::fail>();
  app.add_observer<&read::resolve>();
  app.add_observer<&existence::resolve>();
  app.add_observer<&existence::resolve_write>();
  app.add_observer<&session::resolve>();
}

}  // namespace quon_engine::features::auth::loader
