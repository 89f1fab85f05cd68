#pragma once
// Named-placeholder formatting of catalogue texts.
//
// "{name}" is replaced by the first argument of that name (a placeholder
// without an argument stays as written, braces included); "{{" is a literal
// "{"; an unclosed "{" stays. Finally every "}}" of the result, substituted
// values included, becomes "}". Substituted values are not scanned for
// placeholders.

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "vorla_framework/l10n/catalog.hpp"

namespace vorla_framework::l10n::text {

struct Arg {
  std::string_view name;
  std::string value;
};

// An argument from any value with a display text.
template <class T>
Arg arg(std::string_view name, const T& value) {
  return {name, fmt::format("{}", value)};
}

std::string format_template(std::string_view templ, std::initializer_list<Arg> args);
inline std::string format(const Catalog& catalog, std::string_view key, std::initializer_list<Arg> args = {}) {
  return format_template(catalog.lookup(key), args);
}

}  // namespace vorla_framework::l10n::text
