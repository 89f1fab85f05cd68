// Participant tiles: the projection of the screen's state onto a tile, its
// statistics text, the slot tiles the stage asks for and their video images.

#include "screens/incall/tile.hpp"

#include <cstdio>

#include "screens/settings/panes/stat.hpp"

namespace quon_call_ui::active {

namespace {

// A middle dot in UTF-8 with two spaces on each side.
constexpr std::string_view JOINER = "  \xC2\xB7  ";

// printf rounds the exact binary value to nearest, ties to even.
std::string decimal(double v, int places) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// Adds the separator only between parts, so a line whose first figures are missing does not start
// with a dot.
void join(std::string& line, const std::string& part) {
  if (!line.empty()) line += JOINER;
  line += part;
}

// `what` ("{duration} encode") with the tenths as milliseconds.
std::string milliseconds_tenths(std::uint16_t tenths, const TileStatsTexts& texts, const std::string& what) {
  // Below ten milliseconds one decimal is kept, above that none: 84 gives "8.4" and 126 gives
  // "13". The inner call adds the unit, and the outer one puts the result into the `{duration}` of
  // `what`.
  const double t = tenths / 10.0;
  return fill_placeholder(what, "duration", fill_placeholder(texts.milliseconds, "value", decimal(t, t < 10 ? 1 : 0)));
}

// The pointer leads into `state.tracks`, so it must not be kept beyond a change to that list. Null
// means the track is no longer in the state.
const TrackEntry* entry_of(const InCallState& state, std::uint64_t key) {
  for (const TrackEntry& t : state.tracks) {
    if (t.key == key) return &t;
  }
  return nullptr;
}

// The smallest camera key of the participant, else its smallest enabled
// share key.
std::optional<std::uint64_t> primary_tile(const InCallState& state, std::uint64_t participant) {
  // Taking the smallest key makes the choice independent of track order, so a participant's
  // captions do not jump between tiles when the list is reordered. A camera that is off still goes
  // before a live share.
  std::optional<std::uint64_t> camera, share;
  for (const TrackEntry& t : state.tracks) {
    if (t.participant != participant) continue;
    if (t.kind == MediaKind::Video && (!camera || t.key < *camera)) camera = t.key;
    if (t.kind == MediaKind::ScreenShare && t.enabled && (!share || t.key < *share)) share = t.key;
  }
  return camera ? camera : share;
}

// Whether the video track of `key` has shown a frame.
bool has_frame(const SlotTrackQuery& tracks, std::uint64_t key) {
  for (auto [entity, track, image, presentation] : tracks) {
    (void)entity;
    (void)image;
    // A track without a presentation counts as having no frame, as does a key that no track
    // carries.
    if (track.track_id() == key) return presentation && (*presentation).has_frame;
  }
  return false;
}

// Caption lines carry a track key in `segment_id`. Checking it against all the participant's
// tracks lets a line from the microphone appear on the camera tile.
bool track_of(const InCallState& state, std::uint64_t participant, std::uint64_t key) {
  for (const TrackEntry& t : state.tracks) {
    if (t.participant == participant && t.key == key) return true;
  }
  return false;
}

}  // namespace

// The first line describes the picture, the second the bitrate and losses, the third the timings.
// Figures of zero are left out apart from size, frame rate and bitrate, so the third line can be
// empty.
tile::TileStatsText tile_stats_text(const session::MetricsItem& m, const TileStatsTexts& texts) {
  const std::string_view codec = settings::stat::codec_name(m.codec).value_or(std::string_view{});
  tile::TileStatsText out;
  out.first_line = (codec.empty() ? texts.unknown_codec : std::string(codec)) + std::string(JOINER) +
                   std::to_string(m.width) + "\xC3\x97" + std::to_string(m.height) + std::string(JOINER) +
                   fill_placeholder(texts.fps, "value", std::to_string(m.frame_rate));
  if (m.layer != 0) {
    out.first_line += std::string(JOINER) + fill_placeholder(texts.layer, "layer", std::to_string(m.layer));
  }

  // The unit is chosen before rounding: 999999 stays in the kilobit branch and reads "1000". 850
  // is printed as it is, 2500 reads "2" because the tie goes to the even digit, and 1250000 reads
  // "1.25" in megabits.
  const std::uint32_t b = m.bitrate;
  if (b >= 1000000) {
    out.second_line = fill_placeholder(texts.mbps, "value", decimal(b / 1e6, 2));
  } else if (b < 1000) {
    out.second_line = fill_placeholder(texts.bps, "value", std::to_string(b));
  } else {
    out.second_line = fill_placeholder(texts.kbps, "value", decimal(b / 1e3, 0));
  }
  if (m.dropped != 0) join(out.second_line, fill_placeholder(texts.dropped, "count", std::to_string(m.dropped)));
  if (m.jitter != 0) {
    // Jitter is in tenths of a millisecond and keeps its decimal at any size: 126 gives "12.6".
    const std::string duration = fill_placeholder(texts.milliseconds, "value", decimal(m.jitter / 10.0, 1));
    join(out.second_line, fill_placeholder(texts.jitter, "duration", duration));
  }

  const settings::stat::TrackTimings t = settings::stat::timings_of(m);
  // The fallback is used only when there is no end-to-end figure. Both are printed as whole
  // milliseconds, unlike the encode and decode times, which are in tenths.
  const std::uint16_t e = t.end_to_end_latency != 0 ? t.end_to_end_latency : t.latency_fallback;
  if (e != 0) {
    const std::string duration = fill_placeholder(texts.milliseconds, "value", std::to_string(e));
    join(out.third_line, fill_placeholder(texts.end_to_end, "duration", duration));
  }
  if (t.encode_time != 0) join(out.third_line, milliseconds_tenths(t.encode_time, texts, texts.encode));
  if (t.decode_time != 0) join(out.third_line, milliseconds_tenths(t.decode_time, texts, texts.decode));
  return out;
}

// Computes the tile from the state alone, without touching entities. An unknown key gives a
// default tile. `video_image` is not set here; `mount_slot_tile` and `bind_tile_video_images` fill
// it in, so a caller that replaces a tile's state as a whole must carry the image over.
tile::ParticipantTileState project_tile_state(const InCallState& state, std::uint64_t key, const InCallTexts& texts) {
  tile::ParticipantTileState out;
  const TrackEntry* entry = entry_of(state, key);
  if (entry == nullptr) return out;
  const std::uint64_t p = entry->participant;

  const TranscriptView& tr = state.transcript;
  // Captions go to the participant's primary tile alone, so someone with both a camera and a share
  // does not show the same line twice.
  if (!tr.paused && tr.status.kind != CaptionStatus::Kind::Off && primary_tile(state, p) == key) {
    // Walks from the end of the list, so the last line that belongs to this participant is the one
    // shown.
    for (auto it = tr.lines.rbegin(); it != tr.lines.rend(); ++it) {
      if (!track_of(state, p, it->segment_id)) continue;
      out.caption = it->text;
      out.caption_strong = it->flag != 0;
      break;
    }
  }

  const DisplayName* name = nullptr;
  for (const auto& [id, n] : state.participant_names) {
    if (id == p) {
      name = &n;
      break;
    }
  }
  const bool share = entry->kind == MediaKind::ScreenShare;
  // A known name is used for the local user as well; the texts for "you" and the own screen apply
  // only when no name was listed.
  if (name != nullptr) {
    out.name = share ? fill_placeholder(texts.named_screen, "name", name->as_str()) : std::string(name->as_str());
  } else if (entry->local) {
    out.name = share ? texts.own_screen : texts.you;
  } else {
    out.name = share ? texts.shared_screen : texts.user;
  }

  for (const auto& [id, picture] : state.presentation_pictures) {
    if (id == p) {
      out.avatar_image = picture;
      break;
    }
  }

  // Levels belong to the participant, not the track, so the camera and share tiles of one person
  // show the same level.
  out.audio_level = session::level_of(state.audio_levels, p);
  if (entry->local) {
    // The local tile follows the microphone switch. A remote one follows the participant's first
    // audio track and counts as muted when there is none. Statistics are filled in for remote
    // tiles only.
    out.muted = !state.microphone_on;
  } else {
    out.muted = true;
    for (const TrackEntry& t : state.tracks) {
      if (t.participant == p && t.kind == MediaKind::Audio) {
        out.muted = !t.enabled;
        break;
      }
    }
    if (auto m = session::metrics_of(state.track_metrics, key)) out.stats = tile_stats_text(*m, texts.stats);
  }
  // The state does not know whether a frame has arrived, so this assumes one has.
  // `mount_slot_tile` overwrites the result, and `show_avatar_until_first_frame` corrects it
  // later.
  out.show_avatar = tile_shows_avatar(state, key, true);
  out.participant = p;
  out.caption_scale = state.caption_scale;
  return out;
}

// The avatar covers the tile when the track is gone, switched off or still without a picture;
// video shows only when none of these holds.
bool tile_shows_avatar(const InCallState& state, std::uint64_t key, bool has_frame) {
  const TrackEntry* entry = entry_of(state, key);
  return entry == nullptr || !entry->enabled || !has_frame;
}

// A share is fitted whole so that nothing is cropped, and the check comes before the local one so
// that the user's own share is not mirrored, which would make its text unreadable.
tile::TileVideoMode tile_video_mode(const InCallState& state, std::uint64_t key) {
  const TrackEntry* entry = entry_of(state, key);
  if (entry == nullptr) return tile::TileVideoMode::Cover;
  if (entry->kind == MediaKind::ScreenShare) return tile::TileVideoMode::Contain;
  return entry->local ? tile::TileVideoMode::MirroredCover : tile::TileVideoMode::Cover;
}

// Spawns the tile with its state already complete, so its first display has the right name, avatar
// and image handle. All entity changes are queued on `commands`; the image handle is reserved
// right away.
ecs::Entity mount_slot_tile(ecs::Commands& commands, ecs::Entity slot, ecs::Entity root, const InCallState& state,
                            std::uint64_t key, const SlotTileContext& context) {
  namespace bridge = ::vorla_framework::video::bridge;
  tile::ParticipantTileState first = project_tile_state(state, key, context.texts);
  const tile::TileVideoMode mode = tile_video_mode(state, key);
  first.video_image = ImageHandle{};
  // Replaces the projection's guess with the real answer from the tracks. This and the image must
  // be set before `first` is moved into the spawn call.
  first.show_avatar = tile_shows_avatar(state, key, has_frame(context.tracks, key));
  for (auto [track_entity, track, image, presentation] : context.tracks) {
    (void)presentation;
    if (track.track_id() != key) continue;
    const bridge::VideoImage* current = image ? &*image : nullptr;
    first.video_image = context.registry.reserve_track_image(context.images, track_entity, current, std::nullopt);
    // A track that had no image yet gets the component with the reserved handle, so that track and
    // tile refer to the same image.
    if (current == nullptr) commands.entity(track_entity).insert(bridge::VideoImage{first.video_image});
    break;
  }
  const ecs::Entity tile_root =
      tile::spawn_participant_tile(commands, context.theme, context.icons, context.direction, mode, std::move(first));
  // The binding is how the later systems get from a tile to its track key and to the root holding
  // the state.
  commands.entity(tile_root).insert(TileBinding{root, key});
  vorla_framework::widgets::gesture::attach_tap_recognizer(commands, tile_root, false, true);
  commands.entity(slot).add_child(tile_root);
  return tile_root;
}

// Runs when a slot is inserted and follows it to its stage, the stage's owner and the root with
// the state. If a link is missing it returns without a tile, and this observer does not try again
// until a slot is inserted anew.
void mount_tile_slot(
    ecs::On<ecs::Insert, ::quon_call_ui::tile::TileSlot> event, ecs::Query<const ::quon_call_ui::tile::TileSlot&> slots,
    ecs::Query<const TileOwner&> owners, ecs::Query<const InCallState&, const InCallTexts&> states,
    SlotTrackQuery tracks, ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::ResMut<::vorla_framework::video::bridge::VideoImageRegistry> registry,
    ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Option<ecs::Res<vorla_framework::widgets::icon::IconFamily>> icons,
    ecs::Option<ecs::Res<vorla_framework::direction::Directionality>> direction, ecs::Commands commands) {
  const ecs::Entity slot_entity = event.entity();
  auto slot = slots.get(slot_entity);
  if (!slot) return;
  const ::quon_call_ui::tile::TileSlot& s = *slot;
  auto owner = owners.get(s.stage);
  if (!owner) return;
  const ecs::Entity root = (*owner).root;
  auto found = states.get(root);
  if (!found) return;
  auto [state, texts] = *found;
  // Stands in when there is no icon family resource; it is a local so that it outlives the context
  // built from it.
  const vorla_framework::widgets::icon::IconFamily no_icons;
  const SlotTileContext context{tracks, *images, *registry, *theme, icons ? **icons : no_icons,
                                direction ? (*direction)->value : vorla_framework::direction::LayoutDirection::LeftToRight,
                                texts};
  mount_slot_tile(commands, slot_entity, root, state, s.key, context);
}

void show_avatar_until_first_frame(SlotTrackQuery tracks, ecs::Query<const InCallState&> states,
                                   ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles) {
  for (auto [binding, state] : tiles) {
    auto owner = states.get(binding.owner);
    if (!owner) continue;
    const bool wanted = tile_shows_avatar(*owner, binding.key, has_frame(tracks, binding.key));
    // Reads past change detection and takes the mutable access only for a real difference.
    // Otherwise each run would mark every tile as changed.
    if (state.bypass_change_detection().show_avatar != wanted) state.get_mut().show_avatar = wanted;
  }
}

// Sends the tile's key as a pin command and changes no layout itself. A double tap on an entity
// without a binding is ignored.
void handle_double_tap(ecs::On<vorla_framework::widgets::gesture::DoubleTapped> event,
                       ecs::Query<const TileBinding&> tiles, ecs::Commands commands) {
  auto binding = tiles.get(event->target);
  if (!binding) return;
  const TileBinding& b = *binding;
  commands.trigger(session::InCallCommand{session::InCallCommand::PinTile{b.key}});
}

void bind_tile_video_images(
    ecs::Query<const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               const ::vorla_framework::video::bridge::VideoImage&,
               ecs::Or<ecs::Added<::vorla_framework::video::bridge::VideoImage>,
                       ecs::Changed<::vorla_framework::video::bridge::VideoImage>,
                       ecs::Added<::vorla_framework::video::bridge::VideoSlot>>>
        tracks,
    ecs::Query<const TileBinding&, ecs::Mut<tile::ParticipantTileState>> tiles) {
  // The filter limits this to tracks whose image was added or changed, or whose video slot was
  // added. The inner loop does not stop at a match, since several tiles may show the same track.
  for (auto [track, image] : tracks) {
    const std::uint64_t key = track.track_id();
    for (auto [binding, state] : tiles) {
      if (binding.key != key) continue;
      // Skips tiles that already hold this image, such as those just mounted with the reserved
      // handle, so they are not marked as changed.
      if (tile::same_image(state.bypass_change_detection().video_image, image.handle)) continue;
      state.get_mut().video_image = image.handle;
    }
  }
}

namespace detail {

// These entries carry no order or run condition of their own; whoever adds them to a schedule has
// to place them.
ecs::Configs bind_images_system() { return ecs::system<&bind_tile_video_images>(); }

ecs::Configs avatar_system() { return ecs::system<&show_avatar_until_first_frame>(); }

ecs::Configs statistics_pacing_system() { return ecs::system<&pace_shown_statistics>(); }

}  // namespace detail

}  // namespace quon_call_ui::active
