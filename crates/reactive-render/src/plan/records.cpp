/*
 * Decides when two prepared render records count as equal. Both equality operators and the looser
 * properties check go through same_program, so shader programs are compared by content and not
 * just by address. The operators compare revisions, while same_instance_properties only tests the
 * stored one for zero.
 */
#include "reactive_render/plan/records.hpp"

namespace reactive_render::plan {

// Two null pointers match through the address test. One null and one non-null do not, and the null
// checks keep the deep comparison from dereferencing null.
bool same_program(const ReactiveShaderProgram* a, const ReactiveShaderProgram* b) {
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

bool operator==(const PreparedInstance& a, const PreparedInstance& b) {
  return a.lightmap_uv_rect == b.lightmap_uv_rect && same_program(a.effect, b.effect) && a.revision == b.revision &&
         a.depth_bias == b.depth_bias && a.mesh == b.mesh && a.textures == b.textures &&
         a.lightmap_texture == b.lightmap_texture && a.alpha_mode == b.alpha_mode && a.cull_mode == b.cull_mode &&
         a.lightmap_bicubic == b.lightmap_bicubic && a.depth_test == b.depth_test && a.lit == b.lit &&
         a.anisotropic == b.anisotropic && a.transmissive == b.transmissive &&
         a.receives_shadows == b.receives_shadows && a.surface == b.surface && a.effect_flag == b.effect_flag &&
         a.effect_variant == b.effect_variant && a.visible == b.visible;
}

bool operator==(const PreparedInstanceProperties& a, const PreparedInstanceProperties& b) {
  return a.shader_parameters == b.shader_parameters && same_program(a.effect, b.effect) &&
         a.effect_progress == b.effect_progress && a.effect_seed == b.effect_seed && a.effect_flag == b.effect_flag &&
         a.effect_variant == b.effect_variant && a.clip_regions == b.clip_regions &&
         a.world_from_local == b.world_from_local && a.color == b.color && a.revision == b.revision &&
         a.kind == b.kind;
}

// Unlike operator==, a stored revision of 5 and a candidate revision of 6 still match when the
// rest agrees, while a stored revision of 0 matches nothing.
bool same_instance_properties(const PreparedInstanceProperties& stored, const PreparedInstanceProperties& candidate) {
  const auto has_effect = [](const PreparedInstanceProperties& p) {
    return p.effect_variant != ReactiveShaderEffect::VARIANT_NONE;
  };
  if (stored.revision == 0 || stored.kind != candidate.kind || stored.world_from_local != candidate.world_from_local ||
      stored.color != candidate.color || stored.clip_regions != candidate.clip_regions ||
      has_effect(stored) != has_effect(candidate)) {
    return false;
  }
  // Without an effect, leftover differences in program, progress, seed, flag or shader parameters
  // are ignored. Testing the candidate is enough because the check above made both sides agree.
  if (!has_effect(candidate)) return true;
  return stored.effect_variant == candidate.effect_variant && stored.effect_progress == candidate.effect_progress &&
         stored.effect_seed == candidate.effect_seed && stored.effect_flag == candidate.effect_flag &&
         same_program(stored.effect, candidate.effect) && stored.shader_parameters == candidate.shader_parameters;
}

}  // namespace reactive_render::plan
