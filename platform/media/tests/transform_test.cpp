/*
 * Tests the media layer through its public interface: finding transforms, negotiating types,
 * encoding and decoding small pictures, and the pool, buffer and sample types. Tests that use
 * transforms hold a startup guard for their whole body and reach each transform by enumerating and
 * activating it. The decoder test gets its input from the H.264 encoder, so a fault in either side
 * can fail it. Startup count, injected startup failure and hidden subtype outlive a test, so
 * whoever changes them must put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/media/transform.hpp"

namespace platform::media {
namespace {

// Pairs startup with shutdown even when an ASSERT leaves the test early. EXPECT is used because
// ASSERT returns from the function, which a constructor or destructor does not permit.
struct Started {
  Started() { EXPECT_EQ(startup(), S_OK); }
  ~Started() { EXPECT_EQ(shutdown(), S_OK); }
};

// A null `in` or `out` leaves that side unfiltered. A failed enumeration is reported here, and the
// caller then goes on with whatever was found.
std::vector<std::unique_ptr<Activate>> find(const Guid& category, std::uint32_t flags, const RegisterTypeInfo* in,
                                            const RegisterTypeInfo* out) {
  std::vector<std::unique_ptr<Activate>> found;
  EXPECT_EQ(enum_ex(category, flags, in, out, found), S_OK);
  return found;
}

TEST(Enumeration, SoftwareOnlyAndFiltered) {
  Started started;
  const RegisterTypeInfo hevc{MEDIATYPE_VIDEO, VIDEO_FORMAT_HEVC};
  const RegisterTypeInfo h264{MEDIATYPE_VIDEO, VIDEO_FORMAT_H264};
  // Hardware alone must find nothing, while the synchronous flag below finds the software encoder.
  EXPECT_TRUE(find(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_HARDWARE | ENUM_FLAG_SORTANDFILTER, nullptr, &hevc).empty());
  auto enc = find(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_SYNCMFT | ENUM_FLAG_SORTANDFILTER, nullptr, &hevc);
  ASSERT_EQ(enc.size(), 1u);
  std::string name;
  EXPECT_EQ(enc[0]->attributes().get_string(Attribute::FriendlyName, name), S_OK);
  EXPECT_EQ(name, "x265 HEVC encoder");
  EXPECT_EQ(find(CATEGORY_VIDEO_DECODER, ENUM_FLAG_SYNCMFT, &h264, nullptr).size(), 1u);
  // Without a type filter both decoders appear, H.264 and HEVC; the next test hides one and
  // expects one.
  EXPECT_EQ(find(CATEGORY_VIDEO_DECODER, ENUM_FLAG_SYNCMFT, nullptr, nullptr).size(), 2u);
  std::vector<std::unique_ptr<Activate>> by_adapter;
  // Finding nothing on an adapter counts as success with an empty list, not as an error.
  EXPECT_EQ(enum2(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_HARDWARE, nullptr, &hevc, 42, by_adapter), S_OK);
  EXPECT_TRUE(by_adapter.empty());
}

TEST(Enumeration, AHiddenSubtypeIsFoundNowhere) {
  Started started;
  const RegisterTypeInfo hevc{MEDIATYPE_VIDEO, VIDEO_FORMAT_HEVC};
  set_hidden_subtype(VIDEO_FORMAT_HEVC);
  EXPECT_TRUE(find(CATEGORY_VIDEO_DECODER, ENUM_FLAG_SYNCMFT, &hevc, nullptr).empty());
  EXPECT_TRUE(find(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_SYNCMFT, nullptr, &hevc).empty());
  EXPECT_EQ(find(CATEGORY_VIDEO_DECODER, ENUM_FLAG_SYNCMFT, nullptr, nullptr).size(), 1u) << "H.264 went too";
  // The hidden subtype is global, so it is cleared before the test ends; the last check shows that
  // the decoder comes back.
  set_hidden_subtype(std::nullopt);
  EXPECT_EQ(find(CATEGORY_VIDEO_DECODER, ENUM_FLAG_SYNCMFT, &hevc, nullptr).size(), 1u);
}

TEST(Enumeration, NeedsStartup) {
  const int before = startup_count();
  set_startup_failure(E_NOTIMPL);
  EXPECT_EQ(startup(), E_NOTIMPL);
  set_startup_failure(std::nullopt);
  // A refused startup must not raise the count, or a later shutdown would be out of balance.
  EXPECT_EQ(startup_count(), before);
  // Enumeration can be seen to fail only while nothing else in the process holds a startup, hence
  // the condition.
  if (before == 0) {
    std::vector<std::unique_ptr<Activate>> found;
    EXPECT_TRUE(failed(enum_ex(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_SYNCMFT, nullptr, nullptr, found)));
  }
}

TEST(EncoderTransform, TypesSizesAndProperties) {
  Started started;
  const RegisterTypeInfo h264{MEDIATYPE_VIDEO, VIDEO_FORMAT_H264};
  auto found = find(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_SYNCMFT, nullptr, &h264);
  ASSERT_EQ(found.size(), 1u);
  std::unique_ptr<Transform> t;
  ASSERT_EQ(found[0]->activate(t), S_OK);
  MediaType in;
  in.set_guid(Attribute::MajorType, MEDIATYPE_VIDEO);
  in.set_guid(Attribute::Subtype, VIDEO_FORMAT_NV12);
  in.set_u64(Attribute::FrameSize, pack_u32_pair(64, 48));
  EXPECT_EQ(t->set_input_type(0, in), MF_E_TRANSFORM_TYPE_NOT_SET);  // output type first
  // Copying the input type brings over the major type and frame size, so only what differs is set.
  MediaType out = in;
  out.set_guid(Attribute::Subtype, VIDEO_FORMAT_H264);
  out.set_u64(Attribute::FrameSize, pack_u32_pair(63, 48));
  EXPECT_EQ(t->set_output_type(0, out), MF_E_INVALIDMEDIATYPE);  // odd width
  // Taking the reason also empties the slot, so this one cannot satisfy the later check on the
  // short picture.
  EXPECT_TRUE(take_error_info().has_value());
  out.set_u64(Attribute::FrameSize, pack_u32_pair(64, 48));
  ASSERT_EQ(t->set_output_type(0, out), S_OK);
  MediaType other = in;
  other.set_u64(Attribute::FrameSize, pack_u32_pair(32, 48));
  EXPECT_EQ(t->set_input_type(0, other), MF_E_INVALIDMEDIATYPE);  // sizes must agree
  ASSERT_EQ(t->set_input_type(0, in), S_OK);
  ASSERT_NE(t->codec_api(), nullptr);
  EXPECT_EQ(t->codec_api()->set_value(CodecProperty::TemporalLayerCount, PropertyValue::of_u32(2)), E_NOTIMPL);
  EXPECT_EQ(t->codec_api()->set_value(CodecProperty::MinQp, PropertyValue::of_u32(60)), E_INVALIDARG);
  EXPECT_EQ(t->event_generator(), nullptr);
  // Low latency turns off x264's lookahead, so the single picture sent below comes out without a
  // drain.
  ASSERT_EQ(t->codec_api()->set_value(CodecProperty::LowLatencyMode, PropertyValue::of_bool(true)), S_OK);

  // A short picture is refused with a reason; a whole one encodes.
  auto sample = std::make_shared<Sample>();
  // A 64 x 48 NV12 picture needs 64 * 48 * 3 / 2 = 4608 bytes, so 100 are too few.
  auto buffer = std::make_shared<MediaBuffer>(100);
  buffer->assign(std::vector<std::uint8_t>(100, 16));
  sample->add_buffer(buffer);
  EXPECT_EQ(t->process_input(0, sample, 0), E_INVALIDARG);
  EXPECT_TRUE(take_error_info().has_value());
  // The sample shares this buffer, so refilling it is enough and nothing is added again. The new
  // content may exceed the 100 bytes the buffer was created with.
  buffer->assign(std::vector<std::uint8_t>(64 * 48 * 3 / 2, 16));
  sample->set_time(0);
  ASSERT_EQ(t->process_input(0, sample, 0), S_OK);
  OutputDataBuffer o;
  o.sample = std::make_shared<Sample>();
  ASSERT_EQ(t->process_output(0, o), S_OK);
  EXPECT_GT(o.sample->buffer(0)->current_length(), 0u);
  // One picture in gives one output; the second call must ask for input rather than repeat it.
  EXPECT_EQ(t->process_output(0, o), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

// Encodes one w x h NV12 picture with the H.264 encoder transform: luma a
// smooth ramp 16 + x + y, chroma flat 128. Returns the access units.
std::vector<std::uint8_t> encode_gradient(std::uint32_t w, std::uint32_t h) {
  const RegisterTypeInfo h264{MEDIATYPE_VIDEO, VIDEO_FORMAT_H264};
  auto found = find(CATEGORY_VIDEO_ENCODER, ENUM_FLAG_SYNCMFT, nullptr, &h264);
  std::unique_ptr<Transform> t;
  EXPECT_EQ(found.at(0)->activate(t), S_OK);
  MediaType out;
  out.set_guid(Attribute::MajorType, MEDIATYPE_VIDEO);
  out.set_guid(Attribute::Subtype, VIDEO_FORMAT_H264);
  out.set_u64(Attribute::FrameSize, pack_u32_pair(w, h));
  out.set_u32(Attribute::AvgBitrate, 4'000'000);
  EXPECT_EQ(t->set_output_type(0, out), S_OK);
  MediaType in = out;
  in.set_guid(Attribute::Subtype, VIDEO_FORMAT_NV12);
  EXPECT_EQ(t->set_input_type(0, in), S_OK);
  std::vector<std::uint8_t> picture(std::size_t{w} * h * 3 / 2);
  // For the 96 x 80 picture used below, luma peaks at 16 + 95 + 79 = 190, so the ramp does not
  // wrap in a byte.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = i < std::size_t{w} * h ? std::uint8_t(16 + i % w + i / w) : 128;
  auto sample = std::make_shared<Sample>();
  auto buffer = std::make_shared<MediaBuffer>(picture.size());
  buffer->assign(picture);
  sample->add_buffer(buffer);
  sample->set_time(0);
  EXPECT_EQ(t->process_input(0, sample, 0), S_OK);
  // Low latency is not set here, so the encoder may hold the picture back until the drain.
  EXPECT_EQ(t->process_message(Message::CommandDrain, 0), S_OK);
  std::vector<std::uint8_t> stream;
  for (;;) {
    OutputDataBuffer o;
    o.sample = std::make_shared<Sample>();
    // Any result but S_OK ends the loop, the request for more input included; an encoder that gave
    // nothing shows up as an empty stream in the caller.
    if (t->process_output(0, o) != S_OK) break;
    const auto d = o.sample->contiguous()->data();
    stream.insert(stream.end(), d.begin(), d.end());
  }
  return stream;
}

TEST(DecoderTransform, OneLentBufferPerPlaneHoldsThePackedPlanes) {
  Started started;
  constexpr std::uint32_t W = 96, H = 80;  // chroma rows enough for the copy to be shared out
  const auto stream = encode_gradient(W, H);
  ASSERT_FALSE(stream.empty());
  for (const Guid& layout : {VIDEO_FORMAT_NV12, VIDEO_FORMAT_IYUV}) {
    const bool nv12 = layout == VIDEO_FORMAT_NV12;
    // Plane sizes in bytes: NV12 has 7680 of luma and 3840 of interleaved chroma, IYUV has 7680
    // and twice 1920. Both add up to 11520.
    const std::vector<std::size_t> sizes =
        nv12 ? std::vector<std::size_t>{W * H, W * H / 2} : std::vector<std::size_t>{W * H, W * H / 4, W * H / 4};
    // The same picture decoded twice: into one lent buffer, then into one per plane.
    std::vector<std::uint8_t> whole, planes;
    for (const bool per_plane : {false, true}) {
      const RegisterTypeInfo h264{MEDIATYPE_VIDEO, VIDEO_FORMAT_H264};
      auto found = find(CATEGORY_VIDEO_DECODER, ENUM_FLAG_SYNCMFT, &h264, nullptr);
      // Each pass activates a new decoder, so the second decode does not depend on state left by
      // the first.
      std::unique_ptr<Transform> t;
      ASSERT_EQ(found.at(0)->activate(t), S_OK);
      MediaType in;
      in.set_guid(Attribute::MajorType, MEDIATYPE_VIDEO);
      in.set_guid(Attribute::Subtype, VIDEO_FORMAT_H264);
      in.set_u64(Attribute::FrameSize, pack_u32_pair(W, H));
      ASSERT_EQ(t->set_input_type(0, in), S_OK);
      MediaType out = in;
      out.set_guid(Attribute::Subtype, layout);
      ASSERT_EQ(t->set_output_type(0, out), S_OK);
      auto sample = std::make_shared<Sample>();
      auto buffer = std::make_shared<MediaBuffer>(stream.size());
      buffer->assign(stream);
      sample->add_buffer(buffer);
      ASSERT_EQ(t->process_input(0, sample, 0), S_OK);
      // The stream holds a single picture, and no later input would push it out of the decoder, so
      // the drain has to.
      ASSERT_EQ(t->process_message(Message::CommandDrain, 0), S_OK);
      OutputDataBuffer o;
      o.sample = std::make_shared<Sample>();
      if (per_plane) {
        // Buffers are added in plane order, luma first, which is what lets their joined bytes be
        // compared with the single buffer.
        for (const std::size_t n : sizes) o.sample->add_buffer(std::make_shared<MediaBuffer>(n));
      } else {
        o.sample->add_buffer(std::make_shared<MediaBuffer>(W * H * 3 / 2));
      }
      ASSERT_EQ(t->process_output(0, o), S_OK);
      auto& got = per_plane ? planes : whole;
      for (std::size_t i = 0; i < o.sample->buffer_count(); ++i) {
        const auto d = o.sample->buffer(i)->data();
        if (per_plane) {
          // data() covers the current length, so this also checks that the decoder set each
          // buffer's length to its full plane.
          EXPECT_EQ(d.size(), sizes[i]);
        }
        got.insert(got.end(), d.begin(), d.end());
      }
    }
    ASSERT_EQ(whole.size(), W * H * 3 / 2);
    EXPECT_EQ(planes, whole) << (nv12 ? "NV12" : "I420");
    // Every row holds the picture (a row left unwritten would read 0).
    int worst = 0;
    for (std::size_t i = 0; i < planes.size(); ++i) {
      // The same formula as in encode_gradient. Chroma is 128 throughout, so one value serves for
      // both layouts, though swapped U and V would go unnoticed.
      const int expected = i < W * H ? int(16 + i % W + i / W) : 128;
      worst = std::max(worst, std::abs(int(planes[i]) - expected));
    }
    // The margin of 12 allows for lossy coding yet stays below 16, the darkest luma, so an
    // unwritten zero still fails.
    EXPECT_LE(worst, 12) << (nv12 ? "NV12" : "I420");
  }
}

TEST(Types, PoolHandsReleasedBlocksOutAgain) {
  BufferPool pool(2);
  auto a = pool.acquire(8);
  EXPECT_EQ(a->size(), 8u);
  auto* first = a.get();
  // Dropping the last reference runs the deleter, which puts the block back.
  a.reset();
  EXPECT_EQ(pool.idle(), 1u);
  auto b = pool.acquire(8);
  EXPECT_EQ(b.get(), first);  // the released block, not a new one
  // Blocks in use are never handed out twice; a block of the asked size is
  // taken before one of another size.
  auto c = pool.acquire(4);
  EXPECT_NE(c.get(), first);
  auto* four = c.get();
  b.reset();
  c.reset();
  // The temporary goes back to the pool at the end of this statement, leaving two idle blocks, of
  // 8 and 4 bytes.
  EXPECT_EQ(pool.acquire(4).get(), four);
  // At most two blocks wait; the third is freed.
  auto d = pool.acquire(8), e = pool.acquire(8), f = pool.acquire(8);
  d.reset();
  e.reset();
  f.reset();
  EXPECT_EQ(pool.idle(), 2u);
  // A block released after its pool is gone is simply freed.
  auto* outliving = new BufferPool(1);
  auto g = outliving->acquire(16);
  // Destroys the pool while `g` is still out; its deleter then finds the shared state gone.
  delete outliving;
  g.reset();
}

TEST(Types, BuffersSamplesAndSubtypes) {
  MediaBuffer b(4);
  // The length may not pass the capacity of 4, while 3 below is accepted and shortens data().
  EXPECT_EQ(b.set_current_length(5), E_INVALIDARG);
  EXPECT_EQ(b.set_current_length(3), S_OK);
  EXPECT_EQ(b.data().size(), 3u);
  Sample s;
  std::int64_t t = 0;
  EXPECT_EQ(s.get_time(t), MF_E_ATTRIBUTENOTFOUND);
  auto a = std::make_shared<MediaBuffer>(2), c = std::make_shared<MediaBuffer>(2);
  a->assign(std::vector<std::uint8_t>{1, 2});
  // One byte in a buffer made for two: the join must follow current lengths, 2 + 1 = 3, and not
  // add the spare byte.
  c->assign(std::vector<std::uint8_t>{3});
  s.add_buffer(a);
  s.add_buffer(c);
  const auto joined = s.contiguous();
  EXPECT_EQ(std::vector<std::uint8_t>(joined->data().begin(), joined->data().end()), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(is_base_subtype(VIDEO_FORMAT_NV12));
  // A category GUID differs from the video subtype pattern beyond its first field, so rebuilding
  // it from that field gives another GUID.
  EXPECT_FALSE(is_base_subtype(CATEGORY_VIDEO_ENCODER));
  EXPECT_EQ(system_message(E_NOTIMPL), "Not implemented");
  EXPECT_TRUE(system_message(hr(0x80001234)).empty());
}

}  // namespace
}  // namespace platform::media
