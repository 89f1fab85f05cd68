#include "vorla_framework/media/processing/model_builder.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace vorla_framework::media::processing {

base::Result<base::NamedThread, std::string> spawn_builder_thread(std::string name, std::function<void()> body) {
  // A build is background work and runs at the level of the process's main
  // thread. A new thread starts at its creator's level, and the stage that
  // starts a build may run on an audio pipeline raised above the rest
  // (`base::raise_current_thread_for_audio`; where realtime was refused its
  // nice level passes on): a long build at that level would hold back
  // the video work and the main thread, a level meant for a moment's audio
  // work every few milliseconds.
  errno = 0;
  const int level = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  const bool known = errno == 0;
  return base::NamedThread::spawn(std::move(name), [level, known, body = std::move(body)] {
    if (known) (void)base::set_current_thread_nice(level);
    body();
  });
}

}  // namespace vorla_framework::media::processing
