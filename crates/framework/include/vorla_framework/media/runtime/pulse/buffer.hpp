#pragma once
// The buffers the PulseAudio streams ask the server for, sized from the
// audio frame the pipelines hand on: 10 ms (480 frames at 48 kHz).
//
// Playback: the server holds what the stream wrote until the sink plays it,
// so its buffer is latency added on top of the mixer's queue, which already
// absorbs the decode threads' timing; the server's buffer need only cover the
// mainloop thread's wake-ups. A stream asks a frame and a half (`tlength`),
// refilled a quarter of a frame at a time (`minreq`): the server keeps about
// 5 ms of that in the sink and grants the stream about 10 ms. The sink
// takes a whole 5 ms block at a time, so the server asks for one block per
// request, 200 times a second, with 5 ms still queued (the refill size is
// only the least it asks); the render callback runs on each request, so the
// mix is made when the server wants it, the mixer's queue is read 5 ms at a
// time, and what it writes waits about 10 ms before the sink plays it.
// (12 ms refilled 3 ms at a time gave the sink 3 ms blocks but underran
// several times as often on 16 cores loaded to about 20, each underrun
// buying a frame more, and nothing was heard sooner. Two frames refilled
// half a frame at a time, granted about 15 ms, made every sound wait about
// 5 ms longer; one frame refilled half a frame at a time underran every few
// seconds on 16 cores loaded to about 12.)
// `prebuf` is 0: after an underrun the sink goes on at its own pace and
// writes that come too late are dropped, so a gap costs the audio it covers
// and never delays what follows (with a prebuffer the stream waits to refill
// and plays everything after it later by the length of the gap, for as long
// as it plays). An underrun that cut sound asks one frame more, up to six;
// one while the last step still fills asks nothing more. A larger buffer is
// latency every sound pays for the rest of the call, so it is given back a
// frame at a time once the stream has played a calm spell (4 s) without an
// underrun that cut sound, down to the first size. A smaller buffer drops
// nothing queued: the server asks less until its queue is down to the new
// size. Where that proves too early (the stream underruns again within two
// calm spells of a give-back) the next calm spell is twice as long, up to
// 64 s, so a machine that stalls now and then does not trade a gap for
// every give-back.
//
// Capture: one fragment of one frame unless the caller asks another size,
// so the server hands each block over as soon as the source filled it.
//
// Sizes are in bytes; `SERVER_CHOICE` leaves a field to the server.

#include <cstdint>
#include <optional>

namespace vorla_framework::media::runtime::pulse {

inline constexpr std::uint32_t FRAME_MS = 10;
inline constexpr std::uint32_t SERVER_CHOICE = static_cast<std::uint32_t>(-1);

// The playback buffer asked at first, the step after an underrun that cut
// sound, and the most asked.
inline constexpr std::uint32_t PLAYBACK_TARGET_MS = 3 * FRAME_MS / 2;
inline constexpr std::uint32_t PLAYBACK_STEP_MS = FRAME_MS;
inline constexpr std::uint32_t PLAYBACK_MAX_TARGET_MS = 6 * FRAME_MS;
// The calm spell after which a frame of grown buffer is given back, at
// first and at most.
inline constexpr std::uint32_t PLAYBACK_CALM_MS = 4000;
inline constexpr std::uint32_t PLAYBACK_MAX_CALM_MS = 64000;

// The fields of PulseAudio's buffer attributes, in its order.
struct StreamBuffer {
  std::uint32_t maxlength = SERVER_CHOICE;
  std::uint32_t tlength = SERVER_CHOICE;
  std::uint32_t prebuf = SERVER_CHOICE;
  std::uint32_t minreq = SERVER_CHOICE;
  std::uint32_t fragsize = SERVER_CHOICE;
  bool operator==(const StreamBuffer&) const = default;
};

// A playback stream's buffer for a target of `target_ms` (clamped to
// [FRAME_MS, PLAYBACK_MAX_TARGET_MS]), refilled a quarter of a frame at a
// time, in a format of `bytes_per_ms` (frame size times rate / 1000).
StreamBuffer playback_buffer(std::uint32_t bytes_per_ms, std::uint32_t target_ms);
// The target asked after an underrun that cut sound.
std::uint32_t playback_target_after_underrun(std::uint32_t target_ms);
// Whether an underrun `since_step_ms` after the stream last asked
// `target_ms` belongs to the stall that step answers: the stream refills to
// its new target only as the writes come, so until the target's own length
// has passed the queue can still run dry once more. Such an underrun asks
// nothing more (one stall would otherwise cost two steps).
bool underrun_within_last_step(std::uint32_t target_ms, std::uint64_t since_step_ms);
// The target after `calm_ms` of playing without an underrun that cut sound
// (since the last underrun or change of size, whichever came last), for a
// stream whose calm spell is `spell_ms`: a frame less once the spell has
// passed, never below PLAYBACK_TARGET_MS.
std::uint32_t playback_target_after_calm(std::uint32_t target_ms, std::uint64_t calm_ms, std::uint32_t spell_ms);
// The calm spell after an underrun that cut sound `since_give_back_ms` after
// the stream last gave buffer back (absent when it never did): doubled, up
// to PLAYBACK_MAX_CALM_MS, when the give-back came too early (within two
// spells), else kept.
std::uint32_t calm_spell_after_underrun(std::uint32_t spell_ms, std::optional<std::uint64_t> since_give_back_ms);
// A capture stream's buffer: a fragment of `fragment_frames` (at least one)
// frames of `frame_bytes` bytes each.
StreamBuffer capture_buffer(std::uint32_t frame_bytes, std::uint32_t fragment_frames);

}  // namespace vorla_framework::media::runtime::pulse
