#pragma once
// The dissolve effect program: the start preset's default transition burns a
// surface away through a noise field as the effect's progress goes from 0 to
// 1, with a glowing edge along the burning front, and throws embers and ash
// from where it burns. The renderer compiles its code at run time like every
// surface effect program.
//
// Inputs: the progress (`shader_effect.x`), a seed (`shader_effect.z`) and
// the effect's parameter vectors: [0] the edge colour (linear RGB);
// [1] x the edge width e (in field units), y the emissive intensity;
// [2] the particles' density (the share drawn), size and travel (both in
// units of the surface's shorter side) and lifetime (in progress).
//
// The surface: with s the shorter side, the field at a surface position is
// 0.72 × warped three-octave value noise of (position / s × 4.2 + seed)
// plus 0.28 × the position's share of the width, so the left side burns
// first. A fragment stands while the field exceeds mix(−e, 1, progress)
// (anti-aliased over the field's screen derivative); within e of that
// threshold it glows in the edge colour, brightest (a hot, whiter core)
// within 0.22 e. Progress 0 shows the whole surface, progress 1 none of it.
//
// The particles (one extra pass, additive, 2,048 quads of six vertices):
// each is born when the front passes its origin on the surface, lives for
// the lifetime, drifts up and to the right along a path integrated in the
// vertex stage in fourteen steps (no state on the CPU), shrinks as it ages
// and samples the embedded wisp texture (a 512 x 512 RGB PNG picture)
// turned by its own angle. Particles outside the surface's clip are not
// drawn.

#include <cstdint>

#include "reactive_render/plan/components.hpp"

namespace vorla_framework::motion {

// The program's key: "QUONDISS", most significant byte first.
inline constexpr reactive_render::plan::ReactiveShaderProgramId DISSOLVE_PROGRAM_ID = 0x51554f4e44495353ull;

// Vertices of the particle pass: 2,048 particles of six vertices.
inline constexpr uint32_t DISSOLVE_PARTICLE_VERTICES = 12288;

const reactive_render::plan::ReactiveShaderProgram& dissolve_program();

}  // namespace vorla_framework::motion
