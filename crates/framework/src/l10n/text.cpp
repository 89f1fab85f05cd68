/*
 * Fills {name} placeholders in a message template from a list of arguments, then folds doubled
 * closing braces in a second pass.
 */
#include "vorla_framework/l10n/text.hpp"

namespace vorla_framework::l10n::text {

std::string format_template(std::string_view t, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  while (pos < t.size()) {
    const size_t open = t.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(t.substr(pos));
      break;
    }
    out.append(t.substr(pos, open - pos));
    // "{{n}}" is no placeholder: it leaves this loop as "{n}}" and the last pass turns it into
    // "{n}".
    if (open + 1 < t.size() && t[open + 1] == '{') {
      out += '{';
      pos = open + 2;
      continue;
    }
    const size_t close = t.find('}', open + 1);
    if (close == std::string_view::npos) {
      // An unclosed brace is copied literally with the rest of the text.
      out.append(t.substr(open));
      break;
    }
    const std::string_view name = t.substr(open + 1, close - open - 1);
    const Arg* found = nullptr;
    for (const Arg& a : args) {
      if (a.name == name) {
        found = &a;
        break;
      }
    }
    if (found) {
      out += found->value;
    } else {
      // An unknown name stays visible in the output, braces included.
      out.append(t.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  // "}}" becomes "}" across the whole result, left to right, no overlap.
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    result += out[i];
    if (out[i] == '}' && i + 1 < out.size() && out[i + 1] == '}') ++i;
  }
  return result;
}

}  // namespace vorla_framework::l10n::text
