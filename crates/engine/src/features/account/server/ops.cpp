// The request builders and guards of the server rows (ops.hpp).

#include "quon_engine/features/account/server/ops.hpp"

#include <algorithm>

namespace quon_engine::features::account::server::ops {

namespace {

namespace ce = ::quon_engine::features::common::event;

// Channels created with the form's flag byte set carry this flag.
constexpr std::uint64_t FLAGGED_CHANNEL = 0x40;

void select_server(std::uint64_t server, ecs::Commands& commands) {
  if (server != 0) commands.trigger(ce::ServerSelected{{}, server});
}

}  // namespace

// ---- membership

ServersList::Request ServersList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.list_value(), form.page_size());
}

Create::Request Create::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, {}, form.create_flag() != 0 ? 1 : 0, {}, {}, {});
  // The texts go as the form holds them, length words included.
  r.set_name_image(form.name_image());
  r.set_channel_name_image(form.channel_name_image());
  r.set_role_name_image(form.role_name_image());
  r.set_role_detail_image(form.role_detail_image());
  return r;
}
void Create::after(const Request& reply, ecs::Commands& commands) {
  if (reply.view().raw_error_code() == 0) select_server(reply.server_id(), commands);
}

Join::Request Join::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id());
}
std::array<std::uint64_t, 1> Join::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }
void Join::after(const Request& reply, ecs::Commands& commands) {
  if (reply.view().raw_error_code() == 0) select_server(reply.server_id(), commands);
}

// ---- invites

InviteCreate::Request InviteCreate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.setting(), form.lifetime());
}
std::array<std::uint64_t, 1> InviteCreate::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

// ---- roles

RoleList::Request RoleList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.list_offset(), form.list_limit());
}
std::array<std::uint64_t, 1> RoleList::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

RoleGet::Request RoleGet::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.role_id());
}
std::array<std::uint64_t, 2> RoleGet::guard_ids(const Form& form, const Intent&) {
  return {form.role_id(), form.server_id()};
}

RoleCreate::Request RoleCreate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  // Values A and B go as 0.
  auto r = Request::new_(id, w.session, w.account, form.server_id(), {}, {}, form.permissions(), {});
  r.set_name_image(form.name_image());
  r.set_detail_image(form.detail_image());
  r.set_extra_image(form.extra_image());
  return r;
}
std::array<std::uint64_t, 1> RoleCreate::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

RoleUpdate::Request RoleUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  // The mask and value A go together as the form holds them (16 bytes).
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.role_id(), {}, {},
                         form.mask_and_display(), form.revision(), {});
  r.set_name_image(form.name_image());
  r.set_detail_image(form.detail_image());
  r.set_extra_image(form.update_text_image());
  return r;
}
std::array<std::uint64_t, 2> RoleUpdate::guard_ids(const Form& form, const Intent&) {
  return {form.server_id(), form.role_id()};
}

RoleDelete::Request RoleDelete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.role_id(), {});
  r.set_text_image(form.text_image());
  return r;
}
std::array<std::uint64_t, 2> RoleDelete::guard_ids(const Form& form, const Intent&) {
  return {form.role_id(), form.server_id()};
}

RoleManifestUpdate::Request RoleManifestUpdate::build(std::uint64_t id, SessionWords w, const Form& form,
                                                      const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.role_id(), {}, form.number());
  r.set_text_image(form.text_image());
  return r;
}
std::array<std::uint64_t, 2> RoleManifestUpdate::guard_ids(const Form& form, const Intent&) {
  return {form.role_id(), form.server_id()};
}

RoleMemberCreate::Request RoleMemberCreate::build(std::uint64_t id, SessionWords w, const Form& form,
                                                  const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.role_id(), form.target_id(), {});
  r.set_text_image(form.text_image());
  return r;
}
std::array<std::uint64_t, 2> RoleMemberCreate::guard_ids(const Form& form, const Intent&) {
  return {form.target_id(), form.role_id()};
}

RoleMemberDelete::Request RoleMemberDelete::build(std::uint64_t id, SessionWords w, const Form& form,
                                                  const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.role_id(), form.target_id(), {});
  r.set_text_image(form.text_image());
  return r;
}
std::array<std::uint64_t, 2> RoleMemberDelete::guard_ids(const Form& form, const Intent&) {
  return {form.target_id(), form.role_id()};
}

RoleMembersList::Request RoleMembersList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.role_id(), form.member_cursor(),
                       form.list_limit());
}
std::array<std::uint64_t, 2> RoleMembersList::guard_ids(const Form& form, const Intent&) {
  return {form.role_id(), form.server_id()};
}

// ---- profile and statistics

ProfileUpdate::Request ProfileUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  // Media flags and media bit stay 0: only the media upload sends them.
  auto r = Request::new_(id, w.session, w.account, form.server_id(), {}, {}, {});
  r.set_name_image(form.name_image());
  r.set_description_image(form.description_image());
  return r;
}
std::array<std::uint64_t, 1> ProfileUpdate::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

ProfileGet::Request ProfileGet::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id());
}
std::array<std::uint64_t, 1> ProfileGet::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

StatsGet::Request StatsGet::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id());
}
std::array<std::uint64_t, 1> StatsGet::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

// ---- channels, categories and the manifest

ChannelCreate::Request ChannelCreate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), {}, {},
                         form.channel_flag() != 0 ? FLAGGED_CHANNEL : 0);
  r.set_name_image(form.name_image());
  r.set_detail_image(form.detail_image());
  return r;
}
std::array<std::uint64_t, 1> ChannelCreate::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

ChannelUpdate::Request ChannelUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.channel_id(), {}, {});
  r.set_name_image(form.name_image());
  r.set_detail_image(form.detail_image());
  return r;
}
std::array<std::uint64_t, 2> ChannelUpdate::guard_ids(const Form& form, const Intent&) {
  return {form.channel_id(), form.server_id()};
}

ChannelDelete::Request ChannelDelete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.channel_id());
}
std::array<std::uint64_t, 2> ChannelDelete::guard_ids(const Form& form, const Intent&) {
  return {form.channel_id(), form.server_id()};
}

ChannelList::Request ChannelList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.list_offset(), form.list_limit());
}
std::array<std::uint64_t, 1> ChannelList::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

CategoryCreate::Request CategoryCreate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), {}, {});
  r.set_name_image(form.name_image());
  r.set_detail_image(form.detail_image());
  return r;
}
std::array<std::uint64_t, 1> CategoryCreate::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

CategoryUpdate::Request CategoryUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.category_id(), {});
  r.set_name_image(form.name_image());
  return r;
}
std::array<std::uint64_t, 2> CategoryUpdate::guard_ids(const Form& form, const Intent&) {
  return {form.category_id(), form.server_id()};
}

CategoryDelete::Request CategoryDelete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.category_id());
}
std::array<std::uint64_t, 2> CategoryDelete::guard_ids(const Form& form, const Intent&) {
  return {form.category_id(), form.server_id()};
}

ChannelManifestUpdate::Request ChannelManifestUpdate::build(std::uint64_t id, SessionWords w, const Form&,
                                                            const Intent& intent) {
  // The request keeps the first 512 identifiers and counts only those.
  return Request::new_(id, w.session, w.account, intent.server_id, intent.channel_ids);
}

// ---- pins and reactions

MessagePin::Request MessagePin::build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
  return Request::new_(id, w.session, w.account, intent.server_id, intent.channel_id, intent.message_id);
}
std::array<std::uint64_t, 3> MessagePin::guard_ids(const Form&, const Intent& intent) {
  return {intent.server_id, intent.channel_id, intent.message_id};
}

MessageUnpin::Request MessageUnpin::build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
  return Request::new_(id, w.session, w.account, intent.server_id, intent.channel_id, intent.message_id);
}
std::array<std::uint64_t, 3> MessageUnpin::guard_ids(const Form&, const Intent& intent) {
  return {intent.server_id, intent.channel_id, intent.message_id};
}

ReactionAdd::Request ReactionAdd::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.channel_id(), form.message_id(), {});
  r.set_reaction_image(form.reaction_image());
  return r;
}
std::array<std::uint64_t, 1> ReactionAdd::guard_ids(const Form& form, const Intent&) { return {form.message_id()}; }

ReactionRemove::Request ReactionRemove::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, form.server_id(), form.channel_id(), form.message_id(), {});
  r.set_reaction_image(form.reaction_image());
  return r;
}
std::array<std::uint64_t, 1> ReactionRemove::guard_ids(const Form& form, const Intent&) {
  return {form.message_id()};
}

ReactionGet::Request ReactionGet::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.channel_id(), form.message_id());
}
std::array<std::uint64_t, 1> ReactionGet::guard_ids(const Form& form, const Intent&) { return {form.message_id()}; }

// ---- themes

namespace {
// A theme intent record is shaped like the update request: server at 33,
// theme at 41, the body after byte 49. A shorter record reads as zeros and
// an empty body.
using ThemeShape = ev::server::theme::update::ServerThemeUpdateRequest;
}  // namespace

ThemeCreate::Request ThemeCreate::build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
  const auto shape = ThemeShape::wrap(intent.theme);
  return Request::with_body(Request::new_(id, w.session, w.account, shape.server_id()), shape.body());
}

ThemeUpdate::Request ThemeUpdate::build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
  const auto shape = ThemeShape::wrap(intent.theme);
  return Request::with_body(Request::new_(id, w.session, w.account, shape.server_id(), shape.theme_id()),
                            shape.body());
}

ThemeDelete::Request ThemeDelete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.theme_id());
}
std::array<std::uint64_t, 2> ThemeDelete::guard_ids(const Form& form, const Intent&) {
  return {form.server_id(), form.theme_id()};
}

ThemeGet::Request ThemeGet::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.theme_id());
}
std::array<std::uint64_t, 2> ThemeGet::guard_ids(const Form& form, const Intent&) {
  return {form.server_id(), form.theme_id()};
}

ThemeList::Request ThemeList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.list_position(), form.list_limit());
}
std::array<std::uint64_t, 1> ThemeList::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

ThemeSelect::Request ThemeSelect::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.server_id(), form.theme_id());
}
std::array<std::uint64_t, 1> ThemeSelect::guard_ids(const Form& form, const Intent&) { return {form.server_id()}; }

}  // namespace quon_engine::features::account::server::ops
