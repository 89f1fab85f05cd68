// The in-call screen in a headless world: the tiles' pin, video binding
// and roots.

#include "incall_screen.hpp"

#include "vorla_framework/world/ui_layout/layout.hpp"

namespace call::views {
namespace {

// Both entities get the same gesture event and differ only in the TileBinding, so a single command
// shows that the handler needs the binding on the tapped entity and sends its key, 42, as the tile
// to pin.
TEST_F(InCallScreenTest, DoubleTapPinsABoundTileOnly) {
  const ecs::Entity root = mount();
  const ecs::Entity tile = app.world().spawn(active::TileBinding{root, 42});
  const ecs::Entity other = app.world().spawn();
  for (ecs::Entity e : {tile, other}) {
    vorla_framework::widgets::gesture::DoubleTapped tap;
    tap.target = e;
    app.world().trigger(tap);
  }
  // Anything the observers deferred runs here, so a late command from the unbound entity would
  // still be counted below.
  app.world().flush();
  // The assertion must stop the test on an empty list, because the next line reads commands[0].
  ASSERT_EQ(calls().commands.size(), 1u);
  EXPECT_EQ(std::get<InCallCommand::PinTile>(calls().commands[0].value).tile, 42u);
}

TEST_F(InCallScreenTest, SlotTilesTakeTheirTracksVideo) {
  // Participant 2 gets two enabled cameras (kind 1) with keys 20 and 21. Key 99, mounted further
  // down, belongs to no track.
  set_session(5, {cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0), cs::CallSessionTile::new_(2, 21, 1, 0, 1, 0, 0)});
  const ecs::Entity root = mount();
  const auto track = [&](std::uint64_t key) {
    auto record = CallSessionTrack::default_();
    record.set_track_id(key);
    return app.world().spawn(std::move(record), bridge::VideoSlot{});
  };
  const ecs::Entity with_image = track(20);
  const ecs::Entity without_image = track(21);
  const ecs::Entity spare = app.world().spawn();
  // Each call names the entity to reserve for and yields a handle. The first handle is reserved
  // for an unrelated entity and then put on the track by hand, so the tile has to find it through
  // the track's VideoImage component.
  const auto reserve = [&](ecs::Entity e) {
    auto images = app.world().resource_mut<ImageStore>();
    return app.world().resource_mut<bridge::VideoImageRegistry>()->reserve_track_image(*images, e, nullptr, std::nullopt);
  };
  const ImageHandle first = reserve(spare);
  app.world().insert(with_image, bridge::VideoImage{first});
  app.update();

  // A slot of the root's stage, as the stage creates one: its insertion
  // builds the tile under it.
  const auto mount_tile = [&](std::uint64_t key) {
    const ecs::Entity slot = app.world().spawn(quon_call_ui::tile::TileSlot{parts(root).tile_stage, key});
    // The tile must exist before the query runs, so the deferred work is applied first. The query
    // sees the tiles of every slot, and the parent check picks the right one even when key 20 is
    // mounted a second time.
    app.world().flush();
    for (auto [tile, binding, parent] : app.world().query<ecs::Entity, const active::TileBinding&, const ecs::ChildOf&>()) {
      if (parent.parent == slot) return tile;
    }
    // ASSERT_ macros return void and cannot be used in a lambda that returns an entity, so the
    // failure is recorded and a placeholder handed back.
    ADD_FAILURE() << "no tile under the slot of " << key;
    return ecs::Entity::PLACEHOLDER;
  };
  const auto image_of = [&](ecs::Entity tile) {
    return app.get<vorla_framework::widgets::participant_tile::ParticipantTileState>(tile).video_image;
  };
  const ecs::Entity a = mount_tile(20);
  const ecs::Entity b = mount_tile(21);
  const ecs::Entity none = mount_tile(99);
  // No update has run since the tiles were mounted, so the picture must have been set during the
  // mount itself.
  EXPECT_EQ(image_of(a), first) << "the track's image at once";
  // The test never gave track 21 an image, so one found here was added while its tile was mounted.
  // The handle comparisons below show that the tile uses it and that it is not track 20's.
  ASSERT_TRUE(app.world().get<bridge::VideoImage>(without_image)) << "the track receives its placeholder";
  EXPECT_EQ(image_of(b), app.get<bridge::VideoImage>(without_image).handle);
  EXPECT_NE(image_of(b), first);
  // No track record has key 99, so the tile keeps the default, empty handle.
  EXPECT_EQ(image_of(none), ImageHandle{});
  EXPECT_EQ(app.get<active::TileBinding>(a).key, 20u);
  // The slot was spawned with the stage as its first field, yet the tile's owner is the screen
  // root.
  EXPECT_EQ(app.get<active::TileBinding>(a).owner, root);

  using TileState = vorla_framework::widgets::participant_tile::ParticipantTileState;
  // Changes left over from mounting settle in this update. Without it they could move b's change
  // tick later and be mistaken for an effect of the replaced image.
  app.update();
  // The tick reveals a write even when the value written is equal, which comparing the states
  // would miss.
  const ecs::Tick b_tick = app.world().get_ref<TileState>(b).last_changed();
  const ImageHandle second = reserve(app.world().spawn());
  app.world().insert(with_image, bridge::VideoImage{second});
  app.update();
  EXPECT_EQ(image_of(a), second) << "a replaced image reaches the tile in that update";
  EXPECT_EQ(app.world().get_ref<TileState>(b).last_changed(), b_tick) << "other keys are left alone";

  // A track whose pipeline ended keeps its image but not its slot; a tile
  // mounted then has nothing to show until the pipeline restarts.
  app.world().remove<bridge::VideoSlot>(with_image);
  const ecs::Entity again = mount_tile(20);
  // The track's VideoImage still holds the second handle here, so an empty result shows that
  // mounting also depends on the VideoSlot.
  EXPECT_EQ(image_of(again), ImageHandle{});
  // One update passes with the slot absent, so the insertion that follows is seen as a restart in
  // a later update.
  app.update();
  app.world().insert(with_image, bridge::VideoSlot{});
  app.update();
  EXPECT_EQ(image_of(again), second) << "the restarted track's image reaches the tile mounted without it";
}

// The stage takes the call's cameras and live shares in track order, and
// a featured share focuses it with its sharer's camera floating over it;
// every slot the stage makes carries a tile bound to the root.
TEST_F(InCallScreenTest, StageFollowsTheCallsTracks) {
  namespace stage = quon_call_ui::tile;
  // Of these five, only 20, 21 and 22 reach the stage: 23 has kind 0, which is neither camera nor
  // share, and 24 is a share whose enabled flag is 0.
  const std::vector<cs::CallSessionTile> tiles = {
      cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0), cs::CallSessionTile::new_(3, 21, 1, 0, 1, 0, 0),
      cs::CallSessionTile::new_(3, 22, 2, 0, 1, 0, 0), cs::CallSessionTile::new_(3, 23, 0, 0, 1, 0, 0),
      cs::CallSessionTile::new_(4, 24, 2, 0, 0, 0, 0)};
  set_session(5, tiles);
  const ecs::Entity root = mount();
  app.update();
  const ecs::Entity stage_entity = parts(root).tile_stage;
  const std::vector<stage::TileEntry> listed = {{20, 16.0F / 9.0F}, {21, 16.0F / 9.0F}, {22, 1.6F}};
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).tiles, listed);
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).layout, stage::TileLayout{stage::layout::Grid{8.0F}});
  // A multiset keeps duplicates, so two tiles bound to one key would fail the comparison where a
  // plain set would hide them.
  std::multiset<std::uint64_t> bound;
  for (const active::TileBinding& binding : app.world().query<const active::TileBinding&>()) {
    if (binding.owner == root) bound.insert(binding.key);
  }
  EXPECT_EQ(bound, (std::multiset<std::uint64_t>{20, 21, 22}));

  auto session = app.get<cs::CallSessionState>(app.shell);
  session.set_featured_track(22);
  app.world().insert(app.shell, session);
  app.update();
  stage::layout::ShareFocus share;
  // Both numbers are indices into the listed tiles, not track keys. Share 22 is at index 2 and
  // belongs to participant 3, whose camera 21 is at index 1; camera 20 belongs to participant 2
  // and is passed over.
  share.pip = 1;
  share.focus = 2;
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).layout, stage::TileLayout{share});
  EXPECT_EQ(app.get<stage::TilingInput>(stage_entity).tiles, listed);

  // Changing the call id marks the whole session record as changed. An unmoved tick shows that the
  // stage input is written only when its own content differs.
  const ecs::Tick written = app.world().get_ref<stage::TilingInput>(stage_entity).last_changed();
  app.world().get_mut<cs::CallSessionState>(app.shell)->set_call_id(6);
  app.update();
  EXPECT_EQ(app.world().get_ref<stage::TilingInput>(stage_entity).last_changed(), written)
      << "a change elsewhere in the call leaves the stage input alone";
}

// The sharer's camera floats over the share it shares: every surface of its
// tile lies in front of every surface of the others (at one depth the
// renderer keeps no order, and the share's letterbox covered the camera
// while the camera's name chip showed over it). Leaving the share layout,
// the camera's tile goes back among the others.
TEST_F(InCallScreenTest, ThePictureInPictureLiesInFrontOfTheTilesItFloatsOver) {
  namespace stage = quon_call_ui::tile;
  set_session(5, {cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0), cs::CallSessionTile::new_(3, 21, 1, 0, 1, 0, 0),
                  cs::CallSessionTile::new_(3, 22, 2, 0, 1, 0, 0)});
  const ecs::Entity root = mount();
  app.update();
  const ecs::Entity stage_entity = parts(root).tile_stage;
  // The lowest and highest computed depth of each slot's subtree, by key.
  const auto spans = [&] {
    std::map<std::uint64_t, std::pair<float, float>> out;
    for (const auto& [slot, key] : app.get<stage::TilingChildren>(stage_entity).slots) {
      // The span starts inverted, so the first depth found replaces both ends.
      std::pair<float, float> span{INFINITY, -INFINITY};
      // The visitor calls itself by name, which a lambda held in an auto variable cannot do, hence
      // std::function.
      const std::function<void(ecs::Entity)> visit = [&](ecs::Entity e) {
        if (const auto* d = app.world().get<vorla_framework::world::ui_layout::ComputedUiDepth>(e)) {
          span = {std::min(span.first, d->value), std::max(span.second, d->value)};
        }
        if (const auto* list = app.world().get<ecs::Children>(e)) {
          for (ecs::Entity child : list->collection()) visit(child);
        }
      };
      visit(slot);
      out[key] = span;
    }
    return out;
  };
  auto session = app.get<cs::CallSessionState>(app.shell);
  session.set_featured_track(22);
  app.world().insert(app.shell, session);
  app.update();
  app.update();
  // The depth comparison means something only while the share layout is active, so the test stops
  // here otherwise.
  ASSERT_TRUE(std::holds_alternative<stage::layout::ShareFocus>(app.get<stage::TilingInput>(stage_entity).layout));
  auto shown = spans();
  ASSERT_EQ(shown.size(), 3u);
  for (const std::uint64_t other : {20u, 22u}) {
    // The camera's lowest depth is held against the other tile's highest, so the two ranges may
    // not even touch: if the other spans 1 to 4, the camera must start above 4.
    EXPECT_GT(shown[21].first, shown[other].second) << "the camera of the sharer over tile " << other;
  }

  session.set_featured_track(0);
  app.world().insert(app.shell, session);
  app.update();
  app.update();
  shown = spans();
  EXPECT_EQ(shown[21].first, shown[20].first) << "back in the grid, at the others' depth";
}

TEST_F(InCallScreenTest, DespawningTheRootTakesTheWholeScreen) {
  const ecs::Entity root = mount();
  app.press(app.world().spawn(active::InCallAction{root, active::ActionCode::ToggleSettings}), root);
  // This is a copy, because the component goes away with the root while its entity ids are still
  // needed for the checks.
  const active::InCallParts p = parts(root);
  ASSERT_TRUE(mounted(p.overlay_host));
  const ecs::Entity dialog = *mounted(p.overlay_host);
  const ecs::Entity bar = *mounted(p.control_bar_host);
  app.world().despawn(root);
  app.world().flush();
  // The dialog and the bar were mounted into their hosts, so the list covers content added to the
  // screen as well as its fixed parts.
  for (ecs::Entity e : {p.call_code_label, p.tile_stage, p.captions_host, p.overlay_host, dialog, bar}) {
    EXPECT_FALSE(app.world().contains(e));
  }
}

TEST_F(InCallScreenTest, TilesFollowTheirOwnRootAndKeepTheirPicture) {
  set_session(5, {cs::CallSessionTile::new_(2, 20, 1, 0, 1, 0, 0)});
  auto person = CallSessionParticipant::default_();
  person.set_participant_id(2);
  person.set_display_name(fenk_protocol::entity::primitives::string::DisplayName::from_str_truncated("Ann"));
  const ecs::Entity record = app.world().spawn(person);
  const ecs::Entity a = mount();
  const ecs::Entity b = mount();
  using TileState = vorla_framework::widgets::participant_tile::ParticipantTileState;
  const ImageHandle picture = [&] {
    auto images = app.world().resource_mut<ImageStore>();
    return app.world().resource_mut<bridge::VideoImageRegistry>()->reserve_track_image(*images, app.world().spawn(),
                                                                                       nullptr, std::nullopt);
  }();
  // No track entity is spawned for key 20 in this test, so a refresh that overwrote the tile's
  // picture would have no source to restore it from.
  TileState shown;
  shown.video_image = picture;
  const ecs::Entity of_a = app.world().spawn(active::TileBinding{a, 20}, shown);
  // This tile has the same key, 20, but its owner is a bare entity, so a refresh that matched by
  // key alone would wrongly name it.
  const ecs::Entity stranger = app.world().spawn(active::TileBinding{app.world().spawn(), 20}, TileState{});
  // The first update takes in "Ann", which makes the rename below a real change to an existing
  // name.
  app.update();

  app.world().get_mut<CallSessionParticipant>(record)->set_display_name(
      fenk_protocol::entity::primitives::string::DisplayName::from_str_truncated("Bo"));
  app.update();
  EXPECT_EQ(app.get<TileState>(of_a).name, "Bo");
  EXPECT_EQ(app.get<TileState>(of_a).video_image, picture) << "the refresh keeps the tile's picture";
  EXPECT_EQ(app.get<TileState>(stranger).name, "") << "a tile of another root";
  // The second root has its own copy of the names, and the one changed record must reach it too.
  EXPECT_EQ(app.get<active::InCallState>(b).participant_names.at(0).second.as_str(), "Bo");
}

}  // namespace
}  // namespace call::views
