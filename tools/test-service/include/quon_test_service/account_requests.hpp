#pragma once
// The records the account registry answers and sends, by the short names
// its code and its tests use.

#include "fenk_protocol/entity/events.hpp"

namespace quon_test_service::account_requests {

namespace ev = ::fenk_protocol::entity::events;

using OtpRequest = ev::anonymous::email::create::AnonymousEmailOtpCreateRequest;
using InviteCheck = ev::anonymous::platform_invite::check::AnonymousPlatformInviteCheckRequest;
using CreateRequest = ev::account::create::AccountCreateRequest;
using SessionCreate = ev::account::session::create::AccountSessionCreateRequest;
using Approved = ev::account::session::approved::AccountSessionApproved;
using ServerCreate = ev::server::create::ServerCreateRequest;
using Authenticate = ev::account::authenticate::AuthenticateRequest;

}  // namespace quon_test_service::account_requests
