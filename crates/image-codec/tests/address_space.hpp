#pragma once
// Runs a piece of a test in a child process whose address space may grow by
// a bounded amount: an allocation (or reservation) past it fails, and the
// child dies instead of answering. A check that a reader refuses a file
// without first reserving the memory the file claims, independent of how
// much memory the machine has.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace image_codec::testing {

// The process's address-space size in bytes (VmSize), 0 when unknown.
inline uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Whether `body` answers true in a child whose address space may grow by at
// most `headroom` bytes.
inline bool within_address_space(uint64_t headroom, const std::function<bool()>& body) {
  const uint64_t now = address_space_bytes();
  if (now == 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{now + headroom, now + headroom};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    // The child answers by its exit status only, whatever `body` throws
    // (std::bad_alloc past the limit): it never returns into the test.
    int code = 3;
    try {
      code = body() ? 0 : 1;
    } catch (...) {
    }
    ::_exit(code);
  }
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace image_codec::testing
