// The captions overlay: its status and progress texts and its build.

#include "screens/incall/captions/overlay.hpp"

#include <algorithm>

#include "vorla_framework/world/flow/compose.hpp"

namespace quon_call_ui::active::captions {

namespace compose = ::vorla_framework::world::flow::compose;

namespace {
using Kind = CaptionStatus::Kind;
}  // namespace

// Derives the captions overlay's wording, bar fill and entity tree from a transcript view and
// keeps nothing between calls. status_text and progress_text choose the words, status_pill_shown
// decides whether the pill exists, and spawn_captions_overlay combines them under one root.
// transcript_differs is the counterpart of the builder: the refresh respawns the overlay only when
// it returns true, so a field newly shown by the builder must be compared there too, or the old
// value stays on screen.
std::string status_text(const TranscriptView& t, const CaptionTexts& texts) {
  switch (t.status.kind) {
    case Kind::Off: return {};
    case Kind::Loading: return fill_placeholder(texts.loading, "percent", std::to_string(t.status.percent));
    // The listening hint gives way to the captions: with the first line the text becomes empty,
    // and status_pill_shown then hides the pill.
    case Kind::Listening: return t.lines.empty() ? texts.listening : std::string();
    case Kind::Failed: return fill_placeholder(texts.failed, "error", t.status.text);
    case Kind::Unavailable: return texts.unavailable;
    case Kind::PermissionNeeded: return texts.permission_needed;
  }
  return {};
}

std::optional<std::string> progress_text(const TranscriptView& t, const CaptionTexts& texts) {
  const std::string percent = std::to_string(t.progress_percent);
  switch (t.progress_kind) {
    case 0: return fill_placeholder(texts.fetching_model, "percent", percent);
    case 1: return fill_placeholder(texts.transcribing, "percent", percent);
    case 2: return texts.summarizing;
    default: return std::nullopt;
  }
}

float progress_fill(const TranscriptView& t) {
  if (t.progress_kind == 2) return 1.0F;
  // The bar's percent is bounded but the text's is not: 0 fills 0.02 so that a sliver shows, 50
  // fills 0.5, and 130 fills 1.0 while the text still says 130.
  const int p = std::min(std::max<int>(t.progress_percent, 2), 100);
  return static_cast<float>(p) / 100.0F;
}

bool status_pill_shown(const TranscriptView& t, const CaptionTexts& texts) {
  // Only kind 255 lets the pill through. A kind such as 7 has no progress text either, so it shows
  // neither pill nor card.
  return t.progress_kind == 255 && !t.paused && !status_text(t, texts).empty();
}

bool transcript_differs(const TranscriptView& a, const TranscriptView& b) {
  if (a.paused != b.paused || a.status.kind != b.status.kind) return true;
  // The status kinds are equal from here on, so testing the kind of `a` covers `b` as well.
  if (a.status.kind == Kind::Failed && a.status.text != b.status.text) return true;
  if (a.status.kind == Kind::Loading && a.status.percent != b.status.percent) return true;
  if (a.lines != b.lines || a.progress_kind != b.progress_kind) return true;
  // The kinds match here too. At kind 0 a step from 10 to 11 percent rebuilds; at kind 2, whose
  // bar is full whatever the percent, it does not.
  return (a.progress_kind == 0 || a.progress_kind == 1) && a.progress_percent != b.progress_percent;
}

ecs::Entity spawn_captions_overlay(ecs::Commands& c, const vorla_framework::widgets::theme::Theme& theme,
                                   const TranscriptView& t, const CaptionTexts& texts) {
  const auto& surface = theme.screens.surface;
  compose::UiFlow status_flow = compose::centred(compose::column());
  // The row keeps its 28 px whether or not it holds a pill, so the pill can come and go without
  // moving what lies below.
  status_flow.height = compose::FlowLength::px(28.0F);
  ecs::Entity status_row;
  if (status_pill_shown(t, texts)) {
    // The pill is filled with the surface colour: its text takes the
    // theme's content colour, or it would not show in the light themes.
    const ecs::Entity text = compose::content_label(theme, status_text(t, texts)).spawn(c);
    const ecs::Entity pill = compose::panel(compose::row(), theme.panel_radius, surface)
                                 .set_edge_padding(10.0F, 10.0F, 6.0F, 6.0F)
                                 .set_child(text)
                                 .spawn(c);
    status_row = compose::flow_node(c, status_flow, {pill});
  } else {
    status_row = compose::flow_node(c, status_flow, {});
  }
  const ecs::Entity root = compose::flow_node(c, compose::centred_items(compose::full_width(compose::column())), {status_row});
  if (auto text = progress_text(t, texts)) {
    const ecs::Entity label = compose::content_label(theme, *text).spawn(c);
    // Parts are spawned from the inside out, because each parent is given the entity of a finished
    // child. With the 240 px track, a fill of 0.5 is 120 px wide.
    const ecs::Entity fill = compose::panel(compose::column(), theme.progress_radius, theme.accent)
                                 .set_width_fraction(progress_fill(t))
                                 .set_height(6.0F)
                                 .spawn(c);
    const ecs::Entity track = compose::panel(compose::row(), theme.progress_radius, theme.screens.outline)
                                  .set_width(240.0F)
                                  .set_height(6.0F)
                                  .set_child(fill)
                                  .spawn(c);
    const ecs::Entity column = compose::flow_node(c, compose::gap(compose::centred_items(compose::column()), 6.0F), {label, track});
    const ecs::Entity card = compose::panel(compose::column(), theme.panel_radius, surface)
                                 .set_edge_padding(12.0F, 12.0F, 8.0F, 8.0F)
                                 .set_child(column)
                                 .spawn(c);
    c.entity(root).add_child(card);
  }
  return root;
}

}  // namespace quon_call_ui::active::captions
