#include "call/messages.hpp"

#include <memory>
#include <vector>

#include "base/check.hpp"
#include "vorla_framework/l10n/plugin.hpp"

namespace call::messages {

namespace {

constexpr std::array<Entry, 110> ENGLISH_MESSAGES_TABLE{{
    {"picker.screens", "Screens"},
    {"picker.windows", "Windows"},
    {"common.cancel", "Cancel"},
    {"incall.share", "Screen share"},
    {"incall.record", "Record"},
    {"incall.captions", "Captions"},
    {"incall.copy_code", "Copy call code"},
    {"incall.layout.auto", "Auto"},
    {"incall.layout.grid", "Grid"},
    {"incall.layout.focus", "Focus"},
    {"settings.rate.efficient", "Efficient"},
    {"settings.rate.standard", "Standard"},
    {"connect.action", "CONNECT"},
    {"connect.connecting", "CONNECTING…"},
    {"connect.connected", "CONNECTED"},
    {"connect.title", "Connect"},
    {"connect.host", "Host"},
    {"connect.port", "Port"},
    {"connect.cert_hash", "Dev cert hash (hex, optional)"},
    {"connect.invalid_endpoint", "Enter a host and a port between 1 and 65535"},
    {"connect.failure", "Connection failed — {endpoint}"},
    {"settings.footer.screen", "Sharing · {cap} · {fps} fps · {bitrate}"},
    {"settings.footer.camera", "Sending {resolution} · {fps} fps · {bitrate}"},
    {"settings.footer.microphone", "Sending Opus {bitrate} kbps"},
    {"settings.footer.recording", "Take · {line} · summary {summary}"},
    {"settings.footer.transcription", "Captions · {model} · {device}"},
    {"settings.footer.stats", "{tracks} tracks · {up} up · {down} down"},
    {"devices.none", "No devices found"},
    {"picker.title", "Share your screen"},
    {"picker.share", "Share"},
    {"picker.cancel", "Cancel"},
    {"picker.unavailable", "No screens available"},
    {"precall.title", "Ready to call?"},
    {"precall.name_hint", "Your name"},
    {"precall.create", "Create call"},
    {"precall.create_tab", "Create"},
    {"precall.join_code_hint", "Call id to join"},
    {"precall.join", "Join call"},
    {"precall.join_tab", "Join"},
    {"precall.invalid_code", "Invalid call code"},
    {"precall.microphone", "Microphone"},
    {"precall.camera", "Camera"},
    {"precall.call_not_found", "Call not found"},
    {"stats.empty", "No active tracks yet — join a call to see live metrics."},
    {"stats.rtt", "RTT"},
    {"stats.loss", "LOSS"},
    {"stats.up", "UP"},
    {"stats.down", "DOWN"},
    {"stats.bitrate", "Bitrate"},
    {"stats.resolution", "Resolution"},
    {"stats.frame_rate", "Frame rate"},
    {"stats.codec", "Codec"},
    {"stats.quantizer", "Quantizer"},
    {"stats.encode", "Encode"},
    {"stats.decode", "Decode"},
    {"stats.frame_rtt", "Frame RTT"},
    {"stats.audio_rtt", "Audio RTT"},
    {"stats.jitter", "Jitter"},
    {"stats.dropped", "Dropped"},
    {"settings.tab.camera", "Camera"},
    {"settings.tab.screen", "Screen"},
    {"settings.tab.mic", "Mic"},
    {"settings.tab.recording", "Recording"},
    {"settings.tab.transcription", "Transcription"},
    {"settings.tab.stats", "Stats"},
    {"settings.depth.simple", "Simple"},
    {"settings.depth.advanced", "Advanced"},
    {"settings.screen.source", "Source"},
    {"settings.screen.choose_source", "Choose display or window"},
    {"settings.summary.model", "Model"},
    {"settings.summary.provider_default", "Provider default"},
    {"settings.transcription.engine", "Engine"},
    {"settings.transcription.browser", "In this browser"},
    {"settings.preset.low", "Low"},
    {"settings.preset.balanced", "Balanced"},
    {"settings.preset.high", "High"},
    {"settings.preset.max", "Max"},
    {"settings.camera.low_description", "Saves data · 360p30"},
    {"settings.camera.balanced_description", "Good for most calls · 720p30"},
    {"settings.camera.high_description", "Sharp · 1080p30"},
    {"settings.camera.max_description", "Best quality · 1080p60"},
    {"settings.screen.low_description", "Saves data · 720p30"},
    {"settings.screen.balanced_description", "Sharp text · 1080p30"},
    {"settings.screen.high_description", "Smooth motion · 1080p60"},
    {"settings.screen.max_description", "Full detail · 4K60"},
    {"settings.audio.voice", "Voice"},
    {"settings.audio.voice_description", "Transparent speech · most robust on weak networks"},
    {"settings.audio.clear", "Clear"},
    {"settings.audio.clear_description", "Speech and shared media · broadcast grade"},
    {"settings.audio.music", "Music"},
    {"settings.audio.music_description", "Transparent for any content · music included"},
    {"settings.audio.studio", "Studio"},
    {"settings.audio.studio_description", "Recording-grade takes · the Opus ceiling"},
    {"settings.frame.fifteen", "15"},
    {"settings.frame.fifteen_description", "Saver · fewest frames, kindest to bandwidth"},
    {"settings.frame.twenty_four", "24"},
    {"settings.frame.twenty_four_description", "Filmic · the cinema cadence"},
    {"settings.frame.thirty", "30"},
    {"settings.frame.thirty_description", "Native · the camera's own rate, right for most calls"},
    {"settings.frame.sixty", "60"},
    {"settings.frame.sixty_description", "Smooth · demos, gameplay, fast panning"},
    {"settings.background.none", "None"},
    {"settings.background.blur", "Blur"},
    {"settings.background.aurora", "Aurora"},
    {"settings.background.dune", "Dune"},
    {"settings.background.slate", "Slate"},
    {"settings.custom", "Custom"},
    {"incall.camera.missing", "No camera found"},
    {"incall.device.microphone", "Microphone"},
    {"incall.device.camera", "Camera"},
}};
}  // namespace

std::span<const Entry> english_messages() { return ENGLISH_MESSAGES_TABLE; }

void MessagesPlugin::build(ecs::App& app) {
  namespace l10n = vorla_framework::l10n;
  const l10n::Locale en = l10n::Locale::language_only("en");
  std::vector<std::unique_ptr<l10n::CatalogSource>> sources;
  sources.push_back(std::make_unique<l10n::StaticCatalog>(
      std::vector<l10n::Locale>{en}, std::vector<l10n::StaticCatalog::Entry>(ENGLISH_MESSAGES_TABLE.begin(),
                                                                             ENGLISH_MESSAGES_TABLE.end())));
  app.insert_resource(l10n::LocalizationsConfig({en}, std::move(sources)));
}

void MessagesPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<vorla_framework::l10n::L10nPlugin>()) base::fatal("MessagesPlugin requires L10nPlugin");
}

}  // namespace call::messages
