#pragma once
// The English table as plain C strings. It lives in a unit of its own that
// needs no standard header, so the texts compile in a blink; messages.cpp
// turns the rows into the public (key, text) views.

namespace quon_call_ui::messages::detail {

struct RawEntry {
  const char* key;
  const char* text;
};

inline constexpr unsigned ENGLISH_MESSAGE_COUNT = 274;

// Defined with its rows counted by the compiler: a row too many or too few
// conflicts with this declaration.
extern const RawEntry ENGLISH_MESSAGES_TABLE[ENGLISH_MESSAGE_COUNT];

}  // namespace quon_call_ui::messages::detail
