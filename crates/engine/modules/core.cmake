# The engine core (quon_engine): engine and platform-services plugins, the
# app-shell entity, intents, configuration, the storage service and file
# store, state publication and the event queue.
set(_core_src "${CMAKE_CURRENT_SOURCE_DIR}/src")
set(_core_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests")
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

quon_library(quon_engine
  # Its files are heavy (5 s each on average): two to a unit.
  BATCH 2
  SOURCES
    ${_core_src}/app/config.cpp
    ${_core_src}/app/engine.cpp
    ${_core_src}/app/platform.cpp
    ${_core_src}/app/resources.cpp
    ${_core_src}/features/account/conversation/list.cpp
    ${_core_src}/features/account/conversation/message.cpp
    ${_core_src}/features/account/conversation/message/lookup.cpp
    ${_core_src}/features/account/conversation/panel.cpp
    ${_core_src}/features/account/conversation/pin.cpp
    ${_core_src}/features/account/conversation/plugin.cpp
    ${_core_src}/resources/friend/lists.cpp
    ${_core_src}/features/account/account.cpp
    ${_core_src}/features/account/media.cpp
    ${_core_src}/features/account/friends/friends.cpp
    ${_core_src}/features/account/profile/fetch.cpp
    ${_core_src}/features/account/server/ops.cpp
    ${_core_src}/features/account/server/server.cpp
    ${_core_src}/features/account/server/role.cpp
    ${_core_src}/features/account/server/member.cpp
    ${_core_src}/features/account/server/settings.cpp
    ${_core_src}/features/account/server/message.cpp
    ${_core_src}/features/auth/account.cpp
    ${_core_src}/features/auth/biometric.cpp
    ${_core_src}/features/auth/loader.cpp
    ${_core_src}/features/auth/pin.cpp
    ${_core_src}/features/auth/session.cpp
    ${_core_src}/features/auth/unlock.cpp
    ${_core_src}/features/call/util/capability.cpp
    ${_core_src}/features/call/session/participant/capability.cpp
    ${_core_src}/features/call/session/identity.cpp
    ${_core_src}/features/call/session/lifecycle.cpp
    ${_core_src}/features/call/session/pending.cpp
    ${_core_src}/features/call/plugins.cpp
    ${_core_src}/features/call/session/session.cpp
    ${_core_src}/features/call/session/participant/track/local/audio.cpp
    ${_core_src}/features/call/session/participant/track/local/capture/camera.cpp
    ${_core_src}/features/call/session/participant/track/local/capture/warm.cpp
    ${_core_src}/features/call/session/participant/track/local/enable.cpp
    ${_core_src}/features/call/session/participant/track/pipeline/commands.cpp
    ${_core_src}/features/call/session/participant/track/plugin.cpp
    ${_core_src}/features/call/session/participant/track/remote/plugin.cpp
    ${_core_src}/features/call/session/participant/track/pipeline/runtime.cpp
    ${_core_src}/features/call/session/participant/track/remote/audio.cpp
    ${_core_src}/features/call/session/participant/track/remote/route.cpp
    ${_core_src}/features/call/session/participant/track/remote/subscribe.cpp
    ${_core_src}/features/call/transcribe/native.cpp
    ${_core_src}/features/call/session/tree.cpp
    ${_core_src}/features/call/view.cpp
    ${_core_src}/features/common/pump.cpp
    ${_core_src}/features/connect/handle.cpp
    ${_core_src}/features/connect/plugin.cpp
    ${_core_src}/features/dashboard/select.cpp
    ${_core_src}/features/dashboard/fetch.cpp
    ${_core_src}/features/dashboard/collapse.cpp
    ${_core_src}/features/dashboard/prompt.cpp
    ${_core_src}/features/form/recompute.cpp
    ${_core_src}/features/gif/gif.cpp
    ${_core_src}/features/media/address.cpp
    ${_core_src}/features/media/avatar.cpp
    ${_core_src}/features/nav/nav.cpp
    ${_core_src}/features/signup/signup.cpp
    ${_core_src}/features/sync/sync.cpp
    ${_core_src}/features/sync/batch_1.cpp
    ${_core_src}/features/sync/batch_2.cpp
    ${_core_src}/features/sync/batch_3.cpp
    ${_core_src}/features/transport/dispatch/dispatch.cpp
    ${_core_src}/features/transport/dispatch/events.cpp
    ${_core_src}/features/transport/dispatch/state.cpp
    ${_core_src}/features/transport/plugin.cpp
    ${_core_src}/features/transport/pump.cpp
    ${_core_src}/features/wallet/balance.cpp
    ${_core_src}/features/wallet/cache.cpp
    ${_core_src}/features/wallet/plugin.cpp
    ${_core_src}/features/wallet/transfer.cpp
    ${_core_src}/features/energy_reaction/energy_reaction.cpp
    ${_core_src}/resources/crypto/passphrase_worker.cpp
    ${_core_src}/resources/crypto/secret.cpp
    ${_core_src}/resources/pin/list.cpp
    ${_core_src}/resources/protocol/registry.cpp
    ${_core_src}/resources/query/query.cpp
    ${_core_src}/resources/storage/file_store.cpp
    ${_core_src}/resources/storage/secure_store.cpp
    ${_core_src}/resources/storage/storage.cpp
  DEPS quon_base quon_ecs fenk_protocol quon_engine_resources_crypto vorla_framework_crypto
       vorla_framework_transport vorla_media vorla_media_processing fenk_wire fenk_remote client_transport quon_platform_media quon_ecs_plugins vorla_media_capture quon_event_loop_bridge vorla_framework_secure vorla_media_playback vorla_media_record
       vorla_framework_asset
  PRIVATE_DEPS quon::sodium ICU::uc)

quon_tests(quon_engine_tests
  SOURCES
    ${_core_tests}/app/config_test.cpp
    ${_core_tests}/app/engine_test.cpp
    ${_core_tests}/features/account/conversation/conversation_test.cpp
    ${_core_tests}/features/account/conversation/message/lookup_test.cpp
    ${_core_tests}/features/account/account_test.cpp
    ${_core_tests}/features/account/media_test.cpp
    ${_core_tests}/features/account/friends_test.cpp
    ${_core_tests}/features/account/server_test.cpp
    ${_core_tests}/features/account/server_message_test.cpp
    ${_core_tests}/features/call/local_audio_test.cpp
    ${_core_tests}/features/call/local_track_test.cpp
    ${_core_tests}/features/call/warm_test.cpp
    ${_core_tests}/features/call/pipeline_test.cpp
    ${_core_tests}/features/call/remote_audio_test.cpp
    ${_core_tests}/features/call/session_test.cpp
    ${_core_tests}/features/call/transcribe_test.cpp
    ${_core_tests}/features/call/tree_test.cpp
    ${_core_tests}/features/call/view_test.cpp
    ${_core_tests}/features/dashboard/select_test.cpp
    ${_core_tests}/features/dashboard/prompt_test.cpp
    ${_core_tests}/features/connect_test.cpp
    ${_core_tests}/features/form_test.cpp
    ${_core_tests}/features/gif/gif_test.cpp
    ${_core_tests}/features/media/avatar_test.cpp
    ${_core_tests}/features/nav_test.cpp
    ${_core_tests}/features/auth/account_test.cpp
    ${_core_tests}/features/auth/biometric_test.cpp
    ${_core_tests}/features/auth/loader_test.cpp
    ${_core_tests}/features/auth/pin_test.cpp
    ${_core_tests}/features/auth/unlock_test.cpp
    ${_core_tests}/features/signup_test.cpp
    ${_core_tests}/features/state_names_test.cpp
    ${_core_tests}/features/qr_login_test.cpp
    ${_core_tests}/features/transport/dispatch_test.cpp
    ${_core_tests}/features/transport/end_to_end_test.cpp
    ${_core_tests}/features/transport/pump_test.cpp
    ${_core_tests}/features/wallet/balance_test.cpp
    ${_core_tests}/features/wallet/cache_test.cpp
    ${_core_tests}/features/energy_reaction_test.cpp
    ${_core_tests}/resources/crypto/secret_test.cpp
    ${_core_tests}/resources/id_set_test.cpp
    ${_core_tests}/resources/protocol/registry_test.cpp
    ${_core_tests}/resources/query/query_test.cpp
    ${_core_tests}/resources/random/random_test.cpp
    ${_core_tests}/resources/storage/file_store_test.cpp
    ${_core_tests}/resources/storage/storage_test.cpp
  DEPS quon_engine quon_base_testing quon_test_service_core spdlog::spdlog
  LABELS threads
  # No system bus: gated keystore operations answer unavailable rather than
  # asking the machine's polkit (and its agent) for consent.
  ENVIRONMENT "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quon-system-bus"
  ALONE
    ${_core_tests}/features/account/server_test.cpp
    ${_core_tests}/features/dashboard/prompt_test.cpp
    ${_core_tests}/features/qr_login_test.cpp)

# A microphone switched in a call on a sound server: it loads sinks there,
# which other tests' device watches would see, so it takes a display of its
# own, and with it that display's own sound server.
quon_tests(quon_engine_pulse_tests
  SOURCES ${_core_tests}/features/call/pulse_switch_test.cpp
  DEPS quon_engine quon_base_testing spdlog::spdlog
  LABELS threads
  OWN_DISPLAY
  ENVIRONMENT "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quon-system-bus")

# libFuzzer target (built with -DQUON_FUZZ=ON, see cmake/QuonCommon.cmake).
quon_fuzz_target(quon_engine_fuzz_dispatch_inbound SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dispatch_inbound_fuzz.cpp
  DEPS quon_engine INCLUDES "${_core_src}")

# The engine inside the real event loop (SDL on a virtual display of its
# own, so no other test's window sends it events): worker posts wake a
# sleeping app, and it counts the updates of an idle app.
quon_tests(quon_engine_loop_tests
  SOURCES ${_core_tests}/app/loop_test.cpp
  DEPS quon_engine quon_base_testing
  OWN_DISPLAY)

# The keystore operations against a private gnome-keyring on a private
# session bus.
find_program(QUON_GNOME_KEYRING gnome-keyring-daemon)
find_program(QUON_DBUS_RUN_SESSION dbus-run-session)
if(QUON_GNOME_KEYRING AND QUON_DBUS_RUN_SESSION)
  quon_tests(quon_engine_keyring_tests NO_MAIN
    SOURCES ${_core_tests}/resources/storage/keyring_test.cpp
    DEPS quon_engine quon_base_testing $<TARGET_NAME_IF_EXISTS:quon_polkit_mock>)
endif()
