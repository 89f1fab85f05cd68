// Entry points and specialisation constants (their SpecId, debug name and
// scalar type) of a SPIR-V module. Shader words may come from outside the
// program (runtime-compiled text), so SPIRV-Tools validates the module for
// the Vulkan 1.3 environment first, and its binary parser then walks the
// instructions; only words it has accepted are read here.

#include "vulkan/vk_device.hpp"

#include <fmt/format.h>
#include <spirv-tools/libspirv.h>

#include <memory>
#include <unordered_map>

namespace gpu::vulkan {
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

base::Err<Error> bad(std::string_view why) {
  return base::Err{Error{ErrorKind::Validation, fmt::format("invalid spir-v: {}", why)}};
}

// A literal string packed in words; empty when it runs off the instruction.
std::string read_string(std::span<const std::uint32_t> words) {
  // The low byte of a word comes first: 0x6e69616d reads as "main". The string ends at the first
  // null byte, and words after it are ignored.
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

// Maps the execution model to the stage flag; a model without a case gives 0 and its entry point
// stays in the list.
std::uint32_t stage_bit(std::uint32_t model) {
  switch (model) {
    case 0: return shader_stage::VERTEX;
    case 4: return shader_stage::FRAGMENT;
    case 5: return shader_stage::COMPUTE;
    default: return 0;
  }
}

// This deleter and the two after it tie the C library's objects to unique_ptr, so the early
// returns in reflect_spirv() release them.
struct ContextDeleter {
  void operator()(spv_context c) const { spvContextDestroy(c); }
};
struct OptionsDeleter {
  void operator()(spv_validator_options o) const { spvValidatorOptionsDestroy(o); }
};
struct DiagnosticDeleter {
  void operator()(spv_diagnostic d) const { spvDiagnosticDestroy(d); }
};
using Diagnostic = std::unique_ptr<spv_diagnostic_t, DiagnosticDeleter>;

// The view may point into the diagnostic, so it must be used while the diagnostic is alive. bad()
// copies the text into its message at once.
std::string_view diagnostic_text(const Diagnostic& d, std::string_view otherwise) {
  return d && d->error != nullptr ? std::string_view(d->error) : otherwise;
}

// What the walk collects before the constants are put together.
struct Walk {
  // Entry points go straight into the result during the walk; constants are added to it
  // afterwards.
  ShaderReflection out;
  std::unordered_map<std::uint32_t, std::string> names;
  std::unordered_map<std::uint32_t, std::uint32_t> spec_ids;  // result id -> SpecId
  std::unordered_map<std::uint32_t, SpecConstant::Kind> types;
  std::vector<std::pair<std::uint32_t, SpecConstant::Kind>> spec_results;
  // Lets reflect_spirv() tell a stop requested by on_instruction() from an error found by the
  // parser itself.
  bool unknown_spec_type = false;
};

// Called by spvBinaryParse() for each instruction, with user pointing to the Walk. The parser's
// data is valid only during the call, so whatever is needed later is copied out. A result other
// than SPV_SUCCESS ends the parse.
spv_result_t on_instruction(void* user, const spv_parsed_instruction_t* parsed) {
  auto& w = *static_cast<Walk*>(user);
  const std::span<const std::uint32_t> ins(parsed->words, parsed->num_words);
  const std::size_t count = ins.size();
  switch (parsed->opcode) {
    case OP_NAME:
      if (count >= 3) w.names[ins[1]] = read_string(ins.subspan(2));
      break;
    case OP_ENTRY_POINT:
      // Word 1 is the execution model and the name starts at word 3, with any interface ids after
      // its null byte.
      if (count >= 4) w.out.entry_points.push_back({read_string(ins.subspan(3)), stage_bit(ins[1])});
      break;
    case OP_TYPE_BOOL:
      if (count >= 2) w.types[ins[1]] = SpecConstant::Kind::Bool;
      break;
    case OP_TYPE_INT:
      // Word 3 is the signedness, so 0 gives Uint and 1 gives Int, whatever the width.
      if (count >= 4) w.types[ins[1]] = ins[3] ? SpecConstant::Kind::Int : SpecConstant::Kind::Uint;
      break;
    case OP_TYPE_FLOAT:
      if (count >= 3) w.types[ins[1]] = SpecConstant::Kind::Float;
      break;
    case OP_SPEC_CONSTANT_TRUE:
    case OP_SPEC_CONSTANT_FALSE:
    case OP_SPEC_CONSTANT:
      if (count >= 3) {
        auto t = w.types.find(ins[1]);
        // Types come before their uses in SPIR-V, so a miss means a type that is not bool, int or
        // float.
        if (t == w.types.end()) {
          w.unknown_spec_type = true;
          return SPV_ERROR_INVALID_BINARY;
        }
        w.spec_results.emplace_back(ins[2], t->second);
      }
      break;
    case OP_DECORATE:
      if (count >= 4 && ins[2] == DECORATION_SPEC_ID) w.spec_ids[ins[1]] = ins[3];
      break;
    default:
      break;
  }
  return SPV_SUCCESS;
}

}  // namespace

base::Result<ShaderReflection, Error> reflect_spirv(std::span<const std::uint32_t> words) {
  // A module in the opposite byte order fails here too, since its first word does not equal MAGIC.
  if (words.size() < 5 || words[0] != MAGIC) return bad("missing header");

  const std::unique_ptr<spv_context_t, ContextDeleter> context(spvContextCreate(SPV_ENV_VULKAN_1_3));
  const std::unique_ptr<spv_validator_options_t, OptionsDeleter> options(spvValidatorOptionsCreate());
  if (!context || !options) return bad("validator unavailable");
  spv_const_binary_t binary{words.data(), words.size()};
  // The library allocates the diagnostic and leaves it to the caller to destroy, on each path out
  // of the call.
  spv_diagnostic raw = nullptr;
  if (spvValidateWithOptions(context.get(), options.get(), &binary, &raw) != SPV_SUCCESS) {
    const Diagnostic diagnostic(raw);
    return bad(diagnostic_text(diagnostic, "rejected by the validator"));
  }
  // Released on the success path as well, before raw is reused for the parser's diagnostic; the
  // library accepts null here.
  spvDiagnosticDestroy(raw);

  Walk walk;
  raw = nullptr;
  // The null argument is the header callback, which is not needed.
  const spv_result_t parsed =
      spvBinaryParse(context.get(), &walk, words.data(), words.size(), nullptr, &on_instruction, &raw);
  const Diagnostic diagnostic(raw);
  // Tested before the parse result: the callback's stop makes the parse fail as well, and the
  // general message would hide the cause.
  if (walk.unknown_spec_type) return bad("specialisation constant of unknown type");
  if (parsed != SPV_SUCCESS) return bad(diagnostic_text(diagnostic, "truncated instruction"));

  // Joined after the walk, when all names and SpecIds are known. Constants keep their module
  // order, and one without a debug name gets an empty name.
  for (auto [result, kind] : walk.spec_results) {
    auto id = walk.spec_ids.find(result);
    if (id == walk.spec_ids.end()) continue;  // a constant without SpecId cannot be overridden
    auto name = walk.names.find(result);
    walk.out.constants.push_back({id->second, name == walk.names.end() ? std::string{} : name->second, kind});
  }
  // A member of a local is not moved implicitly, so without std::move the vectors would be copied.
  return std::move(walk.out);
}

}  // namespace gpu::vulkan
