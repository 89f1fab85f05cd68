// The media commands of quon-call-headless (the account avatar, message
// attachments and media, animated-picture search) and the lines they
// report.

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "headless.hpp"
#include "arena_reader.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/gif/gif.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/protocol/entity.hpp"

namespace headless::media {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace gif = ::quon_engine::features::gif;
namespace rp = ::quon_engine::resources::protocol;
using ::quon_engine::features::common::shell::AppShell;

// A stored message's head; its document's arena follows.
constexpr std::size_t MESSAGE_HEAD = 70;

// ---- reports

// Stored account avatars, when they change: "avatar account= image=HEX".
void report_avatars(ecs::Res<rp::ProtocolRegistry> registry,
                    ecs::Query<ecs::Ref<rp::entity::StoredAccountAvatarImage>> images, ecs::Res<Reporter> out) {
  // (The registry's blob upserts do not mark it changed.)
  for (const std::uint64_t account : registry->ids_with_tag(0x90598620)) {
    // The tag and account id lead to an entity, which may be gone or may not carry the image
    // component. Either case skips this account only.
    auto e = registry->find(0x90598620, account);
    if (!e) continue;
    auto image = images.get(*e);
    // The change mark tested is the image component's own, so an account whose avatar stayed the
    // same adds no line even when others changed.
    if (image && (*image).is_changed()) {
      out->say(Line("avatar").field("account", account).field("image", hex((*image)->bytes.bytes())));
    }
  }
}

// The blocks of stored channel messages, once each: "block message= name=
// metadata=".
void report_blocks(ecs::Query<ecs::Ref<rp::entity::StoredMessage>> messages, ecs::Local<std::set<std::string>> said,
                   ecs::Res<Reporter> out) {
  for (auto m : messages) {
    // Decoding is the costly part, so messages that did not change are dropped before it.
    if (!m.is_changed()) continue;
    const auto record = m->record.bytes();
    // Guards the subspan below: a record of 70 bytes or fewer has no document after its head,
    // while one of 71 leaves a single byte to decode.
    if (record.size() <= MESSAGE_HEAD) continue;
    const auto document = wire::arena::testing::decode(record.subspan(MESSAGE_HEAD));
    if (!document) continue;
    const std::uint64_t id = fenk_protocol::entity::message::Message::wrap(m->record).message_id();
    for (const auto& node : document->nodes) {
      // The length test has to come first, since size() - 6 is unsigned and would wrap for a
      // shorter name. For "image_block" the length is 11, substr(5) is "_block" and the node is
      // kept.
      if (node.name.size() < 6 || node.name.substr(node.name.size() - 6) != "_block") continue;
      for (const auto& field : node.fields) {
        // get_if yields null when the field holds another kind of value, so only metadata stored
        // as text is reported.
        const auto* metadata = std::get_if<wire::arena::Text>(&field.value);
        if (field.name != "metadata" || metadata == nullptr) continue;
        // Must be a std::string copy: Line converts to a reference to its own text, and this
        // temporary Line is gone after the statement.
        const std::string line =
            Line("block").field("message", id).field("name", node.name).field("metadata", metadata->value);
        // The whole line is the key, not the message id. A changed message is decoded again, but
        // only blocks whose name or metadata differ from what was said before give a new line.
        if (said->insert(line).second) out->say(line);
      }
    }
  }
}

// The message media keys asked for and not yet reported.
struct AskedMedia {
  // A set, so asking twice for a key before its media arrives still gives one line.
  std::set<std::string> keys;
};

// Message media that arrived: "media key= bytes=HEX", once per asked key.
void report_media(ecs::ResMut<gif::MessageMediaCache> cache, ecs::ResMut<AskedMedia> asked, ecs::Res<Reporter> out) {
  // This runs at every update, so the keys are reached without marking the resource as changed.
  auto& keys = asked.bypass_change_detection().keys;
  for (auto it = keys.begin(); it != keys.end();) {
    const auto* entry = cache.bypass_change_detection().get(*it);
    // An entry can exist before its bytes do. The key then stays in the set and is looked up again
    // at the next update.
    if (entry == nullptr || !entry->bytes) {
      ++it;
      continue;
    }
    out->say(Line("media").field("key", *it).field("bytes", hex(*entry->bytes)));
    // The line above still reads *it, so the erase comes last. It returns the next key's iterator,
    // which is why only the waiting branch advances by hand.
    it = keys.erase(it);
  }
}

// The animated-picture results, when they change: "gifs results=ID:TITLE,..."
// ("-": none), then each preview once it arrived: "gif-preview id= image=HEX".
void report_gifs(ecs::Query<ecs::Ref<gif::GifResults>, ecs::With<AppShell>> shells,
                 ecs::Local<std::set<std::string>> previews, ecs::Res<Reporter> out) {
  for (auto results : shells) {
    // This gate covers the previews too: they are looked at only in an update that marks the
    // results as changed.
    if (!results.is_changed()) continue;
    std::string list;
    // Results a "cat" and b "dog" give "a:cat,b:dog". A title with a space makes Line quote the
    // whole field.
    for (const auto& r : results->results) list += fmt::format("{}{}:{}", list.empty() ? "" : ",", r.id, r.title);
    out->say(Line("gifs").field("results", list.empty() ? std::string("-") : list));
    for (const auto& r : results->results) {
      // The preview is tested before the insert, so an id is not used up while its image is still
      // missing. Once said, the id is not said again, even if a later search lists it.
      if (r.preview && previews->insert(r.id).second) {
        out->say(Line("gif-preview").field("id", r.id).field("image", hex(**r.preview)));
      }
    }
  }
}

// ---- commands

std::optional<vorla_framework::asset::SharedBytes> file_bytes(const std::string& path) {
  // Only a file that cannot be opened gives nullopt; an empty one gives an empty byte vector.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vorla_framework::asset::make_shared_bytes(std::move(b));
}

void media_base(Headless&, ecs::World& w, const Args& a) {
  w.insert_resource(quon_engine::features::media::avatar::AvatarMedia{std::string(a.text)});
}

void avatar_upload(Headless& h, ecs::World& w, const Args& a) {
  auto bytes = file_bytes(a.words[0]);
  // The file is read before the form is touched, so an unreadable path leaves the form as it was
  // and triggers nothing.
  if (!bytes) return h.say(Line("error").field("text", "cannot read " + a.words[0]));
  auto form = w.get_mut<st::view::account::AccountMediaFormState>(shell_of(w));
  form->set_media_kind(0);
  form->set_content_type(text<128>(a.words[1]));
  // The intent carries only the bytes; kind and content type reach its handler through the form,
  // which therefore has to be filled first.
  w.trigger(ev::AccountMediaUpdateIntent{{}, std::move(*bytes)});
}

void attach(Headless& h, ecs::World& w, const Args& a) {
  auto bytes = file_bytes(a.words[0]);
  if (!bytes) return h.say(Line("error").field("text", "cannot read " + a.words[0]));
  const ecs::Entity shell = shell_of(w);
  const auto& view = *w.get<st::app::dashboard::DashboardView>(shell);
  auto form = w.get_mut<st::view::server::media::ChannelAttachmentFormState>(shell);
  // The target is whatever server and channel the dashboard has selected when the command runs.
  form->set_server_id(view.selected_server_id());
  form->set_channel_id(view.selected_channel_id());
  form->set_content_type(text<128>(a.words[1]));
  form->set_file_name(text<256>(a.words[2]));
  // TEXT is optional: with three words the message text is empty, with four it is the last word.
  w.trigger(ev::ChannelAttachmentSendIntent{{}, a.words.size() == 4 ? a.words[3] : std::string(), std::move(*bytes), 0, 0});
}

// Noting the key is what makes report_media say the result. Asking again after the line was said
// puts the key back, so media already in the cache is reported once more.
void media_get(Headless&, ecs::World& w, const Args& a) {
  w.resource_mut<AskedMedia>()->keys.insert(a.words[0]);
  w.trigger(gif::MessageMediaIntent{{}, a.words[0], a.words[1]});
}

void gif_search(Headless&, ecs::World& w, const Args& a) { w.trigger(gif::GifSearchIntent{{}, std::string(a.text)}); }

void gif_previews(Headless&, ecs::World& w, const Args&) {
  // The intents are copied out first because a trigger hands control to observers, which may
  // change the very results being looped over.
  std::vector<gif::GifPreviewIntent> asks;
  for (const auto& r : w.get<gif::GifResults>(shell_of(w))->results) asks.push_back({{}, r.id, r.preview_url});
  for (auto& ask : asks) w.trigger(std::move(ask));
}

// A row's shape has to fit what its handler reads: the Words handlers index a.words directly,
// without checking the count themselves.
constexpr Command COMMANDS[] = {
    {"media-base", Shape::Text, "URL", &media_base, "the service's media base (the avatar fetch starts)"},
    {"avatar-upload", Shape::Words, "FILE TYPE", &avatar_upload, "the account avatar form with TYPE, then FILE's upload"},
    {"attach", Shape::Words, "FILE TYPE NAME [TEXT]", &attach,
     "FILE attached to a message with TEXT in the channel the dashboard shows"},
    {"media-get", Shape::Words, "KEY URL", &media_get, "downloads a message's media into the media cache"},
    {"gif-search", Shape::Text, "TEXT", &gif_search, "an animated-picture search"},
    {"gif-previews", Shape::None, "", &gif_previews, "asks for every listed result's preview"},
};

void add_reporters(ecs::App& app) {
  app.add_systems(ecs::PostUpdate, ecs::system<&report_avatars>());
  app.add_systems(ecs::PostUpdate, ecs::system<&report_blocks>());
  app.add_systems(ecs::PostUpdate, ecs::system<&report_gifs>());
  // report_media takes this resource as a parameter, and media_get writes to it, so it has to
  // exist before either runs.
  app.init_resource<AskedMedia>();
  app.add_systems(ecs::PostUpdate, ecs::system<&report_media>());
}

}  // namespace

// constinit guarantees constant initialisation, so the table can be used without regard to the
// order in which source files initialise their globals.
constinit const Feature FEATURE{COMMANDS, &add_reporters};

}  // namespace headless::media
