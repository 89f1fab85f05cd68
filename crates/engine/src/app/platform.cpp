// PlatformServicesPlugin: the sources, services and engine resources.
#include "base/check.hpp"
#include "base/log.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/plugin.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/media.hpp"
#include "quon_engine/resources/pin.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "client_transport/request_id.hpp"
#include "vorla_framework/media/processing/model_asset_plugin.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"
#include "vorla_framework/media/runtime/output/sources.hpp"
#include "vorla_framework/media/runtime/output/sources/native.hpp"
#include "vorla_framework/media/runtime/playback/service.hpp"
#include "vorla_framework/media/runtime/record/native/control.hpp"
#include "vorla_framework/transport/quic/quic_transport.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::app {

QUON_LOG_TARGET("quon_engine::app")

namespace tr = ::vorla_framework::transport;
using TransportWriter = ecs::ExternalMessageWriter<tr::TransportEvent>;
using MediaWriter = ecs::ExternalMessageWriter<features::transport::pump::ReceivedMedia>;

namespace {

// Both writers go into one TransportEventRouter, which the QUIC transport reports to; the router
// then decides which source gets each event. A failure comes back as text, for the caller to log.
base::Result<std::shared_ptr<tr::TransportBackend>, std::string> make_quic_transport(TransportWriter events,
                                                                                  MediaWriter media) {
  auto created =
      tr::quic::QuicTransport::create(std::make_shared<TransportEventRouter>(std::move(events), std::move(media)));
  if (!created) return base::Err{"transport error: " + created.error().message};
  return std::shared_ptr<tr::TransportBackend>(std::move(created).value());
}

// A source bound to the application's wake handle (the event loop's proxy,
// or the explicit wake edge of a windowless harness): every write wakes the
// loop, which sleeps until then.
template <class T>
ecs::ExternalMessageWriter<T> add_source(ecs::App& app, std::size_t capacity) {
  event_loop_bridge::external::add_external_message<T>(app, capacity, ecs::FullQueuePolicy::Grow);
  // The writer is fetched from the world, where registering the source has put it, and returned by
  // value so that it can be handed on to a worker or a transport.
  return app.world().resource<ecs::ExternalMessageWriter<T>>();
}

// A render source: every write wakes a render-only pass where the loop
// offers them, and a full update where it does not.
template <class T>
ecs::ExternalMessageWriter<T> add_render_source(ecs::App& app, std::size_t capacity) {
  event_loop_bridge::external::add_external_render_message<T>(app, capacity, ecs::FullQueuePolicy::Grow);
  return app.world().resource<ecs::ExternalMessageWriter<T>>();
}

}  // namespace

void TransportEventRouter::write(tr::TransportEvent event) {
  // Received media leaves the common event path here and goes to the render source, so a packet
  // can be handled in a render-only pass. The bytes are moved out of the event, not copied, which
  // is why the branch must return: falling through would also forward an event whose payload is
  // gone.
  if (auto* media = std::get_if<tr::TransportEvent::Media>(&event.value)) {
    media_.write(features::transport::pump::ReceivedMedia{std::move(media->bytes)});
    return;
  }
  events_.write(std::move(event));
}

// Stands in when no real transport could be made. Each connect attempt is answered with a failed
// status through the usual event source, so the connect flow sees an ordinary failure instead of
// waiting for an answer; the configuration is ignored.
void UnavailableTransport::connect(tr::ConnectConfig) {
  events_.write(tr::TransportEvent{tr::TransportEvent::Status{tr::STATUS_FAILED}});
}

// Registers the sources first, since the storage worker and the transport are given their writers
// at creation and may report from other threads from then on. The results are returned rather than
// inserted, which leaves the insertion to `insert_platform_services`.
PlatformServices build_platform_services(ecs::App& app, const std::filesystem::path& storage_dir,
                                         const resources::storage::SecureNamespace& secure_namespace,
                                         const PlatformServiceFactories& factories) {
  TransportWriter transport_events = add_source<tr::TransportEvent>(app, TRANSPORT_EVENT_CAPACITY);
  MediaWriter received_media =
      add_render_source<features::transport::pump::ReceivedMedia>(app, features::transport::pump::RECEIVED_MEDIA_CAPACITY);
  auto storage_results = add_source<resources::storage::StorageResult>(app, STORAGE_RESULT_CAPACITY);

  // Storage before transport: a store that cannot start stops start-up.
  auto storage = resources::storage::spawn_storage_worker(storage_dir, storage_results, secure_namespace,
                                                          factories.secure_store);
  // Relies on `fatal` not returning: `storage` is unwrapped at the end without another test.
  if (!storage) base::fatal(fmt::format("storage bridge init: \"{}\"", storage.error()));

  // A factory gets only the event writer; the media writer and the router belong to the built-in
  // path. `transport_events` is passed as a copy because the fallback below may still need it,
  // while `received_media` has no later use and is moved.
  auto transport = factories.transport ? factories.transport(transport_events)
                                       : make_quic_transport(transport_events, std::move(received_media));
  std::shared_ptr<tr::TransportBackend> backend;
  if (transport) {
    backend = std::move(transport).value();
  } else {
    // Unlike storage, a transport that cannot start does not end the program: the error is logged
    // and the engine comes up with a backend that refuses connections.
    log().error("transport init failed: {}", transport.error());
    backend = std::make_shared<UnavailableTransport>(transport_events);
  }
  return PlatformServices{std::move(backend), resources::crypto::CryptoService::builtin(),
                          resources::random::RandomService{}, resources::device::DeviceInfoService{},
                          std::move(storage).value()};
}

// Takes the services by value and moves each one into the world, so the bundle is used up by the
// call. Resources that need nothing from the platform are created in place first.
void insert_platform_services(ecs::App& app, PlatformServices services) {
  namespace rt = ::vorla_framework::media::runtime;
  app.init_resource<resources::protocol::ProtocolRegistry>();
  app.init_resource<resources::pin::list::PinListRequests>();
  app.init_resource<resources::queue::EventQueue>();
  app.init_resource<client_transport::RequestId>();
  app.init_resource<resources::media::MediaStatsService>();
  // The shipped model weights, through this app's asset store.
  app.add_plugins(::vorla_framework::media::processing::ModelAssetsPlugin{});

  app.insert_resource(tr::TransportService(std::move(services.transport)));
  app.insert_resource(std::move(services.crypto));
  app.insert_resource(std::move(services.random));
  app.insert_resource(std::move(services.device));
  app.insert_resource(std::move(services.storage));
  // The PIN seals and opens run off the main thread; their answers wake the loop.
  auto passphrase_results = add_source<resources::crypto::PassphraseDone>(app, PASSPHRASE_RESULT_CAPACITY);
  // The worker owns a separate BuiltinCrypto rather than sharing the CryptoService inserted above,
  // so replacing that resource does not change what the worker uses.
  auto passphrase = resources::crypto::PassphraseWorker::spawn(std::make_unique<resources::crypto::BuiltinCrypto>(),
                                                               passphrase_results);
  if (!passphrase) base::fatal(fmt::format("passphrase worker init: \"{}\"", passphrase.error()));
  app.insert_resource(std::move(passphrase).value());
  // Together with the five services moved in above, the media services from here on are meant to
  // cover the list in `require_platform_services`. Dropping one makes `EnginePlugin::finish` stop
  // the program unless the host inserts its own.
  app.insert_resource(rt::input::audio::source::make_audio_input_service());
  app.insert_resource(rt::codec::audio::AudioCodecService{});
  app.insert_resource(rt::input::video::source::camera::make_video_input_service());
  app.insert_resource(rt::input::video::source::camera::make_screen_input_service());
  app.insert_resource(rt::output::sources::ScreenSourceEnumeratorService{
      std::make_shared<rt::output::sources::NativeScreenSourceEnumerator>()});
  app.insert_resource(rt::playback::make_audio_output_service());
  app.insert_resource(resources::media::AecReferenceService::create_default());

  // The end of a call recording reaches this world and wakes its loop; the
  // record feature wires this app's recorder to the source.
  event_loop_bridge::external::add_external_message<rt::record::NativeRecordingChanged>(app, 8);
}

}  // namespace quon_engine::app

namespace quon_engine {

void PlatformServicesPlugin::build(ecs::App& app) {
  // An explicit directory is used as given, without the instance name or "kv" appended. Otherwise,
  // with HOME=/home/u as the only base variable and the name "quon-call", the store is
  // /home/u/.local/share/quon-call/kv.
  const std::filesystem::path dir = storage_dir_ ? *storage_dir_ : kv_store_dir(instance_name_);
  // The inner call is an argument, so it finishes first: the storage worker is running and the
  // transport is chosen before any service resource is inserted.
  app::insert_platform_services(app, app::build_platform_services(app, dir, secure_namespace_, factories_));
}

}  // namespace quon_engine
