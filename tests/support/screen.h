#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clefdex::testing {

/// What a terminal shows after `bytes`, each row without its trailing
/// blanks, and without the blank rows at the end: a carriage return goes
/// back to the row's start, a line feed down one row, any other byte is
/// drawn over what is there. On a terminal `columns` wide (0: unbounded), a
/// byte drawn past the last column first goes to the start of the next row,
/// as the line wraps.
inline std::vector<std::string> Screen(const std::string& bytes,
                                       std::size_t columns = 0) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      if (columns > 0 && column == columns) {
        if (++row == rows.size()) rows.emplace_back();
        column = 0;
      }
      std::string& text = rows[row];
      if (text.size() <= column) text.resize(column + 1, ' ');
      text[column++] = c;
    }
  }
  for (std::string& text : rows) text.erase(text.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

/// Whether `text` at `at` begins with a number followed by `words`;
/// moves `at` past both when it does.
inline bool TakeCount(const std::string& text, std::size_t& at,
                      std::string_view words) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == at || text.compare(end, words.size(), words) != 0) return false;
  at = end + words.size();
  return true;
}

/// The forms of the status line, from the longest: the words that follow
/// its two numbers.
enum class StatusForm { Full, Short, Numbers };

/// Whether `bytes` drew the status line of a long run at some point: a
/// carriage return, then "N files examined, M scores listed", or in the
/// shorter form `form`, "N files, M scores" or "N, M".
inline bool ShowedStatusLine(const std::string& bytes,
                             StatusForm form = StatusForm::Full) {
  const std::string_view words[][2] = {
      {" files examined, ", " scores listed"},
      {" files, ", " scores"},
      {", ", ""},
  };
  const auto& [first, second] = words[static_cast<int>(form)];
  for (std::size_t cr = bytes.find('\r'); cr != std::string::npos;
       cr = bytes.find('\r', cr + 1)) {
    std::size_t at = cr + 1;
    if (TakeCount(bytes, at, first) && TakeCount(bytes, at, second)) {
      return true;
    }
  }
  return false;
}

}  // namespace clefdex::testing
