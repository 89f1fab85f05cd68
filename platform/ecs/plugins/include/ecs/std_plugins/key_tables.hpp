/*
 * Supplies two macros that apply a caller's macro X to one key name after another, so including
 * the header alone declares nothing. input.hpp passes an X that emits the name and a comma, which
 * turns the lists into the enumerators of KeyCode and NamedKey. List position therefore sets the
 * numeric value, counted from 0: Backquote is 0, Backslash is 1, and inserting a name renumbers
 * those after it. KEY_CODE_COUNT in input.hpp is a separate literal that must grow with the list:
 * with it still at 194, native_key_code would take an appended name, whose value is 194, for a
 * native code.
 */
#pragma once
// The key tables: physical key codes (194, by position on a US layout) and
// named logical keys (306), as X-macro lists so the enumerations and their
// name tables cannot drift apart. Conversion from a windowing layer's own
// codes belongs to the event-loop bridge.

// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define QUON_KEY_CODES(X) \
  X(Backquote) X(Backslash) X(BracketLeft) X(BracketRight) X(Comma) X(Digit0) X(Digit1) X(Digit2) X(Digit3) \
  X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9) X(Equal) X(IntlBackslash) X(IntlRo) X(IntlYen) \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL) X(KeyM) \
  X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX) X(KeyY) X(KeyZ) \
  X(Minus) X(Period) X(Quote) X(Semicolon) X(Slash) X(AltLeft) X(AltRight) X(Backspace) X(CapsLock) \
  X(ContextMenu) X(ControlLeft) X(ControlRight) X(Enter) X(SuperLeft) X(SuperRight) X(ShiftLeft) \
  X(ShiftRight) X(Space) X(Tab) X(Convert) X(KanaMode) X(Lang1) X(Lang2) X(Lang3) X(Lang4) X(Lang5) \
  X(NonConvert) X(Delete) X(End) X(Help) X(Home) X(Insert) X(PageDown) X(PageUp) X(ArrowDown) X(ArrowLeft) \
  X(ArrowRight) X(ArrowUp) X(NumLock) X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) \
  X(Numpad6) X(Numpad7) X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadBackspace) X(NumpadClear) \
  X(NumpadClearEntry) X(NumpadComma) X(NumpadDecimal) X(NumpadDivide) X(NumpadEnter) X(NumpadEqual) \
  X(NumpadHash) X(NumpadMemoryAdd) X(NumpadMemoryClear) X(NumpadMemoryRecall) X(NumpadMemoryStore) \
  X(NumpadMemorySubtract) X(NumpadMultiply) X(NumpadParenLeft) X(NumpadParenRight) X(NumpadStar) \
  X(NumpadSubtract) X(Escape) X(Fn) X(FnLock) X(PrintScreen) X(ScrollLock) X(Pause) X(BrowserBack) \
  X(BrowserFavorites) X(BrowserForward) X(BrowserHome) X(BrowserRefresh) X(BrowserSearch) X(BrowserStop) \
  X(Eject) X(LaunchApp1) X(LaunchApp2) X(LaunchMail) X(MediaPlayPause) X(MediaSelect) X(MediaStop) \
  X(MediaTrackNext) X(MediaTrackPrevious) X(Power) X(Sleep) X(AudioVolumeDown) X(AudioVolumeMute) \
  X(AudioVolumeUp) X(WakeUp) X(Meta) X(Hyper) X(Turbo) X(Abort) X(Resume) X(Suspend) X(Again) X(Copy) X(Cut) \
  X(Find) X(Open) X(Paste) X(Props) X(Select) X(Undo) X(Hiragana) X(Katakana) X(F1) X(F2) X(F3) X(F4) X(F5) \
  X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) \
  X(F22) X(F23) X(F24) X(F25) X(F26) X(F27) X(F28) X(F29) X(F30) X(F31) X(F32) X(F33) X(F34) X(F35)

// Names shared with the physical list are independent enumerators with their own values: Enter is
// 14 here but 57 in KeyCode, so casting between the two enumerations gives a different key.
// Modifiers have no left and right forms here: one Shift stands beside the physical ShiftLeft and
// ShiftRight. Alt must stay in the list, because Key's character, dead and unidentified factories
// start from it as a filler value. NAMED_KEY_COUNT is written by hand and has to follow additions
// or removals. Each line but the last needs its trailing backslash, and a // comment inside the
// list would swallow the names after it.
#define QUON_NAMED_KEYS(X) \
  X(Alt) X(AltGraph) X(CapsLock) X(Control) X(Fn) X(FnLock) X(NumLock) X(ScrollLock) X(Shift) X(Symbol) \
  X(SymbolLock) X(Meta) X(Hyper) X(Super) X(Enter) X(Tab) X(Space) X(ArrowDown) X(ArrowLeft) X(ArrowRight) \
  X(ArrowUp) X(End) X(Home) X(PageDown) X(PageUp) X(Backspace) X(Clear) X(Copy) X(CrSel) X(Cut) X(Delete) \
  X(EraseEof) X(ExSel) X(Insert) X(Paste) X(Redo) X(Undo) X(Accept) X(Again) X(Attn) X(Cancel) X(ContextMenu) \
  X(Escape) X(Execute) X(Find) X(Help) X(Pause) X(Play) X(Props) X(Select) X(ZoomIn) X(ZoomOut) \
  X(BrightnessDown) X(BrightnessUp) X(Eject) X(LogOff) X(Power) X(PowerOff) X(PrintScreen) X(Hibernate) \
  X(Standby) X(WakeUp) X(AllCandidates) X(Alphanumeric) X(CodeInput) X(Compose) X(Convert) X(FinalMode) \
  X(GroupFirst) X(GroupLast) X(GroupNext) X(GroupPrevious) X(ModeChange) X(NextCandidate) X(NonConvert) \
  X(PreviousCandidate) X(Process) X(SingleCandidate) X(HangulMode) X(HanjaMode) X(JunjaMode) X(Eisu) \
  X(Hankaku) X(Hiragana) X(HiraganaKatakana) X(KanaMode) X(KanjiMode) X(Katakana) X(Romaji) X(Zenkaku) \
  X(ZenkakuHankaku) X(Soft1) X(Soft2) X(Soft3) X(Soft4) X(ChannelDown) X(ChannelUp) X(Close) X(MailForward) \
  X(MailReply) X(MailSend) X(MediaClose) X(MediaFastForward) X(MediaPause) X(MediaPlay) X(MediaPlayPause) \
  X(MediaRecord) X(MediaRewind) X(MediaStop) X(MediaTrackNext) X(MediaTrackPrevious) X(New) X(Open) X(Print) \
  X(Save) X(SpellCheck) X(Key11) X(Key12) X(AudioBalanceLeft) X(AudioBalanceRight) X(AudioBassBoostDown) \
  X(AudioBassBoostToggle) X(AudioBassBoostUp) X(AudioFaderFront) X(AudioFaderRear) X(AudioSurroundModeNext) \
  X(AudioTrebleDown) X(AudioTrebleUp) X(AudioVolumeDown) X(AudioVolumeUp) X(AudioVolumeMute) \
  X(MicrophoneToggle) X(MicrophoneVolumeDown) X(MicrophoneVolumeUp) X(MicrophoneVolumeMute) \
  X(SpeechCorrectionList) X(SpeechInputToggle) X(LaunchApplication1) X(LaunchApplication2) X(LaunchCalendar) \
  X(LaunchContacts) X(LaunchMail) X(LaunchMediaPlayer) X(LaunchMusicPlayer) X(LaunchPhone) \
  X(LaunchScreenSaver) X(LaunchSpreadsheet) X(LaunchWebBrowser) X(LaunchWebCam) X(LaunchWordProcessor) \
  X(BrowserBack) X(BrowserFavorites) X(BrowserForward) X(BrowserHome) X(BrowserRefresh) X(BrowserSearch) \
  X(BrowserStop) X(AppSwitch) X(Call) X(Camera) X(CameraFocus) X(EndCall) X(GoBack) X(GoHome) X(HeadsetHook) \
  X(LastNumberRedial) X(Notification) X(MannerMode) X(VoiceDial) X(TV) X(TV3DMode) X(TVAntennaCable) \
  X(TVAudioDescription) X(TVAudioDescriptionMixDown) X(TVAudioDescriptionMixUp) X(TVContentsMenu) \
  X(TVDataService) X(TVInput) X(TVInputComponent1) X(TVInputComponent2) X(TVInputComposite1) \
  X(TVInputComposite2) X(TVInputHDMI1) X(TVInputHDMI2) X(TVInputHDMI3) X(TVInputHDMI4) X(TVInputVGA1) \
  X(TVMediaContext) X(TVNetwork) X(TVNumberEntry) X(TVPower) X(TVRadioService) X(TVSatellite) \
  X(TVSatelliteBS) X(TVSatelliteCS) X(TVSatelliteToggle) X(TVTerrestrialAnalog) X(TVTerrestrialDigital) \
  X(TVTimer) X(AVRInput) X(AVRPower) X(ColorF0Red) X(ColorF1Green) X(ColorF2Yellow) X(ColorF3Blue) \
  X(ColorF4Grey) X(ColorF5Brown) X(ClosedCaptionToggle) X(Dimmer) X(DisplaySwap) X(DVR) X(Exit) \
  X(FavoriteClear0) X(FavoriteClear1) X(FavoriteClear2) X(FavoriteClear3) X(FavoriteRecall0) \
  X(FavoriteRecall1) X(FavoriteRecall2) X(FavoriteRecall3) X(FavoriteStore0) X(FavoriteStore1) \
  X(FavoriteStore2) X(FavoriteStore3) X(Guide) X(GuideNextDay) X(GuidePreviousDay) X(Info) X(InstantReplay) \
  X(Link) X(ListProgram) X(LiveContent) X(Lock) X(MediaApps) X(MediaAudioTrack) X(MediaLast) \
  X(MediaSkipBackward) X(MediaSkipForward) X(MediaStepBackward) X(MediaStepForward) X(MediaTopMenu) \
  X(NavigateIn) X(NavigateNext) X(NavigateOut) X(NavigatePrevious) X(NextFavoriteChannel) X(NextUserProfile) \
  X(OnDemand) X(Pairing) X(PinPDown) X(PinPMove) X(PinPToggle) X(PinPUp) X(PlaySpeedDown) X(PlaySpeedReset) \
  X(PlaySpeedUp) X(RandomToggle) X(RcLowBattery) X(RecordSpeedNext) X(RfBypass) X(ScanChannelsToggle) \
  X(ScreenModeNext) X(Settings) X(SplitScreenToggle) X(STBInput) X(STBPower) X(Subtitle) X(Teletext) \
  X(VideoModeNext) X(Wink) X(ZoomToggle) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) \
  X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) X(F25) X(F26) \
  X(F27) X(F28) X(F29) X(F30) X(F31) X(F32) X(F33) X(F34) X(F35)
// NOLINTEND(cppcoreguidelines-macro-usage)
