#pragma once
// main() of test binaries that need a real Secret Service: the tests run
// inside the private keyring session of private_keyring.hpp. Listing tests
// needs no services.

#include <gtest/gtest.h>

#include <string_view>

#include "base/testing/private_keyring.hpp"

namespace base::testing {

inline int run_in_private_keyring(int argc, char** argv) {
  if (std::getenv(KEYRING_SESSION_ENV) == nullptr) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--gtest_list_tests") {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
      }
    }
    return enter_private_keyring(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace base::testing
