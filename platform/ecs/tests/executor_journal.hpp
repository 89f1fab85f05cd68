#pragma once
// The journal the executor tests' systems note their runs in: a test points
// `journal` at its own list for as long as it runs.

#include <mutex>
#include <string>
#include <vector>

namespace executor_journal {

inline std::vector<std::string>* journal = nullptr;
inline std::mutex journal_mutex;

inline void note(const std::string& s) {
  std::lock_guard lock(journal_mutex);
  journal->push_back(s);
}

}  // namespace executor_journal
