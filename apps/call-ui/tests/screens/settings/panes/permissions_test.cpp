// The permissions page: request buttons, answers from a fake platform, the
// recheck on opening, reset outcomes, and the texts a row shows.

#include "screens/settings/panes/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/theme_menu/presets.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace quon_call_ui::settings::permissions {
namespace {

namespace fp = vorla_framework::permissions;
using vorla_framework::widgets::button::ButtonActivated;
using vorla_framework::widgets::button::NativeButtonEnabled;
using vorla_framework::world::text::LabelValue;

// Answers with `answer` at once, or later (nothing) when it is unset; knows
// `best` of every kind without asking.
class FakePlatform final : public fp::PermissionPlatform {
 public:
  // Notes the request before answering, so a test can check what was asked and how often. An empty
  // `next` means the answer comes later; the tests then deliver it themselves with `answer`, and
  // the writer passed in stays unused.
  std::optional<PermissionStatus> answer(PermissionKind kind, const ecs::ExternalMessageWriter<fp::PermissionReady>&) override {
    asked.push_back(kind);
    return next;
  }
  PermissionStatus best_known_status(PermissionKind) const override { return best; }
  std::optional<PermissionStatus> next;
  PermissionStatus best = PermissionStatus::NotRequested;
  std::vector<PermissionKind> asked;
};

// Registers a plugin name and does nothing else. The fixture adds two of these under the
// framework's own names, so those plugins count as present without their code running.
struct NamedPlugin : ecs::Plugin {
  explicit NamedPlugin(std::string n) : n_(std::move(n)) {}
  void build(ecs::App&) override {}
  std::string name() const override { return n_; }
  std::string n_;
};

// The framework's permission plugin over the fake platform, this page's
// plugin, and one pane wired to plain label and button entities (what the
// page's tiles carry).
class PermissionsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add_plugins(ecs::std_plugins::TimePlugin{});
    app.add_plugins(NamedPlugin(vorla_framework::core::CORE_PLUGIN));
    app.add_plugins(NamedPlugin(vorla_framework::core::EVENT_LOOP_BRIDGE_PLUGIN));
    // The wake callback is empty because the tests drive the updates themselves.
    app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    // The fake is held by shared pointer, so a test can still change `best` and `next` after the
    // app has been given its handle.
    app.insert_resource(fp::PermissionPlatformHandle{platform});
    app.add_plugins(fp::PermissionsPlugin{});
    app.add_plugins(vorla_framework::l10n::L10nPlugin{});
    app.add_plugins(messages::MessagesPlugin{});
    app.add_plugins(settings::PermissionsPlugin{});
    runner.emplace(app);
    // A first update runs before the locale and catalogue are read below.
    runner->update();
    ecs::World& w = app.world();
    PermissionPane state;
    state.catalog = w.resource<vorla_framework::l10n::LocalizationsConfig>().catalog(
        w.resource<vorla_framework::l10n::Localizations>().locale);
    pane = w.spawn();
    // Wires each row in both directions. The pane's state lists the row's label and button,
    // `RowTarget` leads back to the pane with the row's index, and `RowAction` leads from the
    // pressed entity to that target. A press on `actions[1]` therefore ends up at row 1 of the
    // pane.
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
      state.labels[i] = w.spawn(LabelValue{"Not requested"});
      state.rows[i].button = w.spawn(NativeButtonEnabled{true});
      const ecs::Entity target = w.spawn(RowTarget{pane, static_cast<std::uint8_t>(i)});
      actions[i] = w.spawn(RowAction{target});
    }
    // Inserted last, when the ids of the row entities are filled in; `state` is moved from and
    // must not be used afterwards.
    w.insert(pane, std::move(state));
  }
  // Activates a row's button the way the widget would. The flush applies what the observers queued
  // and the update runs the systems, so texts and button states can be read as soon as this
  // returns.
  void press(std::size_t row) {
    app.world().trigger(ButtonActivated::on(actions[row], actions[row]));
    app.world().flush();
    runner->update();
  }
  // Reads the labels through the pane's own state, which gives them in row order: microphone at 0,
  // camera at 1.
  std::array<std::string, ROW_COUNT> texts() {
    const PermissionPane& p = *app.world().get<PermissionPane>(pane);
    std::array<std::string, ROW_COUNT> out;
    for (std::size_t i = 0; i < ROW_COUNT; ++i) out[i] = app.world().get<LabelValue>(p.labels[i])->text;
    return out;
  }
  std::array<bool, ROW_COUNT> enabled() {
    const PermissionPane& p = *app.world().get<PermissionPane>(pane);
    std::array<bool, ROW_COUNT> out;
    for (std::size_t i = 0; i < ROW_COUNT; ++i) out[i] = app.world().get<NativeButtonEnabled>(p.rows[i].button)->value;
    return out;
  }
  // The one operation entity in flight.
  ecs::Entity operation() {
    // Anything but exactly one operation is reported as a failure. When there is none, the
    // placeholder is returned so that the empty list is not indexed.
    std::vector<ecs::Entity> found;
    for (auto [e, op] : app.world().query<ecs::Entity, const PermissionOperation&>()) found.push_back(e);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? ecs::Entity::PLACEHOLDER : found.front();
  }
  // Plays the platform's late answer. The event is aimed at the requester, which is the operation
  // entity and not the row or the pane.
  void answer(ecs::Entity requester, PermissionStatus status) {
    fp::PermissionCompleted done;
    done.target = requester;
    done.status = status;
    app.world().trigger(done);
    app.world().flush();
    runner->update();
  }

  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  ecs::App app;
  // Optional because the runner is made from the finished set of plugins, which `SetUp` adds
  // first.
  std::optional<ecs::ManualRunner> runner;
  ecs::Entity pane;
  std::array<ecs::Entity, ROW_COUNT> actions{};
};

using Texts = std::array<std::string, ROW_COUNT>;
using Flags = std::array<bool, ROW_COUNT>;
const std::string WAITING = "Waiting for a response";
const std::string DENIED = "Denied \u2014 request again or change access in Settings";

TEST_F(PermissionsPage, UncheckedRowsShowWhatThePlatformKnows) {
  platform->best = PermissionStatus::Denied;
  // No button has been pressed, so the texts come from `best_known_status` alone.
  runner->update();
  EXPECT_EQ(texts(), (Texts{DENIED, DENIED, DENIED}));
  EXPECT_EQ(enabled(), (Flags{true, true, true}));
  // Never "Allowed" unless the platform says so.
  platform->best = PermissionStatus::Granted;
  // Sent when the dialog opens; the rows then show the platform's current status again.
  app.world().trigger(settings::RecheckAll{});
  runner->update();
  EXPECT_EQ(texts(), (Texts{"Allowed", "Allowed", "Allowed"}));
}

TEST_F(PermissionsPage, ARequestDisablesEveryButtonUntilItsAnswer) {
  platform->next.reset();  // the platform answers later
  press(1);                // camera
  EXPECT_EQ(platform->asked, std::vector<PermissionKind>{PermissionKind::Camera});
  // The kind stored here says which row is waiting. There is room for one, which is why a request
  // on the camera row also blocks the other two.
  EXPECT_EQ(app.world().resource<ResetState>().kind, static_cast<std::uint8_t>(PermissionKind::Camera));
  EXPECT_EQ(texts(), (Texts{"Not requested", WAITING, "Not requested"}));
  EXPECT_EQ(enabled(), (Flags{false, false, false}));

  // A second press, or a press on another row, sends nothing.
  press(1);
  press(0);
  // Still the one request from the first press: the two presses above never reached the platform.
  EXPECT_EQ(platform->asked.size(), 1u);

  const ecs::Entity op = operation();
  answer(op, PermissionStatus::Pending);  // still pending: nothing changes
  EXPECT_EQ(texts()[1], WAITING);
  EXPECT_TRUE(app.world().contains(op));

  answer(op, PermissionStatus::Denied);
  EXPECT_EQ(texts(), (Texts{"Not requested", DENIED, "Not requested"}));
  EXPECT_EQ(enabled(), (Flags{true, true, true}));
  // A final answer removes the operation entity and sets the kind back to `NONE_IN_FLIGHT`, unlike
  // the pending answer before it, which left both alone.
  EXPECT_FALSE(app.world().contains(op));
  EXPECT_EQ(app.world().resource<ResetState>().kind, NONE_IN_FLIGHT);

  // Reopening the dialog forgets the denied text.
  app.world().trigger(settings::RecheckAll{});
  runner->update();
  // The fake's `best` is still `NotRequested`, and it shows through once the row's own answer is
  // dropped.
  EXPECT_EQ(texts()[1], "Not requested");
}

TEST_F(PermissionsPage, ImmediateAnswersAndResetOutcomes) {
  platform->next = PermissionStatus::RestartRequired;
  // With an immediate answer the request begins and ends within this press, so the buttons are
  // enabled again when it returns.
  press(2);
  EXPECT_EQ(texts()[2], "Restart the app to use this permission");
  EXPECT_EQ(enabled(), (Flags{true, true, true}));

  // Resets: a successful one asks again for the same operation; the others
  // end the request with their outcome's text.
  using Outcome = fp::reset::PermissionResetOutcome;
  const std::pair<Outcome, std::string> outcomes[] = {
      {{Outcome::Kind::Unsupported, ""}, "Unavailable in this build"},
      {{Outcome::Kind::IdentityRequired, ""}, "Reset requires the installed app. Reopen it from Applications."},
      {{Outcome::Kind::Failed, ""}, "Could not reset access. Recheck and try again."},
      {{Outcome::Kind::FailedWithMessage, "busy"}, "Could not reset access. Recheck and try again."},
  };
  for (const auto& [outcome, text] : outcomes) {
    // Goes back to late answers, as the press above had set an immediate one. A reset outcome
    // needs an operation that is still waiting.
    platform->next.reset();
    press(0);
    const ecs::Entity op = operation();
    fp::reset::PermissionResetCompleted done;
    done.target = op;
    done.kind = PermissionKind::Microphone;
    done.outcome = Outcome{Outcome::Kind::Done, ""};
    app.world().trigger(done);
    app.world().flush();
    runner->update();
    // Asked again for the same requester: it waits with the platform.
    const auto& active = app.world().resource<fp::PendingPermissions>().active;
    // Asserted rather than expected, because `active` is dereferenced on the next line.
    ASSERT_TRUE(active);
    EXPECT_NE(std::find(active->requesters.begin(), active->requesters.end(), op), active->requesters.end());
    EXPECT_TRUE(app.world().contains(op));
    EXPECT_EQ(texts()[0], WAITING);
    done.outcome = outcome;
    // The same event goes out again with another outcome. Its target is still alive, since a
    // successful reset does not end the operation.
    app.world().trigger(done);
    app.world().flush();
    runner->update();
    // Both kinds of failure show the same text; the message "busy" is not put on the row.
    EXPECT_EQ(texts()[0], text);
    EXPECT_FALSE(app.world().contains(op));
    // The next pass depends on this too: a press made while a request is in flight would be
    // ignored.
    EXPECT_EQ(enabled(), (Flags{true, true, true}));
  }
}

TEST(PermissionStatusText, KeysAndPrecedence) {
  const std::pair<PermissionStatus, std::string_view> keys[] = {
      {PermissionStatus::NotRequested, "settings.permissions.unknown"},
      {PermissionStatus::Pending, "settings.permissions.pending"},
      {PermissionStatus::Granted, "settings.permissions.granted"},
      {PermissionStatus::Denied, "settings.permissions.denied"},
      {PermissionStatus::Blocked, "settings.permissions.blocked"},
      {PermissionStatus::RestartRequired, "settings.permissions.restart"},
      {PermissionStatus::Unsupported, "settings.permissions.unsupported"},
  };
  for (const auto& [status, key] : keys) EXPECT_EQ(status_key(status), key);
  const std::uint8_t camera = static_cast<std::uint8_t>(PermissionKind::Camera);
  // Three sources are tried in turn: the key stored on the row, then a request in flight for the
  // row's kind, then the status passed in. A fresh row has no key, so the first checks below reach
  // the later sources.
  PermissionRow row;
  EXPECT_EQ(row_status_key(row, PermissionKind::Camera, NONE_IN_FLIGHT, PermissionStatus::Blocked),
            "settings.permissions.blocked");
  EXPECT_EQ(row_status_key(row, PermissionKind::Camera, camera, PermissionStatus::Granted), "settings.permissions.pending");
  // A camera request in flight does not turn the microphone row into a pending one.
  EXPECT_EQ(row_status_key(row, PermissionKind::Microphone, camera, PermissionStatus::Granted),
            "settings.permissions.granted");
  row.status_key = "settings.permissions.denied";
  // The row's own key wins even while its kind is in flight and the platform reports it as
  // granted.
  EXPECT_EQ(row_status_key(row, PermissionKind::Camera, camera, PermissionStatus::Granted), "settings.permissions.denied");
}

TEST(PermissionsPlugin, RequiresTheFrameworksPermissionPlugin) {
  ecs::App app;
  app.add_plugins(settings::PermissionsPlugin{});
  // The missing plugin is noticed in `finish`, not when this one is added.
  QUON_EXPECT_PANIC(app.finish(), "Call permission settings require vorla_framework::permissions::PermissionsPlugin in the host app");
}

// The help text above the rows stands out from the dialog's surface under
// every preset: the light themes' surfaces are near white, the default
// label's colour.
TEST_F(PermissionsPage, TheHelpTextStandsOutUnderEveryPreset) {
  namespace text = vorla_framework::world::text;
  // Relative luminance of a linear colour. The weights add up to 1, so white gives 1 and black 0;
  // the surface goes through `linear_color` below for the same reason.
  const auto luminance = [](const ecs::std_plugins::Color& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
  ecs::World& w = app.world();
  const vorla_framework::l10n::Catalog catalog = w.resource<vorla_framework::l10n::LocalizationsConfig>().catalog(
      w.resource<vorla_framework::l10n::Localizations>().locale);
  const std::string help = catalog.text("settings.permissions.help");
  for (const theme_menu::Preset& preset : theme_menu::PRESETS) {
    const vorla_framework::widgets::theme::Theme theme = preset.build();
    // The commands are merely recorded while the page is built; its entities can be queried after
    // `apply`.
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, w);
    const ecs::Entity page = build_page(commands, theme, {}, catalog);
    queue.apply(w);
    std::optional<ecs::Entity> label;
    // `build_page` returns the page alone, so the help label is found by its text, taken from the
    // same catalogue.
    for (auto [e, value] : w.query<ecs::Entity, const LabelValue&>()) {
      if (value.text == help) label = e;
    }
    ASSERT_TRUE(label) << preset.name;
    const double ink = luminance(w.get<text::Text3dStyle>(*label)->color) + 0.05;
    const double paper = luminance(vorla_framework::world::panel::linear_color(theme.screens.surface)) + 0.05;
    // The usual contrast ratio, lighter over darker with 0.05 added to both. On a white surface
    // (1.05) a ratio of 3 allows at most 0.35 for the text, which is a luminance of 0.30.
    EXPECT_GE(std::max(ink, paper) / std::min(ink, paper), 3.0) << preset.name;
    // Clears this preset's entities so that the search in the next pass cannot pick up an old
    // label.
    w.despawn(*label);
    w.despawn(page);
  }
}

}  // namespace
}  // namespace quon_call_ui::settings::permissions
