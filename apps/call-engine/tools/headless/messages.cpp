// The messaging commands of quon-call-headless: the dashboard's prompts and
// the messages of the channel it shows, and the conversation intents, with
// the replies and channel contents they report. (The stored conversations
// and their messages are lines of the polled report, report.cpp.)

#include <string>
#include <vector>

#include <fmt/format.h>

#include "headless.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace headless::messages {

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace ev = ::quon_engine::features::common::event;
namespace rp = ::quon_engine::resources::protocol;
namespace msg = ::fenk_protocol::entity::events::messaging;
using st::app::dashboard::DashboardPromptView;
using st::app::dashboard::DashboardView;
using AppShell = ::quon_engine::features::common::shell::AppShell;

// ---- reports

void on_posted(ecs::On<msg::create::ServerChannelMessageCreateRequest> reply, ecs::Res<Reporter> out) {
  // Said for every reply, failed or not: the error code and the message id go out together, and
  // the reader of the line tells the cases apart.
  out->say(Line("server-posted").field("error", reply->view().raw_error_code()).field("message", reply->message_id()));
}
void on_listed(ecs::On<msg::get::ServerChannelMessageListRequest> reply, ecs::Res<Reporter> out) {
  out->say(
      Line("server-messages-listed").field("error", reply->view().raw_error_code()).field("total", reply->total()));
}

void report_prompt(ecs::Query<ecs::Ref<DashboardPromptView>, ecs::With<AppShell>> prompts, ecs::Res<Reporter> out) {
  for (auto p : prompts) {
    if (!p.is_changed()) continue;
    // An empty code is written as "-", so the field always has a visible value.
    out->say(Line("prompt").field("kind", p->kind()).field("code", p->code().empty() ? "-" : p->code()));
  }
}

// The channel line last said: the channel report runs twice an update and
// both runs compare with it, so a line is said once however many runs see it.
struct SaidChannel {
  // Starts empty, which no channel line can equal, so the first one built is said.
  std::string line;
};

// What the registry holds for the channel shown, when it changes.
void report_channel(ecs::Query<const DashboardView&, ecs::With<AppShell>> views, ecs::Res<rp::ProtocolRegistry> registry,
                    ecs::Query<const rp::entity::StoredMessage&> messages,
                    ecs::Query<const rp::entity::StoredMessageReaction&> reactions, ecs::ResMut<SaidChannel> said,
                    ecs::Res<Reporter> out) {
  // An update that leaves the registry unmarked ends here, before the message list is built.
  if (!registry.is_changed()) return;
  // The last line is written on each pass below, and bypassing detection keeps that from marking
  // the resource as changed.
  std::string& last = said.bypass_change_detection().line;
  for (const DashboardView& v : views) {
    const std::uint64_t channel = v.selected_channel_id();
    std::vector<std::uint64_t> ids;
    std::string counts;
    for (ecs::Entity e : registry->group(rp::Group::MessagesByContainer, channel)) {
      auto m = messages.get(e);
      // The registry's group may name an entity that has no stored message; it is left out of the
      // ids and the reactions alike.
      if (!m) continue;
      const std::uint64_t id = ::fenk_protocol::entity::message::Message::wrap(m->record).message_id();
      // Collected in the group's order; id_list sorts them later, so a mere reordering of the ids
      // does not alter the messages field.
      ids.push_back(id);
      // Reactions are stored apart from the message, under the message's id. A message without
      // such a record adds nothing: with messages 5 and 9, and a count of 3 held for 9, the line
      // has messages=5,9 and reactions=9:3.
      if (auto r = registry->find(0xa48037fb, id)) {
        if (auto held = reactions.get(*r)) {
          using Reply = ::fenk_protocol::entity::events::server::message::reaction::get::MessageReactionGetRequest;
          counts += fmt::format("{}{}:{}", counts.empty() ? "" : ",", id, Reply::wrap(held->record).reaction_count());
        }
      }
    }
    // The pins come from the registry as a range of their own, and are copied into a vector below
    // because id_list takes one by value to sort it.
    const auto pins = registry->pinned_message_ids(channel);
    const std::string line = Line("channel")
                                 .field("id", channel)
                                 .field("messages", id_list(ids))
                                 .field("pins", id_list({pins.begin(), pins.end()}))
                                 .field("reactions", counts.empty() ? "-" : counts);
    // The registry also changes for reasons that have nothing to do with this channel. Comparing
    // the finished text filters those out, along with the second run of the same update.
    if (line != last) out->say(line);
    last = line;
  }
}

// ---- commands

void prompt_create(Headless&, ecs::World& w, const Args& a) {
  // Three steps whose order matters: open the prompt, flush so that work deferred by the opening
  // is applied, then type and confirm. Without the flush that work would still be pending when the
  // name is written, and could undo or miss it.
  w.trigger(ev::ServerCreatePromptOpened{});
  w.flush();
  w.get_mut<DashboardPromptView>(shell_of(w))->set_name(text<64>(a.text));
  w.trigger(ev::ServerCreateConfirmed{});
}

// The same sequence as prompt_create, but the text goes into the prompt's code, which
// report_prompt then shows in its line.
void prompt_join(Headless&, ecs::World& w, const Args& a) {
  w.trigger(ev::ServerJoinPromptOpened{});
  w.flush();
  w.get_mut<DashboardPromptView>(shell_of(w))->set_code(text<128>(a.text));
  w.trigger(ev::ServerJoinConfirmed{});
}

// The intent is empty, so server, channel and text all have to be in the form before the trigger.
// The outcome is reported by on_posted when the reply comes.
void server_post(Headless&, ecs::World& w, const Args& a) {
  const ecs::Entity shell = shell_of(w);
  const auto& view = *w.get<DashboardView>(shell);
  auto form = w.get_mut<st::view::server::message::ServerChannelMessageFormState>(shell);
  form->set_server_id(view.selected_server_id());
  form->set_channel_id(view.selected_channel_id());
  form->set_text(text<512>(a.text));
  w.trigger(ev::ServerChannelMessageCreateIntent{});
}

// Unlike a post, a pin needs no form, as the intent itself carries the three ids. The message id
// is passed on as typed, without a check that it belongs to the selected channel.
void server_pin(Headless&, ecs::World& w, const Args& a) {
  const auto& view = *w.get<DashboardView>(shell_of(w));
  w.trigger(ev::ServerMessagePinIntent{{}, view.selected_server_id(), view.selected_channel_id(), a.numbers[0]});
}

// Only the opening names the message; the pick carries just the reaction text. The flush between
// them lets the opened prompt take effect, so that the pick has a message to apply to.
void server_react(Headless&, ecs::World& w, const Args& a) {
  w.trigger(ev::ReactionPromptOpened{{}, a.numbers[0]});
  w.flush();
  w.trigger(ev::ReactionPicked{{}, text<32>(a.text)});
}

// Follows the prompt pattern: open, flush, type, submit. The start line of the polled report shows
// the panel's status and error afterwards.
void start(Headless&, ecs::World& w, const Args& a) {
  w.trigger(ev::ConversationStartOpened{});
  w.flush();
  w.get_mut<st::app::conversation::ConversationView>(shell_of(w))->set_start_input(text<64>(a.text));
  w.trigger(ev::ConversationStartSubmitted{});
}

// "edit" and "delete" take no conversation id and work on the open conversation, so a session
// driving them opens it with this command first.
void open(Headless&, ecs::World& w, const Args& a) { w.trigger(ev::ConversationOpened{{}, a.numbers[0]}); }

// Only the text is written here. Neither the form call nor the intent names a conversation.
void send(Headless&, ecs::World& w, const Args& a) {
  w.get_mut<st::view::conversation::message::ConversationMessageFormState>(shell_of(w))->set_text(text<512>(a.text));
  w.trigger(ev::ConversationSendMessageIntent{});
}

// The edit form on the open conversation's message, then `Intent`.
template <class Intent>
void edit_form(Headless&, ecs::World& w, const Args& a) {
  const ecs::Entity shell = shell_of(w);
  // Copied out as a number, so the form can be borrowed for writing afterwards without holding on
  // to the view.
  const std::uint64_t open_id = w.get<st::app::conversation::ConversationView>(shell)->open_conversation_id();
  auto form = w.get_mut<st::view::conversation::message::ConversationMessageEditFormState>(shell);
  form->set_conversation_id(open_id);
  form->set_message_id(a.numbers[0]);
  form->set_text(text<512>(a.text));
  // Update and delete differ only in this type. The intent is empty, so the ids have to be in the
  // form by now.
  w.trigger(Intent{});
}

// Handlers read a.numbers[0] and a.text without checks, so a row's shape has to promise what its
// handler uses. "edit" and "delete" share one template and differ in the intent it is instantiated
// with.
constexpr Command COMMANDS[] = {
    {"prompt-create", Shape::Text, "NAME", &prompt_create, "the create prompt, NAME typed and confirmed"},
    {"prompt-join", Shape::Text, "TEXT", &prompt_join, "the join prompt, TEXT pasted and confirmed"},
    {"server-post", Shape::Text, "TEXT", &server_post, "a message to the channel the dashboard shows"},
    {"server-pin", Shape::Numbers, "MESSAGE", &server_pin, "pins MESSAGE in that channel"},
    {"server-react", Shape::NumbersText, "MESSAGE TEXT", &server_react,
     "the reaction prompt for MESSAGE, TEXT picked"},
    {"start", Shape::Text, "TEXT", &start,
     "opens the start panel, types TEXT (an account code or a username) and submits it"},
    {"open", Shape::Numbers, "CONVERSATION", &open,
     "opens that conversation (its messages, members, receipts and pins load)"},
    {"send", Shape::Text, "TEXT", &send, "the message form's text, then the send"},
    {"edit", Shape::NumbersText, "MESSAGE [TEXT]", &edit_form<ev::ConversationMessageUpdateIntent>,
     "the edit form on the open conversation's MESSAGE, then the update"},
    {"delete", Shape::Numbers, "MESSAGE", &edit_form<ev::ConversationMessageDeleteIntent>,
     "the same, then the delete"},
};

// Replies are events and get observers, which run when the event is triggered; the prompt and the
// channel are state and get systems, which compare at each update.
void add_reporters(ecs::App& app) {
  app.add_observer<&on_posted>();
  app.add_observer<&on_listed>();
  app.add_systems(ecs::Update, ecs::system<&report_prompt>());
  // Again after the engine's sets, so what the rest of the update changed
  // (another channel selected, say) shows in the same update.
  app.add_systems(ecs::Update, ecs::system<&report_channel>().after(::quon_engine::features::EngineSet::Sync));
}

void add_store_reporters(ecs::App& app) {
  namespace fe = ::quon_engine::features;
  // Both registrations of report_channel share this resource, and add_reporters does not create
  // it. It therefore has to be in place before the first update runs either of them.
  app.init_resource<SaidChannel>();
  // Right after the inbound records of the update are stored (the sync
  // point after the dispatch), so a message shows the moment it is stored,
  // in the update that received it.
  app.add_systems(ecs::Update,
                  ecs::system<&report_channel>().after(fe::EngineSet::Attach).before(fe::EngineSet::Install));
}

}  // namespace

// The third entry is kept apart from add_reporters because it registers the early run of
// report_channel, the one placed between two engine sets.
constinit const Feature FEATURE{COMMANDS, &add_reporters, &add_store_reporters};

}  // namespace headless::messages
