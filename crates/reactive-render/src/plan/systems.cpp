#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

using Stage = ReactiveStageCounters;

void prepare_view_lighting(ecs::Res<RetainedFramePlan>, ecs::Res<ExtractedLighting>, ecs::ResMut<ViewLightingChanges>) {}

void submit_retained_frame(ecs::Res<RetainedFramePlan>, ecs::Res<GpuWritePlan>, ecs::Res<ReactiveStageCounters> stages,
                           ecs::ResMut<SubmissionState>) {
  stages->add(Stage::submit_retained_frame_runs, 1);
}

}  // namespace reactive_render::plan

