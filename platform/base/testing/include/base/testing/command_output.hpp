#pragma once
// The standard output of a shell command, read to its end: tests run helper
// programs (accessibility clients, the clipboard tool, the sound server's
// tools) this way.

#include <cstdio>
#include <string>

namespace base::testing {

// `status`, when given, receives the wait status of the command (-1 when it
// could not be started).
inline std::string command_output(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

}  // namespace base::testing
