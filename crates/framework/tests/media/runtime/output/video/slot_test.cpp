/*
 * Tests how video frames pass from a publisher to readers, from the bounded channel up to the slot
 * built for display. The rule running through the sending and slot tests is that a higher sequence
 * replaces a lower one and a late frame is dropped. Readers can either take a frame through the
 * receiver or look at the latest one without removing it.
 */
#include "vorla_framework/media/runtime/output/video/slot.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::media::runtime::output::video {
namespace {

struct Numbered {
  std::uint64_t sequence = 0;
  // Its reference count shows whether a frame was kept or destroyed.
  std::shared_ptr<int> payload;
};

// Takes the frame out of the channel, so a second call sees what is left; nullopt stands for both
// empty and disconnected.
std::optional<std::uint64_t> held(Receiver<Numbered>& rx) {
  auto f = rx.try_recv();
  if (!f) return std::nullopt;
  return f->sequence;
}

TEST(SendNewest, KeepsTheHighestSequence) {
  auto [tx, rx] = bounded<Numbered>(1);
  send_newest(tx, rx, Numbered{7, nullptr});
  // The channel holds one frame, so 8 has to displace the unread 7.
  send_newest(tx, rx, Numbered{8, nullptr});
  EXPECT_EQ(held(rx), 8u);

  send_newest(tx, rx, Numbered{9, nullptr});
  auto late = std::make_shared<int>(1);
  send_newest(tx, rx, Numbered{8, late});
  EXPECT_EQ(late.use_count(), 1);  // the late frame was dropped
  EXPECT_EQ(held(rx), 9u);
}

TEST(Channel, SidesDisconnectWhenTheOtherSideIsGone) {
  std::optional<std::pair<Sender<Numbered>, Receiver<Numbered>>> ends(bounded<Numbered>(1));
  Sender<Numbered> tx = ends->first;
  // Destroys the only receiver while the copied sender lives on.
  ends.reset();
  auto payload = std::make_shared<int>(1);
  Numbered frame{1, payload};
  EXPECT_EQ(tx.try_send(frame), TrySend::Disconnected);
  EXPECT_TRUE(tx.is_disconnected());

  std::optional<std::pair<Sender<Numbered>, Receiver<Numbered>>> other(bounded<Numbered>(2));
  Receiver<Numbered> rx = other->second;
  Numbered a{5, nullptr};
  EXPECT_EQ(other->first.try_send(a), TrySend::Sent);
  other.reset();
  EXPECT_EQ(held(rx), 5u);  // queued frames outlive the senders
  Numbered out;
  EXPECT_EQ(rx.try_recv(out), TryRecv::Disconnected);
}

TEST(FrameState, TouchPushRepeatRemove) {
  FrameState<int, std::shared_ptr<int>> state;
  EXPECT_TRUE(state.touch(1));
  EXPECT_FALSE(state.touch(1));
  std::vector<std::shared_ptr<int>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(std::make_shared<int>(i));
  std::weak_ptr<int> first = frames[0];
  // Moving the pointers leaves the state as sole owner, so first expires once frame 0 is evicted.
  // Of the four pushed, 1, 2 and 3 remain.
  for (int i = 0; i < 4; ++i) state.push_shared_frame(1, std::uint64_t(i), std::move(frames[i]));
  EXPECT_TRUE(first.expired());
  const auto* e = state.find(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->shared_frames.size(), 3u);
  EXPECT_EQ(*e->shared_frames.front(), 1);
  EXPECT_EQ(e->last_published, 3u);
  for (auto id : {10u, 10u, 11u, 11u, 11u}) state.note_repeat(1, id);
  // The count includes the first sighting and restarts when the id changes: two of 10, then three
  // of 11, leave {11, 3}.
  EXPECT_EQ(state.find(1)->repeat, (std::pair<std::uint64_t, std::uint32_t>{11, 3}));
  state.remove(1);
  // Removing a key that was never added is harmless.
  state.remove(2);
  EXPECT_EQ(state.find(1), nullptr);
}

TEST(VideoFrameSlot, SizeReadsClampedHalves) {
  auto slot = VideoFrameSlot::make();
  EXPECT_EQ(slot->size(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
  slot->set_size(70000, 1080);
  // 70000 saturates at 65535; plain truncation to 16 bits would give 4464.
  EXPECT_EQ(slot->size(), (std::pair<std::uint16_t, std::uint16_t>{65535, 1080}));
  SlotFrame a;
  a.sequence = 2;
  slot->publish(std::move(a));
  SlotFrame b;
  b.sequence = 1;
  slot->publish(std::move(b));
  auto out = slot->receiver().try_recv();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sequence, 2u);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::output::video

namespace vorla_framework::media::runtime::output::video {
namespace {

TEST(VideoFrameSlot, LatestAfterServesEveryReaderWithoutTaking) {
  auto slot = VideoFrameSlot::make();
  EXPECT_FALSE(slot->latest_after(0));  // nothing published
  SlotFrame f;
  f.sequence = 1;
  f.frame.data = input::cpu_frame_data({{1, 2, 3}}, {3});
  slot->publish(f);
  f.sequence = 2;
  slot->publish(f);

  auto first = slot->latest_after(0);
  auto second = slot->latest_after(0);  // a second reader sees it too
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->sequence, 2u);
  EXPECT_EQ(second->sequence, 2u);
  // The copy shares the planes.
  EXPECT_EQ(first->frame.cpu()->planes[0].get(), second->frame.cpu()->planes[0].get());
  // The comparison is strict: a reader passes the last sequence it has and gets a frame only if a
  // higher one was published.
  EXPECT_FALSE(slot->latest_after(2));  // nothing newer than what the reader has
  EXPECT_EQ(slot->latest_after(1)->sequence, 2u);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::output::video
