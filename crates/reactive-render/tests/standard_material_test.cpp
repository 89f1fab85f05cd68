// Standard materials mapped onto `ReactiveMaterial`: the conversion table,
// its refusals, the user index and the two systems in a main app; the
// camera fog and transmission mirrors and the lightmap mirror.

#include "reactive_render/standard_material.hpp"

#include <gmock/gmock.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <limits>
#include <sstream>

#include "base/log.hpp"
#include "support/extract_app.hpp"
#include "ecs/ecs.hpp"
#include "reactive_render/extract/views.hpp"
#include "ecs/app/app.hpp"

namespace reactive_render::standard_material {
namespace {

namespace sp = ecs::std_plugins;
using plan::ReactiveAlphaMode;
using plan::ReactiveMaterial;

// Each case edits a default material and checks only the fields it cares about. Cases with an
// empty check still test something: the loop asserts that the conversion succeeds.
TEST(ConvertStandardMaterial, MapsFieldByField) {
  struct Case {
    const char* name;
    std::function<void(sp::StandardMaterial&)> edit;
    std::function<void(const ReactiveMaterial&)> check;
  };
  const Case cases[] = {
      {"mask keeps its threshold", [](auto& m) { m.alpha_mode = sp::AlphaMode::Mask, m.alpha_cutoff = 0.3f; },
       [](const auto& r) {
         EXPECT_EQ(r.alpha_mode, ReactiveAlphaMode::Mask);
         // Mask is the mode in which the material's own threshold counts, so 0.3 comes through as
         // it is.
         EXPECT_EQ(r.alpha_cutoff, 0.3f);
       }},
      {"alpha to coverage is code 6 at 0.5", [](auto& m) { m.alpha_mode = sp::AlphaMode::AlphaToCoverage; },
       [](const auto& r) {
         EXPECT_EQ(static_cast<int>(r.alpha_mode), 6);
         // Alpha to coverage gets a fixed cutoff of 0.5; the case sets no cutoff itself.
         EXPECT_EQ(r.alpha_cutoff, 0.5f);
       }},
      {"add", [](auto& m) { m.alpha_mode = sp::AlphaMode::Add, m.alpha_cutoff = 0.9f; },
       [](const auto& r) {
         EXPECT_EQ(static_cast<int>(r.alpha_mode), 4);
         // The cutoff of 0.9 set by the case has no meaning when adding, so it is dropped to 0
         // instead of being copied.
         EXPECT_EQ(r.alpha_cutoff, 0.0f);
       }},
      {"multiply", [](auto& m) { m.alpha_mode = sp::AlphaMode::Multiply; },
       [](const auto& r) { EXPECT_EQ(static_cast<int>(r.alpha_mode), 5); }},
      {"an sRGB base colour is made linear, alpha kept",
       [](auto& m) { m.base_color = sp::Color::srgb(0.5f, 0.5f, 0.5f, 0.5f); },
       [](const auto& r) {
         // The sRGB curve turns 0.5 into ((0.5 + 0.055) / 1.055)^2.4, about 0.21404. That is
         // computed in floating point, hence the tolerance, while alpha skips the curve and must
         // match exactly.
         EXPECT_NEAR(r.base_color.x, 0.2140411f, 1e-6f);
         EXPECT_NEAR(r.base_color.z, 0.2140411f, 1e-6f);
         EXPECT_EQ(r.base_color.w, 0.5f);
       }},
      {"a linear colour is copied", [](auto& m) { m.attenuation_color = {0.5f, 0.25f, 0, 1}; },
       [](const auto& r) { EXPECT_EQ(r.attenuation_color, (plan::Vec4{0.5f, 0.25f, 0, 1})); }},
      {"unlit, no culling", [](auto& m) { m.unlit = true, m.cull_mode.reset(); },
       [](const auto& r) {
         EXPECT_FALSE(r.lit);
         // An unset cull mode becomes 0. The defaults case below shows that culling back faces is
         // 2.
         EXPECT_EQ(r.cull_mode, 0);
       }},
      {"defaults: lit, back faces culled, depth tested",
       [](auto&) {},
       [](const auto& r) {
         EXPECT_TRUE(r.lit);
         EXPECT_EQ(r.cull_mode, 2);
         EXPECT_TRUE(r.depth_test);
         // An unset texture must stay an empty optional, not become a handle to some default
         // image.
         EXPECT_FALSE(r.clearcoat_texture.has_value());
       }},
      {"relief parallax carries its steps",
       [](auto& m) { m.parallax_mapping_method = sp::ParallaxMappingMethod::Relief, m.max_relief_mapping_search_steps = 9; },
       [](const auto& r) {
         EXPECT_EQ(r.parallax_mapping_method, plan::ReactiveParallaxMappingMethod::Relief);
         // The step count belongs to the Relief method, and the mirror carries it in a field of
         // its own beside the method.
         EXPECT_EQ(r.max_parallax_steps, 9u);
       }},
      {"a second UV channel without its texture is not looked at",
       [](auto& m) { m.base_color_channel = m.normal_map_channel = sp::UvChannel::Uv1; },
       [](const auto&) {}},
      {"the automatic opaque method maps like forward",
       [](auto& m) { m.opaque_render_method = sp::OpaqueRendererMethod::Auto; }, [](const auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp::StandardMaterial m;
    // Set before the case's edit so that each case also checks the transform. The first four
    // numbers become the matrix and the last two the translation.
    m.uv_transform = {2, 0, 0, 3, 0.5f, 0.25f};
    c.edit(m);
    auto r = convert_standard_material(m);
    // The result holds either a material or an error, so it has to be checked before the lines
    // below read the material.
    ASSERT_TRUE(r) << debug_string(r.error());
    EXPECT_EQ(r->uv_transform.matrix, (std::array<float, 4>{2, 0, 0, 3}));
    EXPECT_EQ(r->uv_transform.translation, (std::array<float, 2>{0.5f, 0.25f}));
    c.check(*r);
  }
}

// Each case switches on a feature that can't be mapped and expects its name in the error. A second
// UV channel is refused only together with its texture, so the cases set both.
TEST(ConvertStandardMaterial, RefusesTheFirstUnsupportedFeature) {
  // No image stands behind this handle. The conversion receives only the material, so a handle
  // being set is all that matters.
  const auto texture = sp::Handle<sp::Image>::weak(sp::AssetIndex{1, 0});
  struct Case {
    std::function<void(sp::StandardMaterial&)> edit;
    std::string_view feature;
  };
  const Case cases[] = {
      {[&](auto& m) {
         // This case breaks two rules at once. The error must name the UV channel, which fixes
         // that check ahead of the one for the render method.
         m.base_color_texture = texture, m.base_color_channel = sp::UvChannel::Uv1;
         m.opaque_render_method = sp::OpaqueRendererMethod::Deferred;
       },
       "base color texture UV channel"},
      {[&](auto& m) { m.emissive_texture = texture, m.emissive_channel = sp::UvChannel::Uv1; },
       "emissive texture UV channel"},
      {[&](auto& m) { m.metallic_roughness_texture = texture, m.metallic_roughness_channel = sp::UvChannel::Uv1; },
       "metallic-roughness texture UV channel"},
      {[&](auto& m) { m.normal_map_texture = texture, m.normal_map_channel = sp::UvChannel::Uv1; },
       "normal map UV channel"},
      {[&](auto& m) { m.occlusion_texture = texture, m.occlusion_channel = sp::UvChannel::Uv1; },
       "occlusion texture UV channel"},
      {[&](auto& m) { m.opaque_render_method = sp::OpaqueRendererMethod::Deferred; }, "opaque renderer method"},
  };
  for (const Case& c : cases) {
    sp::StandardMaterial m;
    c.edit(m);
    auto r = convert_standard_material(m);
    ASSERT_FALSE(r) << c.feature;
    EXPECT_EQ(r.error().feature, c.feature);
  }
  // The exact text matters because the sync tests look for the same form in the log.
  EXPECT_EQ(debug_string({"normal map UV channel"}), "UnsupportedFeature(\"normal map UV channel\")");
}

// The index maps entities to their material and materials to their set of users. Each change must
// update both maps, and a material whose last user leaves loses its entry instead of keeping an
// empty set.
TEST(StandardMaterialUsers, KeepsBothDirectionsInStep) {
  StandardMaterialUsers users;
  const ecs::Entity a{1, 0}, b{2, 0};
  const MaterialId x(sp::AssetIndex{1, 0}), y(sp::AssetIndex{2, 0});
  users.set(a, x);
  users.set(b, x);
  users.set(a, y);  // moves a from x to y
  EXPECT_EQ(users.by_material.at(x), (std::unordered_set<ecs::Entity>{b}));
  EXPECT_EQ(users.by_material.at(y), (std::unordered_set<ecs::Entity>{a}));
  users.remove_entity(b);
  EXPECT_FALSE(users.by_material.contains(x));  // its last user left
  EXPECT_FALSE(users.by_entity.contains(b));
  users.remove_entity(b);  // not indexed: ignored
  // The second removal must leave the entry of the other entity alone.
  EXPECT_EQ(users.by_entity.size(), 1u);
}

// A main app with the asset store and the two systems.
struct MaterialApp {
  ecs::App app;
  // Created on the first update, so a test can fill the world before the runner takes hold of the
  // app.
  std::optional<ecs::ManualRunner> runner;
  std::ostringstream log;
  // The sink keeps a reference to the stream above, so the stream must be declared, and so
  // constructed, first.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);

  MaterialApp() {
    sp::init_asset<sp::StandardMaterial>(app);
    app.add_plugins(ReactiveStandardMaterialPlugin{});
    // The logger is fetched by name and outlives this struct, so the sink is added to shared state
    // and has to be taken out again.
    logger().impl().sinks().push_back(sink);
  }
  ~MaterialApp() {
    auto& sinks = logger().impl().sinks();
    // Removes just this app's sink. If it stayed, later messages would be written to a stream that
    // no longer exists.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  static base::log::Logger& logger() { return base::log::get("reactive_render::standard_material"); }
  ecs::World& world() { return app.world(); }
  void update() {
    if (!runner) runner.emplace(app);
    runner->update();
  }
  sp::Assets<sp::StandardMaterial>& materials() { return world().resource_mut<sp::Assets<sp::StandardMaterial>>().get_mut(); }
  // Null means that the entity has no mapped material, which the tests use as the sign of a
  // refused, missing or removed one.
  const ReactiveMaterial* mapped(ecs::Entity e) { return world().get<ReactiveMaterial>(e); }
  // Counts messages by their line ends. The stream is never cleared, so the number covers the
  // app's whole life so far.
  size_t log_lines() const {
    const std::string text = log.str();
    return std::count(text.begin(), text.end(), '\n');
  }
  // The entity must have the mapped material. Comparing this tick shows a rewrite even when the
  // new value equals the old one.
  ecs::Tick changed(ecs::Entity e) { return world().get_ref<ReactiveMaterial>(e).last_changed(); }
};

// The colour is given in linear form, so it reaches the mapped material unchanged and can be
// compared exactly.
sp::StandardMaterial tinted(float red) {
  sp::StandardMaterial m;
  m.base_color = {red, 0, 0, 1};
  return m;
}

// Uses the deferred render method, one of the features the conversion refuses.
sp::StandardMaterial refused() {
  sp::StandardMaterial m;
  m.opaque_render_method = sp::OpaqueRendererMethod::Deferred;
  return m;
}

// Follows two entities that share one material through edits, a refusal, a recovery, a handle
// change and removal. The steps build on each other, so their order matters.
TEST(SyncStandardMaterials, FollowsHandlesAndAssets) {
  MaterialApp m;
  // The handle is kept for the whole test, because later steps edit the asset through its id.
  const auto red = m.materials().add(tinted(1));
  const ecs::Entity a = m.world().spawn(MaterialHandle{red});
  const ecs::Entity b = m.world().spawn(MaterialHandle{red}, plan::ReactiveTransmissionTextures{});
  m.update();
  ASSERT_TRUE(m.mapped(a) && m.mapped(b));
  EXPECT_EQ(m.mapped(a)->base_color.x, 1.0f);
  EXPECT_FALSE(m.world().get<plan::ReactiveTransmissionTextures>(b));  // a mapping removes both sets

  // One modification re-maps both users.
  m.materials().get_mut(red.id())->base_color.r = 0.5f;
  m.update();
  EXPECT_EQ(m.mapped(a)->base_color.x, 0.5f);
  EXPECT_EQ(m.mapped(b)->base_color.x, 0.5f);

  // Refused: one log line naming two users; both lose the material.
  *m.materials().get_mut(red.id()) = refused();
  m.update();
  EXPECT_FALSE(m.mapped(a));
  EXPECT_FALSE(m.mapped(b));
  // An asset that turns bad is reported once with its number of users, not once for each of them.
  // A bad handle, tested further down, is reported per entity.
  EXPECT_EQ(m.log_lines(), 1u) << m.log.str();
  EXPECT_THAT(m.log.str(), ::testing::HasSubstr("users=2"));
  EXPECT_THAT(m.log.str(), ::testing::HasSubstr("UnsupportedFeature(\"opaque renderer method\")"));

  // Supported again: restored.
  *m.materials().get_mut(red.id()) = tinted(0.25f);
  // Neither handle was touched since the refusal. The users are found again because a refused
  // material doesn't take them out of the index.
  m.update();
  ASSERT_TRUE(m.mapped(a));
  EXPECT_EQ(m.mapped(a)->base_color.x, 0.25f);

  // Moving a to another material: a later change of red no longer touches it.
  const auto green = m.materials().add(tinted(0.75f));
  // Inserting over the old handle replaces it, and the index has to move the entity from red to
  // green. The other entity stays with red.
  m.world().insert(a, MaterialHandle{green});
  m.update();
  EXPECT_EQ(m.mapped(a)->base_color.x, 0.75f);
  const ecs::Tick a_tick = m.changed(a);
  m.materials().get_mut(red.id())->base_color.r = 0.1f;
  m.update();
  // The tick is compared because the value would be 0.75 even if the entity had been mapped again
  // needlessly.
  EXPECT_EQ(m.changed(a), a_tick);
  EXPECT_EQ(m.mapped(b)->base_color.x, 0.1f);

  // Removing the handle drops the material; despawning only cleans the index.
  m.world().remove<MaterialHandle>(b);
  m.world().despawn(a);
  m.update();
  EXPECT_FALSE(m.mapped(b));
  const auto& users = m.world().resource<StandardMaterialUsers>();
  // Both ways of leaving, a removed handle and a despawned entity, must clear both maps, or the
  // index would keep growing.
  EXPECT_TRUE(users.by_entity.empty());
  EXPECT_TRUE(users.by_material.empty());
}

// An entity whose material can't be found stays in the index, so the material can arrive or vanish
// later without the handle changing.
TEST(SyncStandardMaterials, MissingAndRemovedMaterials) {
  MaterialApp m;
  // A handle to a material not in the store: a user without a material.
  const MaterialId later(sp::AssetIndex{0, 0});
  // The entity starts with a mapped material, so the check after the update proves that it was
  // taken away and not merely never added.
  const ecs::Entity e = m.world().spawn(MaterialHandle{sp::Handle<sp::StandardMaterial>::weak(later)},
                                        ReactiveMaterial{});
  m.update();
  EXPECT_FALSE(m.mapped(e));
  EXPECT_TRUE(m.world().resource<StandardMaterialUsers>().by_entity.contains(e));

  // The material arrives under that id: mapped from its added event.
  const auto handle = m.materials().add(tinted(0.5f));
  // The test relies on the store giving its first asset the id chosen above. If that ever changes,
  // it stops here and not at a confusing later check.
  ASSERT_EQ(handle.id(), later);
  m.update();
  ASSERT_TRUE(m.mapped(e));

  // Removed: the user loses it but stays indexed.
  m.materials().remove(handle.id());
  m.update();
  // Only the mapped material goes. Keeping the index entry lets an asset that comes back under the
  // same id be mapped again.
  EXPECT_FALSE(m.mapped(e));
  EXPECT_TRUE(m.world().resource<StandardMaterialUsers>().by_entity.contains(e));
}

TEST(SyncStandardMaterials, TheHandleSystemLogsOncePerEntity) {
  MaterialApp m;
  const auto bad = m.materials().add(refused());
  // Using up the added event first leaves the new handles as the only reason for the log lines
  // below.
  m.update();  // the added event finds no users yet
  for (int i = 0; i < 3; ++i) m.world().spawn(MaterialHandle{bad});
  m.update();
  // Three entities with the same bad handle give three lines, each naming its entity.
  EXPECT_EQ(m.log_lines(), 3u) << m.log.str();
  EXPECT_THAT(m.log.str(), ::testing::HasSubstr("entity="));
}

using Falloff = plan::ReactiveDistanceFog::Falloff;

// Sets only the kind, start and end; the remaining fields keep the engine's defaults.
sp::DistanceFog linear_fog(float start, float end) {
  sp::DistanceFog fog;
  fog.falloff.kind = sp::FogFalloff::Kind::Linear;
  fog.falloff.start = start, fog.falloff.end = end;
  return fog;
}

// All six channel values differ, so a swapped or shifted parameter would show in the comparison.
sp::DistanceFog atmospheric_fog() {
  sp::DistanceFog fog;
  fog.falloff.kind = sp::FogFalloff::Kind::Atmospheric;
  fog.falloff.extinction = {0.25f, 0.5f, 0.75f};
  fog.falloff.inscattering = {0.1f, 0.2f, 0.3f};
  return fog;
}

// A camera as the render plugin leaves it: both mirrors in their defaults.
ecs::Entity fog_camera(MaterialApp& m, const sp::DistanceFog& fog) {
  // The mirrors are spawned by hand because this app has only the standard material plugin, and
  // the fog sync never inserts a missing mirror.
  return m.world().spawn(sp::Camera3d{}, fog, plan::ReactiveDistanceFog{}, plan::ReactiveScreenSpaceTransmission{});
}

TEST(SyncDistanceFog, MirrorsTheEngineFogInLinearColour) {
  MaterialApp m;
  sp::DistanceFog fog = linear_fog(10, 15);
  // One colour goes through the sRGB curve and the other is already linear, so the test covers
  // both the converting and the copying path.
  fog.color = sp::Color::srgb(0.5f, 0.5f, 0.5f, 0.5f);
  fog.directional_light_color = {0.25f, 0.5f, 1, 1};
  fog.directional_light_exponent = 4;
  const ecs::Entity linear = fog_camera(m, fog);
  const ecs::Entity atmospheric = fog_camera(m, atmospheric_fog());
  m.update();

  const auto& l = *m.world().get<plan::ReactiveDistanceFog>(linear);
  EXPECT_EQ(l.falloff, Falloff::Linear);
  // In linear mode the first two parameters are start and end.
  EXPECT_EQ(l.parameters[0], 10.0f);
  EXPECT_EQ(l.parameters[1], 15.0f);
  EXPECT_NEAR(l.color.x, 0.2140411f, 1e-6f);
  EXPECT_EQ(l.color.w, 0.5f);
  EXPECT_EQ(l.directional_light_color, (plan::Vec4{0.25f, 0.5f, 1, 1}));
  EXPECT_EQ(l.directional_light_exponent, 4.0f);

  const auto& a = *m.world().get<plan::ReactiveDistanceFog>(atmospheric);
  EXPECT_EQ(a.falloff, Falloff::Atmospheric);
  // In atmospheric mode extinction fills slots 0 to 2 and inscattering slots 3 to 5.
  EXPECT_EQ(a.parameters, (std::array<float, 6>{0.25f, 0.5f, 0.75f, 0.1f, 0.2f, 0.3f}));
}

TEST(SyncDistanceFog, WritesOnlyWhenAValueTheModeUsesDiffers) {
  struct Case {
    const char* name;
    sp::DistanceFog start;
    std::function<void(sp::DistanceFog&)> edit;
    // Tells whether the mirror's tick must move. The value check alone couldn't tell a skipped
    // write from one that stored equal values.
    bool rewritten;
    std::function<void(const plan::ReactiveDistanceFog&)> check;
  };
  const auto no_check = [](const plan::ReactiveDistanceFog&) {};
  const Case cases[] = {
      {"the same values again", linear_fog(10, 20), [](auto&) {}, false, no_check},
      {"only the exponent", linear_fog(10, 20), [](auto& f) { f.directional_light_exponent = 2; }, true,
       [](const auto& r) { EXPECT_EQ(r.directional_light_exponent, 2.0f); }},
      {"a value the linear mode does not use", linear_fog(10, 20), [](auto& f) { f.falloff.density = 3; }, false,
       no_check},
      {"atmospheric to exponential with an equal first value", atmospheric_fog(),
       [](auto& f) { f.falloff.kind = sp::FogFalloff::Kind::Exponential, f.falloff.density = 0.25f; }, true,
       [](const auto& r) {
         EXPECT_EQ(r.falloff, Falloff::Exponential);
         // The density equals the old first extinction channel, 0.25, so slot 0 is the same before
         // and after. The change of mode alone has to cause the write.
         EXPECT_EQ(r.parameters[0], 0.25f);
       }},
      {"exponential to exponential squared", [] {
         sp::DistanceFog f;
         // The density stays at 0.5 when the case switches the kind, so again nothing but the mode
         // differs.
         f.falloff.kind = sp::FogFalloff::Kind::Exponential, f.falloff.density = 0.5f;
         return f;
       }(),
       [](auto& f) { f.falloff.kind = sp::FogFalloff::Kind::ExponentialSquared; }, true,
       [](const auto& r) { EXPECT_EQ(r.falloff, Falloff::ExponentialSquared); }},
      {"an inscattering channel", atmospheric_fog(), [](auto& f) { f.falloff.inscattering.z = 0.9f; }, true,
       [](const auto& r) { EXPECT_EQ(r.parameters[5], 0.9f); }},
      {"a NaN never equals itself", [] {
         sp::DistanceFog f = linear_fog(10, 20);
         // The edit does nothing here. The sync compares the stored NaN with the new one, finds
         // them unequal and writes again.
         f.falloff.end = std::numeric_limits<float>::quiet_NaN();
         return f;
       }(),
       [](auto&) {}, true, no_check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case keeps one camera's ticks and fog from affecting the next.
    MaterialApp m;
    const ecs::Entity camera = fog_camera(m, c.start);
    m.update();
    const ecs::Tick before = m.world().get_ref<plan::ReactiveDistanceFog>(camera).last_changed();
    c.edit(*m.world().get_mut<sp::DistanceFog>(camera));  // marks the engine fog changed either way
    m.update();
    const ecs::Tick after = m.world().get_ref<plan::ReactiveDistanceFog>(camera).last_changed();
    // The sync looks at the fog in each case, because the edit marks it changed. Whether it then
    // writes depends on the comparison.
    EXPECT_EQ(after != before, c.rewritten);
    c.check(*m.world().get<plan::ReactiveDistanceFog>(camera));
  }
}

// Covers three entities: one with a fogged mirror, one whose mirror is already neutral, and one
// without a mirror.
TEST(SyncDistanceFog, ARemovedFogLeavesTheNeutralValue) {
  MaterialApp m;
  const ecs::Entity fogged = fog_camera(m, linear_fog(10, 20));
  const ecs::Entity neutral = m.world().spawn(sp::DistanceFog{}, plan::ReactiveDistanceFog{});
  const ecs::Entity bare = m.world().spawn(sp::DistanceFog{});
  m.update();
  // The engine's default fog is not neutral (its light colour is black);
  // make this one's mirror neutral while keeping its engine fog.
  *m.world().get_mut<plan::ReactiveDistanceFog>(neutral) = plan::ReactiveDistanceFog{};
  // The engine fog didn't change, so this update leaves the hand-written neutral mirror in place.
  // The ticks read afterwards are the baseline for the removal.
  m.update();
  auto tick = [&](ecs::Entity e) { return m.world().get_ref<plan::ReactiveDistanceFog>(e).last_changed(); };
  const ecs::Tick fogged_before = tick(fogged), neutral_before = tick(neutral);

  for (ecs::Entity e : {fogged, neutral, bare}) m.world().remove<sp::DistanceFog>(e);
  m.update();
  const auto& f = *m.world().get<plan::ReactiveDistanceFog>(fogged);
  EXPECT_EQ(f.falloff, Falloff::None);
  EXPECT_EQ(f.color, (plan::Vec4{1, 1, 1, 1}));
  EXPECT_EQ(f.directional_light_color, (plan::Vec4{1, 1, 1, 1}));
  EXPECT_EQ(f.directional_light_exponent, 0.0f);
  // Neutral means no falloff, white colours and an exponent of 0. With no falloff the parameters
  // have no use, so the old end of 20 may remain.
  EXPECT_EQ(f.parameters[1], 20.0f) << "the falloff parameters stay as they were";
  EXPECT_NE(tick(fogged), fogged_before);
  EXPECT_EQ(tick(neutral), neutral_before) << "already neutral: nothing marked";
  EXPECT_FALSE(m.world().get<plan::ReactiveDistanceFog>(bare)) << "the mirror is never inserted";
}

// The mirror is current before the update's extraction reads it: a new fog
// reaches the extracted view in the same update, and an equal one leaves it.
TEST(SyncDistanceFog, TheExtractedViewFollowsOnlyRealChanges) {
  // Runs the fog sync and the view extraction together, without the rest of the renderer. The
  // resources and the primary window that would otherwise be there are added by hand.
  struct FogApp : testing::ExtractApp {
    FogApp() {
      main().init_resource<sp::Assets<sp::Image>>();
      main().init_resource<sp::ClearColor>();
      app.add_plugins(ReactiveStandardMaterialPlugin{});
      extract<&extract::extract_views>();
      sp::Window w;
      w.resolution.physical_width = 64;
      w.resolution.physical_height = 64;
      main().spawn(w, sp::PrimaryWindow{});
    }
  } app;
  const ecs::Entity camera =
      app.spawn(sp::Camera3d{}, sp::GlobalTransform{}, linear_fog(10, 20), plan::ReactiveDistanceFog{});
  app.update();
  ASSERT_TRUE(app.record<plan::ExtractedView>(camera));
  // The fog was spawned just before this one update, so the sync must have run ahead of the
  // extraction for the view to show it.
  EXPECT_EQ(app.record<plan::ExtractedView>(camera)->fog.falloff, Falloff::Linear);
  const ecs::Tick first = app.changed_tick<plan::ExtractedView>(camera);

  *app.main().get_mut<sp::DistanceFog>(camera) = linear_fog(10, 20);
  app.update();
  // Assigning an equal fog marks the engine's component but not the mirror, so the view behind it
  // isn't rewritten either.
  EXPECT_EQ(app.changed_tick<plan::ExtractedView>(camera), first);

  app.main().get_mut<sp::DistanceFog>(camera)->falloff.end = 30;
  app.update();
  EXPECT_NE(app.changed_tick<plan::ExtractedView>(camera), first);
  // A real change travels the whole way in one update: the end of 30 goes into slot 1 of the
  // mirror and from there into the view.
  EXPECT_EQ(app.record<plan::ExtractedView>(camera)->fog.parameters[1], 30.0f);
}

// Follows the engine's transmission settings into the mirror and shows that, unlike fog, removing
// them resets nothing.
TEST(SyncScreenSpaceTransmission, CopiesChangesAndKeepsTheLastValues) {
  MaterialApp m;
  // The plugin makes every 3D camera carry the engine's component.
  const ecs::Entity camera = m.world().spawn(sp::Camera3d{}, plan::ReactiveScreenSpaceTransmission{7, 3});
  // The pointer is used only before the first update; later steps look the component up again.
  const auto* engine = m.world().get<sp::ScreenSpaceTransmission>(camera);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->steps, 1u);
  EXPECT_EQ(engine->quality, sp::ScreenSpaceTransmission::Quality::Medium);
  auto mirror = [&] { return *m.world().get<plan::ReactiveScreenSpaceTransmission>(camera); };
  auto tick = [&] { return m.world().get_ref<plan::ReactiveScreenSpaceTransmission>(camera).last_changed(); };
  m.update();
  // The mirror began at {7, 3}, away from the engine's one step at Medium, so the copy is visible.
  // Medium becomes 1, and Ultra below becomes 3.
  EXPECT_EQ(mirror(), (plan::ReactiveScreenSpaceTransmission{1, 1}));

  *m.world().get_mut<sp::ScreenSpaceTransmission>(camera) = {4, sp::ScreenSpaceTransmission::Quality::Ultra};
  m.update();
  EXPECT_EQ(mirror(), (plan::ReactiveScreenSpaceTransmission{4, 3}));

  const ecs::Tick before = tick();
  // Writing through the mutable access marks the engine's component even though the number is the
  // same. The mirror must compare before writing.
  m.world().get_mut<sp::ScreenSpaceTransmission>(camera)->steps = 4;  // same value
  m.update();
  EXPECT_EQ(tick(), before);

  m.world().remove<sp::ScreenSpaceTransmission>(camera);
  m.update();
  // The mirror stays on the camera with the last copied values, four steps at quality 3.
  EXPECT_EQ(mirror(), (plan::ReactiveScreenSpaceTransmission{4, 3}));
}

// Lightmap mirrors are inserted and removed by the sync, so the entities start with just the
// engine's component.
TEST(SyncLightmaps, MirrorsAddedChangedAndRemovedLightmaps) {
  MaterialApp m;
  const auto image = sp::Handle<sp::Image>::weak(sp::AssetIndex{3, 0});
  const ecs::Entity a = m.world().spawn(sp::Lightmap{image, {0, 0, 0.5f, 0.5f}, true});
  const ecs::Entity b = m.world().spawn(sp::Lightmap{image, {0, 0, 1, 1}, false});
  m.update();
  const auto* mirror = m.world().get<plan::ReactiveLightmap>(a);
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->image.id(), image.id());
  EXPECT_EQ(mirror->uv_rect, (std::array<float, 4>{0, 0, 0.5f, 0.5f}));
  EXPECT_TRUE(mirror->bicubic_sampling);

  m.world().get_mut<sp::Lightmap>(a)->uv_rect = {0.5f, 0.5f, 1, 1};
  m.update();
  // The mirror is fetched again after the update, because a component pointer isn't kept across
  // changes to the world.
  EXPECT_EQ(m.world().get<plan::ReactiveLightmap>(a)->uv_rect, (std::array<float, 4>{0.5f, 0.5f, 1, 1}));

  m.world().remove<sp::Lightmap>(a);
  // Removal and despawn fall in the same update, so the sync has to handle the one without
  // tripping over an entity that no longer exists.
  m.world().despawn(b);  // queues nothing
  m.update();
  // Here the mirror itself goes away, whereas the fog and transmission mirrors stay on their
  // cameras.
  EXPECT_FALSE(m.world().get<plan::ReactiveLightmap>(a));
}

}  // namespace
}  // namespace reactive_render::standard_material
