/*
 * Turns one macro table of number and name pairs into a small value class that carries a failure
 * code from a received record to callers and log lines. A raw u16 enters through from_u16, travels
 * as a ServiceErrorCode, and leaves as a number through to_u16 or as text through name or the fmt
 * formatter. The enumerators are generated from the table, so a row's number and its C++ name
 * cannot drift apart. Zero is None, which is also what a default-constructed code holds. The
 * record headers use the class both for stored error fields and as the error side of parse
 * results.
 */
#pragma once
// ServiceErrorCode: the failure vocabulary shared with the call service. The
// discriminant is the wire value (the u16 at byte 15 of a reply). Every value
// the service may send has its name here; the name is the code's text form in
// log lines.

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

// X(value, Name) for each of the 380 codes, in ascending value order.
#define FENK_SERVICE_ERROR_CODES(X) \
  X(0, None) \
  X(1, UnknownError) \
  X(2, MessageQueueNotFound) \
  X(3, DuplicateRequestId) \
  X(4, DatabaseConnectionError) \
  X(5, UsernameEmpty) \
  X(6, UsernameContainsSpace) \
  X(7, UsernameTooLong) \
  X(8, UsernameTooShort) \
  X(9, UsernameNonAscii) \
  X(10, UsernameContainsControlChars) \
  X(11, UsernameAlreadyExists) \
  X(100, DisplayNameTooLong) \
  X(200, PhoneNumberParseError) \
  X(201, PhoneNumberInvalid) \
  X(202, PhoneNumberAlreadyExists) \
  X(300, AccountError) \
  X(301, AccountNotFound) \
  X(302, AccountCacheMiss) \
  X(303, AccountIdInvalid) \
  X(304, AccountSessionNotFound) \
  X(305, AccountAlreadyExists) \
  X(306, AccountRepositoryFsWriteError) \
  X(307, AccountRepositoryFsReadError) \
  X(308, AccountRepositoryRedisClusterConnectionError) \
  X(309, AccountRepositoryRedisClusterIncrementAccountIdError) \
  X(310, AccountRepositoryRedisClusterSetAccountError) \
  X(311, AccountRepositoryRedisClusterGetAccountError) \
  X(312, AccountRepositoryRedisClusterSetPhoneNumberError) \
  X(313, AccountRepositoryRedisClusterSetUsernameError) \
  X(314, AccountRepositoryRedisClusterGetUsernameError) \
  X(315, AccountRepositoryRedisClusterGetPhoneNumberError) \
  X(316, AccountRepositoryRedisClusterDeleteAccountError) \
  X(317, AccountRepositoryRedisClusterDeletePhoneNumberError) \
  X(318, AccountRepositoryRedisClusterDeleteUsernameError) \
  X(319, AccountServerMembershipNotFound) \
  X(320, AccessTokenTenantLimitReached) \
  X(321, AccountProfileThemeNotFound) \
  X(322, AccountProfileThemeInvalidVersion) \
  X(323, ServerFolderNotFound) \
  X(324, UsernameIndexRepositoryFsWriteError) \
  X(325, UsernameIndexRepositoryFsReadError) \
  X(500, TextDeserializationError) \
  X(501, TextSerializationError) \
  X(502, BinaryDeserializationError) \
  X(503, BinarySerializationError) \
  X(504, UnsupportedEncodedPayload) \
  X(505, UnsupportedEncodedFormat) \
  X(506, InvalidBase64Encoding) \
  X(600, OtpVerificationFailed) \
  X(601, OtpNotFound) \
  X(602, OtpEmpty) \
  X(603, OtpInvalid) \
  X(604, OtpAlreadyExists) \
  X(605, OtpHasExpired) \
  X(606, OtpSendFailed) \
  X(607, OtpRepositoryFsWriteError) \
  X(608, OtpRepositoryFsReadError) \
  X(609, OtpRepositoryRedisClusterWriteError) \
  X(610, OtpRepositoryRedisClusterReadError) \
  X(700, RedisCommandError) \
  X(701, RedisCommandClientErrorMissingKeyArgument) \
  X(702, RedisCommandClientErrorMissingBodyArgument) \
  X(703, RedisCommandClientErrorInvalidBodyArgument) \
  X(704, RedisCommandServerErrorMissingModuleTypeGetValue) \
  X(705, RedisCommandServerErrorMissingAccountModuleTypeGetValue) \
  X(706, RedisCommandServerErrorMissingServerModuleTypeGetValue) \
  X(707, RedisCommandServerErrorMissingOtpModuleTypeGetValue) \
  X(708, RedisCommandServerErrorKeyImmutable) \
  X(709, RedisConnectionError) \
  X(800, HTTPRequestTimeout) \
  X(801, HTTPConnectError) \
  X(802, HTTPRequestSendError) \
  X(803, HTTPClientBuildError) \
  X(804, HTTPClientErrorResponseParseError) \
  X(805, HTTPClientResponseParseError) \
  X(900, DirectoryNotFound) \
  X(901, NotADirectory) \
  X(902, DirectoryAccessDenied) \
  X(1000, AccessTokenMintError) \
  X(1001, AccessTokenSerializationError) \
  X(1002, AccessTokenDeserializationError) \
  X(1003, AccessTokenNotFound) \
  X(1004, AccessTokenAlreadyExists) \
  X(1005, AccessTokenExpired) \
  X(1006, AccessTokenInvalidSignature) \
  X(1007, Unauthorized) \
  X(1008, AccessTokenRepositoryFsWriteError) \
  X(1009, AccessTokenRepositoryFsReadError) \
  X(1100, ServiceAlreadyRunning) \
  X(1101, ServiceUnexpectedShutdown) \
  X(1102, ServicePortAlreadyInUse) \
  X(1200, InvalidImageUrl) \
  X(1300, InvalidLayout) \
  X(1301, DeserializationFailure) \
  X(1302, EmptyBuffer) \
  X(1303, UnexpectedRedisReturnType) \
  X(1400, SizeToU64ConversionError) \
  X(1401, U64Overflow) \
  X(1402, CounterOverflow) \
  X(1403, InvalidUtf8) \
  X(1404, FixedStringTooLong) \
  X(1500, ServerNotFound) \
  X(1501, ServerAlreadyExists) \
  X(1502, ServerIdInvalid) \
  X(1503, ServerMemberNotFound) \
  X(1504, ServerRoleNotFound) \
  X(1505, ServerThemeNotFound) \
  X(1506, ServerMaxRolesExceeded) \
  X(1507, ServerMaxChannelsExceeded) \
  X(1508, ServerChannelNotFound) \
  X(1509, ServerChannelMessageNotFound) \
  X(1510, ServerMessageContentTooLong) \
  X(1511, ServerChannelListItemNotFound) \
  X(1512, ServerMemberAlreadyExists) \
  X(1513, ServerMemberBlacklisted) \
  X(1514, ServerIsPrivate) \
  X(1515, ServerInviteNotFound) \
  X(1516, ServerInviteExpired) \
  X(1517, ServerInvalidChannelKind) \
  X(1518, ServerDefaultRoleCannotBeDeleted) \
  X(1519, ServerDefaultRoleCannotBeUnassigned) \
  X(1520, InsufficientPermissions) \
  X(1521, ServerRepositoryFsWriteError) \
  X(1522, ServerRepositoryFsReadError) \
  X(1523, ConversationNotFound) \
  X(1524, ConversationNotGroup) \
  X(1525, ConversationMemberNotFound) \
  X(1526, ConversationMemberAlreadyExists) \
  X(1527, ConversationGroupFull) \
  X(1528, ConversationInvalidMemberCount) \
  X(1529, ConversationCannotRemoveOwner) \
  X(1530, ConversationCannotRemoveSelf) \
  X(1531, ConversationOwnerCannotLeaveWithoutTransfer) \
  X(1532, ConversationInvalidRole) \
  X(1533, ConversationCannotChangeOwnRole) \
  X(1534, ConversationDuplicateMember) \
  X(1535, ConversationCreatorInMemberList) \
  X(1536, ConversationEmptyName) \
  X(1537, ConversationZeroIdInActiveRange) \
  X(1538, ServerThemeInvalidVersion) \
  X(1539, ServerThemeDefaultArchiveForbidden) \
  X(1540, TopicNotFound) \
  X(1541, ServerThreadNotFound) \
  X(1542, ServerThreadClosed) \
  X(1543, ServerChannelMessageHasReplies) \
  X(1544, ServerChannelMessageHasThread) \
  X(1545, ServerMemberTimedOut) \
  X(1546, ServerMemberTimeoutDurationInvalid) \
  X(1547, ServerWarningNotFound) \
  X(1548, ServerVerificationLevelTooLow) \
  X(1549, ServerChannelSlowModeActive) \
  X(1550, ServerMessageBlockedByAutomod) \
  X(1551, ServerMemberVoiceMuted) \
  X(1552, ServerDefaultRoleCannotBeAssigned) \
  X(1553, ServerRoleNameInvalid) \
  X(1554, ServerRoleNameAlreadyExists) \
  X(1555, ServerRoleRevisionStale) \
  X(1556, ServerRoleDecorationInvalid) \
  X(1600, BlobStorageKeyNotFound) \
  X(1601, BlobStorageKeyAlreadyExists) \
  X(1602, BlobStorageFileCreateError) \
  X(1603, BlobStorageBufferWriteError) \
  X(1604, BlobStorageBufferFlushError) \
  X(1605, BlobStorageIndexedDbOpenError) \
  X(1606, BlobStorageIndexedDbTransactionError) \
  X(1607, BlobStorageIndexedDbObjectStoreError) \
  X(1608, BlobStorageIndexedDbPutError) \
  X(1609, BlobStorageIndexedDbCommitError) \
  X(1610, BlobStorageIndexedDbNotInitialized) \
  X(1611, BlobStorageStreamReadError) \
  X(1612, BlobStorageContentTypeWriteError) \
  X(1613, BlobStorageContentTypeReadError) \
  X(1614, BlobStorageBlobWriteError) \
  X(1800, PlatformPathRetrievalError) \
  X(1801, FlutterEngineContextNotFound) \
  X(1802, FlutterJavaVmNotFound) \
  X(1803, FlutterJavaThreadAttachFailed) \
  X(1804, FlutterAndroidActivityNotFound) \
  X(1805, FlutterAndroidGetCacheDirFailed) \
  X(1806, FlutterAndroidGetCacheDirPathFailed) \
  X(1807, FlutterJavaMethodCallException) \
  X(1808, FlutterJavaObjectUnwrapException) \
  X(1809, FlutterJavaStringConversionException) \
  X(1810, FlutterAndroidCacheDirNotExists) \
  X(1811, FlutterWindowsAppDataEnvNotFound) \
  X(1812, FlutterWindowsCacheDirNotExists) \
  X(1813, FlutterDarwinCacheDirNotExists) \
  X(1900, AssetServerRequestError) \
  X(1901, AssetServerResponseReadError) \
  X(1902, AssetServerMissingContentLength) \
  X(1903, AssetInvalidUri) \
  X(1904, FilePickerCancelled) \
  X(2000, NotImplemented) \
  X(2100, IndexedDbOpenError) \
  X(2101, IndexedDbNotInitialized) \
  X(2102, IndexedDbTransactionError) \
  X(2103, IndexedDbObjectStoreError) \
  X(2104, IndexedDbPutError) \
  X(2105, IndexedDbGetError) \
  X(2106, IndexedDbDeleteError) \
  X(2107, IndexedDbCommitError) \
  X(2108, IndexedDbClearError) \
  X(2109, IndexedDbSerializeError) \
  X(2110, IndexedDbDeserializeError) \
  X(2200, ObjectStoragePresignError) \
  X(2201, ObjectStorageInvalidBucket) \
  X(2202, ObjectStorageInvalidKey) \
  X(2203, ObjectStorageCredentialsError) \
  X(2204, ObjectStorageEndpointError) \
  X(2300, CallNotFound) \
  X(2301, CallAlreadyExists) \
  X(2302, CallParticipantNotFound) \
  X(2303, CallParticipantAlreadyExists) \
  X(2304, CallAlreadyEnded) \
  X(2305, CallEndpointNotFound) \
  X(2306, CallPublicKeyNotFound) \
  X(2307, CallKeyPackageNotFound) \
  X(2308, CallRepositoryFsWriteError) \
  X(2309, CallRepositoryFsReadError) \
  X(2310, CallFull) \
  X(2311, CallPermissionDenied) \
  X(2312, CallTrackReserved) \
  X(2400, CryptoEncryptionFailed) \
  X(2401, CryptoDecryptionFailed) \
  X(2500, KvStorageNotAvailable) \
  X(2501, KvKeyNotFound) \
  X(2502, KvKeyAlreadyExists) \
  X(2503, KvAccessDenied) \
  X(2504, KvStorageFull) \
  X(2505, KvInvalidKey) \
  X(2506, KvInvalidValue) \
  X(2507, KvReadError) \
  X(2508, KvWriteError) \
  X(2509, KvDeleteError) \
  X(2510, KvEncryptionFailed) \
  X(2511, KvDecryptionFailed) \
  X(2512, KvAuthenticationRequired) \
  X(2513, KvUserCancelled) \
  X(2514, KvEncodingError) \
  X(2515, KvDecodingError) \
  X(2516, KvBiometricError) \
  X(2600, NotificationAuthorizationFailed) \
  X(2601, NotificationAuthorizationDenied) \
  X(2602, NotificationDeliveryFailed) \
  X(2603, NotificationAttachmentError) \
  X(2604, NotificationCenterNotAvailable) \
  X(2700, PushTokenInvalidPlatform) \
  X(2701, PushTokenEmpty) \
  X(2800, CannotFriendSelf) \
  X(2801, AlreadyFriends) \
  X(2802, FriendRequestAlreadyExists) \
  X(2803, FriendRequestNotFound) \
  X(2804, NotFriend) \
  X(2805, BlockedByTarget) \
  X(2806, TargetBlocked) \
  X(2807, BlockNotFound) \
  X(2808, InvalidFriendRequestTarget) \
  X(2900, PlatformInviteRequired) \
  X(2901, PlatformInviteNotFound) \
  X(2902, PlatformInviteExpired) \
  X(2903, PlatformInviteAlreadyUsed) \
  X(2904, PlatformInviteQuotaExceeded) \
  X(2905, PlatformAdminRequired) \
  X(3000, EnergyLedgerUnavailable) \
  X(3001, EnergyInsufficientBalance) \
  X(3002, EnergyInvalidAmount) \
  X(3003, EnergyTransferFailed) \
  X(3100, EmailSendFailed) \
  X(3101, EmailAddressInvalid) \
  X(3200, TurnstileVerificationFailed) \
  X(3201, TurnstileTokenMissing) \
  X(3202, TurnstileUnavailable) \
  X(3203, PlatformInviteQuotaInvalid) \
  X(3204, PlatformInviteClaimUnavailable) \
  X(3300, SessionNotAuthenticated) \
  X(3301, SessionAccountMismatch) \
  X(3302, AuthenticateTimestampStale) \
  X(3400, AccountSuspended) \
  X(3401, PlatformAdminProtected) \
  X(3402, AdminQueryBusy) \
  X(3403, PlatformInviteRevoked) \
  X(3404, AdminQueryDataRequired) \
  X(3405, AdminNamespaceUnknown) \
  X(3406, AdminPartitionsNotEnumerable) \
  X(3407, AdminStoreUnavailable) \
  X(3408, MessageReactionLimitExceeded) \
  X(3500, AccountKeyBindingInvalid) \
  X(3501, AccountKeyRevisionInvalid) \
  X(3502, AccountKeyAttestMismatch) \
  X(3510, ConversationEpochExists) \
  X(3511, ConversationEpochStale) \
  X(3512, ConversationEpochUnknown) \
  X(3513, ConversationSealed) \
  X(3514, ConversationRosterMismatch) \
  X(3515, ConversationSealedPayloadInvalid) \
  X(3516, ConversationMessageContentTooLong) \
  X(3520, ServerInviteExhausted) \
  X(3521, ServerInviteClaimUnavailable) \
  X(3522, ServerInviteStale) \
  X(3523, ServerInviteRevoked) \
  X(3524, ServerEpochExists) \
  X(3525, ServerEpochStale) \
  X(3526, ServerEpochRosterMismatch) \
  X(3527, ServerEpochRosterTooLarge) \
  X(3528, ServerNotPrivate) \
  X(3529, ConversationRosterUnavailable) \
  X(3530, ServerEpochRosterUnavailable) \
  X(3531, ConversationRosterTooLarge) \
  X(3540, AccountDeviceCertificateInvalid) \
  X(3541, AccountDeviceExists) \
  X(3542, AccountDeviceNotFound) \
  X(3543, AccountDeviceSessionMismatch) \
  X(3544, E2eeSignatureInvalid) \
  X(3545, ConversationMessageExists) \
  X(3546, ConversationExists) \
  X(3547, E2eeTimestampInvalid) \
  X(3548, ConversationSelfDirectMessage) \
  X(3600, GifQueryEmpty) \
  X(3601, GifQueryTooLong) \
  X(3602, GifProviderUnavailable) \
  X(3603, GifProviderRateLimited) \
  X(3604, GifProviderInvalidResponse) \
  X(3605, GifProviderAuthFailed) \
  X(3606, GifProviderNotConfigured) \
  X(3620, MessageMentionsTooMany) \
  X(3621, MessageMentionInvalid) \
  X(3622, MessageMentionNotAMember) \
  X(3623, MessageMentionNotAllowed) \
  X(3700, PurchaseOfferUnavailable) \
  X(3701, PurchaseQuoteExpired) \
  X(3702, PurchaseCapExhausted) \
  X(3703, PurchaseProofInvalid) \
  X(3704, PurchaseTransactionClaimed) \
  X(3705, PurchaseSettlementPending) \
  X(3720, MarketplaceReleaseUnavailable) \
  X(3721, MarketplaceClientIncompatible) \
  X(3722, MarketplaceEntitlementMissing) \
  X(3723, MarketplaceSupplyExhausted) \
  X(3724, MarketplaceInsufficientAvailableEnergy) \
  X(3725, MarketplaceStalePrice) \
  X(3726, MarketplaceOwnershipLocked) \
  X(3727, MarketplaceInvalidBid) \
  X(3728, MarketplaceModerationRestricted) \
  X(3729, MarketplaceSettlementPending) \
  X(3730, CommercePayloadTooLarge) \
  X(3731, CommerceOperationInvalid) \
  X(3732, CommerceGatewayUnavailable) \
  X(3750, EphemeralActivityDisabled) \
  X(3751, EphemeralScopeNotWatched) \
  X(3752, EphemeralWatchLimitExceeded) \
  X(3753, EphemeralRateLimited) \
  X(3770, FeatureFlagNotFound) \
  X(3771, FeatureFlagInvalid) \
  X(3772, FeatureFlagStaleRevision) \
  X(3773, FeatureFlagInvalidLifecycle) \
  X(3774, FeatureFlagLimitExceeded) \
  X(3775, FeatureFlagExposureMismatch) \
  X(3776, FeatureFlagExposureDuplicate) \
  X(3777, FeatureFlagGatewayUnavailable) \
  X(3790, EnergyReactionTargetInvalid) \
  X(3791, EnergyReactionMessageUnavailable) \
  X(3792, EnergyReactionRecipientUnavailable) \
  X(3793, EnergyReactionSelfTransfer) \
  X(3794, EnergyReactionInvalidAmount) \
  X(3795, EnergyReactionInsufficientAvailable) \
  X(3796, EnergyReactionPermissionRequired) \
  X(3797, EnergyReactionIdempotencyConflict) \
  X(3798, EnergyReactionSettlementPending) \
  X(3799, EnergyReactionNotFound) \
  X(3800, EnergyReactionGatewayUnavailable) \
  X(3810, MessageRequestPolicyInvalid) \
  X(3811, MessageRequestPolicyChanged) \
  X(3812, MessageRequestEnergyRequired) \
  X(3813, MessageRequestUnavailable) \
  X(3814, MessageRequestInvalidAttachment) \
  X(3815, MessageRequestRateLimited) \
  X(3816, MessageRequestIdempotencyConflict) \
  X(3817, MessageRequestSettlementPending) \
  X(3818, MessageRequestNotFound)

namespace fenk_protocol {

// Wraps a single Value and adds the checked entry from raw numbers, which a bare enum cannot
// offer. A plain integer does not convert to Value implicitly, so a number read from a record has
// to pass through from_u16, as CallSessionState::last_error does with the u16 at byte 31. Since
// from_u16 answers None both for 0 and for a number outside the table, code that must tell the two
// apart has to test the raw number with is_known first: 0 is known, 12 is not.
class ServiceErrorCode {
 public:
  // Being unscoped inside the class, the enumerators are written ServiceErrorCode::InvalidLayout
  // and do not spill into the namespace. The fixed 16-bit underlying type matches the width of the
  // wire field, and the highest row, 3818, fits well within it. It also means that a cast from any
  // u16 gives a valid Value even if no row names it: static_cast<Value>(12) compiles and stays 12.
  // Membership in the table is therefore not something the type itself guarantees.
  enum Value : std::uint16_t {
// Each row becomes one enumerator, so X(1300, InvalidLayout) expands to "InvalidLayout = 1300,".
// The number is always written out, which keeps a code's wire value independent of its position: a
// row inserted in the middle does not renumber those after it. The comma after the last row is
// legal in an enumerator list. The macro is removed right after its use, so a later expansion of
// the table can give the same helper name another body without a redefinition error.
#define FENK_X(value, name) name = value,
    // A repeated name fails to compile here, but a repeated number does not, because C++ lets two
    // enumerators share a value; a new row's number must therefore be checked against the table by
    // hand. The names go through ordinary macro replacement, so a macro already defined under one
    // of them would change the enumerator it produces. SERVICE_ERROR_CODE_COUNT further down is a
    // written literal and not computed from this expansion, so adding or removing a row means
    // changing it as well.
    FENK_SERVICE_ERROR_CODES(FENK_X)
#undef FENK_X
  };

  // Leaves v_ to its member initializer, so both "ServiceErrorCode c;" and "ServiceErrorCode c{};"
  // hold None, with to_u16 returning 0. A code that was never assigned thus reads as no error, and
  // a failure path has to set one explicitly.
  constexpr ServiceErrorCode() noexcept = default;
  // Implicit, so a function that returns or takes a ServiceErrorCode accepts a bare enumerator
  // such as ServiceErrorCode::InvalidLayout. This uses up the one user-defined conversion C++
  // allows in an implicit sequence: where a further converting constructor takes a
  // ServiceErrorCode, the enumerator may need to be wrapped by hand. The value is stored as given,
  // with no look at the table, so a Value cast from a raw number keeps that number here where
  // from_u16 would turn an unlisted one into None.
  constexpr ServiceErrorCode(Value v) noexcept : v_(v) {}  // NOLINT(implicit)

  // The code whose wire value is `raw`; any value outside the table is None.
  static ServiceErrorCode from_u16(std::uint16_t raw) noexcept;
  // True when `raw` is one of the table's values.
  static bool is_known(std::uint16_t raw) noexcept;

  // Equality and switch both rest on this conversion, as the class declares no comparison
  // operators: "code == ServiceErrorCode::CallFull" compares two Values, and a switch can use the
  // enumerators as case labels. In a condition the code is true for everything except None, whose
  // value is 0. A second implicit conversion to another integer or enum type would leave a switch
  // on a ServiceErrorCode without a unique target type, and it would stop compiling.
  constexpr operator Value() const noexcept { return v_; }  // NOLINT(implicit)
  // Gives back the stored number, which is the wire value for each named code. The round trip
  // through from_u16 is exact only for numbers in the table: 1300 comes back as 1300, while 12 has
  // already become None and comes back as 0. A caller that wants to report an unlisted number must
  // keep the raw u16 itself.
  constexpr std::uint16_t to_u16() const noexcept { return v_; }
  // The code's name exactly as in the table ("InvalidLayout").
  std::string_view name() const noexcept;

 private:
  // The object's whole state. Without the initializer the defaulted constructor would leave the
  // value indeterminate, and reading it would be undefined behaviour.
  Value v_ = None;
};

// Number of codes in the table, None included.
inline constexpr std::size_t SERVICE_ERROR_CODE_COUNT = 380;

}  // namespace fenk_protocol

// The formatters of this library's types are defined in its sources, so that
// a unit that formats them does not compile fmt's formatting engine itself.
template <>
struct fmt::formatter<fenk_protocol::ServiceErrorCode> : fmt::formatter<std::string_view> {
  // Parsing of the format specification is inherited from the string_view formatter, so text
  // options such as width and alignment are accepted after the colon. The method must stay const,
  // since fmt calls it on a const formatter, and its one definition must keep this exact
  // signature. The specialisation applies to ServiceErrorCode alone: a bare enumerator has type
  // Value, so wrap it, as in ServiceErrorCode(ServiceErrorCode::CallFull), to have it formatted
  // here. Units that format a code need this header before the call, so that the specialisation is
  // seen in time.
  fmt::format_context::iterator format(fenk_protocol::ServiceErrorCode code, fmt::format_context& ctx) const;
};
