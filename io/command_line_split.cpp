#include "io/command_line_split.h"

namespace clefdex {

namespace {

constexpr char kQuote = '"';

bool IsSeparator(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

// Moves `pos` past separators and past every pair of quotes that stands
// where a parameter would begin.
void SkipToParameter(std::string_view line, std::size_t& pos) {
  for (;;) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (line.substr(pos, 2) != "\"\"") return;
    pos += 2;
  }
}

// Reads one parameter from `pos` (which stands on its first character) up
// to the first separator outside quotes, dropping the quotes.
std::string ReadParameter(std::string_view line, std::size_t& pos) {
  std::string parameter;
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '\0') break;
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
bool NextToken(std::string_view line, std::size_t& pos, std::string& token) {
  SkipToParameter(line, pos);
  if (pos >= line.size() || line[pos] == '\0') return false;
  token = ReadParameter(line, pos);
  return !token.empty();
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> parameters;
  std::size_t pos = 0;
  std::string token;
  if (!NextToken(commandLine, pos, token)) return parameters;  // the program
  while (NextToken(commandLine, pos, token)) parameters.push_back(token);
  return parameters;
}

}  // namespace clefdex
