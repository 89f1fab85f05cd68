/*
 * Connects to a PulseAudio server through a threaded mainloop and offers blocking queries and
 * device change notices on top of it. connect builds the loop and context and sleeps until the
 * context is ready; the callbacks run on the mainloop thread and signal the loop to wake whoever
 * waits. Code on other threads holds PulseLock around its use of the context and of the listener
 * map. Listeners added by watch_devices are called from on_subscription, which watch_sources
 * installs.
 */
#include "vorla_framework/media/runtime/pulse/connection.hpp"

#include <pulse/pulseaudio.h>

#include "base/thread.hpp"

namespace vorla_framework::media::runtime::pulse {
namespace {

// The mainloop's thread runs at the audio threads' priority: it only
// answers the server's refill and read requests, briefly, but a busy machine
// (video encoders on every core) otherwise leaves it waiting past the few
// milliseconds the stream's buffer covers, and the stream runs dry. Where
// the process may not raise a thread's priority, the thread keeps its own.
void raise_priority(pa_threaded_mainloop*, void*) { (void)base::raise_current_thread_for_audio(); }

void on_context_state(pa_context*, void* user) {
  pa_threaded_mainloop_signal(static_cast<PulseConnection*>(user)->loop, 0);
}

void on_subscription(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* user) {
  const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // The masked values must be compared whole, because some of them are zero: a new sink arrives as
  // event 0, which no bit test would find. Sinks count as well as sources.
  const bool device = facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK;
  if (device && (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE ||
                 type == PA_SUBSCRIPTION_EVENT_CHANGE)) {
    auto* c = static_cast<PulseConnection*>(user);
    c->source_changes.fetch_add(1);
    // Listeners run on the mainloop thread while it holds the loop's lock. They must return
    // quickly and must not take PulseLock, which includes adding a listener or destroying a watch,
    // since that would also change the map during this loop.
    for (const auto& [id, listener] : c->change_listeners) listener();
  }
}

class ChangeListener final : public input::DeviceWatch {
 public:
  ChangeListener(std::shared_ptr<PulseConnection> c, std::uint64_t id) : c_(std::move(c)), id_(id) {}
  ~ChangeListener() override {
    // The lock keeps the erase from racing with on_subscription. It is released before c_ goes, so
    // if this was the last reference, the connection's destructor can stop the loop unlocked.
    PulseLock lock(c_->loop);
    c_->change_listeners.erase(id_);
  }
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;

 private:
  std::shared_ptr<PulseConnection> c_;
  std::uint64_t id_;
};

struct ServerInfoReply {
  pa_threaded_mainloop* loop;
  ServerNames names;
};

// A failed query arrives with null info. The names then keep their defaults, as they do for a null
// or empty name, but the signal is still sent because server_names is asleep until it comes.
void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* reply = static_cast<ServerInfoReply*>(user);
  if (info != nullptr) {
    if (info->default_source_name != nullptr && *info->default_source_name != '\0') {
      reply->names.default_source = info->default_source_name;
    }
    if (info->default_sink_name != nullptr && *info->default_sink_name != '\0') {
      reply->names.default_sink = info->default_sink_name;
    }
  }
  pa_threaded_mainloop_signal(reply->loop, 0);
}

}  // namespace

PulseConnection::~PulseConnection() {
  // Stopping joins the mainloop thread, so it must happen without the lock held and before the
  // context is released; afterwards no callback can run with a pointer to this object. The null
  // checks cover a connect that gave up halfway.
  if (loop != nullptr) pa_threaded_mainloop_stop(loop);
  if (context != nullptr) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  if (loop != nullptr) pa_threaded_mainloop_free(loop);
}

std::string PulseConnection::error_text() const { return pa_strerror(pa_context_errno(context)); }

MediaError PulseConnection::error() const {
  const int code = pa_context_errno(context);
  const char* text = pa_strerror(code);
  return error_of(code, text != nullptr ? text : "Unknown error code");
}

MediaErrorKind error_kind(int code) {
  switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return MediaErrorKind::PermissionDenied;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED: return MediaErrorKind::DeviceNotFound;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_PROTOCOL:
    case PA_ERR_TIMEOUT:
    case PA_ERR_VERSION: return MediaErrorKind::ConnectionFailed;
    case PA_ERR_INVALID:
    case PA_ERR_INVALIDSERVER: return MediaErrorKind::InvalidConfig;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED: return MediaErrorKind::NotSupported;
    case PA_ERR_IO: return MediaErrorKind::Io;
    default: return MediaErrorKind::PlatformError;
  }
}

MediaError error_of(int code, std::string text) {
  const auto kind = error_kind(code);
  // Codes without a kind of their own are labelled with the library's name; the others carry the
  // bare text.
  if (kind == MediaErrorKind::PlatformError) return MediaError::platform_error("PulseAudio", std::move(text));
  return MediaError{kind, std::move(text)};
}

PulseLock::PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
PulseLock::~PulseLock() { pa_threaded_mainloop_unlock(loop_); }

// The caller must hold the loop's lock, and the operation's callback must signal the loop. The
// wait gives the lock up while asleep, and the state is read again after each wake because a
// signal may belong to something else. A null operation returns at once, and the reference to op
// is released here.
void wait_for(pa_threaded_mainloop* loop, pa_operation* op) {
  if (op == nullptr) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  pa_operation_unref(op);
}

base::Result<std::shared_ptr<PulseConnection>, MediaError> connect(const char* client_name) {
  auto c = std::make_shared<PulseConnection>();
  c->loop = pa_threaded_mainloop_new();
  if (c->loop == nullptr) return base::Err{MediaError::platform_error("PulseAudio", "cannot create the PulseAudio mainloop")};
  c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), client_name);
  if (c->context == nullptr) return base::Err{MediaError::platform_error("PulseAudio", "cannot create a PulseAudio context")};
  // Set before connecting so that no state change is missed. The loop's thread is not running yet,
  // so these calls need no lock.
  pa_context_set_state_callback(c->context, on_context_state, c.get());
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return base::Err{c->error()};
  if (pa_threaded_mainloop_start(c->loop) < 0) return base::Err{MediaError::platform_error("PulseAudio", "cannot start the PulseAudio mainloop")};
  // Declared after c, so an early return unlocks the loop before c's destructor stops it.
  PulseLock lock(c->loop);
  // Queued under the lock like any other call from outside the mainloop:
  // without it the mainloop can run and free the one-shot event before
  // the call has finished setting it up.
  pa_threaded_mainloop_once_unlocked(c->loop, raise_priority, nullptr);
  for (;;) {
    const auto state = pa_context_get_state(c->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return base::Err{c->error()};
    pa_threaded_mainloop_wait(c->loop);
  }
  return c;
}

base::Result<ServerNames, MediaError> server_names(PulseConnection& c) {
  // The callback writes into this stack object, which is sound because wait_for does not return
  // while the operation is running.
  ServerInfoReply reply{c.loop, {}};
  PulseLock lock(c.loop);
  pa_operation* op = pa_context_get_server_info(c.context, on_server, &reply);
  if (op == nullptr) return base::Err{c.error()};
  wait_for(c.loop, op);
  return std::move(reply.names);
}

namespace {
void on_subscribed(pa_context*, int, void* user) {
  pa_threaded_mainloop_signal(static_cast<PulseConnection*>(user)->loop, 0);
}
}  // namespace

void watch_sources(PulseConnection& c) {
  PulseLock lock(c.loop);
  pa_context_set_subscribe_callback(c.context, on_subscription, &c);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
  wait_for(c.loop, pa_context_subscribe(c.context, mask, on_subscribed, &c));
}

std::unique_ptr<input::DeviceWatch> watch_devices(std::shared_ptr<PulseConnection> connection,
                                                 input::DeviceChangeCallback on_change) {
  PulseLock lock(connection->loop);
  // The counter only goes up, under the lock, so destroying an old watch cannot remove a newer
  // listener.
  const std::uint64_t id = connection->next_listener++;
  connection->change_listeners.emplace(id, std::move(on_change));
  return std::make_unique<ChangeListener>(std::move(connection), id);
}

}  // namespace vorla_framework::media::runtime::pulse
