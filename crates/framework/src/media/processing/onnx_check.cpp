// ONNX tensor check over the protobuf wire format. Field numbers are those of
// onnx.proto (ModelProto, GraphProto, NodeProto, AttributeProto, TensorProto).

#include "onnx_check.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vorla_framework::media::processing::onnx {
namespace {

using Bytes = std::span<const std::uint8_t>;

// With at most 16 bytes per element, the byte count in `check_tensor` stays within 2^32, well
// inside 64 bits.
constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 28;
// `check_graph` and `check_attribute` call each other, so this bounds the stack that a deeply
// nested file can use.
constexpr int kMaxGraphDepth = 32;

// The values are the low three bits of a tag. A tag can also carry 3, 4, 6 or 7, which have no
// enumerator and reach the default case in `next`.
enum class Wire : std::uint8_t { varint = 0, fixed64 = 1, length = 2, fixed32 = 5 };

// One decoded field. `payload` views the message being read and owns nothing.
struct Field {
  std::uint32_t number;
  Wire wire;
  std::uint64_t value;  // varint fields
  Bytes payload;        // length-delimited fields; the raw bytes of fixed ones
};

// Subtracts two pointers, so both must lie in the same buffer. That is why nested readers are
// handed the model's first byte rather than their own.
base::Err<std::string> malformed_at(const std::uint8_t* origin, const std::uint8_t* at) {
  return base::Err{fmt::format("malformed protobuf at byte {}", at - origin)};
}

// Walks the fields of one message. `origin` is the file's first byte, for
// the offsets in errors.
class WireReader {
 public:
  WireReader(Bytes message, const std::uint8_t* origin) : rest_(message), origin_(origin) {}

  // The next field; nullopt at the end of the message.
  base::Result<std::optional<Field>, std::string> next() {
    if (rest_.empty()) return std::optional<Field>{};
    // Saved before `varint` moves `rest_`, so that errors point at the field's tag and not at
    // somewhere inside the field.
    const std::uint8_t* start = rest_.data();
    const auto tag = varint();
    // Refuses field number 0 and numbers above 2^29 - 1, which also makes the cast to 32 bits
    // lossless. Tag byte 0x2A is 42: field 5, wire type 2.
    if (!tag || (*tag >> 3) == 0 || (*tag >> 3) > 0x1FFFFFFF) return malformed_at(origin_, start);
    Field f{static_cast<std::uint32_t>(*tag >> 3), static_cast<Wire>(*tag & 7), 0, {}};
    std::optional<std::uint64_t> size;
    switch (f.wire) {
      case Wire::varint: {
        const auto v = varint();
        if (!v) return malformed_at(origin_, start);
        f.value = *v;
        return std::optional<Field>{f};
      }
      case Wire::fixed64: size = 8; break;
      case Wire::fixed32: size = 4; break;
      case Wire::length: size = varint(); break;
      default: return malformed_at(origin_, start);  // groups and unassigned wire types
    }
    // Must come before `first` and `subspan`, which require a size within the span. It covers the
    // fixed widths as well as lengths read from the file.
    if (!size || *size > rest_.size()) return malformed_at(origin_, start);
    f.payload = rest_.first(static_cast<std::size_t>(*size));
    rest_ = rest_.subspan(static_cast<std::size_t>(*size));
    return std::optional<Field>{f};
  }

  // A varint of at most ten bytes, or nullopt when it runs past the end.
  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10 && i < static_cast<int>(rest_.size()); ++i) {
      // Each byte adds seven bits, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300.
      v |= std::uint64_t{rest_[i] & 0x7Fu} << (7 * i);
      if ((rest_[i] & 0x80) == 0) {
        // Bytes are consumed only when the value is complete; on failure `rest_` stays where it
        // was.
        rest_ = rest_.subspan(static_cast<std::size_t>(i) + 1);
        return v;
      }
    }
    return std::nullopt;
  }

  bool done() const { return rest_.empty(); }

 private:
  Bytes rest_;
  const std::uint8_t* origin_;
};

// TensorProto field numbers.
enum TensorField : std::uint32_t {
  dims = 1, data_type = 2, float_data = 4, int32_data = 5, string_data = 6, int64_data = 7, name = 8,
  raw_data = 9, double_data = 10, uint64_data = 11,
};

// How one data type stores its elements. `typed_field` is both the protobuf field number and the
// index into `Tensor::values`, and `values_per_element` is 2 for complex types, whose parts are
// separate values.
struct TypeInfo {
  const char* name;
  std::uint32_t element_bytes;  // 0: strings, never raw
  std::uint32_t typed_field;
  std::uint32_t values_per_element;
};

// Data types 1..16 of TensorProto.DataType.
constexpr std::array<TypeInfo, 16> kTypes = {{
    {"FLOAT", 4, float_data, 1},     {"UINT8", 1, int32_data, 1},    {"INT8", 1, int32_data, 1},
    {"UINT16", 2, int32_data, 1},    {"INT16", 2, int32_data, 1},    {"INT32", 4, int32_data, 1},
    {"INT64", 8, int64_data, 1},     {"STRING", 0, string_data, 1},  {"BOOL", 1, int32_data, 1},
    {"FLOAT16", 2, int32_data, 1},   {"DOUBLE", 8, double_data, 1},  {"UINT32", 4, uint64_data, 1},
    {"UINT64", 8, uint64_data, 1},   {"COMPLEX64", 8, float_data, 2}, {"COMPLEX128", 16, double_data, 2},
    {"BFLOAT16", 2, int32_data, 1},
}};

// What a tensor's occurrences say about it, merged.
struct Tensor {
  std::string name;
  std::vector<std::int64_t> dims;
  std::int64_t data_type = 0;
  // Empty when the field never occurred, which differs from a `raw_data` that is present with zero
  // bytes.
  std::optional<std::uint64_t> raw_bytes;
  // Twelve slots, so the highest field number used, `uint64_data` = 11, is a valid index.
  std::array<std::uint64_t, 12> values{};  // per typed field number
};

// Adds to `t` without clearing it, so calling it again with the same tensor merges a further
// occurrence. Only counts and lengths of the data are kept, not the data. A known field with an
// unexpected wire type is skipped.
base::Result<void, std::string> read_tensor(Bytes message, const std::uint8_t* origin, Tensor& t) {
  WireReader r(message, origin);
  while (true) {
    auto next = r.next();
    if (!next) return base::Err{std::move(next).error()};
    if (!*next) return base::ok;
    const Field& f = **next;
    switch (f.number) {
      case dims:
      case int32_data:
      case int64_data:
      case uint64_data:
        if (f.wire == Wire::varint) {
          if (f.number == dims) t.dims.push_back(static_cast<std::int64_t>(f.value));
          ++t.values[f.number];
        } else if (f.wire == Wire::length) {  // packed
          // Packed varints have no count of their own and differ in width, so they must be decoded
          // one by one to be counted.
          WireReader packed(f.payload, origin);
          while (!packed.done()) {
            const auto v = packed.varint();
            if (!v) return malformed_at(origin, f.payload.data());
            if (f.number == dims) t.dims.push_back(static_cast<std::int64_t>(*v));
            ++t.values[f.number];
          }
        }
        break;
      case float_data:
      case double_data: {
        const std::size_t width = f.number == float_data ? 4 : 8;
        const Wire single = f.number == float_data ? Wire::fixed32 : Wire::fixed64;
        if (f.wire == single) {
          ++t.values[f.number];
        } else if (f.wire == Wire::length) {
          // Fixed-width values can be counted by division: 12 packed bytes of `float_data` are
          // three values, while 10 bytes cannot be whole floats.
          if (f.payload.size() % width != 0) return malformed_at(origin, f.payload.data());
          t.values[f.number] += f.payload.size() / width;
        }
        break;
      }
      case string_data:
        if (f.wire == Wire::length) ++t.values[f.number];
        break;
      case data_type:
        if (f.wire == Wire::varint) t.data_type = static_cast<std::int64_t>(f.value);
        break;
      case name:
        if (f.wire == Wire::length) t.name.assign(reinterpret_cast<const char*>(f.payload.data()), f.payload.size());
        break;
      case raw_data:
        if (f.wire == Wire::length) t.raw_bytes = f.payload.size();
        break;
      default: break;
    }
  }
}

std::string dims_text(const std::vector<std::int64_t>& d) { return fmt::format("[{}]", fmt::join(d, ", ")); }

base::Result<void, std::string> check_tensor(std::string_view what, const Tensor& t) {
  const auto fail = [&](std::string reason) {
    return base::Err{fmt::format("{} '{}': {}", what, t.name, reason)};
  };
  // Also catches a tensor that never gave a type, since `data_type` starts at 0. The table lookup
  // below relies on this range.
  if (t.data_type < 1 || t.data_type > static_cast<std::int64_t>(kTypes.size())) {
    return fail(fmt::format("unsupported data type {}", t.data_type));
  }
  const TypeInfo& type = kTypes[static_cast<std::size_t>(t.data_type - 1)];
  // A tensor without dimensions is a scalar with one element, and a zero dimension makes the count
  // 0.
  std::uint64_t elements = 1;
  for (std::int64_t d : t.dims) {
    if (d < 0) return fail(fmt::format("negative dimension in dims {}", dims_text(t.dims)));
    // Both factors stay at most 2^28, so the product cannot overflow.
    if (static_cast<std::uint64_t>(d) > kMaxElements || (elements *= static_cast<std::uint64_t>(d)) > kMaxElements) {
      return fail(fmt::format("dims {} hold more than {} elements", dims_text(t.dims), kMaxElements));
    }
  }
  if (t.raw_bytes) {
    if (type.element_bytes == 0) return fail("STRING data cannot be raw_data");
    // A FLOAT tensor with dims [2, 3] needs 6 x 4 = 24 bytes.
    const std::uint64_t need = elements * type.element_bytes;
    if (*t.raw_bytes != need) {
      return fail(fmt::format("raw_data is {} bytes, dims {} of {} need {}", *t.raw_bytes, dims_text(t.dims),
                              type.name, need));
    }
  }
  const std::uint64_t values = t.values[type.typed_field];
  // Typed values are checked when any are present, and also when elements are expected but there
  // is no `raw_data`. A tensor with both sources must satisfy both checks. For COMPLEX64 with dims
  // [3], `float_data` must hold 6 values.
  if (values != 0 || (!t.raw_bytes && elements != 0)) {
    const std::uint64_t need = elements * type.values_per_element;
    if (values != need) {
      return fail(fmt::format("{} values, dims {} of {} need {}", values, dims_text(t.dims), type.name, need));
    }
  }
  return base::ok;
}

// Declared ahead because `check_attribute` recurses into subgraphs through it.
base::Result<void, std::string> check_graph(Bytes graph, const std::uint8_t* origin, int depth);

// AttributeProto: t = 5 (one tensor, merged over its occurrences),
// g = 6, tensors = 10, graphs = 11.
base::Result<void, std::string> check_attribute(Bytes attribute, const std::uint8_t* origin, int depth) {
  WireReader r(attribute, origin);
  // Checked only after the loop, because a later occurrence can still add dims or data; checking
  // each part alone could refuse a tensor that is complete once merged.
  std::optional<Tensor> single;
  while (true) {
    auto next = r.next();
    if (!next) return base::Err{std::move(next).error()};
    if (!*next) break;
    const Field& f = **next;
    if (f.wire != Wire::length) continue;
    if (f.number == 5) {
      if (!single) single.emplace();
      if (auto read = read_tensor(f.payload, origin, *single); !read) return read;
    } else if (f.number == 10) {
      // Entries of a repeated field are separate tensors, so each starts fresh and is checked at
      // once.
      Tensor t;
      if (auto read = read_tensor(f.payload, origin, t); !read) return read;
      if (auto checked = check_tensor("attribute tensor", t); !checked) return checked;
    } else if (f.number == 6 || f.number == 11) {
      // The one place where depth grows; passing through nodes and attributes does not count.
      if (auto checked = check_graph(f.payload, origin, depth + 1); !checked) return checked;
    }
  }
  if (single) return check_tensor("attribute tensor", *single);
  return base::ok;
}

// GraphProto: node = 1 (NodeProto: attribute = 5), initializer = 5.
base::Result<void, std::string> check_graph(Bytes graph, const std::uint8_t* origin, int depth) {
  // The model's own graph has depth 0, so 32 levels of subgraphs pass and the next is refused.
  if (depth > kMaxGraphDepth) return base::Err{fmt::format("graphs nested deeper than {}", kMaxGraphDepth)};
  WireReader r(graph, origin);
  while (true) {
    auto next = r.next();
    if (!next) return base::Err{std::move(next).error()};
    if (!*next) return base::ok;
    const Field& f = **next;
    if (f.wire != Wire::length) continue;
    if (f.number == 5) {
      Tensor t;
      if (auto read = read_tensor(f.payload, origin, t); !read) return read;
      if (auto checked = check_tensor("initializer", t); !checked) return checked;
    } else if (f.number == 1) {
      // The node is walked in place, since its attributes are the only part that can hold tensors
      // or subgraphs.
      WireReader node(f.payload, origin);
      while (true) {
        auto field = node.next();
        if (!field) return base::Err{std::move(field).error()};
        if (!*field) break;
        if ((*field)->number != 5 || (*field)->wire != Wire::length) continue;
        if (auto checked = check_attribute((*field)->payload, origin, depth); !checked) return checked;
      }
    }
  }
}

}  // namespace

// ModelProto: graph = 7. Several occurrences merge into one graph, whose
// repeated fields are those of each occurrence in turn.
base::Result<void, std::string> check_tensors(std::span<const std::uint8_t> model) {
  // The model's first byte becomes the origin for all nested readers, so error offsets count from
  // the start of the file.
  WireReader r(model, model.data());
  while (true) {
    auto next = r.next();
    if (!next) return base::Err{std::move(next).error()};
    if (!*next) return base::ok;
    if ((*next)->number != 7 || (*next)->wire != Wire::length) continue;
    // Occurrences can be checked one at a time because initializers and nodes only append when
    // graphs merge. A model with no graph field passes.
    if (auto checked = check_graph((*next)->payload, model.data(), 0); !checked) return checked;
  }
}

}  // namespace vorla_framework::media::processing::onnx
