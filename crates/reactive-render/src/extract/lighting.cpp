#include "reactive_render/extract/lighting.hpp"

namespace reactive_render::extract {

void extract_lighting() {}
void extract_local_shadows() {}
void extract_directional_shadows() {}

}  // namespace reactive_render::extract
