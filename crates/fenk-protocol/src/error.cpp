/*
 * Converts service error codes between raw numbers, enum values and names. Both switches expand
 * the same FENK_SERVICE_ERROR_CODES list, so a code added there is recognised and named at once. A
 * raw number outside the list becomes None.
 */
#include "fenk_protocol/error.hpp"

#include <fmt/format.h>

namespace fenk_protocol {

bool ServiceErrorCode::is_known(std::uint16_t raw) noexcept {
  switch (raw) {
#define FENK_X(value, name) case value:
    FENK_SERVICE_ERROR_CODES(FENK_X)
#undef FENK_X
    return true;
    default:
      return false;
  }
}

ServiceErrorCode ServiceErrorCode::from_u16(std::uint16_t raw) noexcept {
  return is_known(raw) ? ServiceErrorCode(static_cast<Value>(raw)) : ServiceErrorCode(None);
}

std::string_view ServiceErrorCode::name() const noexcept {
  switch (v_) {
#define FENK_X(value, name) \
  case name:                \
    return #name;
    FENK_SERVICE_ERROR_CODES(FENK_X)
#undef FENK_X
  }
  // Also the answer for a stored value with no entry in the list.
  return "None";
}

}  // namespace fenk_protocol

fmt::format_context::iterator fmt::formatter<fenk_protocol::ServiceErrorCode>::format(
    fenk_protocol::ServiceErrorCode code, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(code.name(), ctx);
}
