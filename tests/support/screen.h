#pragma once

#include <regex>
#include <string>
#include <vector>

namespace clefdex::testing {

/// What a terminal shows after `bytes`, each row without its trailing
/// blanks, and without the blank rows at the end: a carriage return goes
/// back to the row's start, a line feed down one row, any other byte is
/// drawn over what is there.
inline std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      std::string& text = rows[row];
      if (text.size() <= column) text.resize(column + 1, ' ');
      text[column++] = c;
    }
  }
  for (std::string& text : rows) text.erase(text.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

/// Whether `bytes` drew the status line of a long run at some point.
inline bool ShowedStatusLine(const std::string& bytes) {
  static const std::regex line("\r[0-9]+ files examined, [0-9]+ scores listed");
  return std::regex_search(bytes, line);
}

}  // namespace clefdex::testing
