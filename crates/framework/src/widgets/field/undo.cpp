/*
 * Keeps a field's undo and redo history as snapshots of text and selection, and clears snapshot
 * text from memory when it is replaced or destroyed. record groups edits of the same direction
 * into one step; undo_step and redo_step move `current` between the two stacks.
 */
#include <cstring>

#include "vorla_framework/widgets/field/field.hpp"

namespace vorla_framework::widgets::field {
namespace {

// Overwrites the text's bytes before its memory is released or reused; the
// history may hold the clear text of a password.
// The whole capacity is cleared, short-string bytes left by a move included.
void wipe(std::string& text) {
  // Growing to the present capacity does not reallocate, so the same buffer is cleared. Unlike
  // memset, explicit_bzero is not optimised away.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

UndoSnapshot& UndoSnapshot::operator=(const UndoSnapshot& other) {
  if (this != &other) {
    wipe(text);
    text = other.text;
    anchor = other.anchor;
    focus = other.focus;
  }
  return *this;
}

UndoSnapshot& UndoSnapshot::operator=(UndoSnapshot&& other) noexcept {
  // Without this check a self-assignment would wipe its own text.
  if (this != &other) {
    wipe(text);
    text = std::move(other.text);
    anchor = other.anchor;
    focus = other.focus;
  }
  return *this;
}

UndoSnapshot::~UndoSnapshot() { wipe(text); }

// Typing "a", "ab", "abc" into an empty field stores one step, the empty text; deleting then
// stores "abc". A selection move stores nothing and keeps redo, but ends the group. A replacement
// of equal length counts as GREW.
void UndoHistory::record(UndoSnapshot next) {
  if (next == current) return;
  if (next.text == current.text) {
    current = std::move(next);
    last_kind = change_kind::SELECTION;
    return;
  }
  const uint8_t kind = next.text.size() < current.text.size() ? change_kind::SHRANK : change_kind::GREW;
  if (last_kind != kind) {
    // Makes room for one: at exactly LIMIT entries the oldest is dropped.
    if (undo.size() >= LIMIT) undo.erase(undo.begin(), undo.begin() + static_cast<ptrdiff_t>(undo.size() - LIMIT + 1));
    undo.push_back(current);
  }
  redo.clear();
  current = std::move(next);
  last_kind = kind;
}

std::optional<UndoSnapshot> UndoHistory::undo_step() {
  if (undo.empty()) return std::nullopt;
  UndoSnapshot step = std::move(undo.back());
  undo.pop_back();
  redo.push_back(std::move(current));
  current = step;
  // The next edit then opens a step of its own.
  last_kind = change_kind::NONE;
  return step;
}

std::optional<UndoSnapshot> UndoHistory::redo_step() {
  if (redo.empty()) return std::nullopt;
  UndoSnapshot step = std::move(redo.back());
  redo.pop_back();
  undo.push_back(std::move(current));
  current = step;
  last_kind = change_kind::NONE;
  return step;
}

}  // namespace vorla_framework::widgets::field
