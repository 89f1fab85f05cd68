#include "vorla_framework/media/processing/model_builder.hpp"

namespace vorla_framework::media::processing {

base::Result<base::NamedThread, std::string> spawn_builder_thread(std::string name, std::function<void()> body) {
  return base::NamedThread::spawn(std::move(name), std::move(body));
}

}  // namespace vorla_framework::media::processing
