#pragma once
// Light and shadow extraction (ninth to eleventh of the extraction chain).
// Lights are not extracted by this library yet: the systems hold their
// places in the chain and leave `ExtractedLighting`,
// `ExtractedLocalShadows` and `ExtractedDirectionalShadows` at their
// defaults (no lights, no shadows).

namespace reactive_render::extract {

void extract_lighting();
void extract_local_shadows();
void extract_directional_shadows();

}  // namespace reactive_render::extract
