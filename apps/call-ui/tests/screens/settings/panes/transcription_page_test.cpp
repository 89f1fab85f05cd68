// The recording and transcription controls: what a choice, a keystroke, a
// lost focus and the record-video switch send, when the dialog is asked to
// rebuild, and the captions that follow the stored settings.

#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "quon_call_ui/messages.hpp"
#include "screens/settings/panes/transcription.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace quon_call_ui::settings::transcription {
namespace {

namespace kv = quon_engine::features::call::transcribe::kv;
namespace l10n = vorla_framework::l10n;
using quon_call_engine::state::transcription::TranscriptionField;
using quon_call_engine::state::transcription::TranscriptionSettings;
using quon_call_engine::state::transcription::TranscriptionSettingsUpdate;

// Keeps the updates in the order they were raised, text fields as number and value, so a test can
// compare the whole sequence and notice a doubled or missing one.
struct Sent {
  std::vector<std::pair<int, std::string>> texts;
  std::vector<bool> video;
};
// Watches the same event as `apply_update`, so the tests can check the message and its effect on
// the store separately. Whatever is not a `Field` is taken to be `RecordVideo`; `std::get` throws
// if it is something else.
void record_update(ecs::On<TranscriptionSettingsUpdate> u, ecs::ResMut<Sent> sent) {
  if (const auto* f = std::get_if<TranscriptionSettingsUpdate::Field>(&u->value)) {
    sent->texts.emplace_back(static_cast<int>(f->field), *f->value);
  } else {
    sent->video.push_back(std::get<TranscriptionSettingsUpdate::RecordVideo>(u->value).on);
  }
}

// The two plugins' observers, the call state layer's store, one settings
// root built from some signature, and a binding of each kind.
class TranscriptionControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests read the app's writes back through the `store` member, so what is inserted here
    // has to share its data with that member.
    app.insert_resource(store);
    app.add_observer<&quon_call_engine::state::transcription::apply_update>();
    app.add_plugins(TranscriptionPlugin{});
    app.add_plugins(PanesPlugin{});
    app.init_resource<Sent>();
    app.add_observer<&record_update>();
    ecs::World& w = app.world();
    // The root starts with a signature set, because an empty one is what counts as a request to
    // rebuild.
    SettingsRoot built;
    built.signature = SettingsSignature{};
    root = w.spawn(std::move(built));
    // The number in a binding is the settings field it edits: 1 reaches `asr_device()` and 7
    // reaches `summary_key()`. Each binding also names the root whose signature an edit may clear.
    device = w.spawn(EnginePickerBinding{root, 1});
    key = w.spawn(ProfileFieldBinding{root, 7});
    video = w.spawn(RecordVideoBinding{root});
  }
  // A control asks for a rebuild by clearing the root's signature, so an empty one is the request.
  // It stays empty in these tests until `keep_signature` fills it again.
  bool rebuild_asked() { return !app.world().get<SettingsRoot>(root)->signature.has_value(); }
  // Needed between two steps of one test, or the second check would pass on the request left by
  // the first.
  void keep_signature() { app.world().get_mut<SettingsRoot>(root)->signature = SettingsSignature{}; }
  // Takes the event by value, so a test can raise the same one several times on different
  // entities. The flush applies what the observers queued, so the expectations that follow see the
  // finished state.
  template <class E>
  void raise(E e, ecs::Entity on) {
    e.target = on;
    app.world().trigger(std::move(e));
    app.world().flush();
  }
  // Each event carries the field's full text rather than the added character, hence "s", "sk",
  // "sk-" in the typing test.
  void type(const std::string& text) {
    vorla_framework::widgets::field::TextFieldChanged e;
    e.value = text;
    raise(e, key);
  }
  Sent& sent() { return app.world().resource<Sent>(); }
  kv::Settings store;
  ecs::App app;
  ecs::Entity root, device, key, video;
};

TEST_F(TranscriptionControls, AChoiceSendsItsValueAndAsksForARebuild) {
  vorla_framework::widgets::overlay::SelectDropdown<std::string> pick;
  pick.value = "webgpu";
  raise(pick, device);
  EXPECT_EQ(sent().texts, (std::vector<std::pair<int, std::string>>{{1, "webgpu"}}));
  EXPECT_EQ(store.asr_device(), "webgpu");
  EXPECT_TRUE(rebuild_asked());

  // A pick on an entity without the binding is ignored.
  keep_signature();
  // `video` carries a `RecordVideoBinding` and no picker binding, so the same event must neither
  // send anything nor clear the signature.
  raise(pick, video);
  EXPECT_EQ(sent().texts.size(), 1u);
  EXPECT_FALSE(rebuild_asked());
}

// A rebuild replaces the dialog's controls, which would take away the field under the user's
// cursor. Edits are therefore sent at once, while the rebuild waits for blur or submit.
TEST_F(TranscriptionControls, TypingSendsEachTextButRebuildsOnlyWhenTheFieldIsLeft) {
  vorla_framework::widgets::field::TextFieldBlurred left;
  // Nothing has been typed yet, so there is no change that a rebuild would have to show.
  raise(left, key);
  EXPECT_FALSE(rebuild_asked()) << "leaving an untouched field";

  type("s");
  type("sk");
  type("sk-");
  EXPECT_EQ(sent().texts, (std::vector<std::pair<int, std::string>>{{7, "s"}, {7, "sk"}, {7, "sk-"}}));
  EXPECT_EQ(store.summary_key(), "sk-");
  EXPECT_FALSE(rebuild_asked()) << "the field being typed in must stay";

  raise(left, key);
  EXPECT_TRUE(rebuild_asked());
  keep_signature();
  vorla_framework::widgets::field::TextFieldSubmitted enter;
  // Enter asks for a rebuild although no text was typed since the blur above.
  raise(enter, key);
  EXPECT_TRUE(rebuild_asked());
}

TEST_F(TranscriptionControls, RecordVideoSendsTheFlagAndAsksForARebuild) {
  vorla_framework::widgets::settings::row::SwitchRowChanged on;
  on.on = true;
  raise(on, video);
  EXPECT_TRUE(store.record_video());
  EXPECT_TRUE(rebuild_asked());
  keep_signature();
  vorla_framework::widgets::settings::row::SwitchRowChanged off;
  off.on = false;
  raise(off, video);
  // Both flags must arrive in order; the store alone would show just the last one.
  EXPECT_EQ(sent().video, (std::vector<bool>{true, false}));
  EXPECT_FALSE(store.record_video());
  EXPECT_TRUE(rebuild_asked());

  // With the root gone the edit is still sent.
  app.world().despawn(root);
  // The binding still names the despawned root, so the handler has to cope with a root that no
  // longer exists and send the edit all the same.
  raise(on, video);
  EXPECT_EQ(sent().video.size(), 3u);
}

// Runs a throwaway app with the message plugin to get the catalog of its current locale. The
// catalog is returned by value because the app and its resources end with this function.
l10n::Catalog english() {
  ecs::App app;
  app.add_plugins(l10n::L10nPlugin{});
  app.add_plugins(messages::MessagesPlugin{});
  app.finish();
  app.update();
  return app.world().resource<l10n::LocalizationsConfig>().catalog(app.world().resource<l10n::Localizations>().locale);
}

TEST(SummaryCaptions, FollowTierProviderAndKey) {
  const l10n::Catalog catalog = english();
  struct Row {
    const char* tier;
    const char* provider;
    const char* key;
    const char* summary;
    const char* model;
  };
  // The key matters for the cloud tier: with "sk-1" the captions name the provider, and with blank
  // space both fall back to general wording. The other two tiers have the key "k" and ignore it. A
  // null `model` marks a row whose model caption is not checked.
  const Row rows[] = {
      {"cloud", "openai", "sk-1", "The whole transcript goes to OpenAI in one request.", "Empty asks OpenAI for gpt-4o-mini."},
      {"cloud", "anthropic", "k", "The whole transcript goes to Anthropic in one request.",
       "Empty asks Anthropic for claude-sonnet-5."},
      // A key of white space only is no key.
      {"cloud", "openai", "  \t", "Needs an API key \u2014 without one this falls through to the tiers below.",
       "Empty asks the provider for its default model."},
      {"builtin", "openai", "k", "Not available in this browser (Chrome or Edge 138+) \u2014 falls back to Extractive.",
       nullptr},
      {"extractive", "openai", "k", "Talk-time stats and each speaker's longest turn. No model, always available.",
       nullptr},
  };
  for (const Row& r : rows) {
    kv::Settings store;
    store.set_summary_tier(r.tier);
    store.set_summary_provider(r.provider);
    store.set_summary_key(r.key);
    // Goes through the stored form instead of filling the struct by hand, so the captions are
    // tested on what loading really yields.
    const TranscriptionSettings s = quon_call_engine::state::transcription::load_settings(store);
    EXPECT_EQ(summary_caption(catalog, s), r.summary) << r.tier << " " << r.provider;
    if (r.model) {
      EXPECT_EQ(model_caption(catalog, s), r.model) << r.tier << " " << r.provider;
    }
  }
}

// The "Engine" row tells whether captions can run here.
TEST(TranscriptionEngine, TheLocationFollowsTheRecognisersAvailability) {
  using quon_engine::features::call::transcribe::settings::BuiltinAvailability;
  const l10n::Catalog catalog = english();
  struct Case {
    BuiltinAvailability availability;
    const char* shown;
  };
  // A recogniser that still has to be downloaded counts as running in this browser, so two of the
  // three states share a text.
  for (const Case c : {Case{BuiltinAvailability::Available, "In this browser"},
                       Case{BuiltinAvailability::Downloadable, "In this browser"},
                       Case{BuiltinAvailability::Unavailable, "Unavailable in this build"}}) {
    EXPECT_EQ(catalog.text(engine_location_key(c.availability)), c.shown) << static_cast<int>(c.availability);
  }
}

}  // namespace
}  // namespace quon_call_ui::settings::transcription
