#include "text/command_line_split.h"

namespace clefdex {

namespace {

// Written once for both widths: a unit is compared by its number, so a
// byte from 128 up (a negative char) is never taken for a separator.
template <typename Char>
bool IsSeparator(Char c) {
  auto unit = static_cast<std::make_unsigned_t<Char>>(c);
  return unit >= 1 && unit <= 32;
}

template <typename Char>
constexpr Char kQuote = static_cast<Char>('"');

// Moves `pos` past separators and past every pair of quotes that stands
// where a parameter would begin.
template <typename Char>
void SkipToParameter(std::basic_string_view<Char> line, std::size_t& pos) {
  for (;;) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (pos + 1 >= line.size() || line[pos] != kQuote<Char> ||
        line[pos + 1] != kQuote<Char>) {
      return;
    }
    pos += 2;
  }
}

// Reads one parameter from `pos` (which stands on its first character) up
// to the first separator outside quotes, dropping the quotes.
template <typename Char>
std::basic_string<Char> ReadParameter(std::basic_string_view<Char> line,
                                      std::size_t& pos) {
  std::basic_string<Char> parameter;
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    Char c = line[pos];
    if (c == Char()) break;
    if (c == kQuote<Char>) {
      quoted = !quoted;
    } else if (!quoted && IsSeparator(c)) {
      break;
    } else {
      parameter.push_back(c);
    }
  }
  return parameter;
}

// The next token, or false at the end of the line. A token made of quotes
// alone can only stand at the end, and yields nothing.
template <typename Char>
bool NextToken(std::basic_string_view<Char> line, std::size_t& pos,
               std::basic_string<Char>& token) {
  SkipToParameter(line, pos);
  if (pos >= line.size() || line[pos] == Char()) return false;
  token = ReadParameter(line, pos);
  return !token.empty();
}

template <typename Char>
std::vector<std::basic_string<Char>> Split(
    std::basic_string_view<Char> commandLine) {
  std::vector<std::basic_string<Char>> parameters;
  std::size_t pos = 0;
  std::basic_string<Char> token;
  if (!NextToken(commandLine, pos, token)) return parameters;  // the program
  while (NextToken(commandLine, pos, token)) parameters.push_back(token);
  return parameters;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  return Split(commandLine);
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
  return Split(commandLine);
}

}  // namespace clefdex
