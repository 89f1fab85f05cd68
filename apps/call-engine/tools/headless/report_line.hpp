#pragma once
// The text of one quon-call-headless report line (after its "@ "), made by
// the tool and read back by the tests that drive it: a topic word, then the
// fields, each `name=value`, separated by single spaces, in the order they
// were added:
//
//   call status=InCall id=42 code=AbC9 local=7
//   error text="unknown command hello"
//
// Names are lower-case words joined by '_'. A value is written as it is
// unless it holds a space or a line break (or carriage return) or starts
// with '"' (free text: a message, a name, a path, an error): then it is
// quoted, with '\' written "\\", '"' written "\"", a line break "\n" and a
// carriage return "\r", so that a line always splits into its fields and
// stays one line. A value may hold '=': a field splits at its first one.
// Nothing here depends on the topic.
//
// Header-only and free of the tool's other headers, so that the tests read
// lines with the same rules the tool writes them by.

#include <concepts>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace headless {

// A report line built field by field: Line("pin").field("status", "Idle").field("error", 0).
class Line {
 public:
  explicit Line(std::string_view topic) : topic_(topic), text_(topic) {}

  Line& field(std::string_view name, std::string_view value) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    const bool plain = value.find_first_of(" \n\r") == std::string_view::npos && !value.starts_with('"');
    if (plain) {
      text_ += value;
      return *this;
    }
    text_ += '"';
    for (const char c : value) {
      if (c == '\n' || c == '\r') {
        text_ += c == '\n' ? "\\n" : "\\r";
        continue;
      }
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
    return *this;
  }
  Line& field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
  Line& field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
  // Numbers in decimal; a bool as "true" or "false".
  template <std::integral T>
  Line& field(std::string_view name, T value) {
    if constexpr (std::same_as<T, bool>) return field(name, value ? "true" : "false");
    else return field(name, std::string_view(std::to_string(value)));
  }

  const std::string& topic() const { return topic_; }
  const std::string& text() const { return text_; }
  operator const std::string&() const { return text_; }

 private:
  std::string topic_;
  std::string text_;
};

// A report line read back: its topic and its fields by name.
struct Fields {
  std::string topic;
  std::map<std::string, std::string, std::less<>> values;

  bool has(std::string_view name) const { return values.find(name) != values.end(); }
  // The field's value; throws std::out_of_range naming a field the line lacks.
  const std::string& at(std::string_view name) const {
    const auto it = values.find(name);
    if (it == values.end()) throw std::out_of_range("no field " + std::string(name) + " in a " + topic + " line");
    return it->second;
  }
  bool operator==(const Fields&) const = default;
};

// The topic and fields of `line`; nullopt when it does not follow the rules
// above (a field without '=', an unclosed quote, text after a closing quote).
inline std::optional<Fields> parse_line(std::string_view line) {
  Fields out;
  std::size_t at = line.find(' ');
  out.topic = std::string(line.substr(0, at));
  if (out.topic.empty() || out.topic.find('=') != std::string::npos) return std::nullopt;
  while (at != std::string_view::npos) {
    ++at;  // the space
    const std::size_t eq = line.find('=', at);
    const std::size_t space = line.find(' ', at);
    if (eq == std::string_view::npos || eq == at || (space != std::string_view::npos && space < eq)) {
      return std::nullopt;
    }
    const std::string name(line.substr(at, eq - at));
    std::string value;
    at = eq + 1;
    if (at < line.size() && line[at] == '"') {
      for (++at;; ++at) {
        if (at >= line.size()) return std::nullopt;
        if (line[at] == '"') break;
        if (line[at] == '\\') {
          if (++at >= line.size()) return std::nullopt;
          value += line[at] == 'n' ? '\n' : line[at] == 'r' ? '\r' : line[at];
        } else {
          value += line[at];
        }
      }
      ++at;  // the closing quote
      if (at < line.size() && line[at] != ' ') return std::nullopt;
      if (at == line.size()) at = std::string_view::npos;
    } else {
      const std::size_t end = line.find(' ', at);
      value = std::string(line.substr(at, end == std::string_view::npos ? end : end - at));
      at = end;
    }
    out.values.insert_or_assign(name, std::move(value));
  }
  return out;
}

}  // namespace headless
