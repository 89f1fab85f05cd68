/*
 * Drives the dashboard's prompts, from opening through confirmation or cancellation, all on one
 * shared prompt view held by the app shell. An opening handler prepares the view, and the matching
 * confirm handler checks it, copies its values into a form on the same shell and triggers an
 * intent without payload, so the form must be filled before the trigger. Creating a server goes on
 * after the confirmation: the view moves to SERVER_CREATED, and the replies to the create and
 * invite requests are handled only while that kind is set. The two text readers at the end decode
 * typed server codes and invites.
 */
#include "quon_engine/features/dashboard/prompt.hpp"

#include <charconv>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/invite.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/protocol.hpp"

namespace quon_engine::features::dashboard::prompt {

QUON_LOG_TARGET("quon_engine::features::dashboard::prompt")

namespace {

namespace fp = ::fenk_protocol::entity;
namespace ce = ::quon_engine::features::common::event;
namespace rp = ::quon_engine::resources::protocol;
namespace sv = fp::state::view::server;
using fp::state::app::dashboard::DashboardPromptView;
using fp::state::app::dashboard::DashboardView;
using fp::primitives::snowflake::SnowflakeId;
template <std::size_t N>
using Fixed = fp::primitives::string::FixedString<N>;

// The listed components must all sit on the one entity marked AppShell, which is how the prompt
// view and the forms are reached together.
template <class... T>
using Shell = ecs::Single<ecs::Mut<T>..., ecs::With<common::shell::AppShell>>;
using PromptRef = Shell<DashboardPromptView>;

// The kind decides which replies and confirmations act on the view. Value 4 has no name because
// channel creation stores 3 plus the channel flag: flag 0 gives 3 and flag 1 gives 4, and the sum
// stays distinct from the other kinds only for those two.
enum Kind : std::uint8_t {
  NONE = 0,
  CREATE_SERVER = 1,
  CREATE_CHANNEL = 3,
  CREATE_CATEGORY = 5,
  RENAME_CHANNEL = 6,
  RENAME_CATEGORY = 7,
  ADD_SERVER = 8,
  JOIN_SERVER = 9,
  SERVER_CREATED = 10,
};
// Seven days in seconds: 7 * 24 * 3600 = 604800.
constexpr std::uint64_t INVITE_LIFETIME_S = 604800;

// Replaces the whole view, so text, ids and flags of an earlier prompt do not carry over. Anything
// a new prompt needs has to be set after this call.
void reset(DashboardPromptView& view) { view = DashboardPromptView::default_(); }
void reset_to(DashboardPromptView& view, std::uint8_t kind) {
  reset(view);
  view.set_kind(kind);
}

// An optional leading "+", then one or more digits, no overflow.
std::optional<std::uint64_t> read_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Refuses a second sign after the optional plus, so "++5" and "+-5" fail here, as does a lone
  // "+".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit: "12a" yields 12 without an error and is refused only
  // because end falls short of the text. 18446744073709551616, one above the 64-bit maximum, is
  // refused through ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}
std::optional<std::uint64_t> read_base32(std::string_view text) {
  auto id = SnowflakeId::parse_base32(text);
  if (!id.ok()) return std::nullopt;
  return id.value().value();
}
std::string base32(std::uint64_t id) { return SnowflakeId(id).to_base32(); }

// A text field as UTF-8, trimmed (invalid UTF-8 is empty).
std::string_view trimmed(std::string_view text) { return base::utf8::trim_white_space(text); }

// ---- openings

void handle_dashboard_server_add_prompt_opened(ecs::On<ce::ServerAddPromptOpened>, PromptRef view) {
  reset_to(*view.get(), ADD_SERVER);
}
void handle_dashboard_server_join_prompt_opened(ecs::On<ce::ServerJoinPromptOpened>, PromptRef view) {
  reset_to(*view.get(), JOIN_SERVER);
}
void handle_dashboard_server_create_prompt_opened(ecs::On<ce::ServerCreatePromptOpened>, PromptRef view) {
  auto& v = *view.get();
  // Sets just these three fields instead of going through reset_to, so the rest of the view, such
  // as the code and the target id, stays as it was.
  v.set_kind(CREATE_SERVER);
  v.set_name(Fixed<64>{});
  v.set_reaction_message_id(0);
}
void handle_dashboard_category_create_prompt_opened(ecs::On<ce::CategoryCreatePromptOpened>, PromptRef view) {
  reset_to(*view.get(), CREATE_CATEGORY);
}
void handle_dashboard_channel_create_prompt_opened(ecs::On<ce::ChannelCreatePromptOpened> opened, PromptRef view) {
  auto& v = *view.get();
  reset_to(v, static_cast<std::uint8_t>(CREATE_CHANNEL + opened->channel_flag));
  // Written after reset_to, which would otherwise wipe it. The confirm handler copies this flag
  // into the form rather than deriving it from the kind.
  v.set_channel_flag(opened->channel_flag);
}
void handle_dashboard_reaction_prompt_opened(ecs::On<ce::ReactionPromptOpened> opened, PromptRef view) {
  auto& v = *view.get();
  // No kind is set for a reaction prompt. Its marker is the message id, and the pick handler does
  // nothing with an id of 0.
  reset(v);
  v.set_reaction_message_id(opened->message_id);
}

// Looks up a stored record and returns its name bytes, or an empty span when the registry or the
// query has no match. The caller owns held because the span is obtained from that record, so held
// must live as long as the span is used.
template <class Stored, class Record>
std::span<const std::uint8_t> stored_name(const rp::ProtocolRegistry& registry, const ecs::Query<const Stored&>& q,
                                          std::uint32_t kind, std::uint64_t id, std::optional<Record>& held) {
  if (auto e = registry.find(kind, id)) {
    if (auto s = q.get(*e)) held = Record::wrap(s->record);
  }
  return held ? held->name_image() : std::span<const std::uint8_t>{};
}

void handle_dashboard_channel_rename_prompt_opened(ecs::On<ce::ChannelRenamePromptOpened> opened, PromptRef view,
                                                   ecs::Res<rp::ProtocolRegistry> registry,
                                                   ecs::Query<const rp::entity::StoredServerChannel&> channels) {
  std::optional<fp::server::channel::ServerChannel> held;
  const auto name = stored_name(*registry, channels, rp::KIND_SERVER_CHANNEL, opened->channel_id, held);
  auto& v = *view.get();
  reset_to(v, RENAME_CHANNEL);
  v.set_target_id(opened->channel_id);
  // A channel that is not stored gives an empty span, and the prompt then opens with the blank
  // name left by the reset. The target id is set either way, so the rename can still be confirmed.
  if (!name.empty()) v.set_name_image(name);
}
void handle_dashboard_category_rename_prompt_opened(ecs::On<ce::CategoryRenamePromptOpened> opened, PromptRef view,
                                                    ecs::Res<rp::ProtocolRegistry> registry,
                                                    ecs::Query<const rp::entity::StoredServerCategory&> categories) {
  std::optional<fp::server::category::ServerCategory> held;
  const auto name = stored_name(*registry, categories, rp::KIND_SERVER_CATEGORY, opened->category_id, held);
  auto& v = *view.get();
  reset_to(v, RENAME_CATEGORY);
  v.set_target_id(opened->category_id);
  if (!name.empty()) v.set_name_image(name);
}

// ---- server create and join

void join_server(std::uint64_t server, sv::ServerJoinFormState& join, ecs::Commands& commands) {
  // The intent carries no data, so the server id has to be in the form before the trigger.
  join.set_server_id(server);
  commands.trigger(ce::ServerJoinIntent{});
}

void handle_dashboard_server_create_confirmed(
    ecs::On<ce::ServerCreateConfirmed>,
    Shell<DashboardPromptView, sv::ServerCreateFormState, sv::ServerJoinFormState> shell, ecs::Commands commands) {
  auto& [view, create, join] = shell.get();
  // This is a string_view taken from the prompt's own text, so its last use has to come before
  // either path resets the view.
  const std::string_view name = trimmed(view.get().name());
  if (name.empty()) return;
  // A name that starts with '@' is read as the code of an existing server and joins it instead of
  // creating one. If the code cannot be read, the handler returns without a reset and the typed
  // text stays in the prompt.
  if (name.front() == '@') {
    const auto server = read_server_code(name);
    if (!server) return;
    join_server(*server, *join, commands);
    reset(*view);
    return;
  }
  auto& form = *create;
  // Typed text is cut to the capacity, whereas the literals below are dereferenced unchecked
  // because they plainly fit: the longest, "Default member role", has 19 bytes against 128.
  form.set_name(Fixed<64>::from_str_truncated(name));
  form.set_create_flag(1);
  form.set_channel_name(*Fixed<64>::try_from_str("general"));
  form.set_role_name(*Fixed<64>::try_from_str("member"));
  form.set_role_detail(*Fixed<128>::try_from_str("Default member role"));
  commands.trigger(ce::ServerCreateIntent{});
  // Keeps the prompt alive for the replies: the two reply observers ignore everything unless this
  // kind is set. The reset also clears any old code, which matters because a code starting with
  // '@' blocks a later overwrite.
  reset_to(*view, SERVER_CREATED);
}

void handle_dashboard_server_join_confirmed(
    ecs::On<ce::ServerJoinConfirmed>,
    Shell<DashboardPromptView, sv::invite::ServerJoinByInviteFormState, sv::ServerJoinFormState> shell,
    ecs::Commands commands) {
  auto& [view, by_invite, join] = shell.get();
  const std::string_view code = trimmed(view.get().code());
  // '@' selects a join by server id, and anything else is treated as an invite. An empty code
  // takes the second path, where read_invite finds nothing and the warning is logged.
  if (!code.empty() && code.front() == '@') {
    const auto server = read_server_code(code);
    if (!server) {
      log().warn("join confirmed with no parseable server code; nothing sent");
      return;
    }
    join_server(*server, *join, commands);
  } else {
    const auto invite = read_invite(code);
    if (!invite) {
      log().warn("join confirmed with no parseable invite code; nothing sent");
      return;
    }
    by_invite->set_invite_id(*invite);
    commands.trigger(ce::ServerJoinByInviteIntent{});
  }
  // Reached only after an intent was triggered. Both failure paths return earlier, so the user's
  // text is still there to be corrected.
  reset(*view);
}

void arm_invite_for_the_created_server(ecs::On<fp::events::server::create::ServerCreateRequest> reply,
                                       Shell<DashboardPromptView, sv::invite::ServerInviteFormState> shell,
                                       ecs::Commands commands) {
  auto& [view, invite] = shell.get();
  const std::uint64_t server = reply->server_id();
  // Skips replies that come after the prompt was closed or switched to another kind, failed
  // replies, and replies without a server id.
  if (view.get().kind() != SERVER_CREATED || reply->view().raw_error_code() != 0 || server == 0) return;
  // The leading '@' is what read_server_code requires, so the code shown here can be pasted into
  // the join prompt or the create prompt.
  view->set_code(*Fixed<128>::try_from_str("@" + base32(server)));
  invite->set_server_id(server);
  invite->set_setting(0);
  invite->set_lifetime(INVITE_LIFETIME_S);
  commands.trigger(ce::ServerInviteCreateIntent{});
}

void record_the_minted_invite(ecs::On<fp::events::server::invite::create::ServerInviteCreateRequest> reply,
                              PromptRef view) {
  const std::uint64_t invite = reply->invite_id();
  const auto& held = view.get().get();
  if (held.kind() != SERVER_CREATED || reply->view().raw_error_code() != 0 || invite == 0) return;
  const std::string_view code = held.code();
  // A server code already on show is kept. The invite id is written only when the code is empty or
  // does not start with '@'.
  if (!code.empty() && code.front() == '@') return;
  view.get()->set_code(*Fixed<128>::try_from_str(base32(invite)));
}

// ---- channels, categories, renames and reactions

// The name's stored length (its bytes may be anything while it is 0).
std::uint64_t name_length(const DashboardPromptView& v) { return Fixed<64>::read_from(v.name_image().data()).stored_length(); }

// The dashboard is borrowed read-only beside the writable prompt and forms, so these handlers can
// use the selected ids but not change the selection.
template <class... T>
using WithDashboard = ecs::Single<ecs::Mut<DashboardPromptView>, const DashboardView&, ecs::Mut<T>...,
                                  ecs::With<common::shell::AppShell>>;

void handle_dashboard_channel_create_confirmed(ecs::On<ce::ChannelCreateConfirmed>,
                                               WithDashboard<sv::channel::ServerChannelCreateFormState> shell,
                                               ecs::Commands commands) {
  auto& [view, dashboard, form] = shell.get();
  const auto& held = view.get();
  // The check uses the stored length without trimming, so a name of blanks counts as present. If
  // the name or the selected server is missing, no intent is triggered, yet the prompt still
  // closes through the reset below.
  if (name_length(held) != 0 && dashboard.selected_server_id() != 0) {
    form->set_server_id(dashboard.selected_server_id());
    form->set_name_image(held.name_image());
    form->set_detail_image(held.detail_image());
    form->set_channel_flag(held.channel_flag());
    commands.trigger(ce::ServerChannelCreateIntent{});
  }
  reset(*view);
}

void handle_dashboard_category_create_confirmed(ecs::On<ce::CategoryCreateConfirmed>,
                                                WithDashboard<sv::category::ServerCategoryCreateFormState> shell,
                                                ecs::Commands commands) {
  auto& [view, dashboard, form] = shell.get();
  const auto& held = view.get();
  // Follows the same rule as channel creation: a missing name or server closes the prompt without
  // a request. The category form takes no channel flag.
  if (name_length(held) != 0 && dashboard.selected_server_id() != 0) {
    form->set_server_id(dashboard.selected_server_id());
    form->set_name_image(held.name_image());
    form->set_detail_image(held.detail_image());
    commands.trigger(ce::ServerCategoryCreateIntent{});
  }
  reset(*view);
}

void handle_dashboard_rename_confirmed(
    ecs::On<ce::RenameConfirmed>,
    WithDashboard<sv::channel::ServerChannelUpdateFormState, sv::category::ServerCategoryUpdateFormState> shell,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredServerChannel&> channels,
    ecs::Commands commands) {
  auto& [view, dashboard, channel_form, category_form] = shell.get();
  const auto& held = view.get();
  const std::uint64_t server = dashboard.selected_server_id();
  const std::uint64_t target = held.target_id();
  if (name_length(held) != 0 && server != 0 && target != 0) {
    // One confirm event serves both renames, and the kind set at opening picks the form. With any
    // other kind nothing is triggered and the prompt is just reset.
    if (held.kind() == RENAME_CHANNEL) {
      std::optional<fp::server::channel::ServerChannel> stored;
      if (auto e = registry->find(rp::KIND_SERVER_CHANNEL, target)) {
        if (auto c = channels.get(*e)) stored = fp::server::channel::ServerChannel::wrap(c->record);
      }
      auto& form = *channel_form;
      form.set_server_id(server);
      form.set_channel_id(target);
      form.set_name_image(held.name_image());
      // The channel form carries a detail beside the name, so the stored detail is copied in to
      // travel with the new name. Blanking it first keeps text from an earlier use of the form out
      // when the channel is not stored or the image sizes differ.
      form.set_detail(Fixed<256>{});
      if (stored && stored->detail_image().size() == form.detail_image().size()) {
        form.set_detail_image(stored->detail_image());
      }
      commands.trigger(ce::ServerChannelUpdateIntent{});
    } else if (held.kind() == RENAME_CATEGORY) {
      auto& form = *category_form;
      form.set_server_id(server);
      form.set_category_id(target);
      form.set_name_image(held.name_image());
      commands.trigger(ce::ServerCategoryUpdateIntent{});
    }
  }
  reset(*view);
}

void handle_dashboard_reaction_picked(ecs::On<ce::ReactionPicked> picked,
                                      WithDashboard<sv::message::MessageReactionFormState> shell,
                                      ecs::Commands commands) {
  auto& [view, dashboard, form] = shell.get();
  const std::uint64_t message = view.get().reaction_message_id();
  if (dashboard.selected_server_id() != 0 && dashboard.selected_channel_id() != 0 && message != 0) {
    form->set_server_id(dashboard.selected_server_id());
    form->set_channel_id(dashboard.selected_channel_id());
    form->set_message_id(message);
    form->set_reaction(picked->reaction);
    // Both intents work from the form filled above, and the add is triggered before the get.
    commands.trigger(ce::MessageReactionAddIntent{});
    commands.trigger(ce::MessageReactionGetIntent{});
  }
  reset(*view);
}

void handle_dashboard_prompt_cancelled(ecs::On<ce::DashboardPromptCancelled>, PromptRef view) { reset(*view.get()); }

}  // namespace

std::optional<std::uint64_t> read_server_code(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.front() != '@') return std::nullopt;
  text.remove_prefix(1);
  auto id = read_base32(text);
  // Decimal is tried only when base32 fails, so a code made of digits that is also valid base32 is
  // taken as base32. An id of 0 is refused below because the handlers use 0 for "no server".
  if (!id) id = read_decimal(text);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

std::optional<std::uint64_t> read_invite(std::string_view text) {
  text = trimmed(text);
  // Drops everything from the first '?' or '&'. Without either, find_first_of returns npos and
  // substr keeps the whole text.
  text = text.substr(0, text.find_first_of("?&"));
  std::string_view last;
  // Keeps the last piece between slashes that is not blank. For "a/b/ABC/?x=1" the cut leaves
  // "a/b/ABC/", the pieces are a, b, ABC and nothing, and ABC is the result. Text without a slash
  // is its own single piece.
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view piece = trimmed(text.substr(0, slash));
    if (!piece.empty()) last = piece;
    // Has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (last.empty()) return std::nullopt;
  // The order settles ambiguous text: the first of invite code, base32 and decimal that accepts
  // the piece wins.
  if (auto code = fp::invite::InviteCode::decode(last); code.ok()) return code.value().server_id;
  if (auto id = read_base32(last)) return id;
  return read_decimal(last);
}

// The handlers have internal linkage, so this function is the way for the plugin to register them.
// A new handler takes effect only once it is added here.
void add_observers(ecs::App& app) {
  app.add_observer<&handle_dashboard_server_create_prompt_opened>();
  app.add_observer<&handle_dashboard_reaction_prompt_opened>();
  app.add_observer<&handle_dashboard_prompt_cancelled>();
  app.add_observer<&handle_dashboard_server_create_confirmed>();
  app.add_observer<&handle_dashboard_reaction_picked>();
  app.add_observer<&handle_dashboard_channel_create_prompt_opened>();
  app.add_observer<&handle_dashboard_category_create_prompt_opened>();
  app.add_observer<&handle_dashboard_channel_rename_prompt_opened>();
  app.add_observer<&handle_dashboard_category_rename_prompt_opened>();
  app.add_observer<&handle_dashboard_channel_create_confirmed>();
  app.add_observer<&handle_dashboard_category_create_confirmed>();
  app.add_observer<&handle_dashboard_rename_confirmed>();
  app.add_observer<&handle_dashboard_server_add_prompt_opened>();
  app.add_observer<&handle_dashboard_server_join_prompt_opened>();
  app.add_observer<&handle_dashboard_server_join_confirmed>();
  app.add_observer<&arm_invite_for_the_created_server>();
  app.add_observer<&record_the_minted_invite>();
}

}  // namespace quon_engine::features::dashboard::prompt
