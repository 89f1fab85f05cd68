// The control bar's controls from the in-call view: their glyphs, colour
// roles and the action codes they carry.

#include "screens/control_bar/view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "screens/incall/view.hpp"

namespace quon_call_ui::active {
namespace {

// Takes one state from everything off to everything on, then pauses the captions. Controls are
// checked by their position, so the order in which control_specs lists them is part of what is
// tested.
TEST(ControlBar, GlyphsColoursAndCodes) {
  using control::ControlRole;
  InCallState s;
  struct Row {
    std::uint32_t glyph;
    ControlRole role;
    std::optional<ActionCode> code;
  };
  const auto rows = [](const InCallState& st) {
    std::vector<Row> out;
    for (const auto& c : control::control_specs(st)) out.push_back({c.glyph, c.role, c.action});
    return out;
  };
  const auto off = rows(s);
  // An ASSERT, since the loop below indexes nine rows and would read past the end of a shorter
  // list.
  ASSERT_EQ(off.size(), 9u);
  // Two controls carry no action code. With everything off, the microphone, the camera and the
  // leave control have the Error role.
  const Row expect_off[] = {
      {0xE02B, ControlRole::Error, ActionCode::ToggleMicrophone}, {0xE04C, ControlRole::Error, ActionCode::ToggleCamera},
      {0xE0E2, ControlRole::Surface, ActionCode::OpenPicker},     {0xE871, ControlRole::Surface, std::nullopt},
      {0xE40A, ControlRole::Surface, std::nullopt},
      {0xE061, ControlRole::Surface, ActionCode::ToggleRecording}, {0xE996, ControlRole::Surface, ActionCode::ToggleCaptions},
      {0xE8B8, ControlRole::Surface, ActionCode::ToggleSettings}, {0xE0B1, ControlRole::Error, ActionCode::LeaveCall},
  };
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(off[i].glyph, expect_off[i].glyph) << i;
    EXPECT_EQ(off[i].role, expect_off[i].role) << i;
    EXPECT_EQ(off[i].code, expect_off[i].code) << i;
  }
  // The roles turn in opposite directions: the microphone is Error while off, but screen sharing
  // and recording are Error while on. Sharing also changes its code, from OpenPicker to
  // StopScreenShare.
  s.microphone_on = s.camera_on = s.screen_on = true;
  s.recording.active = true;
  s.transcript.status.kind = CaptionStatus::Kind::Listening;
  const auto on = rows(s);
  EXPECT_EQ(on[0].glyph, 0xE029u);
  EXPECT_EQ(on[0].role, ControlRole::Surface);
  EXPECT_EQ(on[1].glyph, 0xE04Bu);
  EXPECT_EQ(on[2].glyph, 0xE0E3u);
  EXPECT_EQ(on[2].role, ControlRole::Error);
  EXPECT_EQ(on[2].code, ActionCode::StopScreenShare);
  EXPECT_EQ(on[5].glyph, 0xE047u);
  EXPECT_EQ(on[5].role, ControlRole::Error);
  EXPECT_EQ(on[6].glyph, 0xE01Cu);
  // The kind stays Listening here, so the caption glyph depends on both fields: it is the active
  // one only when listening and not paused.
  s.transcript.paused = true;
  EXPECT_EQ(rows(s)[6].glyph, 0xE996u) << "paused while listening";

  // The camera control names a missing camera.
  InCallState missing;
  EXPECT_EQ(control::control_specs(missing)[1].text, "incall.device.camera");
  // Only the text changes with the missing camera; the control keeps its action code.
  missing.camera_missing = true;
  EXPECT_EQ(control::control_specs(missing)[1].text, "incall.camera.missing");
  EXPECT_EQ(control::control_specs(missing)[1].action, ActionCode::ToggleCamera) << "pressing it tries again";
}

}  // namespace
}  // namespace quon_call_ui::active
