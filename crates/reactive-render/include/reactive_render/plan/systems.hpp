#pragma once
// The render plan's systems, one per stage of `ReactiveRender`. Each adds 1
// to its run counter first thing (where it has one) and keeps its results in
// render-world resources across frames, so a run skipped as unchanged leaves
// the previous results in place. Each compares what it builds with what it
// holds and writes (and marks) only what differs.

#include "ecs/ecs.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::plan {

// The prepared entry of one extracted mesh.
PreparedMesh prepare_mesh(const ExtractedMesh& mesh, uint64_t revision);

// Prepares the meshes named in the extraction's unprocessed change entries
// and lists the ids whose entry was written or removed.
void prepare_mesh_assets(ecs::Res<ExtractedMeshAssets> assets, ecs::ResMut<PreparedMeshAssets> out,
                         ecs::Res<ReactiveStageCounters> stages, ecs::Res<ReactiveKeyedWorkCounters> keyed);

using InstancePreparationQuery =
    ecs::Query<ecs::Entity, const ExtractedMeshInstance&, ecs::Mut<PreparedInstance>,
               ecs::Mut<PreparedInstanceProperties>, ecs::Mut<PreparedLitInstanceProperties>,
               ecs::Mut<PreparedSurfaceInstanceProperties>,
               ecs::And<ecs::Without<ExtractedReactiveSurface>, ecs::Changed<ExtractedMeshInstance>>>;
using TransmissionTextureQuery =
    ecs::Query<ecs::Entity, const ExtractedMeshInstance&, const ExtractedTransmissionTextures&,
               ecs::Or<ecs::Changed<ExtractedMeshInstance>, ecs::Changed<ExtractedTransmissionTextures>>>;
using SpecularTextureQuery =
    ecs::Query<ecs::Entity, const ExtractedMeshInstance&, const ExtractedSpecularTextures&,
               ecs::Or<ecs::Changed<ExtractedMeshInstance>, ecs::Changed<ExtractedSpecularTextures>>>;

// The records instance preparation derives from one extracted mesh instance.
PreparedInstance instance_draw_record(const ExtractedMeshInstance& x);
PreparedInstanceProperties instance_properties_record(const ExtractedMeshInstance& x);
PreparedLitInstanceProperties lit_properties_record(const ExtractedMeshInstance& x);
PreparedSurfaceInstanceProperties surface_properties_record(const ExtractedMeshInstance& x);

// Rewrites the prepared records of each changed mesh instance where they
// differ, keeps its sort, transmission and texture-set entries, and lists
// the rewritten entities in the property change sets.
void prepare_instances(InstancePreparationQuery instances, TransmissionTextureQuery transmission_textures,
                       SpecularTextureQuery specular_textures, ecs::ResMut<InstancePropertyChanges> instance_changes,
                       ecs::ResMut<LitInstancePropertyChanges> lit_changes,
                       ecs::ResMut<SurfaceInstancePropertyChanges> surface_changes,
                       ecs::ResMut<PreparedTransmissionInstances> transmission,
                       ecs::ResMut<PreparedMaterialTextureSets> texture_sets, ecs::ResMut<TransparentSortData> sort,
                       ecs::Res<ReactiveStageCounters> stages, ecs::Res<ReactiveKeyedWorkCounters> keyed);

using SurfacePreparationQuery =
    ecs::Query<ecs::Entity, const ExtractedReactiveSurface&, ecs::Opt<const ExtractedMeshInstance&>,
               ecs::Mut<PreparedInstance>, ecs::Mut<PreparedInstanceProperties>, ecs::Mut<PreparedReactiveSurface>,
               ecs::Changed<ExtractedReactiveSurface>>;

// Packs each changed surface and rewrites its prepared instance, instance
// properties and prepared surface where their own inputs changed. A
// decoration that fails validation is logged at error level and prepared
// like a zero-size surface (not drawn) until a valid one replaces it.
void prepare_surfaces(SurfacePreparationQuery surfaces, ecs::ResMut<InstancePropertyChanges> changes,
                      ecs::ResMut<TransparentSortData> sort, ecs::Res<ReactiveKeyedWorkCounters> keyed);

using ViewPreparationQuery =
    ecs::Query<ecs::Entity, const ExtractedView&, ecs::Mut<PreparedView>, ecs::Mut<PreparedViewUniform>>;

// The records view preparation derives from one extracted view.
PreparedView view_record(const ExtractedView& view);
PreparedViewUniform view_uniform_record(const ExtractedView& view);

// Rewrites each view's render properties and uniform values where they
// differ, listing the view in the matching change set, and keeps the views'
// depth rows while any transparent instance exists.
void prepare_views(ViewPreparationQuery views, ecs::ResMut<ViewUniformChanges> uniform_changes,
                   ecs::ResMut<ViewRenderPropertyChanges> render_changes, ecs::ResMut<TransparentSortData> sort,
                   ecs::Res<ReactiveStageCounters> stages, ecs::Res<ReactiveKeyedWorkCounters> keyed);

using QueueViewQuery = ecs::Query<ecs::Entity, const PreparedView&>;
using QueueInstanceQuery = ecs::Query<ecs::Entity, const PreparedInstance&>;

// Rebuilds the frame plan (draws, shadow passes, derived lists, referenced
// images) and replaces the stored plan only when the rebuild differs.
void queue_visible_draws(QueueViewQuery views, QueueInstanceQuery instances, ecs::Res<PreparedMeshAssets> meshes,
                         ecs::Res<PreparedMaterialTextureSets> texture_sets,
                         ecs::Res<ExtractedDirectionalShadows> directional, ecs::Res<ExtractedLocalShadows> local,
                         ecs::Res<TransparentSortData> sort, ecs::ResMut<RetainedFramePlan> plan,
                         ecs::Option<ecs::Res<backdrop::ExtractedBackdropBlurs>> blurs,
                         ecs::Res<ReactiveStageCounters> stages);

using ViewLightingQuery = ecs::Query<const ExtractedView&, ecs::Mut<PreparedViewLighting>>;

// Rebuilds the lighting record of each view of the frame whose inputs
// changed and lists it in `ViewLightingChanges`.
void prepare_view_lighting(ecs::Res<RetainedFramePlan> frame, ecs::Res<ExtractedLighting> lighting,
                           ecs::Res<ExtractedDirectionalShadows> shadows, ViewLightingQuery views,
                           ecs::ResMut<ViewLightingChanges> changes);

// Records what this update hands to the GPU side in `SubmissionState`.
void submit_retained_frame(ecs::Res<RetainedFramePlan> frame, ecs::Res<GpuWritePlan> writes,
                           ecs::ResMut<SubmissionState> out, ecs::Res<ReactiveStageCounters> stages);

}  // namespace reactive_render::plan

namespace reactive_render::plan {

// What one run of the GPU write planner reads.
struct PlanGpuWritesInputs {
  const RetainedFramePlan* frame;
  bool frame_changed;  // since the planner's previous run
  const PreparedMeshAssets* meshes;
  const ExtractedImageAssets* images;
  PreparedTransmissionInstances* transmission;
  const ecs::Query<const PreparedInstanceProperties&>* instances;
  const ecs::Query<const PreparedLitInstanceProperties&>* lit_instances;
  const ecs::Query<const PreparedSurfaceInstanceProperties&>* surface_instances;
  const ecs::Query<const PreparedReactiveSurface&>* surfaces;
  std::vector<ecs::Entity> changed_surfaces;
  const ecs::Query<const PreparedViewUniform&>* view_uniforms;
  const ecs::Query<const PreparedViewLighting&>* view_lighting;
  const InstancePropertyChanges* instance_changes;
  const LitInstancePropertyChanges* lit_instance_changes;
  const SurfaceInstancePropertyChanges* surface_instance_changes;
  const ViewUniformChanges* view_changes;
  const ViewLightingChanges* lighting_changes;
  const ViewRenderPropertyChanges* view_render_changes;
  const ReactiveStageCounters* stages;
  const ReactiveKeyedWorkCounters* keyed;
};

// One planner run: slots, per-slot writes and uploads into `plan`.
void plan_gpu_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan);

// The shadow-pass step of the planner: which shadow passes must render
// again. A pass is dirty when the pass lists differ from the previous run's
// (then every directional pass is also rebuilt), when its map's size or its
// kind's light count changed, or when one of its casters has an instance
// write, a mesh upload or removal, or a texture upload or removal in `out`
// (this run's writes, already planned). Floats compare by value, so a NaN
// matrix makes its pass dirty on every run. `memory` keeps copies of the
// frame's lists and sizes for the next run; results go to `out`.
void plan_shadow_passes(const RetainedFramePlan& frame, GpuWritePlan& memory, GpuWritePlan& out);

}  // namespace reactive_render::plan

namespace reactive_render {

// The GPU write planner (stage `WriteBuffers`). Marks the plan changed only
// when it holds writes now or held some in the previous run.
void plan_gpu_writes_system(
    ecs::Res<plan::RetainedFramePlan> frame, ecs::Res<plan::PreparedMeshAssets> meshes,
    ecs::Res<plan::ExtractedImageAssets> images, ecs::ResMut<plan::PreparedTransmissionInstances> transmission,
    ecs::Query<const plan::PreparedInstanceProperties&> instances,
    ecs::Query<const plan::PreparedLitInstanceProperties&> lit_instances,
    ecs::Query<const plan::PreparedSurfaceInstanceProperties&> surface_instances,
    ecs::Query<const plan::PreparedReactiveSurface&> surfaces,
    ecs::Query<ecs::Entity, ecs::Changed<plan::PreparedReactiveSurface>> changed_surfaces,
    ecs::Query<const plan::PreparedViewUniform&> view_uniforms,
    ecs::Query<const plan::PreparedViewLighting&> view_lighting,
    ecs::Res<plan::InstancePropertyChanges> instance_changes,
    ecs::Res<plan::LitInstancePropertyChanges> lit_instance_changes,
    ecs::Res<plan::SurfaceInstancePropertyChanges> surface_instance_changes,
    ecs::Res<plan::ViewUniformChanges> view_changes, ecs::Res<plan::ViewLightingChanges> lighting_changes,
    ecs::Res<plan::ViewRenderPropertyChanges> view_render_changes, ecs::ResMut<plan::GpuWritePlan> writes,
    ecs::Res<plan::ReactiveStageCounters> counters, ecs::Res<plan::ReactiveKeyedWorkCounters> keyed_counters);

}  // namespace reactive_render
