// The sample scores shipped in samples/ are what make_samples writes, and
// clefdex lists the Finale ones among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = fs::path(CLEFDEX_SOURCE_DIR) / "samples";

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line must end with CR LF";
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each file of `dir` by name, with its bytes.
std::map<std::string, std::string> FilesOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        testing::ReadFile(entry.path());
  }
  return files;
}

// Every committed sample is made, byte for byte, and every file made is
// committed: a sample left behind by a change to the generator fails, and
// so does one the generator no longer writes.
TEST(SamplesTest, CommittedSamplesAreWhatTheGeneratorWrites) {
  testing::TempDir fresh;
  std::string command =
      std::string(CLEFDEX_MAKE_SAMPLES) + " " + fresh.path().string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::map<std::string, std::string> committed = FilesOf(kSamples);
  ASSERT_EQ(committed.erase("make_samples.cpp"), 1u)
      << "the generator's source is kept with the samples";
  const std::map<std::string, std::string> made = FilesOf(fresh.path());
  for (const auto& [name, bytes] : committed) {
    auto file = made.find(name);
    EXPECT_TRUE(file != made.end()) << name << " is committed but not made";
    if (file != made.end()) {
      EXPECT_TRUE(file->second == bytes)
          << name << " differs from the committed sample";
    }
  }
  for (const auto& [name, bytes] : made) {
    EXPECT_TRUE(committed.contains(name)) << name << " is made, not committed";
  }
}

TEST(SamplesTest, ListsTheFinaleSamples) {
  testing::RunResult result = testing::RunClefdex(
      {{kSamples.string(), "/t^f|^t|^c|^r|^m"}, fs::temp_directory_path()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(SortedLines(result.out),
            (std::vector<std::string>{
                "Gymnopedie.mus|Gymnop\xE9" "die No. 1|Marie Dubois|MD|CW",
                "Humoresque.mus|Humoresque|Anton\xC3\xADn Dvo\xC5\x99\xC3\xA1k|"
                "AD|CW",
                "NOCTURNE.MUS|Nocturne for strings|Jonas Keller|JK|JK",
                "Prelude.mus|Prelude||CW|",
                "Sonata.mus|Sonata in C major|Clara Weiss|CW|JK",
            }));
}

// With no locale named, as after a fresh login, a terminal gets ASCII: the
// sample's Windows-1252 "é" shows as "?".
TEST(SamplesTest, ATerminalWithNoLocaleShowsTheTitleInAscii) {
  testing::RunRequest request{{kSamples.string(), "/t^f|^t"},
                              fs::temp_directory_path(),
                              testing::StdoutTo::Terminal};
  request.environment = {"LC_ALL", "LC_CTYPE", "LANG"};
  testing::RunResult result = testing::RunClefdex(request);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(SortedLines(result.out),
            (std::vector<std::string>{
                "Gymnopedie.mus|Gymnop?die No. 1",
                "Humoresque.mus|Humoresque",
                "NOCTURNE.MUS|Nocturne for strings",
                "Prelude.mus|Prelude",
                "Sonata.mus|Sonata in C major",
            }));
}

// As Unix text, the table holds each field in UTF-8: the Windows-1252 "é"
// and "©" decoded, the UTF-8 composer and the vertical tab kept, and lines
// ended by LF alone.
TEST(SamplesTest, Utf8ListsTheSamplesAsUnixText) {
  testing::RunResult result = testing::RunClefdex(
      {{"--utf8", kSamples.string(), "/t^f|^t|^c|^p|^d"},
       fs::temp_directory_path()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = result.out.find('\n', start)) !=
                        std::string::npos;
       start = end + 1) {
    lines.push_back(result.out.substr(start, end - start + 1));
  }
  EXPECT_EQ(start, result.out.size()) << "the last line must end with LF";
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  EXPECT_EQ(sorted, testing::ReadFile(fs::path(CLEFDEX_SOURCE_DIR) / "tests" /
                                      "samples_utf8.expected"));
}

}  // namespace
}  // namespace clefdex
