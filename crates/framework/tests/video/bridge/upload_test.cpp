#include "vorla_framework/video/bridge/upload.hpp"

#include <gtest/gtest.h>
