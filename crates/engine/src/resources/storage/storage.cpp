/*
 * Runs storage work away from the calling thread and reports each outcome through a ResultWriter
 * under the id the caller chose. File requests pass through one queue to one worker, so they take
 * effect in the order they were queued. Secure-store calls each run on a thread of their own and
 * may finish in any order. State owns the queue's sending end and the threads, and its destructor
 * waits for all of them.
 */
#include "quon_engine/resources/storage/storage.hpp"

#include <mutex>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "quon_engine/resources/storage/file_store.hpp"

namespace quon_engine::resources::storage {

namespace native {
QUON_LOG_TARGET("quon_engine::resources::storage::native")

void deliver_result(ResultWriter& results, StorageResult result) {
  // Read before the result is moved away, since the log line below still needs it.
  const std::uint64_t id = result.id;
  // The storage results source grows past its nominal capacity rather than
  // refusing, so a refusal here means the source is gone.
  if (!results.write(std::move(result))) {
    log().error("storage result ingress failed; error=Full(..) id={}", id);
  }
}

// Maps each request to one store call. A read of an absent key is "missing" and not a failure, and
// a successful delete reports "written" just as a write does.
StorageOutcome apply_request(const FileStore& store, const StorageRequest& request) {
  return std::visit(
      [&](const auto& r) -> StorageOutcome {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, StorageRequest::Read>) {
          auto v = store.read(r.key);
          if (!v) return StorageOutcome::failed(std::move(v).error());
          if (!v.value()) return StorageOutcome::missing();
          return StorageOutcome::found(std::move(*v.value()));
        } else if constexpr (std::is_same_v<R, StorageRequest::Write>) {
          auto w = store.write(r.key, r.value);
          return w ? StorageOutcome::written() : StorageOutcome::failed(std::move(w).error());
        } else {
          auto d = store.remove(r.key);
          return d ? StorageOutcome::written() : StorageOutcome::failed(std::move(d).error());
        }
      },
      request.value);
}

std::uint64_t request_id(const StorageRequest& request) {
  return std::visit([](const auto& r) { return r.id; }, request.value);
}
}  // namespace native

// The account id keeps accounts apart within one namespace: account 42 uses "keyset.42".
std::string keyset_key(std::uint64_t account_id) { return "keyset." + std::to_string(account_id); }
std::string biometric_pin_key(std::uint64_t account_id) { return "biometric_pin." + std::to_string(account_id); }

struct StorageService::State {
  ResultWriter results;
  SecureNamespace secure_namespace;
  std::shared_ptr<SecureStore> secure_store;
  // Optional so that the destructor can drop the sender, and with it close the queue, while the
  // other members are still alive.
  std::optional<base::Sender<StorageRequest>> requests;
  base::NamedThread worker;
  // Guards keystore_ops, which any thread that starts a secure-store call may change.
  std::mutex keystore_mutex;
  std::vector<base::NamedThread> keystore_ops;

  State(ResultWriter r, SecureNamespace ns, std::shared_ptr<SecureStore> s)
      : results(std::move(r)), secure_namespace(std::move(ns)), secure_store(std::move(s)) {}

  ~State() {
    // Closing the queue lets the worker serve what is left and end.
    requests.reset();
    // Must follow the reset: the worker waits in recv for as long as the queue is open, so joining
    // first would never return.
    worker.join();
    std::lock_guard lock(keystore_mutex);
    // Blocks until the secure-store calls still running have returned.
    for (auto& t : keystore_ops) t.join();
  }

  // True means the request was queued, not that it was carried out; the outcome follows as a
  // result.
  bool queue(StorageRequest request) {
    if (!requests) return false;
    return requests->try_send(std::move(request)) == base::SendResult::sent;
  }

  // Runs one secure-store call on its own thread; a thread that cannot be
  // made fails the operation at once.
  void keystore(std::uint64_t id, std::function<StorageOutcome(SecureStore&, const SecureNamespace&)> op) {
    ResultWriter writer = results;
    // The thread gets its own writer, store pointer and namespace, so it does not touch State
    // while it runs.
    auto body = [writer, id, op = std::move(op), store = secure_store, ns = secure_namespace]() mutable {
      native::deliver_result(writer, StorageResult{op(*store, ns), id});
    };
    std::lock_guard lock(keystore_mutex);
    // Threads that have ended are joined and dropped whenever a new call starts, so the list does
    // not grow with every operation. Those that end after the last call are left for the
    // destructor.
    std::erase_if(keystore_ops, [](base::NamedThread& t) {
      if (!t.finished()) return false;
      t.join();
      return true;
    });
    auto thread = base::NamedThread::spawn("quon-keystore-op", std::move(body));
    if (!thread) {
      // Delivered on the calling thread, before keystore returns, so the id still gets its result.
      native::deliver_result(results, StorageResult{StorageOutcome::failed("keystore thread: " + thread.error()), id});
      return;
    }
    keystore_ops.push_back(std::move(thread).value());
  }
};

bool StorageService::read(std::uint64_t id, std::string key) const {
  return state_->queue(StorageRequest{StorageRequest::Read{std::move(key), id}});
}
bool StorageService::write(std::uint64_t id, std::string key, Bytes value) const {
  return state_->queue(StorageRequest{StorageRequest::Write{std::move(key), std::move(value), id}});
}
bool StorageService::write(std::uint64_t id, std::string key, std::span<const std::uint8_t> value) const {
  return write(id, std::move(key), Bytes(value.begin(), value.end()));
}
bool StorageService::write(std::uint64_t id, std::string key, std::string_view text) const {
  return write(id, std::move(key), Bytes(text.begin(), text.end()));
}
void StorageService::remove(std::uint64_t id, std::string key) const {
  state_->queue(StorageRequest{StorageRequest::Delete{std::move(key), id}});
}

void StorageService::keystore_read(std::uint64_t id, std::string key, bool gated) const {
  state_->keystore(id, [key = std::move(key), gated](SecureStore& s, const SecureNamespace& ns) {
    auto r = s.get(ns, key, gated);
    if (r) return StorageOutcome::found(std::move(r).value());
    // An absent key is an ordinary answer here and is told apart from a store that failed.
    if (r.error().kind == SecureStoreErrorKind::KeyNotFound) return StorageOutcome::missing();
    return StorageOutcome::failed(r.error().text());
  });
}

void StorageService::keystore_write(std::uint64_t id, std::string key, Bytes value, bool gated) const {
  // The value may be a secret: zero-filled once written.
  auto shared = std::make_shared<crypto::SecretBytes>(value.begin(), value.end());
  // The secret now lives in shared, so the plain argument is cleared before the thread is even
  // started. The shared pointer also keeps the lambda copyable, as std::function requires, without
  // copying the secret.
  vorla_framework::crypto::wipe_bytes(value);
  state_->keystore(id, [key = std::move(key), shared, gated](SecureStore& s, const SecureNamespace& ns) {
    // set wants SecureBytes, so a plain copy exists for the length of that call. It is wiped
    // before the outcome is looked at, on success and failure alike.
    SecureBytes plain(shared->begin(), shared->end());
    auto r = s.set(ns, key, plain, gated);
    vorla_framework::crypto::wipe_bytes(plain);
    return r ? StorageOutcome::written() : StorageOutcome::failed(r.error().text());
  });
}

void StorageService::keystore_delete(std::uint64_t id, std::string key) const {
  state_->keystore(id, [key = std::move(key)](SecureStore& s, const SecureNamespace& ns) {
    auto r = s.remove(ns, key);
    // Deleting an entry that is not there leaves the store as the caller
    // wants it, so it is done: clean-ups that delete a secret which was never
    // stored (a gated PIN of an enrolment that stopped early) can finish.
    if (!r && r.error().kind == SecureStoreErrorKind::KeyNotFound) return StorageOutcome::written();
    return r ? StorageOutcome::written() : StorageOutcome::failed(r.error().text());
  });
}

void StorageService::keystore_contains(std::uint64_t id, std::string key) const {
  state_->keystore(id, [key = std::move(key)](SecureStore& s, const SecureNamespace& ns) {
    auto r = s.contains(ns, key);
    // An absent entry is "missing", also when the store reports it as
    // KeyNotFound rather than false.
    if (!r) {
      if (r.error().kind == SecureStoreErrorKind::KeyNotFound) return StorageOutcome::missing();
      return StorageOutcome::failed(r.error().text());
    }
    // Presence is reported as a found value of the single byte 0x01; the secret itself is not read
    // or returned.
    return r.value() ? StorageOutcome::found(Bytes{0x01}) : StorageOutcome::missing();
  });
}

// Creates the queue, starts the worker and returns the service that feeds it. A null secure_store
// selects the keyring store. If the thread cannot be started, the caller gets an error and no
// service.
base::Result<StorageService, std::string> spawn_storage_worker(std::filesystem::path dir, ResultWriter results,
                                                               SecureNamespace secure_namespace,
                                                               std::shared_ptr<SecureStore> secure_store) {
  if (!secure_store) secure_store = std::make_shared<KeyringSecureStore>();
  auto state = std::make_shared<StorageService::State>(results, std::move(secure_namespace), std::move(secure_store));
  auto [tx, rx] = base::channel<StorageRequest>(0);
  state->requests.emplace(std::move(tx));
  auto queue = std::make_shared<base::Receiver<StorageRequest>>(std::move(rx));
  // Captures the receiver, a writer and the directory, but not state. Holding state here would
  // keep it alive for as long as the worker runs, and the worker ends only when State's destructor
  // closes the queue.
  auto body = [queue, writer = results, dir]() mutable {
    const native::FileStore store(dir);
    // Runs on the worker before the first request is taken, so an early read already sees imported
    // values and the caller does not wait for the import.
    native::import_legacy(dir, store);
    // recv comes back empty once the sender is gone and the remaining requests have been served,
    // which ends the thread.
    while (auto request = queue->recv()) {
      native::deliver_result(writer, StorageResult{native::apply_request(store, *request), native::request_id(*request)});
    }
  };
  auto worker = base::NamedThread::spawn("quon-storage", std::move(body));
  if (!worker) return base::Err{"storage worker: " + worker.error()};
  state->worker = std::move(worker).value();
  return StorageService(std::move(state));
}

}  // namespace quon_engine::resources::storage
