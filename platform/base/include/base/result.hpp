#pragma once
// A small Result<T, E> for fallible work. Errors are values; no exception
// crosses a module boundary. Reading the value of an error, or the error of
// a value, is a broken contract: the one check raises it in every build.
//
//   base::Result<int, ParseError> parse(std::string_view s);
//   if (auto r = parse(s); r) use(*r); else report(r.error());

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/check.hpp"

namespace base {

template <class E>
struct Err {
  constexpr explicit Err(E v) : value(std::move(v)) {}
  E value;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT(implicit)
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.value)) {}  // NOLINT(implicit)

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { QUON_CHECK(ok(), "Result::value on an error"); return std::get<0>(v_); }
  const T& value() const& { QUON_CHECK(ok(), "Result::value on an error"); return std::get<0>(v_); }
  T&& value() && { QUON_CHECK(ok(), "Result::value on an error"); return std::get<0>(std::move(v_)); }
  E& error() & { QUON_CHECK(!ok(), "Result::error on a value"); return std::get<1>(v_); }
  const E& error() const& { QUON_CHECK(!ok(), "Result::error on a value"); return std::get<1>(v_); }
  E&& error() && { QUON_CHECK(!ok(), "Result::error on a value"); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Err<G> e) : err_(std::in_place, std::move(e.value)) {}  // NOLINT(implicit)

  bool ok() const noexcept { return !err_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  void value() const { QUON_CHECK(ok(), "Result::value on an error"); }
  E& error() & { QUON_CHECK(!ok(), "Result::error on a value"); return *err_; }
  const E& error() const& { QUON_CHECK(!ok(), "Result::error on a value"); return *err_; }
  E&& error() && { QUON_CHECK(!ok(), "Result::error on a value"); return std::move(*err_); }

 private:
  // A success holds no error value: constructing one (an ecs::Error holds a
  // string) would cost every successful call.
  std::optional<E> err_;
};

// The success value of a Result<void, E>.
struct Ok {
  template <class E>
  operator Result<void, E>() const { return {}; }  // NOLINT(implicit)
};
inline constexpr Ok ok{};

}  // namespace base
