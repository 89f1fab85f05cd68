#pragma once
// The in-call screen's texts from the application's English catalogue, read
// once, for the tests of what the screen says.

#include "screens/incall/view.hpp"
#include "../../english_catalog.hpp"

namespace quon_call_ui::testing {

inline const active::InCallTexts& english() {
  static const active::InCallTexts texts = active::incall_texts(english_catalog());
  return texts;
}

}  // namespace quon_call_ui::testing
