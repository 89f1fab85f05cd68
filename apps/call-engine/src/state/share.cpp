/*
 * Turns share commands into engine intents and copies screen sources and their thumbnails into
 * values for display. Sources are only read, while collecting previews empties the thumbnail store
 * it is given.
 */
#include "quon_call_engine/state/share.hpp"

#include "quon_engine/features/common/event.hpp"

namespace quon_call_engine::state::share {

namespace ev = quon_engine::features::common::event;
using Title = fenk_protocol::entity::primitives::string::FixedString<64>;

void apply_share_command(ecs::On<ShareCommand> command, ecs::Commands commands) {
  if (const auto* pick = std::get_if<ShareCommand::Pick>(&command->value)) {
    // Only the low bit of the kind is passed on, so 2 becomes 0 and 3 becomes 1.
    commands.trigger(ev::ScreenSourcePickIntent{{}, pick->entry.id, static_cast<std::uint8_t>(pick->entry.kind & 1)});
  } else {
    commands.trigger(ev::ScreenPickerVisibilitySetIntent{{}, std::get<ShareCommand::SetPickerVisible>(command->value).visible});
  }
}

std::vector<ScreenSourceEntry> screen_sources(const fenk_protocol::entity::state::app::call::screen::ScreenSourcesState& sources) {
  std::vector<ScreenSourceEntry> out;
  for (const auto& slot : sources.entries()) {
    ScreenSourceEntry e;
    e.id = slot.source_id();
    e.kind = slot.kind();
    e.extra = slot.extra();
    const std::string_view title = slot.name();
    e.name = title.empty() ? Title::from_str_truncated(e.kind == 0 ? "Display" : "Window") : Title::from_str_truncated(title);
    const std::uint16_t w = slot.width(), h = slot.height();
    // A zero width or height leaves the ratio at its initial value and avoids dividing by zero;
    // 1920 by 1080 gives about 1.78.
    if (w != 0 && h != 0) e.aspect_ratio = static_cast<float>(w) / static_cast<float>(h);
    out.push_back(e);
  }
  return out;
}

// Pixels are moved, not copied, into shared read-only buffers. A second call before new thumbnails
// arrive returns the same generation with no previews.
ScreenPreviews collect_previews(quon_engine::features::call::settings::screen::sources::thumbs::ScreenThumbnails& thumbnails) {
  ScreenPreviews out{thumbnails.generation, {}};
  auto taken = std::move(thumbnails.thumbnails);
  // A moved-from container need not be empty, so it is cleared explicitly.
  thumbnails.thumbnails.clear();
  out.previews.reserve(taken.size());
  for (auto& t : taken) {
    out.previews.push_back(ScreenPreview{t.id, t.kind, std::make_shared<const std::vector<std::uint8_t>>(std::move(t.pixels)),
                                         t.width, t.height});
  }
  return out;
}

}  // namespace quon_call_engine::state::share
