#include "transport/quic/gop_sender.hpp"

#include <algorithm>

#include "transport/quic/log.hpp"
#include "vorla_framework/transport/framing.hpp"

namespace vorla_framework::transport::quic {

void GopSender::push(SharedBytes record, bool keyframe) {
  if (finished_) return;
  waiting_.push_back({std::move(record), keyframe});
}

void GopSender::start_batch() {
  // The batch is what piled up while the sender was busy.
  batch_.clear();
  std::move(waiting_.begin(), waiting_.end(), std::back_inserter(batch_));
  waiting_.clear();
  marks_.clear();
  for (const Item& it : batch_) marks_.push_back(it.keyframe ? 1 : 0);

  next_ = 0;
  if (batch_.size() >= GOP_BACKLOG_THRESHOLD) {
    auto last = std::find(marks_.rbegin(), marks_.rend(), std::uint8_t{1});
    if (last != marks_.rend()) {
      std::size_t i = static_cast<std::size_t>(marks_.rend() - last) - 1;
      if (i >= 1) {
        next_ = i;
        log().debug("video sender backlog: entering at the newest buffered keyframe track_id={} layer={} superseded={}",
                    track_key_, layer_, i);
      }
    }
  }
}

void GopSender::pump(GopStreamOps& ops) {
  for (;;) {
    if (writing_) {
      if (auto err = ops.write_error(*current_)) {
        log().warn("video GOP write failed (rolling stream): {} track_id={} layer={}", *err, track_key_, layer_);
        ops.release(*current_);
        current_.reset();
        writing_ = false;
      } else if (ops.write_pending(*current_)) {
        return;
      } else {
        writing_ = false;
      }
    }

    if (next_ >= batch_.size()) {
      if (!batch_.empty()) {
        // Keep the room of a normal batch between batches, not that of a burst.
        batch_.clear();
        if (batch_.capacity() > 16) batch_.shrink_to_fit();
        marks_.clear();
        if (marks_.capacity() > 16) marks_.shrink_to_fit();
        next_ = 0;
      }
      if (waiting_.empty()) {
        if (stopping_ && !finished_) {
          if (current_) {
            ops.finish(*current_);
            ops.release(*current_);
            current_.reset();
          }
          finished_ = true;
        }
        return;
      }
      start_batch();
      continue;
    }

    Item& item = batch_[next_];
    if (item.keyframe) {
      if (current_) {
        // Even a fully written group is reset: the receiver drops what it has
        // not read of the old group.
        ops.reset(*current_, GOP_RESET_CODE);
        ops.release(*current_);
        current_.reset();
      }
      Session::Opened opened = ops.open_uni();
      if (opened.outcome == Session::OpenOutcome::Blocked) {
        return;  // the frames behind it queue up meanwhile
      }
      if (opened.outcome == Session::OpenOutcome::Failed) {
        log().warn("video GOP open_uni failed (dropped frame): {} track_id={} layer={}", opened.error, track_key_,
                   layer_);
        ++next_;
        continue;
      }
      if (!ops.write(opened.id, SharedBytes(std::vector<std::uint8_t>{framing::KIND_VIDEO}))) {
        ops.release(opened.id);
        ++next_;
        continue;
      }
      current_ = opened.id;
    } else if (!current_) {
      log().debug("video GOP: mid-GOP frame with no stream — waiting for the next keyframe track_id={} layer={}",
                  track_key_, layer_);
      ++next_;
      continue;
    }

    SharedBytes frame(framing::encode_frame(item.record.span()));
    item.record = {};
    ++next_;
    if (auto r = ops.write(*current_, std::move(frame)); !r) {
      log().warn("video GOP write failed (rolling stream): {} track_id={} layer={}", r.error().message, track_key_,
                 layer_);
      ops.release(*current_);
      current_.reset();
      continue;
    }
    writing_ = true;
  }
}

}  // namespace vorla_framework::transport::quic
