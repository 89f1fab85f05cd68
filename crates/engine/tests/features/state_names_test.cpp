// The names of the enumerated states (the status bytes of the auth,
// sign-up and navigation records and the invite gate): every value has its
// own name, and a byte past the last one is "Unknown".

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/loader.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/auth/session.hpp"
#include "quon_engine/features/auth/unlock.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/signup/signup.hpp"

namespace {

namespace auth = quon_engine::features::auth;
namespace signup = quon_engine::features::signup;
namespace nav = fenk_protocol::entity::state::app::nav;

// The names of the values 0 to `last`, checked distinct and known; then
// `last` + 1 as "Unknown".
template <class E>
void expect_names(E last, std::string_view first_name, std::string_view last_name) {
  std::set<std::string_view> seen;
  const auto top = static_cast<std::uint8_t>(last);
  for (std::uint8_t v = 0; v <= top; ++v) {
    const std::string_view n = name(E{v});
    EXPECT_NE(n, "Unknown") << int(v);
    EXPECT_TRUE(seen.insert(n).second) << n << " names two values";
  }
  EXPECT_EQ(name(E{0}), first_name);
  EXPECT_EQ(name(last), last_name);
  EXPECT_EQ(name(E{static_cast<std::uint8_t>(top + 1)}), "Unknown");
}

TEST(StateNames, EveryValueHasItsOwnName) {
  expect_names(nav::NavScreen::EnterEmail, "Loader", "EnterEmail");
  expect_names(signup::SignupStatus::Failed, "Idle", "Failed");
  expect_names(signup::invite::InviteGate::Accepted, "Unprobed", "Accepted");
  expect_names(signup::invite::InviteReason::Unavailable, "None", "Unavailable");
  expect_names(auth::session::QrStatus::Failed, "Idle", "Failed");
  expect_names(auth::loader::LoaderStatus::Failed, "Idle", "Failed");
  expect_names(auth::pin::SetupPinStatus::Failed, "Idle", "Failed");
  expect_names(auth::pin::policy::Validation::Weak, "Clear", "Weak");
  expect_names(auth::unlock::UnlockStatus::Failed, "Idle", "Failed");
}

}  // namespace
