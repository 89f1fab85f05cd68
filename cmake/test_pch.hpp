#pragma once
// The precompiled header of every test binary (quon_test_pch): GoogleTest,
// the standard headers most tests use, and the ECS where the tree has it.
// Only widely used, stable headers belong here: a change to any of them
// rebuilds every test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if __has_include(<ecs/ecs.hpp>)
#include <ecs/ecs.hpp>
#endif
