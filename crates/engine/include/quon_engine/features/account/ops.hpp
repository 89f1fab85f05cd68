#pragma once
// The account operations of the request-response shape (op.hpp): profile,
// presence, status message, username, account themes and statistics. Each
// guards on the sign-in alone, sends its form's fields as they stand and,
// failed or not, pushes the account-profile change notice (0x06854828).
//
// Payloads after the session words (bytes 17 and 25):
//   profile update   display name (48 + length), profile text (256 + length), form u64
//   presence update  presence u8, the form's second byte
//   status update    status message (128 + length)
//   username update  the 40-byte username field
//   theme create     u64 0, then the intent record's bytes after 41
//   theme update     the intent record's u64 at 33, then its bytes after 41
//   theme delete     theme identifier
//   theme list       16-byte list position, u32 limit, u32 0
//   stats get        nothing
// Replies change no state: the service's pushes and the stored profile
// records keep the client's copy current.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_engine::features::account::ops {

namespace ev = ::fenk_protocol::entity::events::account;
namespace forms = ::fenk_protocol::entity::state::view::account;
namespace intent = ::quon_engine::features::common::event;
using op::NoForm;
using op::NoticePolicy;
using op::OpSpec;
using op::SessionWords;

inline constexpr std::uint32_t ACCOUNT_PROFILE_SUBJECT = 0x06854828;
inline constexpr std::uint32_t ACCOUNT_THEME_SUBJECT = 0x84ba5f10;

#define QUON_ACCOUNT_OP(NAME, MODULE, INTENT, FORM, REQUEST, REFUSAL, FAILURE)                                  \
  struct NAME {                                                                                                 \
    using Intent = intent::INTENT;                                                                              \
    using Form = FORM;                                                                                          \
    using Request = REQUEST;                                                                                    \
    static constexpr OpSpec ROW{"quon_engine::features::account::" MODULE, #INTENT, #FORM, REQUEST::TAG,       \
                                 op::Guard::SignIn, REFUSAL, FAILURE, ACCOUNT_PROFILE_SUBJECT,                  \
                                 NoticePolicy::Always};                                                         \
    static Request build(std::uint64_t id, SessionWords w, const Form& form, const Intent& intent);             \
  };

QUON_ACCOUNT_OP(ProfileUpdate, "profile::update", AccountProfileUpdateIntent, forms::AccountProfileFormState,
                ev::profile::update::AccountProfileUpdateRequest,
                "profile update before sign-in (account_id=0); ignored", "profile update failed: ")
QUON_ACCOUNT_OP(PresenceUpdate, "presence::update", AccountPresenceUpdateIntent, forms::AccountPresenceFormState,
                ev::presence::update::AccountPresenceUpdateRequest, "presence update before sign-in; ignored",
                "presence update failed: ")
QUON_ACCOUNT_OP(StatusUpdate, "status::update", AccountStatusMessageUpdateIntent, forms::AccountStatusFormState,
                ev::status_message::update::AccountStatusMessageUpdateRequest, "status update before sign-in; ignored",
                "status update failed: ")
QUON_ACCOUNT_OP(UsernameUpdate, "username::update", AccountUsernameUpdateIntent, forms::AccountUsernameFormState,
                ev::username::update::AccountUsernameUpdateRequest, "username update before sign-in; ignored",
                "username update failed: ")
QUON_ACCOUNT_OP(ThemeCreate, "theme::create", AccountProfileThemeCreateIntent, NoForm,
                ev::profile::theme::create::AccountProfileThemeCreateRequest, "theme create before sign-in; ignored",
                "theme create failed: ")
QUON_ACCOUNT_OP(ThemeUpdate, "theme::update", AccountProfileThemeUpdateIntent, NoForm,
                ev::profile::theme::update::AccountProfileThemeUpdateRequest, "theme update before sign-in; ignored",
                "theme update failed: ")
QUON_ACCOUNT_OP(ThemeDelete, "theme::delete", AccountProfileThemeDeleteIntent, forms::AccountThemeDeleteFormState,
                ev::profile::theme::delete_::AccountProfileThemeDeleteRequest,
                "theme delete before sign-in; ignored", "theme delete failed: ")
QUON_ACCOUNT_OP(ThemeList, "theme::list", AccountProfileThemeListIntent, forms::AccountThemeListFormState,
                ev::profile::theme::list::AccountProfileThemeListRequest, "theme list before sign-in; ignored",
                "theme list failed: ")
QUON_ACCOUNT_OP(StatsGet, "stats::get", AccountStatsGetIntent, NoForm, ev::stats::get::AccountStatsGetRequest,
                "stats get before sign-in; ignored", "stats get failed: ")

#undef QUON_ACCOUNT_OP

// The rows in the order the plugin registers them.
using Rows = std::tuple<ProfileUpdate, PresenceUpdate, StatusUpdate, UsernameUpdate, ThemeCreate, ThemeUpdate,
                        ThemeDelete, ThemeList, StatsGet>;

}  // namespace quon_engine::features::account::ops
