// The pre-call screen in a headless world: the tree it builds from the call
// view, the commands its widgets send, and the projection of the record.

#include "screens/precall/view.hpp"

#include "screens/connect/view.hpp"
#include "ecs/app/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../legibility.hpp"
#include "../screens_app.hpp"
#include "ecs/app/external.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include <unistd.h>

namespace call::views::precall {
namespace {

using quon_call_engine::state::session::PrecallCommand;
using testing::ScreensApp;
using vorla_framework::widgets::field::TextValue;
namespace row = vorla_framework::widgets::settings::row;

class PrecallScreenTest : public ::testing::Test {
 protected:
  // Looks the component up through `root` on each call, so `mount()` has to come first, and a
  // second `mount()` makes this follow the new screen.
  const PrecallScreen& screen() { return app.get<PrecallScreen>(root); }
  void mount() { root = app.mount(HostedScreen::Precall); }
  // The row does not hold the value itself: it names its control entity, and that one carries the
  // `SwitchValue`.
  bool switch_on(ecs::Entity r) {
    return app.get<vorla_framework::widgets::switch_::SwitchValue>(app.get<row::SwitchRowControl>(r).control).on;
  }
  std::size_t tab() { return app.get<vorla_framework::widgets::tab::TabSelection>(screen().tabs).index; }
  // Null when nothing was sent and also when the newest command is of another kind. The pointer
  // leads into the vector of sent commands, so the next command may invalidate it.
  template <class V>
  const V* last_command() {
    const auto& commands = app.sent().commands;
    return commands.empty() ? nullptr : std::get_if<V>(&commands.back().value);
  }

  ScreensApp app;
  ecs::Entity root;
};

TEST_F(PrecallScreenTest, BuiltFromTheCallView) {
  {
    // The record is changed before the mount, so these values must be there when the screen is
    // built. ProjectionFollowsTheRecord covers the other order.
    auto v = app.world().get_mut<CallView>(app.shell);
    v->set_join_tab(1);
    v->set_microphone(1);
  }
  mount();
  ASSERT_TRUE(app.world().get<PrecallScreen>(root));
  EXPECT_EQ(tab(), 1u);
  EXPECT_TRUE(app.shown(screen().join_pane));
  EXPECT_FALSE(app.shown(screen().create_pane));
  EXPECT_FALSE(app.shown(screen().invalid_code));
  EXPECT_TRUE(switch_on(screen().microphone_row));
  EXPECT_FALSE(switch_on(screen().camera_row));
  EXPECT_EQ(app.get<TextValue>(screen().name_input).value, "") << "no stored name";
}

TEST_F(PrecallScreenTest, TabChangeSwapsThePanesAtOnce) {
  mount();
  EXPECT_TRUE(app.shown(screen().create_pane));
  vorla_framework::widgets::tab::TabStripChanged changed;
  // The event is raised on the screen's root, and `strip` says which tab strip changed.
  changed.target = root;
  changed.entity = root;
  changed.strip = screen().tabs;
  changed.index = 1;
  app.world().trigger(std::move(changed));
  // Only a flush and no update: the panes must be swapped by the handling of the event itself, not
  // by a later projection of the record.
  app.world().flush();
  EXPECT_FALSE(app.shown(screen().create_pane));
  EXPECT_TRUE(app.shown(screen().join_pane));
  const auto* sent = last_command<PrecallCommand::JoinTabSelected>();
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->selected);
}

TEST_F(PrecallScreenTest, JoinSendsOnlyCodesThatParse) {
  struct Case {
    std::string code;
    std::optional<std::uint64_t> sent;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"  2  ", 1},
      {"jpXCZedGfVQ", 18446744073709551615ULL},
      {"jpXCZedGfVR", std::nullopt},  // nine bytes
      {"11111111", std::nullopt},     // value 0
      {"111111111", std::nullopt},    // nine zero bytes
      {"2O", std::nullopt},
      {"20", std::nullopt},
      {"2I", std::nullopt},
      {"2l", std::nullopt},
  };
  mount();
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.code + "'");
    // The commands pile up over the cases, so each one is measured against the count just before
    // it: one more for a good code, the same for a bad one.
    const std::size_t before = app.sent().commands.size();
    app.type(screen().code_input, c.code);
    app.press(root, screen().join_button);
    // The cases share one screen, so this also checks that the message goes away again: the blank
    // code shows it, and the "  2  " after it must hide it and send 1.
    EXPECT_EQ(app.shown(screen().invalid_code), !c.sent);
    if (c.sent) {
      ASSERT_EQ(app.sent().commands.size(), before + 1);
      const auto* join = last_command<PrecallCommand::Join>();
      ASSERT_NE(join, nullptr);
      EXPECT_EQ(join->code, *c.sent);
    } else {
      EXPECT_EQ(app.sent().commands.size(), before);
    }
  }
}

TEST_F(PrecallScreenTest, CreateIsNeverDebounced) {
  mount();
  app.press(root, screen().create_button);
  // No update runs between the two presses, so anything that merged or dropped a quick repeat
  // would leave one command instead of two.
  app.press(root, screen().create_button);
  ASSERT_EQ(app.sent().commands.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PrecallCommand::Create>(app.sent().commands[1].value));
}

TEST_F(PrecallScreenTest, SwitchesAndNameBecomeCommands) {
  mount();
  // The row's event is raised by hand, so this covers what the screen makes of it, not the switch
  // that would raise it.
  app.world().trigger(row::SwitchRowChanged{{screen().camera_row}, screen().camera_row, true});
  app.world().flush();
  const auto* camera = last_command<PrecallCommand::CameraEnabled>();
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(camera->enabled);

  vorla_framework::widgets::field::TextFieldChanged typed;
  typed.target = root;
  typed.entity = root;
  typed.field = screen().name_input;
  typed.value = "Ada ";
  app.world().trigger(std::move(typed));
  app.world().flush();
  const auto* name = last_command<PrecallCommand::DisplayName>();
  ASSERT_NE(name, nullptr);
  // The trailing space has to reach the command. The name is trimmed when it is stored, which the
  // PrecallNameTest cases check.
  EXPECT_EQ(*name->text, "Ada ") << "sent untrimmed";
}

TEST_F(PrecallScreenTest, ProjectionFollowsTheRecord) {
  // Mounted with the default records and no identity, so everything checked below must have
  // reached the widgets through later updates.
  mount();
  AnonIdentity identity;
  ASSERT_TRUE(identity.set_name("Ada"));
  app.world().insert_resource(identity);
  {
    auto v = app.world().get_mut<CallView>(app.shell);
    v->set_join_tab(1);
    v->set_camera(1);
  }
  app.update();
  app.update();
  EXPECT_EQ(tab(), 1u);
  EXPECT_TRUE(app.shown(screen().join_pane));
  EXPECT_FALSE(app.shown(screen().create_pane));
  EXPECT_TRUE(switch_on(screen().camera_row));
  EXPECT_EQ(app.get<TextValue>(screen().name_input).value, "Ada");
}

// A join that finds no call: the engine fails the session with
// CallNotFound, and the screen says so until the session moves on.
TEST_F(PrecallScreenTest, SaysWhenTheCallToJoinWasNotFound) {
  using fenk_protocol::ServiceErrorCode;
  using fenk_protocol::entity::state::app::call::CallStatus;
  using Session = fenk_protocol::entity::state::app::call::session::CallSessionState;
  // The shell of `ScreensApp` is spawned without a session record, so one has to be added before
  // `set_session` can change it.
  app.world().insert(app.shell, Session::default_());
  const auto set_session = [&](CallStatus status, ServiceErrorCode::Value error) {
    auto s = app.world().get_mut<Session>(app.shell);
    s->set_status(status);
    s->set_error_code(static_cast<std::uint16_t>(error));
  };
  mount();
  ASSERT_NE(screen().failure, ecs::Entity::PLACEHOLDER);
  // The label exists and has its text from the start, and a failure only changes whether it is
  // shown.
  EXPECT_FALSE(app.shown(screen().failure));
  EXPECT_EQ(app.get<vorla_framework::world::text::LabelValue>(screen().failure).text, "Call not found");
  struct Step {
    CallStatus status;
    ServiceErrorCode::Value error;
    bool shown;
  };
  // Status and error must both match. A CallNotFound left over while a new join is running stays
  // hidden, and so does a failure with another code. The last step brings the label back after it
  // was hidden and leaves the record failed for the mount after the loop.
  for (const Step step : {Step{CallStatus::Joining, ServiceErrorCode::None, false},
                          Step{CallStatus::Failed, ServiceErrorCode::CallNotFound, true},
                          Step{CallStatus::Joining, ServiceErrorCode::CallNotFound, false},
                          Step{CallStatus::Failed, ServiceErrorCode::CallAlreadyEnded, false},
                          Step{CallStatus::Failed, ServiceErrorCode::CallNotFound, true}}) {
    SCOPED_TRACE(static_cast<int>(step.status));
    set_session(step.status, step.error);
    app.update();
    EXPECT_EQ(app.shown(screen().failure), step.shown);
  }
  // A screen built after the failure shows it at once.
  PrecallScreenTest::mount();
  // `mount()` has spawned a second screen and pointed `root` at it. Nothing changed the record in
  // between, so the label must be right from the build alone.
  EXPECT_TRUE(app.shown(screen().failure));
}

// A theme chosen in a call is the one the screen is built in after it: under
// every preset each text (the hidden pane's and lines' too) stands out from
// the panels and the background behind it.
TEST_F(PrecallScreenTest, UnderEveryPresetItsTextsStandOut) {
  // The callback returns a value, so it can only use EXPECT, not ASSERT. It mounts a new screen on
  // each call and hands back its root.
  testing::expect_legible_under_every_preset(app, [&] {
    mount();
    EXPECT_TRUE(app.world().get<PrecallScreen>(root));
    return root;
  });
}

// The screen with the engine's receiver of its commands, the name typed
// through the field's own editor: the field raises `TextFieldChanged`
// naming its root, not its editor.
class PrecallNameTest : public PrecallScreenTest {
 protected:
  void SetUp() override {
    namespace session = quon_call_engine::state::session;
    // The observer and the system are added before `mount()`, because the update in there is the
    // first one and creates the runner. The system runs only while a name is waiting to be
    // applied.
    app.app.add_observer<&session::apply_precall_command>();
    app.app.add_systems(ecs::Update, ecs::system<&session::apply_pending_display_name>()
                                         .run_if<&session::has_pending_display_name>());
    mount();
  }
  ~PrecallNameTest() override {
    // The service is taken out of the world before the folder its worker was started on is
    // removed. This has to be done by hand, since `app` is destroyed only after this body has run.
    app.world().remove_resource<quon_engine::resources::storage::StorageService>();
    // With an error code `remove_all` reports a failure instead of throwing, and an exception
    // leaving a destructor would end the whole test program. A folder that was never created is no
    // error.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The anonymous identity and a storage worker over a private folder.
  void engine_ready() {
    namespace storage = quon_engine::resources::storage;
    app.world().insert_resource(AnonIdentity{});
    auto results = ecs::add_external_message<storage::StorageResult>(app.app, 64, ecs::FullQueuePolicy::Grow);
    // An ASSERT in a helper leaves only the helper: the test is marked as failed but goes on
    // without a storage service.
    ASSERT_TRUE(results.ok());
    auto service = storage::spawn_storage_worker(dir, results.value(), std::nullopt, nullptr);
    ASSERT_TRUE(service.ok());
    app.world().insert_resource(std::move(service).value());
  }
  void type_name(const std::string& text) {
    // The box gets the focus first, then two edits are queued: select everything, and insert over
    // the selection. So "Bob" replaces "  Alice Tester  " and is not added to it. The edits take
    // effect in the updates of `settle()`.
    app.world().resource<ecs::std_plugins::InputFocus>().set(screen().name_input,
                                                             ecs::std_plugins::focus_cause::NAVIGATION);
    auto& editor = app.world().get_mut<vorla_framework::world::text::EditableTextBox>(screen().name_input).get_mut().editor;
    editor.push(vorla_framework::font::edit::SelectAll{});
    editor.push(vorla_framework::font::edit::Insert{text});
    settle();
  }
  void flip_camera(bool on) {
    app.world().trigger(row::SwitchRowChanged{{screen().camera_row}, screen().camera_row, on});
    settle();
  }
  void choose_tab(std::size_t index) {
    vorla_framework::widgets::tab::TabStripChanged changed;
    changed.target = changed.entity = root;
    changed.strip = screen().tabs;
    changed.index = index;
    app.world().trigger(std::move(changed));
    settle();
  }
  void settle() {
    // A fixed number of updates, not a wait for a condition: whatever the helpers set off has to
    // arrive within three.
    for (int i = 0; i < 3; ++i) app.update();
  }
  std::string field() { return app.get<TextValue>(screen().name_input).value; }
  // The marker keeps a missing identity apart from an identity whose name is empty.
  std::string stored() {
    const AnonIdentity* identity = app.world().get_resource<AnonIdentity>();
    return identity ? std::string(identity->name()) : std::string("<no identity>");
  }

  // The process id and the test's name keep test programs that run side by side, and the tests
  // within one, out of each other's folders.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quon-precall-name-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(PrecallNameTest, TypedNameIsStoredTrimmedAndOutlivesSwitchesAndTabs) {
  engine_ready();
  struct Case {
    std::string typed, kept;
  };
  // The names are typed one after another into the same screen, so each must also replace the one
  // stored before it.
  for (const Case& c : {Case{"  Alice Tester  ", "Alice Tester"}, Case{"Bob", "Bob"}, Case{"Tess", "Tess"}}) {
    SCOPED_TRACE("'" + c.typed + "'");
    type_name(c.typed);
    const auto* sent = last_command<PrecallCommand::DisplayName>();
    ASSERT_NE(sent, nullptr) << "typing sent no name";
    EXPECT_EQ(*sent->text, c.typed) << "sent untrimmed";
    EXPECT_EQ(stored(), c.kept);
    EXPECT_EQ(field(), c.typed) << "the field keeps the typed text until the call view changes";
    // The flip changes the call view, and with that the field takes the stored name: "  Alice
    // Tester  " turns into "Alice Tester".
    flip_camera(true);
    EXPECT_EQ(field(), c.kept);
    flip_camera(false);
    // Goes to the join pane and back, so the name field has been hidden and shown again when it is
    // read.
    choose_tab(1);
    choose_tab(0);
    EXPECT_EQ(field(), c.kept);
    EXPECT_EQ(stored(), c.kept);
  }
}

TEST_F(PrecallNameTest, NameTypedBeforeTheEngineIsReadyIsKeptUntilItIs) {
  type_name(" Tess ");
  EXPECT_EQ(stored(), "<no identity>");
  // The identity and the storage arrive only now, and nothing is typed again. The name stored
  // below can only be the one kept from before, with " Tess " trimmed to "Tess".
  engine_ready();
  settle();
  EXPECT_EQ(stored(), "Tess");
  flip_camera(true);
  EXPECT_EQ(field(), "Tess");
}

}  // namespace
}  // namespace call::views::precall

namespace call::views {
namespace {

// The host swaps to the pre-call screen when the connection comes up and
// fills it in that same update, and the connect screen on the way back: an
// idle window runs no later update that would fill it.
TEST(ScreenHostSwap, FillsTheScreenItSwapsToInTheSameUpdate) {
  testing::ScreensApp app;
  app.world().spawn(PendingCallRoot{});
  app.update();
  // Returns a copy of the host, or nothing if there is none. Each step asks again, because the
  // swap changes the host's screen and root.
  const auto host = [&] {
    std::optional<ScreenHost> found;
    app.world().query<const ScreenHost&>().for_each([&](const ScreenHost& h) { found = h; });
    return found;
  };
  ASSERT_TRUE(host());
  struct Step {
    std::uint8_t status;
    HostedScreen screen;
  };
  // The third step returns to a screen that was swapped away before, so it must be filled anew and
  // not just the first time.
  for (const Step step : {Step{2, HostedScreen::Precall}, Step{0, HostedScreen::Connect}, Step{2, HostedScreen::Precall}}) {
    SCOPED_TRACE(static_cast<int>(step.status));
    app.set_status(step.status);
    // Exactly one update per step. A second one would hide a screen that is swapped in first and
    // filled later.
    app.update();
    const std::optional<ScreenHost> now = host();
    ASSERT_TRUE(now);
    ASSERT_EQ(now->screen, step.screen);
    if (step.screen == HostedScreen::Precall) {
      EXPECT_NE(app.world().get<precall::PrecallScreen>(now->root), nullptr);
    } else {
      EXPECT_NE(app.world().get<connect::ConnectScreen>(now->root), nullptr);
    }
  }
}

// The host paints the theme's background behind the connect and pre-call
// screens and nothing behind the in-call screen, which paints its own; a
// theme chosen in the call is the background of the screen after it.
TEST(ScreenHostSwap, PaintsTheBackgroundOnlyBehindScreensWithoutTheirOwn) {
  namespace cs = ::fenk_protocol::entity::state::app::call::session;
  using ::fenk_protocol::entity::state::app::call::CallStatus;
  testing::ScreensApp app;
  app.world().spawn(PendingCallRoot{});
  app.update();
  // Copies the host's fills. Without a host the list is empty as well.
  const auto fills = [&] {
    std::vector<reactive_render::surface::ReactivePaint> found;
    app.world().query<const ScreenHost&, const reactive_render::surface::ReactiveSurface&>().for_each(
        [&](const ScreenHost&, const reactive_render::surface::ReactiveSurface& s) { found = s.fills; });
    return found;
  };
  // Looks the theme up on each call, so it follows the resource when the test replaces it.
  const auto& theme = [&]() -> const vorla_framework::widgets::theme::Theme& {
    return app.world().resource<vorla_framework::widgets::theme::Theme>();
  };
  EXPECT_EQ(fills(), host_fills(HostedScreen::Connect, theme()));
  // Two empty lists would also be equal, so the count shows that something is really painted.
  ASSERT_EQ(fills().size(), 1u);

  app.set_status(2);
  auto session = cs::CallSessionState::default_();
  session.set_status(CallStatus::InCall);
  session.set_call_id(7);
  app.world().insert(app.shell, session);
  app.update();
  EXPECT_TRUE(fills().empty()) << "a hidden full-window layer is painted under the call";

  // A copy, since the resource itself is about to be replaced. `other` differs from it only in its
  // background, which lets the last checks tell the two apart.
  const vorla_framework::widgets::theme::Theme first = theme();
  vorla_framework::widgets::theme::Theme other = first;
  other.background = vorla_framework::widgets::theme::ThemeColor::srgb(0.9F, 0.1F, 0.2F);
  app.world().insert_resource(other);
  app.update();
  // A theme change during the call must not bring the host's paint back.
  EXPECT_TRUE(fills().empty());

  // Only the call ends and the connection status stays at 2, so the host goes back to the pre-call
  // screen.
  app.world().get_mut<cs::CallSessionState>(app.shell)->set_status(CallStatus::Idle);
  app.update();
  EXPECT_EQ(fills(), host_fills(HostedScreen::Precall, other)) << "the new theme's background";
  EXPECT_NE(fills(), host_fills(HostedScreen::Precall, first));

  // A translucent in-call background lets the host's show through.
  vorla_framework::widgets::theme::Theme see_through = first;
  // Below an alpha of 1 the in-call surface no longer covers what is behind it, so the host must
  // paint as it does for the pre-call screen. `host_fills` is called directly here, with no
  // update.
  see_through.screens.surface_variant.a = 0.8F;
  EXPECT_EQ(host_fills(HostedScreen::InCall, see_through), host_fills(HostedScreen::Precall, see_through));
}

}  // namespace
}  // namespace call::views
