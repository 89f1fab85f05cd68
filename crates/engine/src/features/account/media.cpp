/*
 * Uploads account images, server images and channel attachments in steps joined by a request id.
 * An intent handler asks for an upload address and keeps the bytes in a pending map under the id
 * of that request. The reply takes the entry out and starts a blocking PUT on a worker, whose
 * result returns through a bounded message queue. A system in Update then confirms the new image
 * with a profile update or, for an attachment, posts the chat message. Account and session travel
 * along, so a result that outlives its sign-in is dropped.
 */
#include "quon_engine/features/account/media.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "ecs/task_pool.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/call/settings/enumerate.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/messages.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"
#include "remote/richtext/compose.hpp"
#include "vorla_framework/asset/https_fetch.hpp"
#include "wire/arena.hpp"

namespace quon_engine::features::account::media {
namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
namespace dl = ::vorla_framework::asset::download;
namespace ev = ::quon_engine::features::common::event;
using client_transport::catalogue::SessionWords;
using fp::account::session::AccountSessionState;
using fp::state::app::connection::ConnectionState;
using features::media::MediaAccess;
using features::media::avatar::AvatarMedia;
using resources::queue::EventQueue;

using SessionParam = ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;
// The form lives as a single component on the app shell entity. Handlers read it when the intent
// arrives and copy what they need later, since it may change before the reply.
template <class Form>
using FormParam = ecs::Single<ecs::Ref<Form>, ecs::With<common::shell::AppShell>>;
using Access = ecs::Option<ecs::ResMut<MediaAccess>>;
using Base = ecs::Option<ecs::Res<AvatarMedia>>;

// Sent with account and server image requests; attachments take their validity from the form
// instead.
constexpr std::uint32_t VALIDITY_SECONDS = 3600;
// Also pushed by the attachment reply handler, not just by the server image one.
constexpr std::uint32_t SERVER_PROFILE_NOTICE = 0x15bfa915;
// Registry kinds under which an uploaded image is stored, with the server id as key.
constexpr std::uint32_t SERVER_AVATAR_IMAGE = 0xdad98d85;
constexpr std::uint32_t SERVER_BANNER_IMAGE = 0xd3c36e5b;

namespace account_log {
// Each of the three flows has a log namespace of its own, because they share one unnamed namespace
// here and each needs its own target for log().
QUON_LOG_TARGET("quon_engine::features::account::media::update")
}
namespace server_log {
QUON_LOG_TARGET("quon_engine::features::account::server::media::update")
}
namespace attachment_log {
QUON_LOG_TARGET("quon_engine::features::account::server::channel::attachment::update")
}

// Both ids count: a new session of the same account is a different owner, and uploads begun under
// the old one are dropped.
Owner owner_of(const AccountSessionState& s) { return Owner{s.account_id(), s.session_id()}; }

// The PUT, blocking: nothing on success, else the client's description.
std::optional<std::string> put_media(const std::string& url, const std::string& type,
                                     const vorla_framework::asset::SharedBytes& bytes,
                                     const dl::HttpsFetchOptions& options) {
  // Turns the result round: an empty optional means success, which is how every error field in the
  // completion messages is read.
  auto r = dl::https_put(url, type, bytes, options);
  if (r) return std::nullopt;
  return std::move(r).error();
}

// Starts the upload task for `msg` (its error is set by the task), or
// completes it at once with a refusal when the address is not one uploads
// may go to. `finish` runs on the worker after the PUT.
template <class Msg, class Finish>
void start_upload(const std::string& url, const std::string& type, vorla_framework::asset::SharedBytes bytes,
                  const MediaAccess& access, std::string_view media_base, ecs::ExternalMessageWriter<Msg> writer,
                  Msg msg, std::string_view full_warning, base::log::Logger& log, Finish finish) {
  // The check comes before any task exists, so no byte leaves for a refused address. The refusal
  // travels through the same queue as a failed PUT, and finish is not run for it.
  if (!access.may_upload(url, media_base)) {
    msg.error = fmt::format("upload address refused: {}", url);
    // A write that returns false has lost the completion; the warning is then the only trace of
    // that upload.
    if (!writer.write(std::move(msg))) log.warn("{}", full_warning);
    return;
  }
  // The task outlives this call, so strings, bytes, options and message are held by value. Two
  // things are not: log is a reference and full_warning a view, so callers must pass a logger that
  // stays alive and a literal or other lasting text.
  ecs::IoTaskPool::get().execute([url, type, bytes = std::move(bytes), options = access.options(),
                                  writer = std::move(writer), msg = std::move(msg), full_warning, &log,
                                  finish]() mutable {
    // The error has to be set before finish runs, since finish branches on it, and the message is
    // moved away last.
    msg.error = put_media(url, type, bytes, options);
    finish(msg, bytes);
    if (!writer.write(std::move(msg))) log.warn("{}", full_warning);
  });
}

// An absent AvatarMedia resource gives an empty base. Otherwise the view points into the resource
// and should not be kept beyond the call.
std::string_view base_of(Base& media) { return media ? std::string_view((*media)->base) : std::string_view(); }
const MediaAccess& access_of(Access& access) {
  // Stands in when the resource is absent. It is static because the function returns a reference,
  // which must not point at a local.
  static const MediaAccess none;
  // Reading through the bypass keeps a mere look-up from marking the resource as changed.
  return access ? (*access).bypass_change_detection() : none;
}

// ---- account media

template <class Request, std::uint64_t Bit>
struct AccountKind {
  using Reply = Request;
  static constexpr std::uint64_t BIT = Bit;
};
using AvatarRequest = fp::events::account::avatar::update::AccountAvatarUpdateRequest;
using BannerRequest = fp::events::account::banner::update::AccountBannerUpdateRequest;
using CoverRequest = fp::events::account::cover::update::AccountCoverUpdateRequest;

// Returns the id that the outbound side gave the request; the caller files the pending bytes under
// it. The content type is copied as a raw field image.
template <class Request>
std::uint64_t send_account_request(client_transport::Outbound& out, SessionWords w,
                                   const fp::state::view::account::AccountMediaFormState& form) {
  return out.send([&](std::uint64_t id) {
    auto r = Request::new_(id, w.session, w.account, {}, VALIDITY_SECONDS);
    r.set_content_type_image(form.content_type_image());
    return r;
  });
}

void handle_account_media_update(ecs::On<ev::AccountMediaUpdateIntent> intent,
                                 FormParam<fp::state::view::account::AccountMediaFormState> form,
                                 SessionParam session, client_transport::Outbound out,
                                 ecs::ResMut<PendingAccountMedia> pending) {
  const SessionWords words = SessionWords::of(*session.get());
  const auto& bytes = intent->bytes;
  // Null and empty bytes are both refused here, so the later steps may dereference the pointer
  // without testing it.
  if (!words.signed_in() || !bytes || bytes->empty()) {
    account_log::log().warn("account media update without identity or bytes; ignored");
    return;
  }
  const auto& held = *form.get();
  std::uint64_t id = 0;
  // The bit is what the confirming profile update will carry: 4 for an avatar (kind 0), 2 for a
  // banner (kind 1) and 8 for a cover. Any other kind falls to the cover too, so bit and request
  // type always agree.
  std::uint64_t bit = 8;
  switch (held.media_kind()) {
    case 0: id = send_account_request<AvatarRequest>(out, words, held), bit = 4; break;
    case 1: id = send_account_request<BannerRequest>(out, words, held), bit = 2; break;
    default: id = send_account_request<CoverRequest>(out, words, held); break;
  }
  // Filed after sending because the id is not known before. The content type is copied out of the
  // form now, and the owner is noted to be compared once the PUT is done.
  pending->entries[id] = PendingAccountMedia::Entry{std::string(held.content_type()), bytes, bit, owner_of(*session.get())};
}

template <class Reply>
constexpr std::string_view account_words() {
  // Each reply type keeps one return at the top; a type that is neither avatar nor banner reaches
  // the cover text.
  if constexpr (std::is_same_v<Reply, AvatarRequest>) return "account avatar update";
  if constexpr (std::is_same_v<Reply, BannerRequest>) return "account banner update";
  return "account cover update";
}

// Takes the entry out before looking at the error code, so a reply uses up its bytes whatever it
// says. A success with an entry leads to the PUT; the other outcomes end in a warning.
template <class Reply>
void handle_account_media_response(ecs::On<Reply> reply, ecs::ResMut<PendingAccountMedia> pending,
                                   ecs::Res<ecs::ExternalMessageWriter<AccountMediaPutReady>> writer, Access access,
                                   Base media) {
  const std::uint64_t id = reply->view().request_id();
  const std::uint16_t code = reply->view().raw_error_code();
  // The bypass keeps a reply without an entry from marking the resource as changed. When something
  // was taken, set_changed does it by hand, and drop_on_link_loss relies on that because it may be
  // skipped while nothing changed.
  auto& entries = pending.bypass_change_detection().entries;
  auto node = entries.extract(id);
  if (!node.empty()) pending.set_changed();
  if (code != 0) {
    const std::string text = fmt::format("{} failed: {}", account_words<Reply>(), op::error_name(code));
    // A refused request with an entry still yields a completion with the error set, so the
    // receiving system hears of it as it does of a failed PUT. The writer is copied because the
    // resource is held read-only.
    if (!node.empty()) {
      ecs::ExternalMessageWriter<AccountMediaPutReady> w = *writer;
      (void)w.write(AccountMediaPutReady{text, node.mapped().bit, node.mapped().owner});
    }
    account_log::log().warn("{}", text);
    return;
  }
  // Happens when the entry was cleared before the reply came, for example by drop_on_link_loss.
  if (node.empty()) {
    account_log::log().warn("{} failed: no pending account media bytes for response", account_words<Reply>());
    return;
  }
  PendingAccountMedia::Entry entry = std::move(node.mapped());
  const std::string url(reply->upload_url());
  // The address is named to MediaAccess before start_upload asks may_upload of the same resource;
  // the order must stay.
  if (access) (*access)->name(url);
  // finish is empty here: this completion carries the bit and the owner but no bytes.
  start_upload(url, entry.content_type, std::move(entry.bytes), access_of(access), base_of(media), *writer,
               AccountMediaPutReady{std::nullopt, entry.bit, entry.owner}, "account media completion queue is full",
               account_log::log(), [](AccountMediaPutReady&, const vorla_framework::asset::SharedBytes&) {});
}

// Turns finished PUTs into profile updates. Each problem skips its own message with continue, so
// one bad completion does not hold up the rest.
void receive_account_media_puts(ecs::MessageReader<AccountMediaPutReady> done, client_transport::Outbound out,
                                ecs::Res<rp::ProtocolRegistry> registry, SessionParam session,
                                ecs::Query<const rp::entity::StoredAccountProfile&> profiles) {
  const SessionWords words = SessionWords::of(*session.get());
  for (const AccountMediaPutReady* m : done.read()) {
    // The session may have changed while the PUT ran. Without this test the update would go out
    // under the new account for an image uploaded by the old one.
    if (m->owner != owner_of(*session.get())) {
      account_log::log().warn("account media completion after an account change; dropped");
      continue;
    }
    if (m->error) {
      account_log::log().warn("account media upload failed: {}", *m->error);
      continue;
    }
    // The update carries the display name and profile text besides the bit, and these are copied
    // from the stored profile. Without one there is nothing to copy, so no update is sent.
    const auto entity = registry->find(rp::KIND_ACCOUNT_PROFILE, words.account);
    if (!entity) {
      account_log::log().warn("account media uploaded without a stored profile to confirm");
      continue;
    }
    // The registry can name an entity that no longer has the profile component, so this look-up
    // needs its own test.
    auto stored = profiles.get(*entity);
    if (!stored) {
      account_log::log().warn("account media profile registry entry is stale");
      continue;
    }
    const auto profile = fp::account::profile::AccountProfile::wrap(stored->record);
    out.send([&](std::uint64_t id) {
      auto r = fp::events::account::profile::update::AccountProfileUpdateRequest::new_(id, words.session, words.account,
                                                                                      {}, {}, m->bit);
      // Copied as raw field images, so the text goes back exactly as stored and the bit is the
      // only news in the update.
      r.set_display_name_image(profile.display_name_image());
      r.set_profile_text_image(profile.profile_text_image());
      return r;
    });
  }
}

// Replies that can no longer come take their bytes with them. What it does
// follows from the connection state and the pending entries alone (entries
// are added and taken through change-marking access), so it may be skipped
// while neither changed.
template <class Pending>
void drop_on_link_loss(ecs::Single<ecs::Ref<ConnectionState>, ecs::With<common::shell::AppShell>> shell,
                       ecs::ResMut<Pending> pending) {
  // Entries are kept only while the status is 2. The emptiness test uses the bypass, so a pass
  // with nothing to drop does not mark the resource as changed.
  if (shell.get()->status() == 2 || pending.bypass_change_detection().entries.empty()) return;
  // Counted before clearing, for the log line. Uploads whose PUT has started are no longer in this
  // map and run on.
  const std::size_t n = pending->entries.size();
  pending->entries.clear();
  if constexpr (std::is_same_v<Pending, PendingAccountMedia>) {
    account_log::log().warn("{} account media uploads dropped: the connection ended", n);
  } else if constexpr (std::is_same_v<Pending, PendingChannelAttachments>) {
    attachment_log::log().warn("{} channel attachment uploads dropped: the connection ended", n);
  } else {
    server_log::log().warn("{} server media uploads dropped: the connection ended", n);
  }
}

// ---- server media

using ServerAvatarRequest = fp::events::server::avatar::update::ServerAvatarUpdateRequest;
using ServerBannerRequest = fp::events::server::banner::update::ServerBannerUpdateRequest;

// The server counterpart of send_account_request: the server id goes in as well, and the returned
// id again becomes the key of the pending entry.
template <class Request>
std::uint64_t send_server_request(client_transport::Outbound& out, SessionWords w,
                                  const fp::state::view::server::media::ServerMediaFormState& form) {
  return out.send([&](std::uint64_t id) {
    auto r = Request::new_(id, w.session, w.account, form.server_id(), {}, VALIDITY_SECONDS);
    r.set_content_type_image(form.content_type_image());
    return r;
  });
}

void handle_server_media_update(ecs::On<ev::ServerMediaUpdateIntent> intent,
                                FormParam<fp::state::view::server::media::ServerMediaFormState> form,
                                SessionParam session, client_transport::Outbound out,
                                ecs::ResMut<PendingServerMedia> pending) {
  const SessionWords words = SessionWords::of(*session.get());
  const auto& held = *form.get();
  // The identity and the server are tested before the bytes, so the log names the first thing that
  // is missing.
  if (!words.signed_in() || held.server_id() == 0) {
    server_log::log().warn("server media update with no identity/server; ignored");
    return;
  }
  const auto& bytes = intent->bytes;
  if (!bytes || bytes->empty()) {
    server_log::log().warn("server media update with no bytes; ignored");
    return;
  }
  // Kind 1 is the banner and any other value the avatar. The same test is repeated when the PUT
  // has finished, so the kind is kept in the entry.
  const std::uint8_t kind = held.media_kind();
  const std::uint64_t id = kind == 1 ? send_server_request<ServerBannerRequest>(out, words, held)
                                     : send_server_request<ServerAvatarRequest>(out, words, held);
  // The server id is copied here, so the upload stays with the server the form named at this
  // moment even if the form moves on to another.
  pending->entries[id] =
      PendingServerMedia::Entry{std::string(held.content_type()), bytes, held.server_id(), kind, owner_of(*session.get())};
}

template <class Reply>
constexpr std::string_view server_words() {
  if constexpr (std::is_same_v<Reply, ServerBannerRequest>) return "server banner";
  return "server avatar";
}

// Follows the account version, but a refused request writes no completion: it is logged here and
// the notice goes out.
template <class Reply>
void handle_server_media_response(ecs::On<Reply> reply, ecs::ResMut<PendingServerMedia> pending,
                                  ecs::Res<ecs::ExternalMessageWriter<ServerMediaPutReady>> writer, Access access,
                                  Base media, ecs::ResMut<EventQueue> queue) {
  const std::uint64_t id = reply->view().request_id();
  const std::uint16_t code = reply->view().raw_error_code();
  auto node = pending.bypass_change_detection().entries.extract(id);
  if (!node.empty()) pending.set_changed();
  if (code != 0) {
    // The entry goes too: nothing would ever upload it.
    server_log::log().warn("{} update failed: {}", server_words<Reply>(), op::error_name(code));
  } else if (node.empty()) {
    server_log::log().warn("{} upload failed: no pending server media bytes for response", server_words<Reply>());
  } else {
    PendingServerMedia::Entry entry = std::move(node.mapped());
    const std::string url(reply->upload_url());
    if (access) (*access)->name(url);
    // The message gets its own share of the bytes before the entry's pointer is moved into the
    // call below. Building it after that move would leave it with a null pointer.
    ServerMediaPutReady msg{std::nullopt, entry.content_type, entry.bytes, entry.server, entry.kind, entry.owner, {}};
    start_upload(url, entry.content_type, std::move(entry.bytes), access_of(access), base_of(media), *writer,
                 std::move(msg), "server media completion queue is full", server_log::log(),
                 [](ServerMediaPutReady& m, const vorla_framework::asset::SharedBytes& b) {
                   // Runs on the worker, so the copy into a registry image does not hold up the
                   // main loop. The pointer is never null here, since the intent handler refused
                   // null bytes. After a failure the message lets go of its share.
                   if (m.error) {
                     m.bytes.reset();
                   } else {
                     m.image = fp::primitives::SharedBytes::copy_of(*b);
                   }
                 });
  }
  // Reached on every path, with the error, without an entry, or with the PUT just begun. It does
  // not mean that the upload is done.
  queue->push_state_updated(SERVER_PROFILE_NOTICE);
}

// Stores the new image locally, then confirms it with a profile update. The owner test comes
// first, as it does for account images.
void receive_server_media_puts(ecs::MessageReader<ServerMediaPutReady> done, client_transport::Outbound out,
                               ecs::ResMut<rp::ProtocolRegistry> registry, SessionParam session,
                               ecs::Query<const rp::entity::StoredServerProfile&> profiles, ecs::Commands commands) {
  const SessionWords words = SessionWords::of(*session.get());
  for (const ServerMediaPutReady* m : done.read()) {
    if (m->owner != owner_of(*session.get())) {
      server_log::log().warn("server media completion after an account change; dropped");
      continue;
    }
    if (m->error) {
      server_log::log().warn("server media upload failed: {}", *m->error);
      continue;
    }
    // Done before the profile is looked up, so the image is kept even when no profile is stored
    // and no update can be sent. Kind and server id form the key, so a second upload replaces the
    // first.
    registry.bypass_change_detection().upsert(commands, m->kind == 1 ? SERVER_BANNER_IMAGE : SERVER_AVATAR_IMAGE,
                                              m->server, m->image);
    const auto entity = registry.bypass_change_detection().find(rp::KIND_SERVER_PROFILE, m->server);
    if (!entity) {
      server_log::log().warn("server profile missing after media upload");
      continue;
    }
    // Again a registry entry alone is not enough; the component must still be there to supply the
    // fields copied below.
    auto stored = profiles.get(*entity);
    if (!stored) {
      server_log::log().warn("server profile component missing after media upload");
      continue;
    }
    const auto profile = fp::server::profile::ServerProfile::wrap(stored->record);
    out.send([&](std::uint64_t id) {
      auto r = fp::events::server::profile::update::ServerProfileUpdateRequest::new_(
          id, words.session, words.account, m->server, {}, {}, {});
      // Flags, name and description are sent back as stored, so the upload leaves them as they
      // were.
      r.set_media_flags(profile.media_flags());
      // 8 goes with the banner and 4 with the avatar. These are not the account bits, where the
      // banner is 2 and 8 is the cover.
      r.set_media_value(m->kind == 1 ? 8 : 4);
      r.set_name_image(profile.name_image());
      r.set_description_image(profile.description_image());
      return r;
    });
  }
}


// ---- channel attachments

using AttachmentRequest = fp::events::server::channel::attachment::update::ChannelAttachmentUrlUpdateRequest;
using AttachmentForm = fp::state::view::server::media::ChannelAttachmentFormState;
using MessageCreate = fp::events::messaging::create::ServerChannelMessageCreateRequest;
using MessageUpdate = fp::events::messaging::update::ServerChannelMessageUpdateRequest;

// Field images of the address request copied from the form as they stand.
constexpr std::size_t TYPE_AT = 49, NOTE_AT = 185, NAME_AT = 209;

// Used both for an address alone and for a full send. The field images are written straight into
// the request at the offsets above, so those must match its layout.
std::uint64_t send_attachment_request(client_transport::Outbound& out, SessionWords w, const AttachmentForm& form) {
  return out.send([&](std::uint64_t id) {
    auto r = AttachmentRequest::new_(id, w.session, w.account, form.server_id(), form.channel_id(), {}, {}, {},
                                     form.validity());
    fp::primitives::view::set_bytes(r.view(), TYPE_AT, form.content_type_image());
    fp::primitives::view::set_bytes(r.view(), NOTE_AT, form.note_image());
    fp::primitives::view::set_bytes(r.view(), NAME_AT, form.file_name_image());
    return r;
  });
}

// An attachment needs a signed-in session, a server and a channel; 0 stands for none in both ids.
bool no_channel(SessionWords w, const AttachmentForm& form) {
  return !w.signed_in() || form.server_id() == 0 || form.channel_id() == 0;
}

void handle_channel_attachment_url_update(ecs::On<ev::ChannelAttachmentUrlUpdateIntent>, FormParam<AttachmentForm> form,
                                          SessionParam session, client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  if (no_channel(words, *form.get())) {
    attachment_log::log().warn("channel attachment url with no identity/channel; ignored");
    return;
  }
  // The returned id is not kept, so no entry is filed. The reply then finds nothing to upload and
  // just pushes the notice.
  send_attachment_request(out, words, *form.get());
}

void handle_channel_attachment_send(ecs::On<ev::ChannelAttachmentSendIntent> intent, FormParam<AttachmentForm> form,
                                    SessionParam session, client_transport::Outbound out,
                                    ecs::ResMut<PendingChannelAttachments> pending) {
  const SessionWords words = SessionWords::of(*session.get());
  const AttachmentForm& held = *form.get();
  if (no_channel(words, held)) {
    attachment_log::log().warn("channel attachment send with no identity/server/channel; ignored");
    return;
  }
  if (!intent->bytes || intent->bytes->empty()) {
    attachment_log::log().warn("channel attachment send with empty bytes; ignored");
    return;
  }
  const std::uint64_t id = send_attachment_request(out, words, held);
  // Everything the chat message will need is copied now, because the message is composed after the
  // PUT. The last member, the attachment address, stays empty until the reply supplies it.
  pending->entries[id] = PendingChannelAttachments::Entry{owner_of(*session.get()),
                                                          held.server_id(),
                                                          held.channel_id(),
                                                          std::string(held.content_type()),
                                                          std::string(held.file_name()),
                                                          intent->text,
                                                          intent->reference,
                                                          intent->edit,
                                                          intent->bytes,
                                                          {}};
}

// A success without an entry is not logged, unlike for images, because a request for an address
// alone files none.
void handle_channel_attachment_url_update_response(ecs::On<AttachmentRequest> reply,
                                                   ecs::ResMut<PendingChannelAttachments> pending,
                                                   ecs::Res<ecs::ExternalMessageWriter<ChannelAttachmentPutReady>> writer,
                                                   Access access, Base media, ecs::ResMut<EventQueue> queue) {
  const std::uint16_t code = reply->view().raw_error_code();
  auto node = pending.bypass_change_detection().entries.extract(reply->view().request_id());
  if (!node.empty()) pending.set_changed();
  if (code != 0) {
    attachment_log::log().warn("channel attachment url failed: {}", op::error_name(code));
  } else if (!node.empty()) {
    PendingChannelAttachments::Entry entry = std::move(node.mapped());
    const std::string url(reply->upload_url());
    // The reply holds two addresses: the bytes go to the upload address, while this one is written
    // into the message.
    entry.attachment_url = std::string(reply->attachment_url());
    if (access) {
      (*access)->name(url);
      (*access)->name(entry.attachment_url);
    }
    // Type and bytes are taken out of the entry first, because the call below moves the whole
    // entry into the message while start_upload still reads the type by reference.
    const std::string type = entry.content_type;
    auto bytes = entry.bytes;
    start_upload(url, type, std::move(bytes), access_of(access), base_of(media), *writer,
                 ChannelAttachmentPutReady{std::nullopt, std::move(entry)}, "channel attachment completion queue is full",
                 attachment_log::log(), [](ChannelAttachmentPutReady& m, const vorla_framework::asset::SharedBytes&) {
                   // After a success the bytes stay in the entry: attachment_message_text reads
                   // their size from them. After a failure no message is composed, so they are
                   // released early.
                   if (m.error) m.entry.bytes.reset();
                 });
  }
  queue->push_state_updated(SERVER_PROFILE_NOTICE);
}

// Whether `text` holds a character that is not Unicode white space (text
// that is not UTF-8 counts as holding one).
bool has_content(std::string_view text) {
  // U8_NEXT works on unsigned bytes and 32-bit offsets, hence the two casts.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < n;) {
    UChar32 c = 0;
    U8_NEXT(s, at, n, c);
    // U8_NEXT moves at past the sequence and sets c negative for ill-formed bytes, which counts as
    // content. A lone U+3000 is white space, so the loop runs out and the result is false, as it
    // is for empty text.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  }
  return false;
}

// Posts the message once the file is uploaded. Because this waits for the PUT, a failed upload
// never leaves a message pointing at a missing file.
void receive_channel_attachment_puts(ecs::MessageReader<ChannelAttachmentPutReady> done, client_transport::Outbound out,
                                     SessionParam session) {
  for (const ChannelAttachmentPutReady* m : done.read()) {
    const auto& e = m->entry;
    if (e.owner != owner_of(*session.get())) {
      attachment_log::log().warn("channel attachment completion after an account change; dropped");
      continue;
    }
    if (m->error) {
      attachment_log::log().warn("channel attachment upload failed: {}", *m->error);
      continue;
    }
    // The user's text and the attachment block are composed as one document, then encoded into the
    // body that either request below carries.
    const auto arena = wire::arena::encode(remote::richtext::compose_document(attachment_message_text(e)));
    const SessionWords w = SessionWords::of(*session.get());
    // A nonzero edit id changes that message; 0 creates a new one, which then carries the
    // reference. An edit does not pass the reference on.
    if (e.edit != 0) {
      out.send([&](std::uint64_t id) {
        return MessageUpdate::with_body(MessageUpdate::new_(id, w.session, w.account, e.server, e.channel, e.edit, 0, {}),
                                        arena);
      });
    } else {
      out.send([&](std::uint64_t id) {
        return MessageCreate::with_body(
            MessageCreate::new_(id, w.session, w.account, e.server, e.channel, 0, e.reference, {}), arena);
      });
    }
  }
}

}  // namespace

std::string_view attachment_block_kind(std::string_view type) {
  // The three kinds have five letters each, so a match needs at least six characters. This also
  // keeps the index of the slash below within the text: "image" alone is a file.
  if (type.size() < 6) return "file";
  for (std::string_view kind : {"image", "video", "audio"}) {
    // The slash must follow at once: "image/png" gives image, while "imagery/x" gives file. The
    // comparison is case-sensitive.
    if (type.substr(0, kind.size()) == kind && type[kind.size()] == '/') return kind;
  }
  return "file";
}

// Builds a fenced block whose tag names the kind and whose one line is a JSON object. The format
// string puts no quotes round the three texts, so json_string has to supply them along with any
// escaping. Without bytes the size is written as 0.
std::string attachment_message_text(const PendingChannelAttachments::Entry& e) {
  const std::string block = fmt::format("```quon:{}\n{{\"mime\":{},\"name\":{},\"size\":{},\"url\":{}}}\n```",
                                        attachment_block_kind(e.content_type), remote::richtext::json_string(e.content_type),
                                        remote::richtext::json_string(e.file_name), e.bytes ? e.bytes->size() : 0,
                                        remote::richtext::json_string(e.attachment_url));
  // With the text "hi" the result is hi, an empty line and the block. Text of white space alone is
  // left out, so such a message starts with the block.
  return has_content(e.text) ? e.text + "\n\n" + block : block;
}

// Sets up the account flow: the pending map, the completion queue and then what uses them. The
// queue's policy is Drop, which is why the writers test the result of a write and warn.
void add_account_media(ecs::App& app) {
  app.init_resource<PendingAccountMedia>();
  ::quon_engine::features::call::settings::enumerate::add_completion_source<AccountMediaPutReady>(app, MEDIA_QUEUE, ecs::FullQueuePolicy::Drop);
  app.add_observer<&handle_account_media_update>();
  app.add_observer<&handle_account_media_response<AvatarRequest>>();
  app.add_observer<&handle_account_media_response<BannerRequest>>();
  app.add_observer<&handle_account_media_response<CoverRequest>>();
  // Runs only while completions are waiting, so an idle frame does no work here.
  app.add_systems(ecs::Update, ecs::system<&receive_account_media_puts>()
                                   .run_if<&::quon_engine::features::common::holds_messages<AccountMediaPutReady>>()
                                   .unchanged_skip(ecs::UnchangedSkip::Allow)
                                   .in_set(EngineSet::Route));
  // Has no run condition: it must notice the connection ending even when no completion is waiting.
  // Skipping it while its inputs are unchanged is allowed, since its result depends on nothing
  // else.
  app.add_systems(ecs::Update, ecs::system<&drop_on_link_loss<PendingAccountMedia>>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
}

// The same set-up for server images, with a queue of its own at the same capacity constant as the
// account one.
void add_server_media(ecs::App& app) {
  app.init_resource<PendingServerMedia>();
  ::quon_engine::features::call::settings::enumerate::add_completion_source<ServerMediaPutReady>(app, MEDIA_QUEUE, ecs::FullQueuePolicy::Drop);
  app.add_observer<&handle_server_media_update>();
  app.add_observer<&handle_server_media_response<ServerAvatarRequest>>();
  app.add_observer<&handle_server_media_response<ServerBannerRequest>>();
  app.add_systems(ecs::Update, ecs::system<&receive_server_media_puts>()
                                   .run_if<&::quon_engine::features::common::holds_messages<ServerMediaPutReady>>()
                                   .unchanged_skip(ecs::UnchangedSkip::Allow)
                                   .in_set(EngineSet::Route));
  app.add_systems(ecs::Update, ecs::system<&drop_on_link_loss<PendingServerMedia>>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
}

// Attachments have their own queue constant and two intent observers: one asks for an address
// alone, the other sends the file and its message. One reply observer serves both.
void add_channel_attachments(ecs::App& app) {
  app.init_resource<PendingChannelAttachments>();
  ::quon_engine::features::call::settings::enumerate::add_completion_source<ChannelAttachmentPutReady>(
      app, ATTACHMENT_QUEUE, ecs::FullQueuePolicy::Drop);
  app.add_observer<&handle_channel_attachment_url_update>();
  app.add_observer<&handle_channel_attachment_send>();
  app.add_observer<&handle_channel_attachment_url_update_response>();
  app.add_systems(ecs::Update, ecs::system<&receive_channel_attachment_puts>()
                                   .run_if<&::quon_engine::features::common::holds_messages<ChannelAttachmentPutReady>>()
                                   .unchanged_skip(ecs::UnchangedSkip::Allow)
                                   .in_set(EngineSet::Route));
  // Clears waiting attachments together with their text, so a message whose address never came is
  // not posted after a reconnect.
  app.add_systems(ecs::Update, ecs::system<&drop_on_link_loss<PendingChannelAttachments>>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
}

}  // namespace quon_engine::features::account::media
