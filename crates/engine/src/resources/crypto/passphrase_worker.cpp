/*
 * Runs passphrase sealing and opening on a thread of its own, so that the slow key derivation does
 * not hold up the caller. Callers queue a job with an id, the thread takes jobs one after another,
 * and each result goes to the writer under the same id. Dropping the last reference to the state
 * closes the queue and waits for the thread.
 */
#include "quon_engine/resources/crypto/passphrase_worker.hpp"

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace quon_engine::resources::crypto {

namespace {
QUON_LOG_TARGET("quon_engine::resources::crypto::passphrase")

struct Job {
  bool seal = true;
  std::uint64_t id = 0;
  SecretBytes passphrase;
  SecretBytes input;
};
}  // namespace

struct PassphraseWorker::State {
  std::optional<base::Sender<Job>> jobs;
  base::NamedThread thread;

  // The order matters: joining with the sender still open would wait forever, since the thread
  // would sit in recv for another job.
  ~State() {
    // Closing the queue lets the thread serve what is left and end.
    jobs.reset();
    thread.join();
  }
};

base::Result<PassphraseWorker, std::string> PassphraseWorker::spawn(std::unique_ptr<Crypto> crypto,
                                                                    PassphraseWriter results) {
  auto state = std::make_shared<State>();
  auto [tx, rx] = base::channel<Job>(0);
  state->jobs.emplace(std::move(tx));
  auto queue = std::make_shared<base::Receiver<Job>>(std::move(rx));
  std::shared_ptr<const Crypto> shared(std::move(crypto));
  auto body = [queue, shared, writer = std::move(results)]() mutable {
    while (auto job = queue->recv()) {
      // A result is written for failed jobs too, with no output filled in, so each id taken from
      // the queue is reported once.
      PassphraseDone done;
      done.id = job->id;
      if (job->seal) {
        auto sealed = shared->passphrase_encrypt(job->passphrase, job->input);
        if (sealed) done.output = secret_copy(sealed.value());
      } else if (auto opened = shared->passphrase_decrypt(job->passphrase, job->input)) {
        done.output = secret_copy(*opened);
        // The decrypted bytes are plain memory; once the secret copy exists, the original is
        // wiped.
        vorla_framework::crypto::wipe_bytes(*opened);
      }
      const std::uint64_t id = job->id;
      // Releases the passphrase and input before the result is handed on, which is why the id is
      // copied out first.
      job.reset();
      if (!writer.write(std::move(done))) log().error("passphrase result ingress failed; id={}", id);
    }
  };
  auto thread = base::NamedThread::spawn("quon-passphrase", std::move(body));
  if (!thread) return base::Err{"passphrase worker: " + thread.error()};
  state->thread = std::move(thread).value();
  return PassphraseWorker(std::move(state));
}

// True means only that the job was queued, not that it succeeded. The secrets are moved in, so
// after false the caller has to supply them again.
bool PassphraseWorker::seal(std::uint64_t id, SecretBytes passphrase, SecretBytes plaintext) {
  if (!state_->jobs) return false;
  return state_->jobs->try_send(Job{true, id, std::move(passphrase), std::move(plaintext)}) == base::SendResult::sent;
}

bool PassphraseWorker::open(std::uint64_t id, SecretBytes passphrase, SecretBytes sealed) {
  if (!state_->jobs) return false;
  return state_->jobs->try_send(Job{false, id, std::move(passphrase), std::move(sealed)}) == base::SendResult::sent;
}

}  // namespace quon_engine::resources::crypto
