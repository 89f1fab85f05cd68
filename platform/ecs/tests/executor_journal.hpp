#pragma once
// The journal the executor tests' systems note their runs in: a test points
// `journal` at its own list for as long as it runs.

#include <mutex>
#include <string>
#include <vector>

#include "ecs/error.hpp"

namespace executor_journal {

inline std::vector<std::string>* journal = nullptr;
inline std::mutex journal_mutex;

inline void note(const std::string& s) {
  std::lock_guard lock(journal_mutex);
  journal->push_back(s);
}

// An error handler that notes "<system's last name part>: <message>".
inline void note_error(const ecs::Error& e, const ecs::ErrorContext& ctx) {
  note(std::string(ctx.name.substr(ctx.name.rfind(':') + 1)) + ": " + e.message);
}

}  // namespace executor_journal
