#pragma once
// The "FXUI" rich-text arena: a document of named nodes with typed fields
// and ordered children, flattened into one self-contained little-endian
// buffer of fixed-size records and packed sections, so that a reader can walk
// it by index without parsing and it can be sent as it is.
//
// Layout: 64-byte header; node records (24 B each) at 64; field records
// (32 B each); child indices (u32); then, each at the next multiple of 8, the
// u32-array section, the string section and the blob section; total length
// padded to a multiple of 8. Every byte no rule fills is zero.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace wire::arena {

inline constexpr std::uint32_t MAGIC = 0x49555846;  // "FXUI"
inline constexpr std::uint32_t VERSION = 1;
inline constexpr std::size_t HEADER_SIZE = 64;
inline constexpr std::size_t NODE_RECORD_SIZE = 24;
inline constexpr std::size_t FIELD_RECORD_SIZE = 32;

// Type codes of the field record (not the variant's position).
enum class TypeCode : std::uint32_t { Bool = 0, Number = 1, Text = 2, U32List = 3, Text2 = 4, Bytes = 5 };

struct Bool { bool value = false; };
struct Number { double value = 0.0; };
struct Text { std::string value; };
struct Bytes { std::vector<std::uint8_t> value; };
struct U32List { std::vector<std::uint32_t> value; };
// A second text type, stored like Text.
struct Text2 { std::string value; };

using Value = std::variant<Bool, Number, Text, Bytes, U32List, Text2>;

struct Field {
  std::string name;
  Value value;
};

struct Node {
  std::string name;
  std::vector<Field> fields;
  std::vector<std::uint32_t> children;  // node indices
};

struct Document {
  std::vector<Node> nodes;
  std::uint32_t root = 0;
};

// Flattens `document` into a new arena buffer (length a multiple of 8, at
// least 64). Child indices are written as given. A document whose arena
// would not fit the u32 offsets (4 GiB) is a broken contract of the caller
// and stops the program.
std::vector<std::uint8_t> encode(const Document& document);

}  // namespace wire::arena
