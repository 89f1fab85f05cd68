/*
 * Turns typed media commands into intents on the shell and prints what later arrives in the stores
 * as text lines. The command function parses a line, fills a form or resource and triggers an
 * intent; it does not wait for a result. The report systems run in PostUpdate, look for changed
 * avatars, messages and picture results or for requested media, and print through one shared
 * callback. That callback and the AskedMedia resource are set up by add_reporters, which therefore
 * has to run before media-get is used.
 */
#include "headless_media.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "arena_reader.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/gif/gif.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/protocol/entity.hpp"

namespace headless_media {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace gif = ::quon_engine::features::gif;
namespace rp = ::quon_engine::resources::protocol;
using ::quon_engine::features::common::shell::AppShell;
using Bytes = std::vector<std::uint8_t>;

// A stored message's head; its document's arena follows.
constexpr std::size_t MESSAGE_HEAD = 70;

// Shared by the report systems, which are plain functions and have no other way to receive the
// callback; until add_reporters sets it, say does nothing.
Say say_line = nullptr;

void say(const std::string& line) {
  if (say_line != nullptr) say_line(line);
}

// Takes the first entity with an AppShell and dereferences it unchecked, so the shell must exist
// before a command that uses it.
ecs::Entity shell_of(ecs::World& w) { return *w.query<ecs::Entity, ecs::With<AppShell>>().begin(); }

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two lowercase digits per byte keep leading zeros: the bytes 10 and 255 become "0aff".
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The words of `line` after its command word, the last one taking the rest.
std::vector<std::string> split(std::string_view line, std::size_t count) {
  std::vector<std::string> out;
  std::size_t at = line.find(' ');
  // Stops one word short of count so that the last may contain spaces. With count 4, "attach a.png
  // image/png cat.png hello there" gives "a.png", "image/png", "cat.png" and "hello there"; with
  // fewer words the result is shorter, which callers check. Two spaces in a row yield an empty
  // word.
  while (at != std::string_view::npos && out.size() + 1 < count) {
    const std::size_t from = at + 1;
    at = line.find(' ', from);
    out.emplace_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
  }
  if (at != std::string_view::npos) out.emplace_back(line.substr(at + 1));
  return out;
}

std::optional<vorla_framework::asset::SharedBytes> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, whereas an empty file is a success with zero
  // bytes.
  if (!in) return std::nullopt;
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vorla_framework::asset::make_shared_bytes(std::move(b));
}

template <std::size_t N>
fenk_protocol::entity::primitives::string::FixedString<N> fixed(std::string_view s) {
  // Text too long for the field is cut to fit, not refused.
  return fenk_protocol::entity::primitives::string::FixedString<N>::from_str_truncated(s);
}

// Stored account avatars, when they change: "avatar ACCOUNT HEX".
void report_avatars(ecs::Res<rp::ProtocolRegistry> registry,
                    ecs::Query<ecs::Ref<rp::entity::StoredAccountAvatarImage>> images) {
  // (The registry's blob upserts do not mark it changed.)
  for (const std::uint64_t account : registry->ids_with_tag(0x90598620)) {
    auto e = registry->find(0x90598620, account);
    if (!e) continue;
    auto image = images.get(*e);
    if (image && (*image).is_changed()) say(fmt::format("avatar {} {}", account, hex((*image)->bytes.bytes())));
  }
}

// The blocks of stored channel messages, once each: "block MESSAGE NAME
// METADATA".
void report_blocks(ecs::Query<ecs::Ref<rp::entity::StoredMessage>> messages, ecs::Local<std::set<std::string>> said) {
  for (auto m : messages) {
    if (!m.is_changed()) continue;
    const auto record = m->record.bytes();
    // A record no longer than the head has no document, and decoding starts right after it.
    if (record.size() <= MESSAGE_HEAD) continue;
    const auto document = wire::arena::testing::decode(record.subspan(MESSAGE_HEAD));
    if (!document) continue;
    const std::uint64_t id = fenk_protocol::entity::message::Message::wrap(m->record).message_id();
    for (const auto& node : document->nodes) {
      // The length test must come first: for a four-letter name, size() - 6 would wrap around and
      // substr would throw.
      if (node.name.size() < 6 || node.name.substr(node.name.size() - 6) != "_block") continue;
      for (const auto& field : node.fields) {
        const auto* text = std::get_if<wire::arena::Text>(&field.value);
        if (field.name != "metadata" || text == nullptr) continue;
        const std::string line = fmt::format("block {} {} {}", id, node.name, text->value);
        // Messages are looked at again whenever they change, so the set of printed lines prevents
        // repeats; a block whose metadata was edited makes a new line and is printed.
        if (said->insert(line).second) say(line);
      }
    }
  }
}

// The message media keys asked for and not yet reported.
struct AskedMedia {
  std::set<std::string> keys;
};

// Message media that arrived: "media KEY HEX", once per asked key.
void report_media(ecs::ResMut<gif::MessageMediaCache> cache, ecs::ResMut<AskedMedia> asked) {
  // Bypassing change detection keeps this polling from marking the cache and the key set as
  // changed at every run.
  auto& keys = asked.bypass_change_detection().keys;
  for (auto it = keys.begin(); it != keys.end();) {
    const auto* entry = cache.bypass_change_detection().get(*it);
    // A key without bytes yet stays in the set and is tried again at the next run.
    if (entry == nullptr || !entry->bytes) {
      ++it;
      continue;
    }
    say(fmt::format("media {} {}", *it, hex(*entry->bytes)));
    // erase returns the following iterator, which keeps the loop valid. Once erased, a key can be
    // asked for and reported again.
    it = keys.erase(it);
  }
}

// The animated-picture results, when they change: "gifs ID:TITLE,..." ("-":
// none), then each preview once it arrived: "gif-preview ID HEX".
void report_gifs(ecs::Query<ecs::Ref<gif::GifResults>, ecs::With<AppShell>> shells,
                 ecs::Local<std::set<std::string>> previews) {
  for (auto results : shells) {
    if (!results.is_changed()) continue;
    std::string list;
    for (const auto& r : results->results) list += fmt::format("{}{}:{}", list.empty() ? "" : ",", r.id, r.title);
    say("gifs " + (list.empty() ? std::string("-") : list));
    for (const auto& r : results->results) {
      // The set outlives a single search, so a picture that turns up again in later results does
      // not have its preview printed twice.
      if (r.preview && previews->insert(r.id).second) say(fmt::format("gif-preview {} {}", r.id, hex(**r.preview)));
    }
  }
}

}  // namespace

void add_reporters(ecs::App& app, Say say) {
  say_line = say;
  app.add_systems(ecs::PostUpdate, ecs::system<&report_avatars>());
  app.add_systems(ecs::PostUpdate, ecs::system<&report_blocks>());
  app.add_systems(ecs::PostUpdate, ecs::system<&report_gifs>());
  app.init_resource<AskedMedia>();
  app.add_systems(ecs::PostUpdate, ecs::system<&report_media>());
}

// False is returned for an unknown command, but also for missing words or an unreadable file. True
// means the command was carried out here, not that its intent succeeded.
bool command(ecs::World& w, std::string_view line) {
  const auto starts = [&](std::string_view word) { return line.rfind(word, 0) == 0; };
  if (starts("media-base ")) {
    // The prefix "media-base " is 11 characters long, its space included; the rest of the line is
    // taken whole.
    w.insert_resource(quon_engine::features::media::avatar::AvatarMedia{std::string(line.substr(11))});
  } else if (starts("avatar-upload ")) {
    const auto args = split(line, 2);
    if (args.size() != 2) return false;
    // Read before the form is touched, so a bad path leaves the form as it was.
    auto bytes = file_bytes(args[0]);
    if (!bytes) return false;
    auto form = w.get_mut<st::view::account::AccountMediaFormState>(shell_of(w));
    form->set_media_kind(0);
    form->set_content_type(fixed<128>(args[1]));
    w.trigger(ev::AccountMediaUpdateIntent{{}, std::move(*bytes)});
  } else if (starts("attach ")) {
    const auto args = split(line, 4);
    // The fourth part, the message text, is optional and becomes an empty string when left out.
    if (args.size() < 3) return false;
    auto bytes = file_bytes(args[0]);
    if (!bytes) return false;
    const ecs::Entity shell = shell_of(w);
    const auto& view = *w.get<st::app::dashboard::DashboardView>(shell);
    auto form = w.get_mut<st::view::server::media::ChannelAttachmentFormState>(shell);
    // The destination is the dashboard's current selection, so the channel has to be selected
    // before attaching.
    form->set_server_id(view.selected_server_id());
    form->set_channel_id(view.selected_channel_id());
    form->set_content_type(fixed<128>(args[1]));
    form->set_file_name(fixed<256>(args[2]));
    w.trigger(ev::ChannelAttachmentSendIntent{{}, args.size() == 4 ? args[3] : std::string(), std::move(*bytes), 0, 0});
  } else if (starts("media-get ")) {
    const auto args = split(line, 2);
    if (args.size() != 2) return false;
    // If the cache already holds this key, report_media prints it at its next run.
    w.resource_mut<AskedMedia>()->keys.insert(args[0]);
    w.trigger(gif::MessageMediaIntent{{}, args[0], args[1]});
  } else if (starts("gif-search ")) {
    w.trigger(gif::GifSearchIntent{{}, std::string(line.substr(11))});
  } else if (line == "gif-previews") {
    std::vector<gif::GifPreviewIntent> asks;
    // The requests are copied out first because triggering an intent can run code that changes
    // GifResults while the loop still refers to it.
    for (const auto& r : w.get<gif::GifResults>(shell_of(w))->results) asks.push_back({{}, r.id, r.preview_url});
    for (auto& a : asks) w.trigger(std::move(a));
  } else {
    return false;
  }
  return true;
}

}  // namespace headless_media
