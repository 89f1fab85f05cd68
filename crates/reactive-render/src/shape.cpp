/*
 * Gives the shape-motion set its label, identified by a tag type private to this code, so that no
 * other set can share it by accident.
 */
#include "reactive_render/shape.hpp"

#include "ecs/type_id.hpp"

namespace reactive_render::shape {

namespace {
struct ShapeMotionSystemsTag {};
}  // namespace

ShapeMotionSystemsLabel::operator ecs::SetLabel() const {
  return ecs::SetLabel(ecs::TypeId::of<ShapeMotionSystemsTag>(), 0, "reactive_render::shape::ShapeMotionSystems");
}

}  // namespace reactive_render::shape
