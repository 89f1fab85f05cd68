/*
 * Builds small ONNX models byte by byte and compares what check_tensors says about them with an
 * exact expected text. Message appends protobuf fields, tensor() starts a tensor to which a test
 * chains its data fields, and model_with() or a local lambda wraps the result in a graph and a
 * model. Nesting works from the inside out, because a parent's length prefix needs the finished
 * bytes of its child. verdict() then turns the check's result into one comparable string.
 */
#include "onnx_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vorla_framework::media::processing::onnx::check_tensors;
using Bytes = std::vector<std::uint8_t>;

// A protobuf writer for hand-made models: fields in the order given.
struct Message {
  Bytes bytes;
  // Base-128, lowest seven bits first, with 0x80 set while more follow: 300 becomes AC 02. The
  // do-while matters for zero, which must still emit one byte.
  void varint(std::uint64_t v) {
    do {
      bytes.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v != 0);
  }
  // Wire type 0 leaves the low three bits of the tag clear, so field 2 gets tag 0x10.
  Message& number(std::uint32_t field, std::uint64_t v) {
    varint(std::uint64_t{field} << 3);
    varint(v);
    return *this;
  }
  // Wire type 5 carries exactly four bytes and no length. Their value stays zero because these
  // tests only count the values.
  Message& fixed32(std::uint32_t field) {
    varint((std::uint64_t{field} << 3) | 5);
    bytes.insert(bytes.end(), 4, 0);
    return *this;
  }
  // Repeated calls append repeated occurrences and replace nothing, which the cases on duplicate
  // raw_data and merged tensors depend on.
  Message& field(std::uint32_t field, const Bytes& payload) {
    varint((std::uint64_t{field} << 3) | 2);
    varint(payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Message& text(std::uint32_t f, const std::string& s) { return field(f, Bytes(s.begin(), s.end())); }
};

// TensorProto: dims 1, data_type 2, float_data 4, int32_data 5, string_data 6,
// int64_data 7, name 8, raw_data 9, double_data 10.
Message tensor(const std::string& name, std::int32_t type, std::vector<std::int64_t> dims) {
  Message t;
  Message packed;
  // The cast keeps a negative dimension as its 64-bit two's complement, so -1 is written as a
  // ten-byte varint.
  for (std::int64_t d : dims) packed.varint(static_cast<std::uint64_t>(d));
  // A scalar has no dims field at all; its element count is the empty product, 1.
  if (!dims.empty()) t.field(1, packed.bytes);
  t.number(2, static_cast<std::uint64_t>(type)).text(8, name);
  return t;
}
Bytes raw(std::size_t n) { return Bytes(n, 0x11); }
// 0x05 has no continuation bit, so each byte is a complete varint and n bytes are n values.
Bytes packed_varints(std::size_t n) { return Bytes(n, 0x05); }

// A model whose graph holds `initializer`.
Bytes model_with(const Message& initializer) {
  Message graph;
  graph.field(5, initializer.bytes);
  Message model;
  model.number(1, 7).field(7, graph.bytes);
  return model.bytes;
}

// The error text passes through unchanged, so the tests pin the exact wording of the messages.
std::string verdict(const Bytes& model) {
  auto r = check_tensors(model);
  return r ? std::string("ok") : r.error();
}

TEST(OnnxTensorCheck, DataMustMatchDimsAndType) {
  struct Case {
    const char* what;
    Message tensor;
    const char* verdict;
  };
  // The bytes needed are the product of the dims times the element size: [2, 3] of FLOAT is 6 * 4
  // = 24. Typed fields are judged by how many values they hold, not by their range, so 300 passes
  // for an int8. Complete raw_data does not excuse a wrong typed count beside it. The element cap
  // is 2^28: 2^15 * 2^14 = 2^29 is refused, while 2^14 * 2^14 lands on the cap and fails only for
  // its missing data. A zero dimension does not hide an oversized one.
  const Case cases[] = {
      {"raw floats", tensor("w", 1, {2, 3}).field(9, raw(24)), "ok"},
      {"raw cut short", tensor("w", 1, {2, 3}).field(9, raw(23)),
       "initializer 'w': raw_data is 23 bytes, dims [2, 3] of FLOAT need 24"},
      {"raw too long", tensor("w", 7, {2}).field(9, raw(17)),
       "initializer 'w': raw_data is 17 bytes, dims [2] of INT64 need 16"},
      {"the last raw_data wins", tensor("w", 1, {1}).field(9, raw(4)).field(9, raw(2)),
       "initializer 'w': raw_data is 2 bytes, dims [1] of FLOAT need 4"},
      {"scalar", tensor("s", 11, {}).field(9, raw(8)), "ok"},
      {"empty", tensor("e", 1, {0, 5}), "ok"},
      {"no data at all", tensor("w", 1, {3}), "initializer 'w': 0 values, dims [3] of FLOAT need 3"},
      {"packed floats", tensor("w", 1, {2}).field(4, raw(8)), "ok"},
      {"unpacked floats", tensor("w", 1, {2}).fixed32(4).fixed32(4), "ok"},
      {"floats short", tensor("w", 1, {3}).field(4, raw(8)), "initializer 'w': 2 values, dims [3] of FLOAT need 3"},
      {"complex counts two floats", tensor("c", 14, {2}).field(4, raw(16)), "ok"},
      {"packed int64", tensor("i", 7, {4}).field(7, packed_varints(4)), "ok"},
      {"unpacked int32 for int8", tensor("i", 3, {2}).number(5, 1).number(5, 300), "ok"},
      {"int64 short", tensor("i", 7, {4}).field(7, packed_varints(3)),
       "initializer 'i': 3 values, dims [4] of INT64 need 4"},
      {"typed values disagree beside raw", tensor("w", 1, {2}).field(9, raw(8)).field(4, raw(4)),
       "initializer 'w': 1 values, dims [2] of FLOAT need 2"},
      {"strings", tensor("t", 8, {2}).text(6, "a").text(6, "b"), "ok"},
      {"raw strings", tensor("t", 8, {1}).field(9, raw(1)), "initializer 't': STRING data cannot be raw_data"},
      {"undefined type", tensor("u", 0, {1}).field(9, raw(4)), "initializer 'u': unsupported data type 0"},
      {"unknown type", tensor("u", 17, {1}).field(9, raw(1)), "initializer 'u': unsupported data type 17"},
      {"negative dim", tensor("n", 1, {2, -1}).field(9, raw(4)),
       "initializer 'n': negative dimension in dims [2, -1]"},
      {"absurd count", tensor("big", 1, {1 << 15, 1 << 14}).field(9, raw(4)),
       "initializer 'big': dims [32768, 16384] hold more than 268435456 elements"},
      {"absurd dim beside a zero", tensor("big", 1, {0, std::int64_t{1} << 40}),
       "initializer 'big': dims [0, 1099511627776] hold more than 268435456 elements"},
      {"at the cap", tensor("cap", 2, {1 << 14, 1 << 14}),
       "initializer 'cap': 0 values, dims [16384, 16384] of UINT8 need 268435456"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(model_with(c.tensor)), c.verdict) << c.what;
}

TEST(OnnxTensorCheck, AttributeTensorsAndSubgraphsAreChecked) {
  // Four floats need 16 bytes, so this one is a single float short.
  const auto bad = tensor("k", 1, {4}).field(9, raw(12));
  const auto good = tensor("k", 1, {4}).field(9, raw(16));
  // NodeProto attribute 5 -> AttributeProto: t 5, g 6, tensors 10, graphs 11.
  const auto model_with_attribute = [](const Message& attribute) {
    Message node, graph, model;
    node.text(4, "Constant").field(5, attribute.bytes);
    graph.field(1, node.bytes);
    model.field(7, graph.bytes);
    return model.bytes;
  };
  EXPECT_EQ(verdict(model_with_attribute(Message().text(1, "value").field(5, good.bytes))), "ok");
  EXPECT_EQ(verdict(model_with_attribute(Message().field(5, bad.bytes))),
            "attribute tensor 'k': raw_data is 12 bytes, dims [4] of FLOAT need 16");
  // The good tensor comes first, so the check has to go on past it to find the bad one.
  EXPECT_EQ(verdict(model_with_attribute(Message().field(10, good.bytes).field(10, bad.bytes))),
            "attribute tensor 'k': raw_data is 12 bytes, dims [4] of FLOAT need 16");
  // Two occurrences of `t` merge: their dims add up to [4, 2].
  EXPECT_EQ(verdict(model_with_attribute(Message().field(5, good.bytes).field(5, tensor("k", 1, {2}).bytes))),
            "attribute tensor 'k': raw_data is 16 bytes, dims [4, 2] of FLOAT need 32");
  // A bad initializer inside an If branch.
  Message branch;
  branch.field(5, bad.bytes);
  // The message says "initializer" here because the tensor sits in the branch graph's field 5, not
  // directly in the attribute.
  EXPECT_EQ(verdict(model_with_attribute(Message().field(6, branch.bytes))),
            "initializer 'k': raw_data is 12 bytes, dims [4] of FLOAT need 16");
  // Graphs nested without end are refused, not followed.
  Bytes nested = model_with(good);
  Message deep;
  deep.field(5, good.bytes);
  // Each pass wraps the previous graph in an attribute, a node and a new graph, giving 40 levels
  // against a limit of 32. The innermost tensor is valid, so depth is the only reason to refuse.
  for (int i = 0; i < 40; ++i) {
    Message attribute, node, graph;
    attribute.field(11, deep.bytes);
    node.field(5, attribute.bytes);
    graph.field(1, node.bytes);
    deep = graph;
  }
  Message model;
  model.field(7, deep.bytes);
  EXPECT_EQ(verdict(model.bytes), "graphs nested deeper than 32");
}

TEST(OnnxTensorCheck, MalformedWireDataIsAnErrorNeverAnOverread) {
  const Bytes model = model_with(tensor("w", 1, {2, 3}).field(9, raw(24)));
  ASSERT_EQ(verdict(model), "ok");
  EXPECT_EQ(verdict({}), "ok");  // no graph: nothing to check (the engine refuses it)
  EXPECT_EQ(verdict({1, 2, 3, 4}), "malformed protobuf at byte 0");  // field number 0
  EXPECT_EQ(verdict({0x3B, 0x00}), "malformed protobuf at byte 0");  // a group
  // The offset reported is that of the field's tag, not of the byte where the varint breaks off.
  EXPECT_EQ(verdict({0x08, 0x80, 0x80}), "malformed protobuf at byte 0");  // varint runs off the end
  // Every cut and every flipped byte is either accepted or refused with a
  // text (run under ASan, an overread fails the test).
  for (std::size_t cut = 0; cut < model.size(); ++cut) {
    // A cut may fall between fields and leave a well-formed model, so success is allowed; a
    // refusal must only carry a text.
    const auto r = check_tensors(std::span(model).first(cut));
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    // A fresh copy per pass keeps the damage to one byte, with all eight of its bits inverted.
    Bytes b = model;
    b[i] ^= 0xFF;
    const auto r = check_tensors(b);
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // The length of the raw data runs past its tensor: refused where it starts.
  Bytes overlong = model;
  // raw_data is the last thing written at each level, so it ends the model: one tag byte, one
  // length byte and 24 bytes of data make 26.
  const std::size_t raw_tag = overlong.size() - 26;
  // 0x4A is (9 << 3) | 2, the raw_data tag. The assertion stops the test if a change to the
  // builders moves the field, before the wrong byte is overwritten.
  ASSERT_EQ(overlong[raw_tag], 0x4A);
  overlong[raw_tag + 1] = 25;
  // The offset counts from the start of the whole model, although the field lies two messages
  // deep.
  EXPECT_EQ(verdict(overlong), "malformed protobuf at byte " + std::to_string(raw_tag));
}

}  // namespace
