#pragma once
// ScreenSourceEnumeratorService: lists the screens and windows that can be
// shared.
//
// Until the enumerator backend is installed, the service holds
// `UnavailableScreenSourceEnumerator`, which answers NotSupported
// ("screen source enumeration not available").
//
// Thread: any.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"

namespace vorla_framework::media::runtime::output::sources {

struct ScreenSourceInfo {
  std::uint64_t id = 0;
  std::uint8_t kind = 0;  // 0 screen, 1 window
  std::string title;
};

class ScreenSourceEnumerator {
 public:
  virtual ~ScreenSourceEnumerator() = default;
  virtual base::Result<std::vector<ScreenSourceInfo>, MediaError> list_sources() = 0;
};

class UnavailableScreenSourceEnumerator final : public ScreenSourceEnumerator {
 public:
  base::Result<std::vector<ScreenSourceInfo>, MediaError> list_sources() override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "screen source enumeration not available"}};
  }
};

struct ScreenSourceEnumeratorService {
  std::shared_ptr<ScreenSourceEnumerator> enumerator = std::make_shared<UnavailableScreenSourceEnumerator>();
};

}  // namespace vorla_framework::media::runtime::output::sources
