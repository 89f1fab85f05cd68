#pragma once
// The service's media requests: upload addresses and the GIF catalogue.
//
// Records answered (requests in the signed-in session's words, session at 17
// and account at 25; other words AccountSessionNotFound):
//   - AccountAvatarUpdateRequest, AccountBannerUpdateRequest,
//     AccountCoverUpdateRequest: an image upload address for
//     "account/<id>/avatar|banner|cover" bound to the content type at 33,
//     for the seconds at 169, in the reply at 173.
//   - ServerAvatarUpdateRequest, ServerBannerUpdateRequest: the same for
//     "server/<id>/avatar|banner" (the server at 33, content type 41,
//     seconds 177, address 181); only the server's owner
//     (InsufficientPermissions, a non-member ServerMemberNotFound).
//   - ChannelAttachmentUrlUpdateRequest: an attachment upload address for a
//     member with the send right in the server at 33 (content type 49,
//     seconds 473), the upload address at 477 and the address the file is
//     read from at 2533 ("attachment/<token>" under the media base).
//   - GifSearchRequest: the catalogue's pictures whose title holds the query
//     (the tail from 50, ASCII case folded), GifTrendingRequest: all of them
//     by rank; at most 24 (and at most the count at 41) GifResult records
//     before the reply. An empty query GifQueryEmpty, one over 256 bytes
//     GifQueryTooLong, no --gif-dir GifProviderNotConfigured.
// Without an HTTPS media server every upload request is refused with
// InvalidImageUrl.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only; the store
// locks inside.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quon_test_service/account_registry.hpp"
#include "quon_test_service/call_registry.hpp"
#include "quon_test_service/media_http.hpp"

namespace quon_test_service {

class ServerRegistry;

class MediaRegistry {
 public:
  // `media_base` and `upload_origin` are the HTTPS server's (empty: none).
  MediaRegistry(AccountRegistry& accounts, ServerRegistry* servers, std::shared_ptr<MediaStore> store,
                std::string media_base, std::string upload_origin);
  ~MediaRegistry();

  static std::span<const std::uint32_t> tags();
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);

 private:
  struct Call;
  AccountRegistry& accounts_;
  ServerRegistry* servers_;
  std::shared_ptr<MediaStore> store_;
  std::string media_base_;
  std::string upload_origin_;
};

}  // namespace quon_test_service
