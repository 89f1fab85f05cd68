#include "richtext/json.hpp"

#include "remote/richtext/compose.hpp"

#include <nlohmann/json.hpp>

namespace remote::richtext::detail {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(HEX[u >> 4]);
          out.push_back(HEX[u & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string image_metadata(std::string_view alt, std::string_view title, std::string_view url) {
  std::string out;
  out.reserve(alt.size() + title.size() + url.size() + 32);
  out += "{\"alt\":";
  append_json_string(out, alt);
  out += ",\"title\":";
  append_json_string(out, title);
  out += ",\"url\":";
  append_json_string(out, url);
  out.push_back('}');
  return out;
}

std::optional<std::string> author_id(std::string_view inner) {
  // Most block texts are not JSON objects; skip the parser for them.
  const auto first = inner.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || inner[first] != '{') return std::nullopt;
  // No exceptions: a syntax error, trailing text or invalid UTF-8 in a
  // string gives a discarded value. The parser keeps its own stack, so deep
  // nesting costs memory, not call depth.
  const nlohmann::json value = nlohmann::json::parse(inner.begin(), inner.end(), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("author_id");
  if (it == value.end()) it = value.find("actor_id");
  if (it == value.end()) return std::nullopt;
  if (it->is_string()) return it->get_ref<const std::string&>();
  if (it->is_number_unsigned()) {
    std::uint64_t n = 0;
    it->get_to(n);
    return std::to_string(n);
  }
  if (it->is_number_integer()) {  // "-0" reads as a signed zero
    std::int64_t n = 0;
    it->get_to(n);
    if (n >= 0) return std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace remote::richtext::detail

namespace remote::richtext {

std::string json_string(std::string_view text) {
  std::string out;
  detail::append_json_string(out, text);
  return out;
}

}  // namespace remote::richtext
