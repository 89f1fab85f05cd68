#pragma once
// JSON for block texts: the compact writer of image metadata and the reader
// of a block's author id. Internal to the composer.

#include <optional>
#include <string>
#include <string_view>

namespace remote::richtext::detail {

// Appends `text` as a JSON string literal: quotes, backslash and control
// characters below U+0020 escaped (\b \f \n \r \t, else \u00XX); every other
// byte, non-ASCII UTF-8 included, is copied as it is.
void append_json_string(std::string& out, std::string_view text);

// {"alt":...,"title":...,"url":...} with no white space.
std::string image_metadata(std::string_view alt, std::string_view title, std::string_view url);

// The author id of a block's inner text: the text must be one JSON value
// (white space may surround it) and an object; its "author_id" value, or,
// only when that key is absent, its "actor_id" value, gives a string's text
// or a non-negative integer's decimal text. Anything else, a JSON error
// included, gives nullopt.
std::optional<std::string> author_id(std::string_view inner);

}  // namespace remote::richtext::detail
