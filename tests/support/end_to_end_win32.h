#pragma once

// What the end-to-end tests of the Windows build share: the Win32 headers,
// GoogleTest, and the support of the end-to-end tests by its own names.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex::end_to_end_win32 {

namespace fs = std::filesystem;
namespace fx = fixtures;
using namespace clefdex::testing;

}  // namespace clefdex::end_to_end_win32
