#pragma once
// The engine's closed vocabulary of intents and notifications: every
// operation a user interface can ask of the engine, and every fact a feature
// passes to another, is one global event type here. The module holds only the
// types; each feature plugin registers the observers of the events it
// handles. An event with no observer is dropped when raised.
//
// Events are plain values moved into the raising command and handed to each
// observer by const reference. Most carry no fields: the operation's input
// lives in the form and view records on the app-shell entity.
//
// Thread: raised and observed on the thread that runs the world.

#include <array>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "ecs/event.hpp"
#include "vorla_framework/crypto/wiped.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "vorla_framework/asset/bytes.hpp"

namespace quon_engine::features::common::event {

// One measured call tile (24 bytes): the tile's identifier and its rectangle
// in logical pixels of the call window.
struct TileMeasurement {
  std::uint64_t tile_id = 0;
  float x = 0, y = 0, width = 0, height = 0;
};
static_assert(sizeof(TileMeasurement) == 24);

struct ConnectRequest : ecs::Event {};
struct ConnectionEstablished : ecs::Event {};
struct ConnectionFailed : ecs::Event {};
struct LoaderIntent : ecs::Event {};
struct AccountSelected : ecs::Event {
  std::uint64_t account_id = 0;
};
struct UnlockIntent : ecs::Event {};
struct BiometricUnlockIntent : ecs::Event {};
struct BiometricEnableIntent : ecs::Event {};
struct BiometricSkipIntent : ecs::Event {};
struct QrLoginIntent : ecs::Event {};
// The PIN form as typed: each text as the 24-byte image of a 16-byte
// FixedString (16 content bytes, then the u64 length), in buffers zeroed when
// the event goes.
struct SetupPinChanged : ecs::Event {
  vorla_framework::crypto::Wiped<24> pin;
  vorla_framework::crypto::Wiped<24> confirmation;
};
struct SetupPinIntent : ecs::Event {};
struct SignupIntent : ecs::Event {};
// The code as typed: 8 bytes of text and its length (the form of the view's
// code field).
struct SignupOtpChanged : ecs::Event {
  std::array<std::uint8_t, 8> text{};
  std::uint64_t length = 0;
};
struct SignupPlatformInviteChanged : ecs::Event {
  std::string code;  // as typed
};
struct SignupCreateIntent : ecs::Event {};
struct SignupResendIntent : ecs::Event {};
struct BackButtonClicked : ecs::Event {};
struct AccountCreateButtonClicked : ecs::Event {};
struct AddAccountButtonClicked : ecs::Event {};
struct SwitchAccountButtonClicked : ecs::Event {};
struct ManageRolesClicked : ecs::Event {
  std::uint64_t server_id = 0;
};
struct RoleSelected : ecs::Event {
  std::uint64_t role_id = 0;
};
struct RoleDeleteClicked : ecs::Event {
  std::uint64_t role_id = 0;
};
struct ServerSettingsOpened : ecs::Event {
  std::uint64_t server_id = 0;
};
struct FormInputChanged : ecs::Event {
  std::uint32_t form_tag = 0;  // type tag of the form record that changed
};
struct AnonymousCallCreateIntent : ecs::Event {};
struct AnonymousCallJoinIntent : ecs::Event {};
struct AnonymousCallLeaveIntent : ecs::Event {
  std::uint64_t call_id = 0;
};
struct PrecallMicRequestIntent : ecs::Event {};
struct PrecallCameraRequestIntent : ecs::Event {};
struct TrackEnabledSetIntent : ecs::Event {
  bool enabled = false;
  std::uint8_t kind = 0;  // 0 = microphone
};
struct CallDevicesUpdateIntent : ecs::Event {};
struct CallSessionSettingUpdateIntent : ecs::Event {};
struct CallLayoutSetIntent : ecs::Event {
  std::uint8_t layout = 0;
};
struct TilePinIntent : ecs::Event {
  std::uint64_t tile_id = 0;
};
struct CallTilesMeasured : ecs::Event {
  std::vector<TileMeasurement> tiles;
};
struct CallRecordToggleIntent : ecs::Event {};
struct CaptionsToggleIntent : ecs::Event {};
struct ScreenSourcesUpdateIntent : ecs::Event {};
struct ScreenThumbnailsUpdateIntent : ecs::Event {};
struct ScreenPickerVisibilitySetIntent : ecs::Event {
  bool visible = false;
};
struct ScreenSourcePickIntent : ecs::Event {
  std::uint64_t source_id = 0;
  std::uint8_t source_kind = 0;  // 0 screen, 1 window
};
struct AccountProfileFetchIntent : ecs::Event {};
struct AccountProfileLookupIntent : ecs::Event {
  std::uint64_t account_id = 0;  // 0 is ignored
};
struct AccountProfileUpdateIntent : ecs::Event {};
struct AccountUsernameUpdateIntent : ecs::Event {};
struct AccountStatusMessageUpdateIntent : ecs::Event {};
struct AccountPresenceUpdateIntent : ecs::Event {};
struct PresenceOnlineIntent : ecs::Event {};
struct AccountMediaUpdateIntent : ecs::Event {
  vorla_framework::asset::SharedBytes bytes;  // the file, shared, never copied
};
struct AccountStatsGetIntent : ecs::Event {};
struct AccountServersListIntent : ecs::Event {};
struct AccountProfileThemeListIntent : ecs::Event {};
struct AccountProfileThemeCreateIntent : ecs::Event {
  fenk_protocol::entity::primitives::RecordView theme;
};
struct AccountProfileThemeUpdateIntent : ecs::Event {
  fenk_protocol::entity::primitives::RecordView theme;
};
struct AccountProfileThemeDeleteIntent : ecs::Event {};
struct PlatformInviteCreateIntent : ecs::Event {};
// The friend intents: each names the other account.
struct FriendProfileLookupIntent : ecs::Event {
  std::uint64_t account_id = 0;
};
struct FriendRequestCreateIntent : ecs::Event {
  std::string username;  // as entered
};
struct FriendRequestCreateAccountIntent : ecs::Event {
  std::uint64_t account_id = 0;
};
struct FriendAcceptIntent : ecs::Event {
  std::uint64_t account_id = 0;
};
struct FriendDeclineIntent : ecs::Event {
  std::uint64_t account_id = 0;
};
struct FriendRemoveIntent : ecs::Event {
  std::uint64_t account_id = 0;
};
// What a lookup found: `found` 1 when the account exists.
struct FriendProfileLookupCompleted : ecs::Event {
  std::uint8_t found = 0;
  std::uint64_t account_id = 0;
};
// The outcome of a friend request: `succeeded` 1 when the service took it;
// the target's account (0 when a request by username names no stored
// profile).
struct FriendRequestCreateCompleted : ecs::Event {
  std::uint8_t succeeded = 0;
  std::uint64_t account_id = 0;
};
struct ConversationListIntent : ecs::Event {};
struct ConversationStartOpened : ecs::Event {};
struct ConversationStartCancelled : ecs::Event {};
struct ConversationStartSubmitted : ecs::Event {};
struct ConversationStartAccountsSubmitted : ecs::Event {
  std::vector<std::uint64_t> accounts;  // as chosen: 0, oneself and repeats are dropped
};
struct ConversationMessageRequestPolicyIntent : ecs::Event {};
struct ConversationCreateIntent : ecs::Event {};
struct ConversationOpened : ecs::Event {
  std::uint64_t conversation_id = 0;
};
struct ConversationClosed : ecs::Event {};
struct ConversationMemberListIntent : ecs::Event {};
struct ConversationMessageListIntent : ecs::Event {};
// A message to send: with a payload, its conversation and text take the
// place of the message form's.
struct ConversationSendMessagePayload {
  std::uint64_t conversation_id = 0;
  std::string text;  // at most 512 bytes are sent
};
struct ConversationSendMessageIntent : ecs::Event {
  std::optional<ConversationSendMessagePayload> payload;
};
struct ConversationMessageUpdateIntent : ecs::Event {};
struct ConversationMessageDeleteIntent : ecs::Event {};
struct ConversationReceiptListIntent : ecs::Event {};
struct ConversationReceiptUpdateIntent : ecs::Event {};
struct ConversationPinnedMessageListIntent : ecs::Event {};
struct ConversationMessageUnpinned : ecs::Event {
  std::uint64_t conversation_id = 0;
  std::uint64_t message_id = 0;
};
struct ServerCreateIntent : ecs::Event {};
struct ServerJoinIntent : ecs::Event {};
struct ServerJoinByInviteIntent : ecs::Event {};
struct ServerInviteCreateIntent : ecs::Event {};
struct ServerProfileGetIntent : ecs::Event {};
struct ServerProfileUpdateIntent : ecs::Event {};
struct ServerMediaUpdateIntent : ecs::Event {
  vorla_framework::asset::SharedBytes bytes;
};
struct ServerStatsGetIntent : ecs::Event {};
struct ServerMemberBanIntent : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t target_id = 0;
  fenk_protocol::entity::primitives::string::FixedString<64> text;
};
struct ServerMemberKickIntent : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t target_id = 0;
  fenk_protocol::entity::primitives::string::FixedString<64> text;
};
struct ServerMemberTimeoutIntent : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t target_id = 0;
  std::uint64_t value = 0;
  fenk_protocol::entity::primitives::string::FixedString<64> text;
};
struct ServerThemeListIntent : ecs::Event {};
struct ServerThemeGetIntent : ecs::Event {};
struct ServerThemeCreateIntent : ecs::Event {
  fenk_protocol::entity::primitives::RecordView theme;
};
struct ServerThemeUpdateIntent : ecs::Event {
  fenk_protocol::entity::primitives::RecordView theme;
};
struct ServerThemeDeleteIntent : ecs::Event {};
struct ServerProfileThemeUpdateIntent : ecs::Event {};
struct SettingsSectionSelected : ecs::Event {
  std::uint8_t section = 0;
};
struct SettingsThemeSelected : ecs::Event {
  std::uint64_t theme_id = 0;
};
struct SettingsThemeApplied : ecs::Event {};
struct ServerCategoryCreateIntent : ecs::Event {};
struct ServerCategoryUpdateIntent : ecs::Event {};
struct ServerCategoryDeleteIntent : ecs::Event {};
struct ServerChannelListIntent : ecs::Event {};
struct ServerChannelCreateIntent : ecs::Event {};
struct ServerChannelUpdateIntent : ecs::Event {};
struct ServerChannelDeleteIntent : ecs::Event {};
struct ServerChannelManifestUpdateIntent : ecs::Event {
  std::vector<std::uint64_t> channel_ids;
  std::uint64_t server_id = 0;
};
struct ServerChannelMessageListIntent : ecs::Event {};
struct ServerChannelMessageHistoryIntent : ecs::Event {};
struct ServerChannelMessageCreateIntent : ecs::Event {};
struct ServerChannelMessageUpdateIntent : ecs::Event {};
struct ServerChannelMessageDeleteIntent : ecs::Event {};
struct ServerMessagePinIntent : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;
  std::uint64_t message_id = 0;
};
struct ServerMessageUnpinIntent : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;
  std::uint64_t message_id = 0;
};
struct ChannelAttachmentSendIntent : ecs::Event {
  std::string text;                           // the message text the block follows
  vorla_framework::asset::SharedBytes bytes;  // the file, shared, never copied
  std::uint64_t reference = 0;                // a new message's reference value
  std::uint64_t edit = 0;                     // the message to edit; 0 posts a new one
};
struct ChannelAttachmentUrlUpdateIntent : ecs::Event {};
struct MessageReactionAddIntent : ecs::Event {};
struct MessageReactionGetIntent : ecs::Event {};
struct MessageReactionRemoveIntent : ecs::Event {};
struct ServerRoleListIntent : ecs::Event {};
struct ServerRoleGetIntent : ecs::Event {};
struct ServerRoleCreateIntent : ecs::Event {};
struct ServerRoleUpdateIntent : ecs::Event {};
struct ServerRoleDeleteIntent : ecs::Event {};
struct ServerRoleManifestUpdateIntent : ecs::Event {};
struct ServerRoleMembersListIntent : ecs::Event {};
struct ServerRoleMemberCreateIntent : ecs::Event {};
struct ServerRoleMemberDeleteIntent : ecs::Event {};
struct RoleCreatePromptOpened : ecs::Event {};
struct RoleDeletePromptOpened : ecs::Event {
  std::uint64_t role_id = 0;
};
struct RolePromptConfirmed : ecs::Event {};
struct RolePromptCancelled : ecs::Event {};
struct ServerSelected : ecs::Event {
  std::uint64_t server_id = 0;
};
struct ChannelSelected : ecs::Event {
  std::uint64_t channel_id = 0;
};
struct GlobalTopicsListIntent : ecs::Event {};
struct CategoryCollapseToggled : ecs::Event {
  std::uint64_t category_id = 0;
};
struct ServerAddPromptOpened : ecs::Event {};
struct ServerCreatePromptOpened : ecs::Event {};
struct ServerJoinPromptOpened : ecs::Event {};
struct CategoryCreatePromptOpened : ecs::Event {};
struct ChannelCreatePromptOpened : ecs::Event {
  std::uint8_t channel_flag = 0;
};
struct CategoryRenamePromptOpened : ecs::Event {
  std::uint64_t category_id = 0;
};
struct ChannelRenamePromptOpened : ecs::Event {
  std::uint64_t channel_id = 0;
};
struct ReactionPromptOpened : ecs::Event {
  std::uint64_t message_id = 0;
};
struct ServerCreateConfirmed : ecs::Event {};
struct ServerJoinConfirmed : ecs::Event {};
struct CategoryCreateConfirmed : ecs::Event {};
struct ChannelCreateConfirmed : ecs::Event {};
struct RenameConfirmed : ecs::Event {};
struct ReactionPicked : ecs::Event {
  fenk_protocol::entity::primitives::string::FixedString<32> reaction;
};
struct DashboardPromptCancelled : ecs::Event {};
struct VoiceRoomJoinRequested : ecs::Event {
  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;
};
struct VoiceRoomToggled : ecs::Event {};
struct VoiceMuteToggled : ecs::Event {};
struct VoiceRoomLeft : ecs::Event {};
struct EnergyReactionCreateIntent : ecs::Event {};
struct EnergyReactionStatusIntent : ecs::Event {};
struct EnergyReactionListIntent : ecs::Event {
  std::uint8_t selector = 0;  // 1 to 3
  std::array<std::uint64_t, 4> values{};
};
struct EnergyReactionInboxIntent : ecs::Event {};

}  // namespace quon_engine::features::common::event

namespace quon_engine::features::common::event::wallet {

struct WalletOpened : ecs::Event {};
struct WalletSendClicked : ecs::Event {};
struct WalletReceiveClicked : ecs::Event {};
struct WalletTopUpClicked : ecs::Event {};
struct WalletRefreshIntent : ecs::Event {};
struct WalletTopUpContinueIntent : ecs::Event {};
struct WalletTransferIntent : ecs::Event {};

}  // namespace quon_engine::features::common::event::wallet

namespace quon_engine::features::common::event {
using namespace wallet;  // NOLINT: the wallet events belong to the one vocabulary
}  // namespace quon_engine::features::common::event
