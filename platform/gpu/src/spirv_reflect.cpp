// A minimal SPIR-V reader: entry points and specialisation constants (their
// SpecId, debug name and scalar type). Shader words may come from outside the
// program (runtime-compiled text), so every read is bounds-checked.

#include "vulkan/vk_device.hpp"

#include <fmt/format.h>

#include <unordered_map>

namespace gpu::vk {
namespace {

constexpr std::uint32_t MAGIC = 0x07230203;
constexpr std::uint32_t OP_NAME = 5;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t OP_TYPE_BOOL = 20;
constexpr std::uint32_t OP_TYPE_INT = 21;
constexpr std::uint32_t OP_TYPE_FLOAT = 22;
constexpr std::uint32_t OP_SPEC_CONSTANT_TRUE = 48;
constexpr std::uint32_t OP_SPEC_CONSTANT_FALSE = 49;
constexpr std::uint32_t OP_SPEC_CONSTANT = 50;
constexpr std::uint32_t OP_DECORATE = 71;
constexpr std::uint32_t DECORATION_SPEC_ID = 1;

// A literal string packed in words; empty when it runs off the instruction.
std::string read_string(std::span<const std::uint32_t> words) {
  // Characters sit in each word from the low byte up: 0x6e69616d gives "main", and a following
  // zero word ends it.
  std::string s;
  for (std::uint32_t w : words) {
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>((w >> (8 * b)) & 0xff);
      if (c == '\0') return s;
      s.push_back(c);
    }
  }
  return {};
}

// Execution models without a case give 0, so such an entry point is still listed, but with no
// stage.
std::uint32_t stage_bit(std::uint32_t model) {
  switch (model) {
    case 0: return shader_stage::VERTEX;
    case 4: return shader_stage::FRAGMENT;
    case 5: return shader_stage::COMPUTE;
    default: return 0;
  }
}

}  // namespace

base::Result<ShaderReflection, Error> reflect_spirv(std::span<const std::uint32_t> words) {
  auto bad = [](const char* why) { return base::Err{Error{ErrorKind::Validation, fmt::format("invalid spir-v: {}", why)}}; };
  if (words.size() < 5 || words[0] != MAGIC) return bad("missing header");

  ShaderReflection out;
  std::unordered_map<std::uint32_t, std::string> names;
  std::unordered_map<std::uint32_t, std::uint32_t> spec_ids;  // result id -> SpecId
  std::unordered_map<std::uint32_t, SpecConstant::Kind> types;
  // Result ids with their kinds, in module order. They are joined with names and SpecIds only
  // after the walk, so that join does not depend on where those instructions stand.
  std::vector<std::pair<std::uint32_t, SpecConstant::Kind>> spec_results;

  // The header takes five words, so the first instruction starts at index 5.
  std::size_t at = 5;
  while (at < words.size()) {
    // The first word packs the length above the opcode: 0x00040015 is 4 words of opcode 21, an
    // integer type.
    std::uint32_t count = words[at] >> 16;
    std::uint32_t op = words[at] & 0xffff;
    // A zero length would keep the loop in place for ever, and one past the end would make
    // subspan() invalid. The checks on count in the cases below then cover each operand they
    // index.
    if (count == 0 || at + count > words.size()) return bad("truncated instruction");
    auto ins = words.subspan(at, count);
    switch (op) {
      case OP_NAME:
        if (count >= 3) names[ins[1]] = read_string(ins.subspan(2));
        break;
      case OP_ENTRY_POINT:
        // The name starts at word 3 and interface ids may follow it; read_string() stops at the
        // null byte before reaching them.
        if (count >= 4) out.entry_points.push_back({read_string(ins.subspan(3)), stage_bit(ins[1])});
        break;
      case OP_TYPE_BOOL:
        if (count >= 2) types[ins[1]] = SpecConstant::Kind::Bool;
        break;
      case OP_TYPE_INT:
        // Word 3 is the signedness: 0 is unsigned, 1 signed. The width in word 2 is not recorded.
        if (count >= 4) types[ins[1]] = ins[3] ? SpecConstant::Kind::Int : SpecConstant::Kind::Uint;
        break;
      case OP_TYPE_FLOAT:
        if (count >= 3) types[ins[1]] = SpecConstant::Kind::Float;
        break;
      case OP_SPEC_CONSTANT_TRUE:
      case OP_SPEC_CONSTANT_FALSE:
      case OP_SPEC_CONSTANT:
        if (count >= 3) {
          auto t = types.find(ins[1]);
          // SPIR-V declares a type before its use, so a miss means the type is not one of the
          // scalar kinds collected above.
          if (t == types.end()) return bad("specialisation constant of unknown type");
          spec_results.emplace_back(ins[2], t->second);
        }
        break;
      case OP_DECORATE:
        if (count >= 4 && ins[2] == DECORATION_SPEC_ID) spec_ids[ins[1]] = ins[3];
        break;
      default:
        break;
    }
    at += count;
  }
  for (auto [result, kind] : spec_results) {
    auto id = spec_ids.find(result);
    if (id == spec_ids.end()) continue;  // a constant without SpecId cannot be overridden
    auto name = names.find(result);
    // A missing debug name is no error: the constant is listed with an empty name and can still be
    // found by its SpecId.
    out.constants.push_back({id->second, name == names.end() ? std::string{} : name->second, kind});
  }
  return out;
}

}  // namespace gpu::vk
