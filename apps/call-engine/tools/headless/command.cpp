// The command table of quon-call-headless: the rows of every feature, the
// argument shapes read by their `args` text, and the one step that runs a
// command line.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "headless.hpp"

namespace headless {

namespace {

void help(Headless&, ecs::World&, const Args&);

constexpr Command OWN_COMMANDS[] = {
    {"help", Shape::None, "", &help, "lists these commands on standard error"},
};

const Feature* const FEATURES[] = {&call::FEATURE,     &account::FEATURE, &server::FEATURE,
                                   &messages::FEATURE, &wallet::FEATURE,  &media::FEATURE};

// The words of `s` between single spaces (an empty word for two spaces in a
// row).
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    const std::size_t space = s.find(' ', from);
    out.push_back(s.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
    if (space == std::string_view::npos) return out;
    from = space + 1;
  }
}

std::optional<std::uint64_t> decimal(std::string_view word) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

void help(Headless&, ecs::World&, const Args&) { print_commands(stderr); }

}  // namespace

std::span<const Command> table() {
  static const std::vector<Command> rows = [] {
    std::vector<Command> all;
    for (const Feature* f : FEATURES) all.insert(all.end(), f->commands.begin(), f->commands.end());
    all.insert(all.end(), std::begin(OWN_COMMANDS), std::end(OWN_COMMANDS));
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        if (all[i].verb == all[j].verb) {
          std::fprintf(stderr, "quon-call-headless: the verb %.*s has two rows\n", int(all[i].verb.size()),
                       all[i].verb.data());
          std::abort();
        }
      }
    }
    return all;
  }();
  return rows;
}

void add_reporters(ecs::App& app) {
  for (const Feature* f : FEATURES) {
    if (f->add_reporters != nullptr) f->add_reporters(app);
  }
}

void add_store_reporters(ecs::App& app) {
  for (const Feature* f : FEATURES) {
    if (f->add_store_reporters != nullptr) f->add_store_reporters(app);
  }
}

std::string usage(const Command& c) {
  return c.args.empty() ? std::string(c.verb) : fmt::format("{} {}", c.verb, c.args);
}

void print_commands(std::FILE* to) {
  std::size_t width = 0;
  for (const Command& c : table()) width = std::max(width, usage(c).size());
  for (const Command& c : table()) {
    std::fprintf(to, "  %-*s  %.*s\n", int(width), usage(c).c_str(), int(c.help.size()), c.help.data());
  }
}

void run_line(Headless& h, ecs::World& w, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.empty()) {
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    const auto rows = table();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Command& c) { return c.verb == verb; });
    if (row == rows.end()) {
      h.say(Line("error").field("text", fmt::format("unknown command {}", line)));
    } else if (auto args = parse_args(*row, rest)) {
      row->run(h, w, *args);
    } else {
      h.say(Line("error").field("text", "usage: " + usage(*row)));
    }
  }
  w.flush();
}

std::optional<Args> parse_args(const Command& command, std::string_view rest) {
  const std::vector<std::string_view> parts = split_words(command.args);
  const bool last_optional = !command.args.empty() && parts.back().front() == '[';
  Args a;
  switch (command.shape) {
    case Shape::None:
      if (!rest.empty()) return std::nullopt;
      return a;
    case Shape::Text:
      if (rest.empty() && !last_optional) return std::nullopt;
      a.text = rest;
      return a;
    case Shape::Choice: {
      const std::string_view choices = command.args;
      std::size_t from = 0;
      for (std::size_t i = 0;; ++i) {
        const std::size_t bar = choices.find('|', from);
        if (choices.substr(from, bar == std::string_view::npos ? bar : bar - from) == rest) {
          a.choice = i;
          return a;
        }
        if (bar == std::string_view::npos) return std::nullopt;
        from = bar + 1;
      }
    }
    case Shape::Numbers: {
      for (const std::string_view word : split_words(rest)) {
        if (word.empty()) continue;  // two spaces in a row
        const auto n = decimal(word);
        if (!n || a.numbers.size() == parts.size()) return std::nullopt;
        a.numbers.push_back(*n);
      }
      if (a.numbers.size() != parts.size()) return std::nullopt;
      return a;
    }
    case Shape::NumbersText: {
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::size_t space = rest.find(' ');
        const auto n = decimal(rest.substr(0, space));
        if (!n) return std::nullopt;
        a.numbers.push_back(*n);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
      }
      if (rest.empty() && !last_optional) return std::nullopt;
      a.text = rest;
      return a;
    }
    case Shape::Words: {
      while (a.words.size() + 1 < parts.size()) {
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos) break;
        a.words.emplace_back(rest.substr(0, space));
        rest = rest.substr(space + 1);
      }
      a.words.emplace_back(rest);
      const std::size_t least = parts.size() - (last_optional ? 1 : 0);
      if (a.words.size() < least || std::any_of(a.words.begin(), a.words.end(), [](const auto& s) { return s.empty(); })) {
        return std::nullopt;
      }
      return a;
    }
  }
  return std::nullopt;
}

}  // namespace headless
