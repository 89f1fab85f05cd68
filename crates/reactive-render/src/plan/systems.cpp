#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

using Stage = ReactiveStageCounters;

void prepare_view_lighting(ecs::Res<RetainedFramePlan>, ecs::Res<ExtractedLighting>, ecs::ResMut<ViewLightingChanges>) {}

void submit_retained_frame(ecs::Res<RetainedFramePlan>, ecs::Res<GpuWritePlan>, ecs::Res<ReactiveStageCounters> stages,
                           ecs::ResMut<SubmissionState>) {
  stages->add(Stage::submit_retained_frame_runs, 1);
}

}  // namespace reactive_render::plan

namespace reactive_render {

void plan_gpu_writes_system(ecs::Res<plan::RetainedFramePlan>, ecs::Res<plan::InstancePropertyChanges>,
                            ecs::Res<plan::ViewUniformChanges>, ecs::Res<plan::ReactiveStageCounters> stages,
                            ecs::Res<plan::ReactiveKeyedWorkCounters>, ecs::ResMut<plan::GpuWritePlan>) {
  stages->add(plan::ReactiveStageCounters::plan_gpu_writes_runs, 1);
}

}  // namespace reactive_render
