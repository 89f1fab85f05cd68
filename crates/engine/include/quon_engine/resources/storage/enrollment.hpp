#pragma once
// The storage key of an account's biometric enrolment marker:
// "qv.biometric_enrollment." followed by the account identifier in decimal
// (no sign, no leading zeros). The unlock, loader and biometric flows read
// and write the same marker, so they all build the key here.

#include <cstdint>
#include <string>
#include <string_view>

namespace quon_engine::resources::storage {

inline constexpr std::string_view BIOMETRIC_ENROLLMENT_PREFIX = "qv.biometric_enrollment.";

inline std::string biometric_enrollment_key(std::uint64_t account) {
  return std::string(BIOMETRIC_ENROLLMENT_PREFIX) + std::to_string(account);
}

}  // namespace quon_engine::resources::storage
