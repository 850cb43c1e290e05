// The splitting of a Windows command line into its parameters.

#include "platform/windows_command_line.h"

#include <type_traits>

namespace clefdex::platform {

namespace {

// A unit is compared by its number: wchar_t is signed on some systems, and
// no unit from 128 up may be taken for a separator.
bool IsSeparator(wchar_t c) {
  auto unit = static_cast<std::make_unsigned_t<wchar_t>>(c);
  return unit >= 1 && unit <= 32;
}

constexpr wchar_t kQuote = L'"';

// Moves `pos` past separators and past every pair of quotes that stands
// where a parameter would begin.
void SkipToParameter(std::wstring_view line, std::size_t& pos) {
  for (;;) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (pos + 1 >= line.size() || line[pos] != kQuote ||
        line[pos + 1] != kQuote) {
      return;
    }
    pos += 2;
  }
}

// Reads one parameter from `pos` (which stands on its first character) up
// to the first separator outside quotes, dropping the quotes.
std::wstring ReadParameter(std::wstring_view line,
                                      std::size_t& pos) {
  std::wstring parameter;
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    wchar_t c = line[pos];
    if (c == L'\0') break;
    if (c == kQuote) {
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
bool NextToken(std::wstring_view line, std::size_t& pos,
               std::wstring& token) {
  SkipToParameter(line, pos);
  if (pos >= line.size() || line[pos] == L'\0') return false;
  token = ReadParameter(line, pos);
  return !token.empty();
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
  std::vector<std::wstring> parameters;
  std::size_t pos = 0;
  std::wstring token;
  if (!NextToken(commandLine, pos, token)) return parameters;  // the program
  while (NextToken(commandLine, pos, token)) parameters.push_back(token);
  return parameters;
}

}  // namespace clefdex::platform
