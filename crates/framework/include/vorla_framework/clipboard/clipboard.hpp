#pragma once
// Clipboard read results: a read that ran off the main thread posts
// `ClipboardReady` (external message, capacity 32); `receive_clipboard_results`
// turns each into `ClipboardText` on the requesting entity. A missing text
// gives an empty result silently; other errors give an empty result and the
// warning "vorla: clipboard read failed: <error>".
//
// The clipboard itself is the windowing layer's (SDL2), which the bridge
// shares; `ClipboardPlugin` puts a source over it into
// `ClipboardSourceHandle` for the component that starts reads, and the
// write side into the `Clipboard` resource (always inserted; without the
// bridge's clipboard every write fails as not available).

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "ecs/app/external.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "windowing/backend.hpp"

namespace vorla_framework::clipboard {

struct ClipboardError {
  enum class Kind : uint8_t { ContentNotAvailable, ClipboardNotSupported, ClipboardOccupied, ConversionFailure, Other };
  Kind kind = Kind::Other;
  std::string description;  // Other only
  std::string to_text() const;
};

// External message.
struct ClipboardReady {
  base::Result<std::string, ClipboardError> outcome = base::Err{ClipboardError{}};
  ecs::Entity requester;
};

// Entity event on the requester.
struct ClipboardText : ecs::EntityEvent {
  std::optional<std::string> text;
};

// The windowing layer's clipboard as a reader thread uses it.
class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;
  virtual base::Result<std::string, ClipboardError> read_text() = 0;
};
// The windowing layer's clipboard as a source: no text is
// ContentNotAvailable; a failure is Other with the layer's text.
std::shared_ptr<ClipboardSource> windowing_clipboard(std::shared_ptr<windowing::Clipboard> clipboard);

// Resource: the source reads go to (inserted with the bridge's clipboard).
struct ClipboardSourceHandle {
  std::shared_ptr<ClipboardSource> source;
};

// Why a write did not reach the system clipboard.
struct ClipboardWriteError {
  enum class Kind : uint8_t { NotAvailable, Refused };
  Kind kind = Kind::NotAvailable;
  std::string description;  // Refused only: the platform's reason
  std::string to_text() const;
};

// Resource: the system clipboard's write side. `set_text` puts the text on
// the clipboard synchronously on the calling thread (the main thread: the
// windowing layer serves it there without a round trip).
struct Clipboard {
  std::shared_ptr<windowing::Clipboard> platform;  // none: not available
  base::Result<void, ClipboardWriteError> set_text(std::string text) const;
};

void receive_clipboard_results(ecs::MessageReader<ClipboardReady> ready, ecs::Query<ecs::Entity> alive,
                               ecs::Commands commands);

class ClipboardPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::clipboard
