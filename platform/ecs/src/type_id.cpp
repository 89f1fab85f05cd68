#include "ecs/type_id.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace ecs::detail {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

uint32_t next_type_index() {
  static std::atomic<uint32_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string function_name_of_tag(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  if (status != 0 || !text) return {};
  // "ecs::detail::FunctionTag<&(R ns::f<A>(P))>", or "...<&(ns::f(P))>"
  // for a function that is not a template.
  std::string s = text.get();
  constexpr std::string_view open = "ecs::detail::FunctionTag<&(";
  constexpr std::string_view close = ")>";
  if (s.size() < open.size() + close.size() || !s.starts_with(open) || !s.ends_with(close)) return {};
  s = s.substr(open.size(), s.size() - open.size() - close.size());
  // GCC's spelling, which names use with either compiler.
  replace_all(s, "(anonymous namespace)", "{anonymous}");
  // The parameter list is the last outermost group in parentheses; a
  // return type ends at the last outermost space before it.
  size_t params = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '(') {
      if (c == '(' && depth == 0) params = i;
      ++depth;
    } else if (c == '>' || c == ')') {
      --depth;
    }
  }
  if (params == std::string::npos || params == 0 || depth != 0) return {};
  size_t start = 0;
  depth = 0;
  for (size_t i = 0; i < params; ++i) {
    const char c = s[i];
    if (c == '<' || c == '(') ++depth;
    else if (c == '>' || c == ')') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  return s.substr(start, params - start);
}

std::string_view interned_function_name(const char* mangled, std::string_view pretty) {
  static std::mutex lock;
  // Keyed by the mangled text: two units may hold copies of one type's name.
  static std::map<std::string, std::string, std::less<>> names;
  const std::scoped_lock hold(lock);
  const auto found = names.find(std::string_view(mangled));
  if (found != names.end()) return found->second;
  std::string name = function_name_of_tag(mangled);
  if (name.empty()) {
    if (!pretty.empty() && pretty.front() == '&') pretty.remove_prefix(1);
    name = std::string(pretty);
  }
  return names.emplace(mangled, std::move(name)).first->second;
}

}  // namespace ecs::detail
