#pragma once
// Folds refused media datagrams into bursts, so a stream of refusals costs
// two log lines (the first refusal and a summary) instead of one per
// datagram. A burst is refusals of one cause with no datagram sent between
// them, within a window from its first refusal; the refusals' texts may
// differ inside it (the path's limit can move while it lasts) and the
// summary repeats the first one's.

#include <cstddef>
#include <optional>
#include <string>

#include "vorla_framework/transport/quic/session.hpp"

namespace vorla_framework::transport::quic {

class RefusalBurst {
 public:
  struct Summary {
    std::string text;   // the first refusal's text
    std::size_t count;  // refusals in the burst, more than one
  };
  struct Step {
    std::optional<Summary> ended;  // the burst this refusal closed, when it held more than one
    bool starts = false;           // this refusal opens a burst: log its own text
  };

  explicit RefusalBurst(Timestamp window) : window_(window) {}

  Step refused(const DatagramRefusal& refusal, Timestamp ts) {
    Step step;
    if (count_ > 0 && (!refusal.same_cause(first_) || ts - start_ > window_)) step.ended = end();
    if (count_ == 0) {
      step.starts = true;
      first_ = refusal;
      start_ = ts;
    }
    ++count_;
    return step;
  }

  // A datagram was sent: the burst, if any, is over.
  std::optional<Summary> end() {
    std::optional<Summary> summary;
    if (count_ > 1) summary = Summary{first_.text, count_};
    count_ = 0;
    return summary;
  }

 private:
  Timestamp window_;
  std::size_t count_ = 0;
  DatagramRefusal first_;
  Timestamp start_ = 0;
};

}  // namespace vorla_framework::transport::quic
