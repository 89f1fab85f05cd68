#pragma once
// The dissolve effect program: the start preset's default transition burns a
// surface away through a noise field as the effect's progress goes from 0 to
// 1, with a glowing rim where it is about to vanish. The renderer compiles
// its code at run time like every surface effect program.
//
// Per pixel, with n the noise field at the surface position (two octaves of
// value noise over 16 px cells, seeded by the effect's seed, n in [0, 1)),
// w the rim width (parameter vector 1, x) and cut = progress × (1 + w):
// n < cut − w is gone; n < cut shows the rim, the edge colour (parameter
// vector 0) times the emissive intensity (parameter vector 1, y) with the
// edge colour's alpha; otherwise the surface as it is. Progress 0 therefore
// shows the whole surface and progress 1 none of it.

#include <cstdint>

#include "reactive_render/plan/components.hpp"

namespace vorla_framework::motion {

inline constexpr reactive_render::plan::ReactiveShaderProgramId DISSOLVE_PROGRAM_ID = 0x646973736f6c7665ull;

const reactive_render::plan::ReactiveShaderProgram& dissolve_program();

}  // namespace vorla_framework::motion
