/*
 * Checks what a command encoder records and which misuse it refuses, without any device: the
 * handles are made up and nothing is submitted. Recorded commands are turned into text with
 * describe() and compared line by line, so both the order and the arguments count. The remaining
 * tests cover the pass that closes itself and the calls that panic.
 */
#include "gpu/commands.hpp"
#include "gpu/recording.hpp"
#include "gpu/trace.hpp"

#include "base/testing/expect_panic.hpp"

#include <gmock/gmock.h>

namespace gpu {
namespace {

std::vector<std::string> lines(const CommandList& list) {
  std::vector<std::string> out;
  for (const Command& c : list.commands) out.push_back(describe(c, list));
  return out;
}

TEST(CommandEncoderTest, RecordsPassesCopiesAndDynamicOffsets) {
  CommandEncoder encoder("frame");
  auto view = TextureViewHandle::make(0, 0);
  RenderPassEncoder pass = encoder.begin_render_pass({"scene", {{view, {}, LoadOp::Load, StoreOp::Discard, {}}}, {}});
  pass.set_pipeline(RenderPipelineHandle::make(1, 0));
  pass.set_bind_group(0, BindGroupHandle::make(2, 0), std::array{256u, 512u});
  pass.set_vertex_buffer(3, BufferHandle::make(0, 0), 16);
  pass.set_index_buffer(BufferHandle::make(1, 0), IndexFormat::Uint32);
  pass.draw_indexed(36, 2, 0, -4, 7);
  pass.end();
  encoder.copy_buffer_to_buffer(BufferHandle::make(0, 0), 0, BufferHandle::make(1, 0), 8, 4);
  CommandBuffer buffer = encoder.finish();
  EXPECT_EQ(buffer.list.label, "frame");
  // Handles print as their index plus one, so RenderPipelineHandle::make(1, 0) shows as 2 and
  // index 0 shows as 1. Arguments left out of the calls appear as their defaults, such as the
  // trailing zeros.
  EXPECT_THAT(lines(buffer.list),
              ::testing::ElementsAre("begin_render_pass 'scene' color=1 resolve=0 load discard (0,0,0,0)", "set_pipeline 2",
                                     "set_bind_group 0 3 [256,512]", "set_vertex_buffer 3 1 16 0",
                                     "set_index_buffer 2 uint32 0 0", "draw_indexed 36 2 0 -4 7", "end_render_pass",
                                     "copy_buffer_to_buffer 1+0 -> 2+8 4"));
}

TEST(CommandEncoderTest, DroppedPassIsClosed) {
  CommandEncoder encoder("frame");
  { RenderPassEncoder pass = encoder.begin_render_pass({}); }
  // The two commands are the begin and the end that the pass recorded when it went out of scope.
  EXPECT_EQ(encoder.list().commands.size(), 2u);
  encoder.copy_buffer_to_buffer({}, 0, {}, 0, 4);  // the encoder is usable again
}

TEST(CommandEncoderTest, MisuseIsABrokenContract) {
  {
    // The pass stays open up to the end of this block, so the copy has to panic.
    CommandEncoder encoder("frame");
    RenderPassEncoder pass = encoder.begin_render_pass({});
    QUON_EXPECT_PANIC(encoder.copy_buffer_to_buffer({}, 0, {}, 0, 4),
                      "command encoder used while a render pass is open");
  }
  CommandEncoder encoder("frame");
  (void)encoder.finish();
  QUON_EXPECT_PANIC((void)encoder.finish(), "command encoder used after finish");
}

}  // namespace
}  // namespace gpu
