#pragma once
// Every request, reply, push and entity record of the service protocol. The
// rows live in records/*.def (one row per type); the few variable or unusual
// records are declared by hand in account/session.hpp and requests.hpp,
// which this header includes, as it does blocks.hpp (the byte blocks some
// records carry as one field).

#include "fenk_protocol/entity/records/define.hpp"

#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"

#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/blocks.hpp"
#include "fenk_protocol/entity/requests.hpp"

namespace fenk_protocol::entity::call {

// Call key package push: logged at debug level and otherwise ignored.
inline constexpr std::uint32_t CALL_KEY_PACKAGE_TAG = 0x2e926de6;

}  // namespace fenk_protocol::entity::call

namespace fenk_protocol::entity::events {

// Tags of protocol types this client does not use; the dispatch drops them
// without a log line.
inline constexpr std::uint32_t IGNORED_TAGS[] = {0x0f5b77ba, 0x12e28a15, 0x19013175, 0x4e2a7f83,
                                                 0xa343c32b, 0xc413e201, 0xc5651276};

// `capabilities`: the media abilities this client advertises (bits 0 and 1).
inline constexpr std::uint64_t CLIENT_CAPABILITIES = 3;

}  // namespace fenk_protocol::entity::events
