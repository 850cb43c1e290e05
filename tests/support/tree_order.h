#pragma once

// The order in which a run over a whole tree meets its matches, as the
// system lists each folder: the model the tests of the tree compare with.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex::testing {

/// A match of the tree, named from the folder at its top.
struct TreeMatch {
  std::string path;  ///< with kSeparator between names
  std::filesystem::directory_entry entry;
};

/// The matches below `dir` in a tree run's order: the folder's entries
/// named like scores as the system lists them, then each subfolder's,
/// depth first, subfolders in the listing's order; a link to a folder is
/// not entered. `prefix` names `dir` from the top ("" for the top).
inline void CollectTreeMatches(const std::filesystem::path& dir,
                               const std::string& prefix,
                               std::vector<TreeMatch>& matches) {
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = prefix + entry.path().filename().string();
    if (HasMusExtension(path)) matches.push_back({path, entry});
    if (entry.is_directory() && !entry.is_symlink()) {
      folders.push_back(entry.path());
    }
  }
  for (const auto& folder : folders) {
    CollectTreeMatches(folder, prefix + folder.filename().string() + kSeparator,
                       matches);
  }
}

inline std::vector<TreeMatch> TreeMatches(const std::filesystem::path& dir) {
  std::vector<TreeMatch> matches;
  CollectTreeMatches(dir, "", matches);
  return matches;
}

}  // namespace clefdex::testing
