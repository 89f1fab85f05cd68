#pragma once
// The settings dialog's seven lengths, in field order. `CallUiPlugin`
// inserts the default unless the application put its own first.

namespace quon_call_ui::layout {

struct CallSettingsLayout {
  float dialog_width = 772;
  float dialog_height = 680;
  float gap = 20;
  float content_width = 700;
  float content_height = 560;
  float navigation_width = 168;
  float row_height = 44;
};

}  // namespace quon_call_ui::layout
