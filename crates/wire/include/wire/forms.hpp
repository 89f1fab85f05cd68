#pragma once
// Readers of text the user typed into the engine's forms. Both are pure.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fenk_protocol/error.hpp"

namespace wire {

// Whole units of an amount typed into the wallet forms, or
// EnergyInvalidAmount for a text that is no amount. White_Space is removed
// wherever it stands; at most one full stop, digits only after it (the
// fraction is ignored); before it an optional "+" and decimal digits that fit
// a u64. Any other character refuses the text, a comma ("1,5", "1,000")
// among them: it is never read as another number.
base::Result<std::uint64_t, fenk_protocol::ServiceErrorCode> read_amount(std::string_view text);
// The amount of read_amount, or 0 for a refused text (0 is also the value
// of "0").
std::uint64_t parse_amount(std::string_view text) noexcept;
// The same reader under the name the engine core uses.
inline std::uint64_t parse_amount_text(std::string_view text) noexcept { return parse_amount(text); }

// The e-mail address of the sign-up form, unchanged, or EmailAddressInvalid:
// 1 to 254 bytes; no White_Space or control character; a local part of 1 to
// 64 bytes before the first "@"; a domain after it that is not empty, has no
// further "@", holds a "." and does not begin with one; the address does not
// end with ".". Nothing else is checked.
base::Result<std::string, fenk_protocol::ServiceErrorCode> validate_email_address(std::string_view text);

}  // namespace wire
