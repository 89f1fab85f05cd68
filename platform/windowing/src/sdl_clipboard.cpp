// The SDL backend's clipboard: text read and set on the loop's thread, with
// calls from other threads queued for it and answered there.

#include "sdl_internal.hpp"

namespace windowing::detail {

// Reads and sets SDL's clipboard from whichever thread asks, with the SDL calls made on the owner
// thread alone. `call` runs `perform` directly on that thread; elsewhere it queues a shared
// request, pushes a wake event and waits on a future that `serve` or `close` fulfils. The mutex
// guards the queue and the closed flag.
Result<void> SdlClipboard::set_text(std::string_view text) {
  auto r = call(std::string(text));
  if (!r) return base::Err{std::move(r).error()};
  return base::ok;
}

void SdlClipboard::serve() {
  std::deque<std::shared_ptr<Request>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
  }
  // Runs after the lock is released, so callers can queue more meanwhile. One wake may answer
  // several requests, and a later one then finds nothing.
  for (auto& r : taken) r->done.set_value(perform(r->set));
}

void SdlClipboard::close() {
  std::deque<std::shared_ptr<Request>> taken;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    taken.swap(queue_);
  }
  for (auto& r : taken) r->done.set_value(base::Err{Error{"clipboard: the event loop has ended"}});
}

Result<std::optional<std::string>> SdlClipboard::perform(const std::optional<std::string>& set) {
  if (set) {
    if (SDL_SetClipboardText(set->c_str()) != 0) return base::Err{sdl_error("clipboard: cannot set the text")};
    return std::optional<std::string>();
  }
  if (!SDL_HasClipboardText()) return std::optional<std::string>();
  char* text = SDL_GetClipboardText();
  if (!text) return base::Err{sdl_error("clipboard: cannot read the text")};
  std::string out(text);
  SDL_free(text);
  // SDL answers "" both for an empty clipboard and for a failed read.
  if (out.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> SdlClipboard::call(std::optional<std::string> set) {
  // The owner must not queue and wait: it would block the very thread that answers.
  if (std::this_thread::get_id() == owner_) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return base::Err{Error{"clipboard: the event loop has ended"}};
    }
    return perform(set);
  }
  auto request = std::make_shared<Request>();
  request->set = std::move(set);
  auto answer = request->done.get_future();
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that guards the push, so no request can slip in after `close` has
    // drained the queue.
    if (closed_) return base::Err{Error{"clipboard: the event loop has ended"}};
    queue_.push_back(request);
  }
  SDL_Event e{};
  e.type = type_;
  if (SDL_PushEvent(&e) != 1) return base::Err{sdl_error("clipboard: cannot wake the event loop")};
  // After a timeout the queue's shared pointer keeps the promise alive for a late answer.
  if (answer.wait_for(ANSWER_TIMEOUT) != std::future_status::ready) {
    return base::Err{Error{"clipboard: the event loop did not answer"}};
  }
  return answer.get();
}

}  // namespace windowing::detail
