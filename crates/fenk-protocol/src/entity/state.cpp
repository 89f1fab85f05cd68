/*
 * Holds the code for app state records that does more than read a field: change notices, display
 * names, key wiping and setters. The setters that return bool compare with the stored image first
 * and write only on a difference, so the result tells a caller whether anything changed. Names
 * fall back to "Unknown" for values outside their enum.
 */
#include "fenk_protocol/entity/state.hpp"

#include <sodium.h>

namespace fenk_protocol::entity::state {

RecordView encode_state_updated(std::uint32_t changed_tag) {
  // The typed record is only a builder here; callers receive its plain view.
  return StateUpdated::new_(changed_tag).view();
}

RecordView encode_nav_changed(std::uint8_t screen, std::uint8_t back) {
  return NavChanged::new_(screen, back).view();
}

}  // namespace fenk_protocol::entity::state

namespace fenk_protocol::entity::state::app::nav {

std::string_view name(NavScreen screen) noexcept {
  switch (screen) {
    case NavScreen::Loader: return "Loader";
    case NavScreen::NewUser: return "NewUser";
    case NavScreen::EnterOtp: return "EnterOtp";
    case NavScreen::SetupPin: return "SetupPin";
    case NavScreen::AccountList: return "AccountList";
    case NavScreen::Unlock: return "Unlock";
    case NavScreen::Dashboard: return "Dashboard";
    case NavScreen::ServerRoles: return "ServerRoles";
    case NavScreen::RoleEditor: return "RoleEditor";
    case NavScreen::EnableBiometric: return "EnableBiometric";
    case NavScreen::Wallet: return "Wallet";
    case NavScreen::WalletSend: return "WalletSend";
    case NavScreen::WalletReceive: return "WalletReceive";
    case NavScreen::WalletTopUp: return "WalletTopUp";
    case NavScreen::ServerSettings: return "ServerSettings";
    case NavScreen::EnterEmail: return "EnterEmail";
  }
  return "Unknown";
}

}  // namespace fenk_protocol::entity::state::app::nav

namespace fenk_protocol::entity::state::app::signup {

// Overwrites the key material where it lies in the state's image, rather than building a new image
// that would leave the old bytes in memory.
void wipe_key_material_in_place(SignupState& state) noexcept {
  const auto block = state.key_material_image();
  // An empty block means there is nothing to wipe.
  if (block.empty()) return;
  // sodium_memzero is used because a plain memset may be optimised away when the memory is not
  // read afterwards. The cast is needed since key_material_image gives a read-only view.
  sodium_memzero(const_cast<std::uint8_t*>(block.data()), block.size());
}

}  // namespace fenk_protocol::entity::state::app::signup

namespace fenk_protocol::entity::state::app::connection {

std::string_view name(ConnectionStatus status) noexcept {
  switch (status) {
    case ConnectionStatus::Idle: return "Idle";
    case ConnectionStatus::Connecting: return "Connecting";
    case ConnectionStatus::Connected: return "Connected";
    case ConnectionStatus::Failed: return "Failed";
  }
  return "Unknown";
}

// Replaces host, port and certificate hash together and leaves the connection status as it was;
// set_status changes that separately.
void ConnectionState::set_endpoint(std::string_view host, std::uint16_t port, std::string_view cert_hash) {
  set_str<256>(HOST, FixedString<256>::from_str_or_empty(host));
  set<std::uint16_t>(PORT, port);
  set_str<256>(CERT_HASH, FixedString<256>::from_str_or_empty(cert_hash));
}

bool ConnectionState::set_status(std::uint8_t status) {
  // Setting the stored value again writes nothing and returns false.
  if (u8(STATUS) == status) return false;
  set<std::uint8_t>(STATUS, status);
  return true;
}

}  // namespace fenk_protocol::entity::state::app::connection

namespace fenk_protocol::entity::state::app::call {

std::string_view name(CallStatus status) noexcept {
  switch (status) {
    case CallStatus::Idle: return "Idle";
    case CallStatus::Creating: return "Creating";
    case CallStatus::Joining: return "Joining";
    case CallStatus::InCall: return "InCall";
    case CallStatus::Failed: return "Failed";
    case CallStatus::Leaving: return "Leaving";
  }
  return "Unknown";
}

}  // namespace fenk_protocol::entity::state::app::call

namespace fenk_protocol::entity::state::app::call::session {

// Replaces the tiles, layout and featured track as one unit and returns true, or returns false
// without writing when the stored image already matches.
bool CallSessionState::set_session_list(std::span<const CallSessionTile> tiles, std::uint8_t layout,
                                        std::uint64_t featured_track) {
  // Tiles past the slot capacity are left out of the comparison, so a change among them alone
  // reports no change.
  const std::size_t n = tiles.size() < SLOTS.SLOTS ? tiles.size() : SLOTS.SLOTS;
  // The cheap scalar fields go first; if one differs, the loop over the slots does not run.
  bool same = entry_count() == n && u8(LAYOUT) == layout && u64(FEATURED_TRACK) == featured_track;
  for (std::size_t i = 0; same && i < n; ++i) {
    // Compare what write_slots would store: the slot-sized image with zeros.
    const auto slot = raw(SLOTS.list_offset + i * SLOTS.slot_size, SLOTS.slot_size);
    const auto image = tiles[i].bytes();
    // A tile longer than its slot is compared only up to the slot size.
    const std::size_t len = image.size() < SLOTS.slot_size ? image.size() : SLOTS.slot_size;
    // The slot length is tested first, so memcmp does not run on a slot that came back short.
    if (slot.size() != SLOTS.slot_size || std::memcmp(slot.data(), image.data(), len) != 0) {
      same = false;
      break;
    }
    // For a tile 10 bytes shorter than its slot, the last 10 stored bytes must be zero. Otherwise
    // leftovers of a longer tile would pass as equal.
    for (std::size_t j = len; j < SLOTS.slot_size; ++j) {
      if (slot[j] != 0) {
        same = false;
        break;
      }
    }
  }
  if (same) return false;
  set_entries(tiles);
  set<std::uint8_t>(LAYOUT, layout);
  set<std::uint64_t>(FEATURED_TRACK, featured_track);
  return true;
}

}  // namespace fenk_protocol::entity::state::app::call::session
