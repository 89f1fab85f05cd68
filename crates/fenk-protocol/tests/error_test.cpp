/*
 * Checks the conversion between raw 16-bit numbers and service error codes, and the names the
 * codes carry. A sweep over the whole 16-bit range compares the table's size with its declared
 * count, and a hand-written list pins numbers to names at the edges of the runs. Numbers outside
 * the table must come back as `None`, and formatting must give the bare name. The tests share no
 * state and can run in any order.
 */
#include "fenk_protocol/error.hpp"

#include <gtest/gtest.h>

#include <set>

namespace fenk_protocol {
namespace {

TEST(ServiceErrorCode, TableHas380DistinctValues) {
  std::size_t known = 0;
  // Holds views, not copies, so the characters behind `name()` must outlive the temporary code
  // object that each pass creates.
  std::set<std::string_view> names;
  // The counter is wider than the codes on purpose: a 16-bit one would wrap from 65535 to 0 and
  // the loop would never end.
  for (std::uint32_t v = 0; v <= 0xffff; ++v) {
    // Without this filter `known` would reach 65536, because `from_u16` also accepts unknown
    // numbers and gives `None` for them.
    if (!ServiceErrorCode::is_known(static_cast<std::uint16_t>(v))) continue;
    ++known;
    names.insert(ServiceErrorCode::from_u16(static_cast<std::uint16_t>(v)).name());
  }
  EXPECT_EQ(known, SERVICE_ERROR_CODE_COUNT);
  // With the check above, this proves that no two known codes share a name: one duplicate would
  // leave the set one smaller than `known`.
  EXPECT_EQ(names.size(), SERVICE_ERROR_CODE_COUNT);
}

TEST(ServiceErrorCode, FirstAndLastOfEveryRunConvertToThemselves) {
  // Mostly pairs of first and last value, such as 200 and 202; a run of one, such as 1200, has a
  // single entry. Lengthening a run does not fail this test, since the old end still converts, so
  // add the new end by hand.
  const std::pair<std::uint16_t, std::string_view> runs[] = {
      {0, "None"}, {11, "UsernameAlreadyExists"}, {100, "DisplayNameTooLong"},
      {200, "PhoneNumberParseError"}, {202, "PhoneNumberAlreadyExists"}, {300, "AccountError"},
      {325, "UsernameIndexRepositoryFsReadError"}, {500, "TextDeserializationError"},
      {506, "InvalidBase64Encoding"}, {600, "OtpVerificationFailed"}, {610, "OtpRepositoryRedisClusterReadError"},
      {700, "RedisCommandError"}, {709, "RedisConnectionError"}, {800, "HTTPRequestTimeout"},
      {805, "HTTPClientResponseParseError"}, {900, "DirectoryNotFound"}, {902, "DirectoryAccessDenied"},
      {1000, "AccessTokenMintError"}, {1009, "AccessTokenRepositoryFsReadError"},
      {1100, "ServiceAlreadyRunning"}, {1102, "ServicePortAlreadyInUse"}, {1200, "InvalidImageUrl"},
      {1300, "InvalidLayout"}, {1303, "UnexpectedRedisReturnType"}, {1400, "SizeToU64ConversionError"},
      {1404, "FixedStringTooLong"}, {1500, "ServerNotFound"}, {1556, "ServerRoleDecorationInvalid"},
      {1600, "BlobStorageKeyNotFound"}, {1614, "BlobStorageBlobWriteError"},
      {1800, "PlatformPathRetrievalError"}, {1813, "FlutterDarwinCacheDirNotExists"},
      {1900, "AssetServerRequestError"}, {1904, "FilePickerCancelled"}, {2000, "NotImplemented"},
      {2100, "IndexedDbOpenError"}, {2110, "IndexedDbDeserializeError"}, {2200, "ObjectStoragePresignError"},
      {2204, "ObjectStorageEndpointError"}, {2300, "CallNotFound"}, {2312, "CallTrackReserved"},
      {2400, "CryptoEncryptionFailed"}, {2401, "CryptoDecryptionFailed"}, {2500, "KvStorageNotAvailable"},
      {2516, "KvBiometricError"}, {2600, "NotificationAuthorizationFailed"},
      {2604, "NotificationCenterNotAvailable"}, {2700, "PushTokenInvalidPlatform"}, {2701, "PushTokenEmpty"},
      {2800, "CannotFriendSelf"}, {2808, "InvalidFriendRequestTarget"}, {2900, "PlatformInviteRequired"},
      {2905, "PlatformAdminRequired"}, {3000, "EnergyLedgerUnavailable"}, {3003, "EnergyTransferFailed"},
      {3100, "EmailSendFailed"}, {3101, "EmailAddressInvalid"}, {3200, "TurnstileVerificationFailed"},
      {3204, "PlatformInviteClaimUnavailable"}, {3300, "SessionNotAuthenticated"},
      {3302, "AuthenticateTimestampStale"}, {3400, "AccountSuspended"}, {3408, "MessageReactionLimitExceeded"},
      {3500, "AccountKeyBindingInvalid"}, {3502, "AccountKeyAttestMismatch"}, {3510, "ConversationEpochExists"},
      {3516, "ConversationMessageContentTooLong"}, {3520, "ServerInviteExhausted"},
      {3531, "ConversationRosterTooLarge"}, {3540, "AccountDeviceCertificateInvalid"},
      {3548, "ConversationSelfDirectMessage"}, {3600, "GifQueryEmpty"}, {3606, "GifProviderNotConfigured"},
      {3620, "MessageMentionsTooMany"}, {3623, "MessageMentionNotAllowed"}, {3700, "PurchaseOfferUnavailable"},
      {3705, "PurchaseSettlementPending"}, {3720, "MarketplaceReleaseUnavailable"},
      {3732, "CommerceGatewayUnavailable"}, {3750, "EphemeralActivityDisabled"}, {3753, "EphemeralRateLimited"},
      {3770, "FeatureFlagNotFound"}, {3777, "FeatureFlagGatewayUnavailable"},
      {3790, "EnergyReactionTargetInvalid"}, {3800, "EnergyReactionGatewayUnavailable"},
      {3810, "MessageRequestPolicyInvalid"}, {3818, "MessageRequestNotFound"},
  };
  for (const auto& [value, name] : runs) {
    const auto code = ServiceErrorCode::from_u16(value);
    // Catches a listed number that is missing from the table: it would read as `None` and give 0
    // here instead of `value`.
    EXPECT_EQ(code.to_u16(), value) << name;
    EXPECT_EQ(code.name(), name) << value;
  }
}

TEST(ServiceErrorCode, UnknownValuesReadAsNone) {
  // Mostly numbers right beside a run, where an off-by-one range would show: 12 follows 11, 99
  // precedes 100 and 3819 follows 3818. 400 and 1700 lie in wide gaps, and 65535 is the largest
  // input.
  for (std::uint16_t v : {3819, 12, 99, 400, 1700, 3503, 3607, 3801, 65535}) {
    // The result cannot be told from a real 0, so a caller that cares must look at the raw number
    // before converting.
    EXPECT_EQ(ServiceErrorCode::from_u16(v), ServiceErrorCode::None) << v;
    EXPECT_EQ(ServiceErrorCode::from_u16(v).name(), "None") << v;
  }
}

TEST(ServiceErrorCode, FormatsAsItsName) {
  // fmt picks the formatter by argument type, so the enumerator is wrapped in the class first.
  EXPECT_EQ(fmt::format("conversation send failed: {}", ServiceErrorCode(ServiceErrorCode::ConversationNotFound)),
            "conversation send failed: ConversationNotFound");
  EXPECT_EQ(ServiceErrorCode(ServiceErrorCode::NotImplemented).name(), "NotImplemented");
}

}  // namespace
}  // namespace fenk_protocol
