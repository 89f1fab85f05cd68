/*
 * Downloads the images of accounts, servers and conversations, one at a time, into the protocol
 * registry. Each run of the fetch system first takes in finished downloads, then picks the next
 * wanted image and starts it on the I/O pool, whose answer comes back as a message. Attempted
 * holds the state between runs: the version last tried for each image, the generation in flight
 * and the account they belong to. While work remains, a pacing entry keeps updates coming. A
 * separate system keeps the service origin and certificate pin in step with the connection.
 */
#include "quon_engine/features/media/avatar.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/log.hpp"
#include "base/result.hpp"
#include "ecs/app/app.hpp"
#include "ecs/task_pool.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/view.hpp"
#include "quon_engine/features/call/settings/enumerate.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/media/address.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "vorla_framework/asset/https_fetch.hpp"

namespace quon_engine::features::media::avatar {
namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
namespace dl = ::vorla_framework::asset::download;
using fp::account::session::AccountSessionState;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
using event_loop_bridge::config::WaitDuration;

// Each kind forms a key together with an id, both for the tried versions and in the registry. A
// server's avatar and banner share the server's id and are told apart by kind alone.
constexpr std::uint32_t ACCOUNT_AVATAR = 0x90598620;
constexpr std::uint32_t SERVER_AVATAR = 0xdad98d85;
constexpr std::uint32_t SERVER_BANNER = 0xd3c36e5b;
constexpr std::uint32_t CONVERSATION_AVATAR = 0x5037e300;

base::log::Logger& log() {
  static base::log::Logger& l = base::log::get("quon_engine::features::media::avatar");
  return l;
}

// A finished download, from the I/O worker.
struct AvatarFetched {
  // The number the download was started under. It is compared with the one in flight to recognise
  // an answer that is out of date.
  std::uint64_t generation = 0;
  std::uint32_t kind = 0;
  std::uint64_t id = 0;
  std::string path;
  // Starts as an error, so a message whose outcome was not filled in cannot pass for an image.
  base::Result<fp::primitives::SharedBytes, std::string> outcome = base::Err{std::string()};
};

struct Candidate {
  std::uint32_t kind = 0;
  std::uint64_t id = 0;
  std::int64_t version = 0;
  std::string path;
};

// A version of 0 or less means there is no image. Once an image has been tried, only a different
// version makes it wanted again: after trying 3, a 4 is fetched, while 3 is not, even if that
// download failed. An image not yet tried is wanted only if the registry has none, whatever
// version that one came from.
bool wanted(const Attempted& tried, const rp::ProtocolRegistry& registry, std::uint32_t kind, std::uint64_t id,
            std::int64_t version) {
  if (version <= 0) return false;
  const auto it = tried.versions.find({kind, id});
  if (it != tried.versions.end()) return it->second != version;
  return !registry.find(kind, id).has_value();
}

using Profiles = ecs::Query<const rp::entity::StoredAccountProfile&>;
using Servers = ecs::Query<const rp::entity::StoredServerProfile&>;
using Conversations = ecs::Query<const rp::entity::StoredConversationMetadata&>;

// Returns the first match in a fixed order: accounts, then each server's avatar and banner, then
// conversations. Later ones get their turn in later runs, once the earlier ones are in the tried
// versions.
std::optional<Candidate> next_wanted(const Attempted& tried, const rp::ProtocolRegistry& registry, Profiles& profiles,
                                     Servers& servers, Conversations& conversations) {
  for (const auto& p : profiles) {
    const auto r = fp::account::profile::AccountProfile::wrap(p.record);
    if ((r.media_flags() & 4) && wanted(tried, registry, ACCOUNT_AVATAR, r.account_id(), r.avatar_version())) {
      return Candidate{ACCOUNT_AVATAR, r.account_id(), r.avatar_version(),
                       fmt::format("account/{}/avatar", r.account_id())};
    }
  }
  for (const auto& s : servers) {
    const auto r = fp::server::profile::ServerProfile::wrap(s.record);
    if ((r.media_flags() & 4) && wanted(tried, registry, SERVER_AVATAR, r.server_id(), r.media_version())) {
      return Candidate{SERVER_AVATAR, r.server_id(), r.media_version(), fmt::format("server/{}/avatar", r.server_id())};
    }
    // Avatar and banner share one media version, so a new version fetches both again. A server
    // with media_flags 6 has both bits set: the avatar is returned first and the banner by a later
    // call.
    if ((r.media_flags() & 2) && wanted(tried, registry, SERVER_BANNER, r.server_id(), r.media_version())) {
      return Candidate{SERVER_BANNER, r.server_id(), r.media_version(), fmt::format("server/{}/banner", r.server_id())};
    }
  }
  for (const auto& c : conversations) {
    const auto r = fp::conversation::ConversationMetadata::wrap(c.record);
    if ((r.media_flags() & 1) &&
        wanted(tried, registry, CONVERSATION_AVATAR, r.conversation_id(), r.avatar_version())) {
      return Candidate{CONVERSATION_AVATAR, r.conversation_id(), r.avatar_version(),
                       fmt::format("conversation/{}/avatar", r.conversation_id())};
    }
  }
  return std::nullopt;
}

void start_download(const Candidate& c, const std::string& base, const MediaAccess& access,
                    ecs::ExternalMessageWriter<AvatarFetched> writer, std::uint64_t generation) {
  // The version is part of the address, so a new version of an image is asked for under a new
  // address.
  const std::string url = fmt::format("{}/{}?t={}", base, c.path, c.version);
  AvatarFetched done{generation, c.kind, c.id, c.path};
  // A refusal is answered through the same queue as a download, so the fetch system clears the
  // flight and moves on to the next image.
  if (!access.may_get(url, base)) {
    done.outcome = base::Err{fmt::format("{}: not an address of the media base", url)};
    if (!writer.write(std::move(done))) log().warn("avatar completion queue is full");
    return;
  }
  dl::HttpsFetchOptions options = access.options();
  options.max_body_bytes = AVATAR_MAX_BYTES;
  // The job takes its own copies of all it needs, because it runs after this call has returned.
  ecs::IoTaskPool::get().execute([url, options, done = std::move(done), writer = std::move(writer)]() mutable {
    auto got = dl::https_get(url, options);
    if (got) {
      // The copy into the registry's buffer happens here, off the world's thread.
      done.outcome = fp::primitives::SharedBytes::copy_of(**got);
    } else {
      done.outcome = base::Err{std::move(got).error()};
    }
    if (!writer.write(std::move(done))) log().warn("avatar completion queue is full");
  });
}

std::uint64_t signed_in_account(ecs::Query<const AccountSessionState&, ecs::With<common::account::Account>>& sessions) {
  for (const AccountSessionState& s : sessions) return s.account_id();
  // 0 means that nobody is signed in.
  return 0;
}

// Sets the pacing entry while there is more to do and removes it otherwise. The presence test goes
// past change detection, so the pacer is marked changed only when the entry really comes or goes.
void keep_pace(ecs::Option<ecs::ResMut<Pacer>>& pacer, bool more) {
  if (!pacer) return;
  if (!more) {
    if ((*pacer).bypass_change_detection().contains<AvatarFetchPace>()) (*pacer)->remove<AvatarFetchPace>();
    return;
  }
  if (!(*pacer).bypass_change_detection().contains<AvatarFetchPace>()) {
    (*pacer)->set<AvatarFetchPace>(WaitDuration::from_millis(16));
  }
}

void fetch_pending_avatar(ecs::Commands commands, ecs::Option<ecs::Res<AvatarMedia>> media,
                          ecs::Option<ecs::Res<MediaAccess>> access, ecs::ResMut<Attempted> attempted,
                          ecs::ResMut<rp::ProtocolRegistry> registry, ecs::Option<ecs::ResMut<Pacer>> pacer,
                          ecs::Res<ecs::ExternalMessageWriter<AvatarFetched>> writer,
                          ecs::MessageReader<AvatarFetched> finished,
                          ecs::Query<const AccountSessionState&, ecs::With<common::account::Account>> sessions,
                          Profiles profiles, Servers servers, Conversations conversations) {
  // Written past change detection: avatar_fetch_due takes a change of Attempted as a reason to
  // run, and this system's own bookkeeping must not keep triggering it.
  Attempted& tried = attempted.bypass_change_detection();
  // This comes before the finished downloads are read, so that an answer for the previous account
  // no longer matches and is dropped.
  if (const std::uint64_t account = signed_in_account(sessions); account != tried.account) {
    // Another account: its images are other images.
    tried.versions.clear();
    tried.account = account;
    // The generation counter itself goes on. If the old account's download was 5, the next one
    // gets 6, so a late answer 5 matches neither 0 nor 6.
    tried.in_flight = 0;
  }
  for (const AvatarFetched* m : finished.read()) {
    if (m->generation != tried.in_flight) {
      log().warn("avatar fetch {} finished after an account change; dropped", m->path);
      continue;
    }
    tried.in_flight = 0;
    if (m->outcome) {
      // This write also goes past change detection, so storing an image is not seen as a registry
      // change by avatar_fetch_due.
      registry.bypass_change_detection().upsert(commands, m->kind, m->id, *m->outcome);
    } else {
      // The version stays among the tried ones, so a failed image is not asked for again until its
      // version or the account changes.
      log().debug("avatar fetch {} failed: {}", m->path, m->outcome.error());
    }
  }
  // Without a media base nothing can be started. Finished downloads were already taken in above,
  // and the pacing is dropped.
  if (!media) {
    keep_pace(pacer, false);
    return;
  }
  const rp::ProtocolRegistry& held = registry.bypass_change_detection();
  if (tried.in_flight == 0) {
    if (auto next = next_wanted(tried, held, profiles, servers, conversations)) {
      // Recorded before the download starts, so the search at the end of this run already passes
      // over this image and looks for the next one.
      tried.versions[{next->kind, next->id}] = next->version;
      // Incremented before use, so the first download gets 1 and 0 can stand for none in flight.
      tried.in_flight = ++tried.generation;
      const MediaAccess none;
      start_download(*next, (*media)->base, access ? **access : none, *writer, tried.in_flight);
    }
  }
  // While a download runs, the first test settles it and the stored records are not searched
  // again.
  keep_pace(pacer, tried.in_flight != 0 || next_wanted(tried, held, profiles, servers, conversations).has_value());
}

// The run condition of fetch_pending_avatar: a run without it would change
// nothing. A download's answer is a message; the pacing is kept while one
// runs or another image is wanted (and is dropped by a run); with neither,
// an image becomes wanted only when the media base, the tried versions, the
// registry or a stored profile, server or conversation changes. Finished
// downloads are read with this condition's own cursor (the import marks
// their store changed in every update, so its tick says nothing).
bool avatar_fetch_due(ecs::MessageReader<AvatarFetched> finished, ecs::Res<Attempted> attempted,
                      ecs::Query<const AccountSessionState&, ecs::With<common::account::Account>> sessions,
                      ecs::Option<ecs::Res<AvatarMedia>> media, ecs::Option<ecs::Res<Pacer>> pacer,
                      ecs::Res<rp::ProtocolRegistry> registry,
                      ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<rp::entity::StoredAccountProfile>,
                                                      ecs::Changed<rp::entity::StoredServerProfile>,
                                                      ecs::Changed<rp::entity::StoredConversationMetadata>>>
                          stored) {
  // The emptiness has to be read before the clear. The clear moves this condition's cursor on, so
  // the same answer does not make it due again in the next update.
  const bool answered = !finished.is_empty();
  finished.clear();
  if (answered || signed_in_account(sessions) != attempted->account) return true;
  // While the entry is set, the system has to run even if nothing is left to fetch, because only a
  // run removes it.
  if (pacer && (*pacer)->contains<AvatarFetchPace>()) return true;
  // While a download is in flight there is nothing to start; its answer or an account change would
  // have returned true above.
  if (!media || attempted->in_flight != 0) return false;
  return (*media).is_changed() || attempted.is_changed() || registry.is_changed() || !stored.is_empty();
}

// The service's own HTTPS origin and certificate pin follow the connection's
// endpoint (the media server listens on the TCP port of the same number).
void follow_connection(
    ecs::Single<ecs::Ref<fp::state::app::connection::ConnectionState>, ecs::With<common::shell::AppShell>> shell,
    ecs::ResMut<MediaAccess> access) {
  const auto& c = *shell.get();
  // Without a host or port the last known origin and pin are kept.
  if (c.host().empty() || c.port() == 0) return;
  // A host with a colon is an IPv6 literal. It goes in brackets, since its colons would otherwise
  // run into the port.
  const bool v6 = c.host().find(':') != std::string_view::npos;
  std::string origin = fmt::format("https://{}{}{}:{}", v6 ? "[" : "", c.host(), v6 ? "]" : "", c.port());
  std::optional<dl::CertificatePin> pin;
  // An empty hash leaves the pin unset, which also removes a pin held from an earlier endpoint.
  if (!c.cert_hash().empty()) pin = dl::CertificatePin{std::string(c.host()), std::string(c.cert_hash())};
  const MediaAccess& held = access.bypass_change_detection();
  // Two unset pins count as equal. Comparing presence first guarantees that the held pin exists
  // before its fields are read.
  const bool same_pin = held.pin.has_value() == pin.has_value() &&
                        (!pin || (held.pin->host == pin->host && held.pin->sha256_hex == pin->sha256_hex));
  // The connection may change in ways that do not matter here, so the resource is written, and
  // thereby marked changed, only when the origin or pin differs.
  if (held.service_origin == origin && same_pin) return;
  access->service_origin = std::move(origin);
  access->pin = std::move(pin);
}

}  // namespace

void AvatarPlugin::build(ecs::App& app) {
  // Attempted and MediaAccess are created here but AvatarMedia is not, so the systems take it as
  // an option and start no download until it is there.
  app.init_resource<Attempted>();
  app.init_resource<MediaAccess>();
  app.add_systems(ecs::Update, ecs::system<&follow_connection>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
  ::quon_engine::features::call::settings::enumerate::add_completion_source<AvatarFetched>(app, 1, ecs::FullQueuePolicy::Drop);
  app.add_systems(ecs::Update, ecs::system<&fetch_pending_avatar>().run_if<&avatar_fetch_due>().in_set(EngineSet::Sync));
}

}  // namespace quon_engine::features::media::avatar
