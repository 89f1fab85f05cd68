/*
 * Connects the windowing system's clipboard to the ECS. Writing goes straight through
 * Clipboard::set_text; the outcome of a read arrives as a ClipboardReady message, which
 * receive_clipboard_results turns into a ClipboardText event on the entity that asked. The plugin
 * takes the platform clipboard from the event-loop bridge and still installs a Clipboard without
 * it, whose writes then fail with an error.
 */
#include "vorla_framework/clipboard/clipboard.hpp"

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/types.hpp"
#include "vorla_framework/core/plugin_names.hpp"

namespace vorla_framework::clipboard {
namespace {

QUON_LOG_TARGET("vorla_framework::clipboard")

class WindowingClipboard final : public ClipboardSource {
 public:
  explicit WindowingClipboard(std::shared_ptr<windowing::Clipboard> clipboard) : clipboard_(std::move(clipboard)) {}
  base::Result<std::string, ClipboardError> read_text() override {
    auto r = clipboard_->text();
    // Two layers to unwrap: an outer failure is a platform error and keeps its message, while
    // success without a value means that there is no text.
    if (!r) return base::Err{ClipboardError{ClipboardError::Kind::Other, r.error().message}};
    if (!*r) return base::Err{ClipboardError{ClipboardError::Kind::ContentNotAvailable, {}}};
    return std::move(**r);
  }

 private:
  std::shared_ptr<windowing::Clipboard> clipboard_;
};

}  // namespace

std::string ClipboardError::to_text() const {
  switch (kind) {
    case Kind::ContentNotAvailable: return "the clipboard holds no text";
    case Kind::ClipboardNotSupported: return "the clipboard is not supported";
    case Kind::ClipboardOccupied: return "the clipboard is occupied by another program";
    case Kind::ConversionFailure: return "the clipboard content could not be converted";
    case Kind::Other: return description;
  }
  // Reached when `kind` holds a value outside the enumerators.
  return description;
}

std::string ClipboardWriteError::to_text() const {
  if (kind == Kind::NotAvailable) return "the clipboard is not available";
  return "the clipboard refused the text: " + description;
}

// A null `platform` is a normal state, reported as an error and not dereferenced.
base::Result<void, ClipboardWriteError> Clipboard::set_text(std::string text) const {
  if (!platform) return base::Err{ClipboardWriteError{}};
  auto written = platform->set_text(text);
  if (!written) return base::Err{ClipboardWriteError{ClipboardWriteError::Kind::Refused, written.error().message}};
  return base::ok;
}

std::shared_ptr<ClipboardSource> windowing_clipboard(std::shared_ptr<windowing::Clipboard> clipboard) {
  return std::make_shared<WindowingClipboard>(std::move(clipboard));
}

void receive_clipboard_results(ecs::MessageReader<ClipboardReady> ready, ecs::Query<ecs::Entity> alive,
                               ecs::Commands commands) {
  for (const ClipboardReady* m : ready.read()) {
    // The requester may have been despawned while the read was running; its result is then
    // dropped.
    if (!alive.contains(m->requester)) continue;
    ClipboardText ev;
    ev.target = m->requester;
    if (m->outcome) {
      // On failure the event is still triggered with `text` left at its default, so the requester
      // learns that the read has ended. An absence of text is not logged, as it is an ordinary
      // outcome.
      ev.text = *m->outcome;
    } else if (m->outcome.error().kind != ClipboardError::Kind::ContentNotAvailable) {
      log().warn("vorla: clipboard read failed: {}", m->outcome.error().to_text());
    }
    commands.trigger(std::move(ev));
  }
}

void ClipboardPlugin::build(ecs::App& app) {
  event_loop_bridge::external::add_external_message<ClipboardReady>(app, 32);
  // Looked up once, during build, so the bridge's resource must be in the world before this plugin
  // is added. Otherwise no source handle is inserted.
  const auto* bridge = app.world().get_resource<event_loop_bridge::BridgeClipboard>();
  if (bridge) app.insert_resource(ClipboardSourceHandle{windowing_clipboard(bridge->clipboard)});
  app.insert_resource(Clipboard{bridge ? bridge->clipboard : nullptr});
  app.add_systems(ecs::Update,
                  ecs::system<&receive_clipboard_results>().after(ecs::ExternalMessageSystems::Import));
}

void ClipboardPlugin::finish(ecs::App& app) {
  // Unlike the asset store's plugin, this one accepts no headless substitute.
  if (!app.is_plugin_added(core::EVENT_LOOP_BRIDGE_PLUGIN)) {
    base::fatal("ClipboardPlugin requires the windowing event-loop plugin for external-message delivery");
  }
}

}  // namespace vorla_framework::clipboard
