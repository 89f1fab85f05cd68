/*
 * Feeds raw bytes to both form readers and traps if an accepted e-mail address comes back changed.
 */
#include <cstdint>
#include <string_view>

#include "wire/forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)wire::parse_amount(text);
  auto email = wire::validate_email_address(text);
  if (email && *email != text) __builtin_trap();
  return 0;
}
