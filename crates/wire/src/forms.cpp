#include "wire/forms.hpp"

#include "base/utf8.hpp"

namespace wire {

namespace utf8 = base::utf8;

base::Result<std::uint64_t, fenk_protocol::ServiceErrorCode> read_amount(std::string_view text) {
  const auto invalid = base::Err{fenk_protocol::ServiceErrorCode(fenk_protocol::ServiceErrorCode::EnergyInvalidAmount)};
  // Pass 1: drop White_Space. Bytes that do not decode are kept one by one;
  // they fail the digit tests below.
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    auto d = utf8::decode_first(text);
    const std::size_t len = d ? d->length : 1;
    if (!(d && utf8::is_white_space(d->code_point))) kept.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  if (kept.empty()) return invalid;
  std::string_view rest = kept;
  const auto dot = rest.find('.');
  std::string_view whole = rest.substr(0, dot);
  if (dot != std::string_view::npos) {
    std::string_view fraction = rest.substr(dot + 1);
    if (fraction.find('.') != std::string_view::npos) return invalid;
    for (char c : fraction) {
      if (c < '0' || c > '9') return invalid;
    }
  }
  if (!whole.empty() && whole.front() == '+') whole.remove_prefix(1);
  if (whole.empty()) return invalid;
  std::uint64_t value = 0;
  for (char c : whole) {
    // A comma fails here too: it is a decimal mark in many locales and a
    // digit group mark in others, so "1,5" has no one reading.
    if (c < '0' || c > '9') return invalid;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return invalid;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t parse_amount(std::string_view text) noexcept { return read_amount(text).value_or(0); }

base::Result<std::string, fenk_protocol::ServiceErrorCode> validate_email_address(std::string_view text) {
  const auto invalid = base::Err{fenk_protocol::ServiceErrorCode(fenk_protocol::ServiceErrorCode::EmailAddressInvalid)};
  if (text.empty() || text.size() > 254) return invalid;
  for (std::string_view rest = text; !rest.empty();) {
    auto d = utf8::decode_first(rest);
    if (!d) {  // not UTF-8: take the byte as it is (no rule refuses it)
      rest.remove_prefix(1);
      continue;
    }
    const char32_t cp = d->code_point;
    if (utf8::is_white_space(cp) || cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return invalid;
    rest.remove_prefix(d->length);
  }
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at > 64) return invalid;
  const std::string_view domain = text.substr(at + 1);
  if (domain.empty() || domain.find('@') != std::string_view::npos) return invalid;
  if (domain.find('.') == std::string_view::npos || domain.front() == '.') return invalid;
  if (text.back() == '.') return invalid;
  return std::string(text);
}

}  // namespace wire
