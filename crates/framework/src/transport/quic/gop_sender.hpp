#pragma once
// The sender of one video pair (track key, layer): one unidirectional stream
// per group of pictures. A keyframe resets the pair's current stream with
// application error code 1 and opens a new one that starts with the kind
// byte 2; the frames that follow go on it, length-prefixed, one write at a
// time. When 9 or more frames piled up while a write was waiting, the frames
// before the newest waiting keyframe are dropped unwritten.
//
// The sender does no I/O itself: it drives a GopStreamOps, so it can run on
// the connection's I/O thread and be tested without a network. Not
// thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/transport/quic/session.hpp"
#include "vorla_framework/transport/shared_bytes.hpp"

namespace vorla_framework::transport::quic {

// The stream operations a pair's sender needs; the connection implements
// them over its Session.
class GopStreamOps {
 public:
  virtual ~GopStreamOps() = default;
  virtual Session::Opened open_uni() = 0;
  virtual base::Result<void, Error> write(std::int64_t id, SharedBytes bytes) = 0;
  // The last write on the stream has not completed yet.
  virtual bool write_pending(std::int64_t id) const = 0;
  // Why the stream can no longer be written, if it cannot.
  virtual std::optional<std::string> write_error(std::int64_t id) const = 0;
  virtual void reset(std::int64_t id, std::uint64_t app_error) = 0;
  virtual void finish(std::int64_t id) = 0;
  virtual void release(std::int64_t id) = 0;
};

// Frames that pile up to this many make the sender enter at the newest
// waiting keyframe.
inline constexpr std::size_t GOP_BACKLOG_THRESHOLD = 9;
// Application error code of the reset that ends a superseded group.
inline constexpr std::uint64_t GOP_RESET_CODE = 1;

class GopSender {
 public:
  GopSender(std::uint64_t track_key, std::uint8_t layer) : track_key_(track_key), layer_(layer) {}

  // Queues one frame (the pair channel).
  void push(SharedBytes record, bool keyframe);
  // Does all the work possible now; returns when it must wait for a write,
  // for stream credit or for more frames.
  void pump(GopStreamOps& ops);
  // The router stops: the frames still queued are written, then the current
  // stream is finished normally. Call pump() until done().
  void stop() { stopping_ = true; }
  bool done() const { return finished_; }

  std::optional<std::int64_t> current_stream() const { return current_; }

 private:
  struct Item {
    SharedBytes record;
    bool keyframe = false;
  };
  void start_batch();

  std::uint64_t track_key_;
  std::uint8_t layer_;
  std::deque<Item> waiting_;
  std::vector<Item> batch_;
  std::vector<std::uint8_t> marks_;  // 1 for each keyframe of the batch
  std::size_t next_ = 0;             // next batch item to send
  std::optional<std::int64_t> current_;
  bool writing_ = false;  // a frame write on current_ has not completed
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace vorla_framework::transport::quic
