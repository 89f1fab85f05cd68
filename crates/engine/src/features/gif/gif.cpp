/*
 * Runs GIF search and trending requests for the signed-in account and downloads GIF previews and
 * message media on worker threads. An intent sends a request and keeps its id in GifLoading;
 * results arrive as separate events, and the reply with the same id ends the loading. Each new
 * result names its addresses to MediaAccess, which is what lets later downloads reach them.
 * Workers hand their outcomes back through bounded message queues: previews end up in the result
 * list, message media in a size-limited cache that evicts the least recently used entry. Losing
 * the connection ends a running request, and an account change empties results and media.
 */
#include "quon_engine/features/gif/gif.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "client_transport/outbound.hpp"
#include "ecs/app/app.hpp"
#include "ecs/task_pool.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/requests.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_engine/features/call/settings/enumerate.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/messages.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "quon_engine/features/sets.hpp"
#include "vorla_framework/asset/download.hpp"
#include "vorla_framework/asset/https_fetch.hpp"

namespace quon_engine::features::gif {

// ---- the media cache

const MessageMediaCache::Entry* MessageMediaCache::get(const std::string& key) {
  // A hit also makes the entry the most recently used one. The returned pointer refers into the
  // cache, so it must not be kept across an insert or a clear.
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // splice relinks the list node without invalidating iterators, so the position stored in the
  // entry stays correct.
  order_.splice(order_.begin(), order_, it->second.at);
  return &it->second.entry;
}

void MessageMediaCache::insert(const std::string& key, SharedBytes bytes) {
  // The old entry of the key goes first, so its size is not counted twice. It is gone even when
  // the new bytes then turn out too large to keep.
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_ -= it->second.entry.bytes ? it->second.entry.bytes->size() : 0;
    order_.erase(it->second.at);
    entries_.erase(it);
  }
  // Each insert takes a new generation, which lets a replaced picture be told from the earlier one
  // under the same key. When the counter wraps, 0 is skipped.
  if (++generation_ == 0) generation_ = 1;
  const std::uint64_t size = bytes ? bytes->size() : 0;
  // Tested before the eviction loop, which would otherwise empty the whole cache for bytes that
  // still could not fit.
  if (size > max_bytes_) return;  // never kept
  // The back of the list is the least recently used entry. With a limit of 100 and entries of 40
  // (older) and 50, inserting 30 would make 120, so the 40 is dropped and the total ends at 80.
  while (total_ + size > max_bytes_ && !order_.empty()) {
    auto last = entries_.find(order_.back());
    total_ -= last->second.entry.bytes ? last->second.entry.bytes->size() : 0;
    entries_.erase(last);
    order_.pop_back();
  }
  order_.push_front(key);
  // The key was pushed to the front just before, so begin() is its own list node; the two steps
  // cannot be swapped.
  entries_.emplace(key, Held{Entry{std::move(bytes), generation_}, order_.begin()});
  total_ += size;
}

// The generation counter is not reset, so an entry inserted after a clear does not repeat the
// number of one handed out shortly before.
void MessageMediaCache::clear() {
  entries_.clear();
  order_.clear();
  total_ = 0;
}

namespace {

namespace fp = ::fenk_protocol::entity;
namespace dl = ::vorla_framework::asset::download;
using client_transport::catalogue::SessionWords;
using fp::account::session::AccountSessionState;
using fp::state::app::connection::ConnectionState;
using media::MediaAccess;
using media::avatar::AvatarMedia;
using SearchRequest = fp::events::gif::search::GifSearchRequest;
using TrendingRequest = fp::events::gif::trending::GifTrendingRequest;

QUON_LOG_TARGET("quon_engine::features::gif")

using SessionParam = ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;
using Request =
    ecs::Single<ecs::Mut<GifLoading>, ecs::Mut<GifError>, ecs::Mut<GifResults>, ecs::With<common::shell::AppShell>>;
using ResultsParam = ecs::Single<ecs::Mut<GifResults>, ecs::With<common::shell::AppShell>>;
using StatusParam = ecs::Single<ecs::Mut<GifLoading>, ecs::Mut<GifError>, ecs::With<common::shell::AppShell>>;
using Access = ecs::Option<ecs::Res<MediaAccess>>;
using Base = ecs::Option<ecs::Res<AvatarMedia>>;

// The account whose results and media are held.
struct GifAccount {
  // 0 means that nobody is signed in.
  std::uint64_t account = 0;
};

// Trims the Unicode White_Space set from both ends of UTF-8 text.
std::string trimmed(std::string_view text) {
  // ICU's macros decode from unsigned bytes and give a negative code point for ill-formed UTF-8.
  // Such bytes end the trimming and are kept in the result.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  std::int32_t end = n;
  while (begin < n) {
    std::int32_t at = begin;
    UChar32 c = 0;
    U8_NEXT(s, at, n, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = at;
  }
  // Text of white space alone has already moved begin to the end, so this loop does not run and
  // the result is empty. Inner white space stays: "  a b " gives "a b".
  while (end > begin) {
    std::int32_t at = end;
    UChar32 c = 0;
    U8_PREV(s, 0, at, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = at;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

const MediaAccess& access_of(Access& access) {
  // Static, because the function returns a reference that must stay valid after it returns.
  static const MediaAccess none;
  return access ? **access : none;
}
// Without the resource the base is empty, and an empty base matches no origin in MediaAccess.
std::string_view base_of(Base& media) { return media ? std::string_view((*media)->base) : std::string_view(); }

// The shared part of both requests. Without a signed-in session nothing is sent and the shown
// results stay. Otherwise the old results are emptied and the new id replaces the earlier one in
// GifLoading, so settle_reply ignores a late reply to the earlier request.
template <class Build>
void ask(Request& shell, SessionParam& session, client_transport::Outbound& out, Build build) {
  const SessionWords words = SessionWords::of(*session.get());
  if (!words.signed_in()) return;
  auto [loading, error, results] = shell.get();
  results->results.clear();
  // The code is read past change detection and written only when it is set, so clearing an absent
  // error does not mark it changed.
  if (error.bypass_change_detection().code != 0) error->code = 0;
  const std::uint64_t id = out.send([&](std::uint64_t rid) { return build(rid, words); });
  *loading = GifLoading{true, id};
}

void search(ecs::On<GifSearchIntent> intent, Request shell, SessionParam session, client_transport::Outbound out) {
  const std::string query = trimmed(intent->query);
  // A blank query leaves a running request and its results alone.
  if (query.empty()) return;
  ask(shell, session, out,
      [&](std::uint64_t id, SessionWords w) { return client_transport::catalogue::gif_search(id, w, query); });
}

void trending(ecs::On<GifTrendingIntent>, Request shell, SessionParam session, client_transport::Outbound out) {
  ask(shell, session, out,
      [](std::uint64_t id, SessionWords w) { return client_transport::catalogue::gif_trending(id, w); });
}

template <class Reply>
void settle_reply(ecs::On<Reply> reply, StatusParam shell) {
  auto [loading, error] = shell.get();
  const GifLoading& held = loading.bypass_change_detection();
  // Only the reply to the latest request may end the loading; one to a replaced request, or one
  // that comes after the link was lost, is ignored.
  if (!held.loading || held.request_id != reply->view().request_id()) return;
  loading->loading = false;
  // Loading has ended by now for success and failure alike. A raw code of 0 means success and
  // leaves the error as it is.
  const std::uint16_t raw = reply->view().raw_error_code();
  if (raw == 0) return;
  const auto code = fenk_protocol::ServiceErrorCode::from_u16(raw);
  log().warn("{} request failed: {}", std::is_same_v<Reply, SearchRequest> ? "GIF search" : "GIF trending",
             code.name());
  error->code = code.to_u16();
}

void received(ecs::On<GifReceived> ev, ResultsParam shell, ecs::Res<dl::DownloadCache> cache,
              ecs::Option<ecs::ResMut<MediaAccess>> access) {
  auto& results = shell.get();
  // A result whose id is already listed is dropped, so ids stay unique in the list. The check
  // reads past change detection, so a duplicate does not mark the results changed.
  for (const GifResult& r : results.bypass_change_detection().results) {
    if (r.id == ev->id) return;
  }
  if (access) {
    // The service names these addresses: downloads may go there.
    (*access)->name(ev->preview_url);
    (*access)->name(ev->media_url);
  }
  // If the preview is already in the download cache, the result starts out with its bytes and
  // needs no preview intent.
  results->results.push_back(
      GifResult{ev->id, ev->title, ev->preview_url, ev->media_url, ev->rank, cache->get(ev->preview_url)});
}

void preview(ecs::On<GifPreviewIntent> intent, ResultsParam shell, ecs::Res<dl::DownloadCache> cache,
             ecs::Res<ecs::ExternalMessageWriter<PreviewReady>> writer, Access access, Base media) {
  auto& results = shell.get();
  const auto& held = results.bypass_change_detection().results;
  const auto first = std::find_if(held.begin(), held.end(), [&](const GifResult& r) { return r.id == intent->id; });
  // The address must be the one listed under that id, so an intent left over from earlier results
  // cannot start a download. A result that already has its preview is skipped too.
  if (first == held.end() || first->preview || first->preview_url != intent->url) return;
  const std::string url = intent->url;
  if (auto bytes = cache->get(url)) {
    // Several results can share a preview address, so the bytes go to each of them and not only to
    // the one asked for.
    for (GifResult& r : results->results) {
      if (r.preview_url == url) r.preview = *bytes;
    }
    return;
  }
  dl::HttpsFetchOptions options = access_of(access).options();
  options.max_body_bytes = PREVIEW_MAX_BYTES;
  options.cap_error = fmt::format("GIF preview exceeds {} bytes", PREVIEW_MAX_BYTES);
  // Decided here, while the resources are at hand; the worker gets only the answer and copies of
  // the options. The same holds for the writer copied below.
  const bool allowed = access_of(access).may_get(url, base_of(media));
  ecs::ExternalMessageWriter<PreviewReady> w = *writer;
  cache->request(
      url,
      [allowed, options](const std::string& key) -> dl::Outcome {
        if (!allowed) return base::Err{fmt::format("{}: not an address the service named", key)};
        return dl::https_get(key, options);
      },
      [w, url](dl::Outcome outcome) mutable {
        PreviewReady m{url};
        if (outcome) {
          m.result = *outcome;
        } else {
          m.result = base::Err{std::move(outcome).error()};
        }
        if (!w.write(std::move(m))) log().warn("GIF preview completion queue is full");
      });
}

void media_intent(ecs::On<MessageMediaIntent> intent, ecs::Res<MessageMediaCache> cache,
                  ecs::Query<const MediaFetch&> running, ecs::Res<ecs::ExternalMessageWriter<MediaReady>> writer,
                  Access access, Base media, ecs::Commands commands) {
  // A key is fetched once at a time: it is skipped when cached or when a MediaFetch entity already
  // carries it. That entity is the lock on the key, so each way a download can end has to lead to
  // its despawn.
  if (cache->contains(intent->key)) return;
  for (const MediaFetch& f : running) {
    if (f.key == intent->key) return;
  }
  MediaFetch fetch{intent->key};
  // Taken before the fetch moves into the entity, so that the worker and the entity share one
  // flag.
  auto dropped = fetch.dropped;
  const ecs::Entity e = commands.spawn(std::move(fetch)).id();
  dl::HttpsFetchOptions options = access_of(access).options();
  options.max_body_bytes = MEDIA_MAX_BYTES;
  options.cap_error = fmt::format("image exceeds {} bytes", MEDIA_MAX_BYTES);
  const bool allowed = access_of(access).may_get(intent->url, base_of(media));
  // The job can outlive this call, so it captures its own copies and nothing that refers to the
  // intent or the world.
  ecs::IoTaskPool::get().execute([key = intent->key, url = intent->url, options, allowed, e, dropped,
                                  w = ecs::ExternalMessageWriter<MediaReady>(*writer)]() mutable {
    MediaReady m{key};
    m.fetch_entity = e;
    // A refused address is answered through the queue like a finished download, so receive_media
    // frees the key in the same way.
    if (!allowed) {
      m.result = base::Err{fmt::format("{}: not an address the service named", url)};
    } else if (auto got = dl::https_get(url, options)) {
      m.result = *got;
    } else {
      m.result = base::Err{std::move(got).error()};
    }
    if (!w.write(std::move(m))) {
      // With the message lost, this flag is the only sign that the download ended. Without it the
      // entity would stay and block its key for good.
      dropped->store(true);
      log().warn("GIF media completion queue is full");
    }
  });
}

void receive_previews(ecs::MessageReader<PreviewReady> ready, ResultsParam shell) {
  for (const PreviewReady* m : ready.read()) {
    if (!m->result) {
      log().debug("GIF preview unavailable: {}", m->result.error());
      continue;
    }
    // The results are matched by address when the bytes arrive. If the list was replaced in the
    // meantime, nothing matches and nothing is filled in.
    auto& results = shell.get();
    for (GifResult& r : results->results) {
      if (r.preview_url == m->url) r.preview = *m->result;
    }
  }
}

void receive_media(ecs::MessageReader<MediaReady> ready, ecs::ResMut<MessageMediaCache> cache,
                   ecs::Query<ecs::Entity, const MediaFetch&> running, ecs::Commands commands) {
  for (const MediaReady* m : ready.read()) {
    auto fetch = running.get(m->fetch_entity);
    // An outcome counts only while its fetch entity still exists and carries the same key;
    // otherwise it is ignored.
    if (!fetch) continue;
    auto [e, f] = *fetch;
    if (f.key != m->key) continue;
    commands.entity(e).despawn();
    // Only success is cached. After a failure the key is neither cached nor held by an entity, so
    // the next intent for it tries again.
    if (m->result) {
      cache->insert(m->key, *m->result);
    } else {
      log().debug("message media unavailable: {}", m->result.error());
    }
  }
  // A download whose outcome the full queue dropped frees its key.
  for (auto [e, f] : running) {
    // The flag is set only when the message could not be written, so a fetch answered in the loop
    // above is not despawned a second time here.
    if (f.dropped->load()) commands.entity(e).despawn();
  }
}

void settle_read_on_link_loss(
    ecs::Single<ecs::Ref<ConnectionState>, ecs::Mut<GifLoading>, ecs::Mut<GifError>, ecs::With<common::shell::AppShell>>
        shell) {
  auto [connection, loading, error] = shell.get();
  // Status 2 is the only one under which a running request goes on waiting. In any other, the
  // loading ends with GIF_LINK_LOST, since its reply can no longer be counted on.
  if (!loading.bypass_change_detection().loading || connection->status() == 2) return;
  loading->loading = false;
  error->code = GIF_LINK_LOST;
}

// Another account's results and pictures are not this one's.
void forget_on_account_change(ecs::Query<const AccountSessionState&, ecs::With<common::account::Account>> sessions,
                              ecs::ResMut<GifAccount> held, ecs::ResMut<MessageMediaCache> cache,
                              ecs::Query<ecs::Mut<GifResults>, ecs::With<common::shell::AppShell>> shells) {
  // Stays 0 when there is no session, so signing out also counts as a change and empties
  // everything.
  std::uint64_t account = 0;
  for (const AccountSessionState& s : sessions) account = s.account_id();
  if (account == held.bypass_change_detection().account) return;
  held->account = account;
  // The cache and the results are first looked at past change detection, so those already empty
  // are not marked changed.
  if (cache.bypass_change_detection().size() != 0) cache->clear();
  for (auto results : shells) {
    if (!results.bypass_change_detection().results.empty()) results->results.clear();
  }
}

}  // namespace

void GifPlugin::build(ecs::App& app) {
  namespace en = ::quon_engine::features::call::settings::enumerate;
  // A full queue drops the newest outcome instead of making a worker wait. For previews this is
  // only logged; for media the dropped flag makes up for it.
  en::add_completion_source<PreviewReady>(app, 32, ecs::FullQueuePolicy::Drop);
  en::add_completion_source<MediaReady>(app, 16, ecs::FullQueuePolicy::Drop);
  app.init_resource<MessageMediaCache>();
  // A download cache already in the world is kept together with what it holds.
  if (!app.world().contains_resource<dl::DownloadCache>()) app.init_resource<dl::DownloadCache>();
  app.init_resource<GifAccount>();
  app.add_observer<&trending>();
  app.add_observer<&search>();
  app.add_observer<&received>();
  app.add_observer<&preview>();
  app.add_observer<&media_intent>();
  app.add_observer<&settle_reply<TrendingRequest>>();
  app.add_observer<&settle_reply<SearchRequest>>();
  app.add_systems(ecs::Update, ecs::system<&receive_previews>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
  // A fetch's end comes as a message or, when the queue dropped it, as its
  // flag: with neither a message nor a fetch there is nothing to do.
  app.add_systems(ecs::Update,
                  ecs::system<&receive_media>()
                      .run_if(ecs::or_<&::quon_engine::features::common::holds_messages<MediaReady>, &ecs::any_with_component<MediaFetch>>())
                      .in_set(EngineSet::Route));
  app.add_systems(ecs::Update, ecs::system<&settle_read_on_link_loss>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
  app.add_systems(ecs::Update, ecs::system<&forget_on_account_change>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
}

}  // namespace quon_engine::features::gif
