#pragma once
// Account and server image uploads and channel attachments: the intent asks
// the service for an upload address and keeps the file's bytes under the
// request's identifier; the reply hands them to a PUT on the I/O task pool;
// the PUT's outcome comes back through a bounded external queue (8 messages,
// 16 for attachments) and a completion system asks for the profile update
// (account), stores the image and asks for the server profile update
// (server), or posts the channel message carrying the attachment's block.
//
// An attachment's message is the text, two line feeds and the block (the
// block alone when the text is all white space); the block is a "quon:KIND"
// fenced block holding {"mime","name","size","url"}, KIND from the content
// type (image/, video/, audio/, else file). It goes as a new message with the
// intent's reference value, or as an edit of the intent's message.
//
// Beyond the operation shape:
// - A pending entry and a completion keep the (account, session) of the
//   request; a completion read under another sign-in is dropped with a
//   warning. Every pending entry is dropped when the connection is no longer
//   connected (its reply can no longer come), and a server entry also when
//   its reply is a failure.
// - The PUT goes only to an address MediaAccess allows for uploads (the media
//   base's origin or the service's); any other fails as "upload address
//   refused: <address>" without connecting. The upload reply's address
//   names its origin for later downloads.
// - PUT: the one Content-Type header, no redirect, only 2xx succeeds, the
//   connect limit and low-speed abort of MediaAccess::options.
//
// Thread: main thread; the PUT runs on an I/O worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "vorla_framework/asset/bytes.hpp"

namespace quon_engine::features::account::media {

struct Owner {
  std::uint64_t account = 0;
  std::uint64_t session = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

struct PendingAccountMedia {
  struct Entry {
    std::string content_type;
    vorla_framework::asset::SharedBytes bytes;
    std::uint64_t bit = 0;
    Owner owner;
  };
  std::unordered_map<std::uint64_t, Entry> entries;
};

struct PendingServerMedia {
  struct Entry {
    std::string content_type;
    vorla_framework::asset::SharedBytes bytes;
    std::uint64_t server = 0;
    std::uint8_t kind = 0;
    Owner owner;
  };
  std::unordered_map<std::uint64_t, Entry> entries;
};

struct AccountMediaPutReady {
  std::optional<std::string> error;
  std::uint64_t bit = 0;
  Owner owner;
};

struct ServerMediaPutReady {
  std::optional<std::string> error;
  std::string content_type;
  vorla_framework::asset::SharedBytes bytes;
  std::uint64_t server = 0;
  std::uint8_t kind = 0;
  Owner owner;
  // The bytes as the registry keeps them, copied off the world's thread.
  fenk_protocol::entity::primitives::SharedBytes image;
};

struct PendingChannelAttachments {
  struct Entry {
    Owner owner;
    std::uint64_t server = 0;
    std::uint64_t channel = 0;
    std::string content_type;
    std::string file_name;
    std::string text;
    std::uint64_t reference = 0;
    std::uint64_t edit = 0;
    vorla_framework::asset::SharedBytes bytes;
    std::string attachment_url;  // empty until the reply
  };
  std::unordered_map<std::uint64_t, Entry> entries;
};

struct ChannelAttachmentPutReady {
  std::optional<std::string> error;
  PendingChannelAttachments::Entry entry;
};

inline constexpr std::size_t MEDIA_QUEUE = 8;
inline constexpr std::size_t ATTACHMENT_QUEUE = 16;

// "image", "video", "audio" or "file" for a content type (case-sensitive;
// shorter than 6 bytes is "file").
std::string_view attachment_block_kind(std::string_view content_type);
// The message text of an uploaded attachment (see above).
std::string attachment_message_text(const PendingChannelAttachments::Entry& entry);

// Registered by AccountPlugin and ServerPlugin.
void add_account_media(ecs::App& app);
void add_server_media(ecs::App& app);
void add_channel_attachments(ecs::App& app);

}  // namespace quon_engine::features::account::media
