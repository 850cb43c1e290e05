#pragma once

#include <string_view>

namespace clefdex {

/// Whether the output name `name` is "con", in any letter case: the console.
inline bool NamesConsole(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'c' &&
         (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'n';
}

}  // namespace clefdex
