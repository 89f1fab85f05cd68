#pragma once
// Fatal contract checks of the GPU layer. A broken contract (a stale handle,
// an encoder used after finish) is a programming error: it logs the fixed
// message and stops the program in every build.

namespace gpu::detail {

[[noreturn]] void fail_check(const char* message, const char* file, int line);

}  // namespace gpu::detail

#define QUON_GPU_CHECK(cond, message)                                  \
  do {                                                                 \
    if (!(cond)) ::gpu::detail::fail_check(message, __FILE__, __LINE__); \
  } while (false)
