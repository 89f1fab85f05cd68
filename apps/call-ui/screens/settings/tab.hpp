#pragma once
// The settings dialog's tabs: what the dialog's root, its navigation
// actions, its events and its pages name a tab by.

#include <cstddef>
#include <cstdint>

namespace quon_call_ui::settings {

// The dialog's tabs, in the order of the tab bar and the navigation rail.
// Camera, Screen and Microphone have a simple and an advanced depth.
enum class SettingsTab : std::uint8_t {
  Camera = 0,
  Screen = 1,
  Microphone = 2,
  Recording = 3,
  Transcription = 4,
  Permissions = 5,
  Stats = 6,
};
inline constexpr std::size_t SETTINGS_TAB_COUNT = 7;
inline constexpr SettingsTab SETTINGS_TABS[SETTINGS_TAB_COUNT] = {
    SettingsTab::Camera,        SettingsTab::Screen,      SettingsTab::Microphone, SettingsTab::Recording,
    SettingsTab::Transcription, SettingsTab::Permissions, SettingsTab::Stats,
};
// The tab's place in the tab bar and the rail: the index of the framework's
// tab tables (keys, icons) and, for a tab with depth, of `SettingsRoot::advanced`.
inline constexpr std::uint8_t tab_index(SettingsTab tab) { return static_cast<std::uint8_t>(tab); }
inline constexpr bool has_depth(SettingsTab tab) { return tab_index(tab) <= 2; }

}  // namespace quon_call_ui::settings
