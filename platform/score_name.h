#pragma once

// Which names the folder's listing takes as scores', on every system.

#include <string_view>

namespace clefdex::platform {

namespace score_name {

template <class Char>
bool EndsAsScore(std::basic_string_view<Char> name) {
  if (name.size() < 4) return false;
  const Char* ext = name.data() + name.size() - 4;
  return ext[0] == Char('.') && (ext[1] | 0x20) == Char('m') &&
         (ext[2] | 0x20) == Char('u') && (ext[3] | 0x20) == Char('s');
}

}  // namespace score_name

/// Whether the bare name `name` is one the listing takes as a score's:
/// "*.mus" in any ASCII letter case, which only the name's last four
/// characters tell ("song.musx" does not match). Windows's search matches
/// a file's short name by the same rule, so that "song.musx" is found there
/// through "SONG~1.MUS" where the volume keeps short names.
inline bool IsScoreName(std::string_view name) {
  return score_name::EndsAsScore(name);
}

/// The same for a name in UTF-16 units (Windows).
inline bool IsScoreName(std::wstring_view name) {
  return score_name::EndsAsScore(name);
}

}  // namespace clefdex::platform
