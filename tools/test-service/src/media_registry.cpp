/*
 * Answers clients' requests for upload addresses and for the GIF catalogue: one record in, a list
 * of records with their connections out. on_record checks length, layout and session in that
 * order, then hands the record to a Call, the state of that single request. An upload request ends
 * in a token that the media store issues for a target chosen here, not by the client; the uploaded
 * bytes do not pass through this code. A GIF request yields one record per match and then a
 * closing answer, while a refusal is a single reply with an error code.
 */
#include "quon_test_service/media_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/log.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/error.hpp"
#include "quon_test_service/server_registry.hpp"
#include "record_bytes.hpp"

namespace quon_test_service {
namespace {

namespace ev = fenk_protocol::entity::events;
namespace prim = fenk_protocol::entity::primitives;
using fenk_protocol::ServiceErrorCode;
using Bytes = std::vector<std::uint8_t>;

using AccountAvatar = ev::account::avatar::update::AccountAvatarUpdateRequest;
using AccountBanner = ev::account::banner::update::AccountBannerUpdateRequest;
using AccountCover = ev::account::cover::update::AccountCoverUpdateRequest;
using ServerAvatar = ev::server::avatar::update::ServerAvatarUpdateRequest;
using ServerBanner = ev::server::banner::update::ServerBannerUpdateRequest;
using Attachment = ev::server::channel::attachment::update::ChannelAttachmentUrlUpdateRequest;
using GifSearch = ev::gif::search::GifSearchRequest;
using GifTrending = ev::gif::trending::GifTrendingRequest;
using GifResult = fenk_protocol::entity::gif::GifResult;

constexpr std::size_t GIF_RESULTS_MAX = 24;
constexpr std::size_t GIF_QUERY_MAX = 256;
// The offsets given to grant() depend on this size: an address field at 477 ends at 2525, its
// eight-byte length follows, and the next field starts at 2533.
constexpr std::size_t ADDRESS_CAPACITY = 2048;
constexpr std::uint32_t LIFETIME_MAX = 86'400;

// Sorted at compile time. tags() returns a view of this array, which stays valid for the whole
// run.
constexpr std::array TAGS = [] {
  std::array t{AccountAvatar::TAG, AccountBanner::TAG, AccountCover::TAG, ServerAvatar::TAG,
               ServerBanner::TAG,  Attachment::TAG,    GifSearch::TAG,    GifTrending::TAG};
  std::sort(t.begin(), t.end());
  return t;
}();

base::log::Logger& log() {
  static base::log::Logger& l = base::log::get("quon_test_service::media");
  return l;
}

using record_bytes::load_u64;
using record_bytes::load_u32;
using record_bytes::store_u64;

// A fixed string of `capacity` bytes at `at`, its length word after it.
std::string text_at(std::span<const std::uint8_t> b, std::size_t at, std::size_t capacity) {
  // The length word comes from the record, so it is cut to the capacity: a length of 500 in a
  // 128-byte field reads 128 bytes and not the fields behind it.
  const std::size_t n = std::min<std::size_t>(load_u64(b, at + capacity), capacity);
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
void put_text(Bytes& b, std::size_t at, std::size_t capacity, std::string_view text) {
  // Cuts by bytes and leaves the rest of the field as it was; the length word alone tells where
  // the text ends.
  const std::size_t n = std::min(text.size(), capacity);
  std::memcpy(b.data() + at, text.data(), n);
  store_u64(b, at + capacity, n);
}

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so accented
// capitals do not match their small letters in a search.
std::string fold(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return s;
}

}  // namespace

// Borrows the record and the output list, so it must not outlive the on_record call that makes it.
// The account stays 0 until the session check has passed.
struct MediaRegistry::Call {
  MediaRegistry& m;
  std::uint64_t conn;
  std::uint64_t account;
  std::span<const std::uint8_t> r;
  std::size_t size;
  std::vector<Outgoing>& out;

  Bytes reply(ServiceErrorCode code) const { return record_bytes::reply_to(r, size, code); }
  void answer(ServiceErrorCode code) {
    if (code != ServiceErrorCode::None) log().debug("connection {}: media request refused: {}", conn, code.name());
    out.push_back({conn, reply(code)});
  }
  // Holds the requested seconds between 1 and 86,400: 0 becomes 1, and 100,000 becomes 86,400.
  std::chrono::seconds lifetime(std::size_t at) const {
    return std::chrono::seconds(std::clamp<std::uint32_t>(load_u32(r, at), 1, LIFETIME_MAX));
  }

  // An upload address for `target`, written at `address_at` of the reply;
  // with `read_at`, the address the upload is read from there too.
  void grant(std::string target, UploadKind kind, std::size_t type_at, std::size_t seconds_at,
             std::size_t address_at, std::size_t read_at = 0) {
    if (m.upload_origin_.empty()) return answer(ServiceErrorCode::InvalidImageUrl);
    const std::string type = text_at(r, type_at, 128);
    Bytes b = reply(ServiceErrorCode::None);
    // Must come before issue(), which takes the target by move and would leave an empty path here.
    if (read_at != 0) put_text(b, read_at, ADDRESS_CAPACITY, m.media_base_ + "/" + target);
    const std::string token = m.store_->issue(UploadGrant{account, std::move(target), kind, type}, lifetime(seconds_at));
    put_text(b, address_at, ADDRESS_CAPACITY, m.upload_origin_ + "/upload/" + token);
    out.push_back({conn, std::move(b)});
  }

  // The target depends on account and kind alone, so account 7 gets account/7/avatar each time it
  // asks. The type at 33 has its length at 161, which puts the seconds at 169.
  void account_media(std::string_view kind) {
    grant(fmt::format("account/{}/{}", account, kind), UploadKind::Image, 33, 169, 173);
  }
  void server_media(std::string_view kind) {
    const std::uint64_t server = load_u64(r, 33);
    // Asks for all 64 right bits, so a member lacking a single one is refused.
    if (auto code = server_right(server, ~0ull); code != ServiceErrorCode::None) return answer(code);
    grant(fmt::format("server/{}/{}", server, kind), UploadKind::Image, 41, 177, 181);
  }
  void attachment() {
    const std::uint64_t server = load_u64(r, 33);
    if (auto code = server_right(server, ServerRegistry::SEND); code != ServiceErrorCode::None) return answer(code);
    grant("attachment/" + MediaStore::new_name(), UploadKind::Attachment, 49, 473, 477, 2533);
  }
  // Membership is checked first, and without a server registry everyone counts as a non-member.
  // All bits of `right` must be held: asking for 6 with rights 2 leaves 2, a refusal.
  ServiceErrorCode server_right(std::uint64_t server, std::uint64_t right) const {
    if (m.servers_ == nullptr || !m.servers_->is_member(server, account)) return ServiceErrorCode::ServerMemberNotFound;
    if ((m.servers_->rights(server, account) & right) != right) return ServiceErrorCode::InsufficientPermissions;
    return ServiceErrorCode::None;
  }

  void gifs(bool search) {
    if (!m.store_->gifs_configured()) return answer(ServiceErrorCode::GifProviderNotConfigured);
    std::string query;
    if (search) {
      // The query is the variable tail behind the fixed part. The subtraction would wrap on a
      // shorter record, so the layout check in on_record has to come first.
      query.assign(reinterpret_cast<const char*>(r.data() + GifSearch::SIZE), r.size() - GifSearch::SIZE);
      const auto first = query.find_first_not_of(" \t\r\n");
      // In "  Cat \n" the first kept index is 2 and the last 4, so three characters remain. Blanks
      // alone give an empty query, and the length limit counts bytes after this trim.
      query = first == std::string::npos ? std::string() : query.substr(first, query.find_last_not_of(" \t\r\n") - first + 1);
      if (query.empty()) return answer(ServiceErrorCode::GifQueryEmpty);
      if (query.size() > GIF_QUERY_MAX) return answer(ServiceErrorCode::GifQueryTooLong);
      query = fold(query);
    }
    // A limit of 0 sends no results, just the closing answer.
    const std::size_t limit = std::min<std::uint64_t>(GIF_RESULTS_MAX, load_u64(r, 41));
    std::vector<GifEntry> entries = m.store_->gifs();
    // The lowest ranks survive the limit; entries of equal rank come in no fixed order.
    std::sort(entries.begin(), entries.end(), [](const GifEntry& a, const GifEntry& b) { return a.rank < b.rank; });
    std::size_t sent = 0;
    for (const GifEntry& g : entries) {
      if (sent == limit) break;
      if (search && fold(g.title).find(query) == std::string::npos) continue;
      // The texts are cut to their fields, where the record's builder would
      // store a longer one empty.
      Bytes b = record_bytes::bytes_of(GifResult::new_({}, {}, {}, g.rank, {}));
      // Each text is followed by its eight-byte length: the id at 6 has its length at 70, so the
      // preview address starts at 78.
      put_text(b, 6, 64, g.id);
      put_text(b, 78, 512, fmt::format("{}/gif/{}/preview", m.media_base_, g.id));
      put_text(b, 598, 512, fmt::format("{}/gif/{}/media", m.media_base_, g.id));
      put_text(b, 1122, 128, g.title);
      out.push_back({conn, std::move(b)});
      ++sent;
    }
    // Follows the results, so it marks the end of the list even when nothing matched.
    answer(ServiceErrorCode::None);
  }
};

MediaRegistry::MediaRegistry(AccountRegistry& accounts, ServerRegistry* servers, std::shared_ptr<MediaStore> store,
                             std::string media_base, std::string upload_origin)
    : accounts_(accounts),
      servers_(servers),
      store_(std::move(store)),
      media_base_(std::move(media_base)),
      upload_origin_(std::move(upload_origin)) {}
MediaRegistry::~MediaRegistry() = default;

std::span<const std::uint32_t> MediaRegistry::tags() { return TAGS; }

// An empty result means no answer at all: the record is shorter than a request head, or its tag is
// not handled here.
std::vector<Outgoing> MediaRegistry::on_record(std::uint64_t conn, std::span<const std::uint8_t> r) {
  std::vector<Outgoing> out;
  if (r.size() < prim::REQUEST_HEAD_SIZE) return out;
  const std::uint32_t tag = record_bytes::tag_of(r);
  std::size_t size = 0;
  // The layout check and the replies need the size first. A new request takes a case here, one in
  // the second switch and an entry in TAGS.
  switch (tag) {
    case AccountAvatar::TAG: size = AccountAvatar::SIZE; break;
    case AccountBanner::TAG: size = AccountBanner::SIZE; break;
    case AccountCover::TAG: size = AccountCover::SIZE; break;
    case ServerAvatar::TAG: size = ServerAvatar::SIZE; break;
    case ServerBanner::TAG: size = ServerBanner::SIZE; break;
    case Attachment::TAG: size = Attachment::SIZE; break;
    case GifSearch::TAG: size = GifSearch::SIZE; break;
    case GifTrending::TAG: size = GifTrending::SIZE; break;
    default: return out;
  }
  Call call{*this, conn, 0, r, size, out};
  if (!record_bytes::fits(r, size)) {
    call.answer(ServiceErrorCode::InvalidLayout);
    return out;
  }
  const auto in = accounts_.signed_in(conn);
  if (!record_bytes::speaks_for(in, r)) {
    call.answer(ServiceErrorCode::AccountSessionNotFound);
    return out;
  }
  call.account = in->account_id;
  switch (tag) {
    case AccountAvatar::TAG: call.account_media("avatar"); break;
    case AccountBanner::TAG: call.account_media("banner"); break;
    case AccountCover::TAG: call.account_media("cover"); break;
    case ServerAvatar::TAG: call.server_media("avatar"); break;
    case ServerBanner::TAG: call.server_media("banner"); break;
    case Attachment::TAG: call.attachment(); break;
    case GifSearch::TAG: call.gifs(true); break;
    case GifTrending::TAG: call.gifs(false); break;
    default: break;
  }
  return out;
}

}  // namespace quon_test_service
