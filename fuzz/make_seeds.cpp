// Writes the seed corpus of the fuzz targets into fuzz/corpus/ (run from the
// repository's root): a few inputs in each target's format that reach its
// main paths, so that fuzzing starts from real scores and command lines.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/finale_fixture.h"

namespace fs = std::filesystem;
namespace fx = clefdex::fixtures;

namespace {

using Bytes = std::vector<unsigned char>;

// The mus_file_fuzzer format: name length, name, template length (two
// bytes, little endian), template, the file's first bytes.
Bytes MusInput(const std::string& name, const std::string& templ,
               const Bytes& file) {
  Bytes input;
  // The length has one byte, so a name must stay under 256 bytes: a longer one would wrap, and the
  // fuzzer would take its tail for the template length.
  input.push_back(static_cast<unsigned char>(name.size()));
  input.insert(input.end(), name.begin(), name.end());
  // Low byte first, as the fuzzer joins them: the six bytes of "^f^i^t" give 6, then 0.
  input.push_back(static_cast<unsigned char>(templ.size() & 0xFF));
  input.push_back(static_cast<unsigned char>(templ.size() >> 8));
  input.insert(input.end(), templ.begin(), templ.end());
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

// The command_line_fuzzer format: parameters separated by zero bytes.
Bytes Parameters(const std::vector<std::string>& params) {
  Bytes input;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Zeros stand between parameters, not after them, so an empty last parameter survives as a
    // final zero byte. A list of one empty parameter would yield the same bytes as an empty list.
    if (i > 0) input.push_back(0);
    input.insert(input.end(), params[i].begin(), params[i].end());
  }
  return input;
}

// The byte at 18 directly follows the signature's 18 characters: zero there passes the signature
// test, a blank fails it.
Bytes Signature(std::size_t size, unsigned char after) {
  Bytes bytes = fx::FinaleScore({}, size);
  // At exactly 18 bytes there is no such byte to set, and `after` has no effect.
  if (bytes.size() > 18) bytes[18] = after;
  return bytes;
}

}  // namespace

int main() {
  const fs::path mus = "fuzz/corpus/mus_file";
  const fs::path params = "fuzz/corpus/command_line";
  fs::create_directories(mus);
  fs::create_directories(params);

  const fx::ScoreFields full{.title = "Sonata in C major",
                             .composer = "A. Composer",
                             .copyright = "(c) 2026",
                             .description = "Three movements",
                             .createdBy = "ABC",
                             .modifiedBy = "XYZ"};
  // Each text is longer than its field's limit, such as 70 characters for a title of 64 or 4
  // initials for 3.
  const fx::ScoreFields overlong{.title = std::string(70, 't'),
                                 .composer = std::string(40, 'c'),
                                 .copyright = std::string(70, 'p'),
                                 .description = std::string(700, 'd'),
                                 .createdBy = "ABCD",
                                 .modifiedBy = "WXYZ"};
  const std::string everyCode = "^f^i^t^c^p^d^r^m^^^x^T^";
  fx::WriteBytes(mus / "full", MusInput("Sonata.mus", everyCode,
                                        fx::FinaleScore(full, 2048)));
  fx::WriteBytes(mus / "overlong", MusInput("Long.MUS", everyCode,
                                            fx::FinaleScore(overlong, 1024)));
  // 250 bytes end inside the title field (216 to 279), past the 17 characters of this title but
  // before the composer at 280.
  fx::WriteBytes(mus / "short", MusInput("Short.mus", "^f^i^t",
                                         fx::FinaleScore(full, 250)));
  fx::WriteBytes(mus / "signature-only",
                 MusInput("Bare.mus", "^f^i^t", Signature(18, 0)));
  fx::WriteBytes(mus / "signature-blank",
                 MusInput("Blank.mus", "^f^i^t", Signature(64, ' ')));
  fx::WriteBytes(mus / "not-a-score",
                 MusInput("notes.mus", "^t", Bytes{'n', 'o', 't', 'e', 's'}));

  // The third list gives each kind twice and so draws three warnings. In the fourth, "/t" leaves
  // the template empty, so "-t^f" still fills it.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"scores/", "toc.txt", "/t^f^i^t"},
      {"toc.txt", "extra.txt", "-t^t", "/t^c", "a/", "b/"},
      {"/t", "-t^f", "/T^t", "con"},
      {"x", "/?", "y"},
      {"-?"},
      {"/?/", "/t?/", ""},
      {"scores/", "--", "/tmp/toc.txt", "-?", "--", "--help"},
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    fx::WriteBytes(params / ("list-" + std::to_string(i)), Parameters(lists[i]));
  }
  return 0;
}
