#pragma once

// What the tests of clefdex against faults of the system around it share
// (Linux): a snapshot of the scores that every run must leave as they were,
// the fixture that runs clefdex in a folder of scores, and the runs with a
// library preloaded into it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/end_to_end.h"
#include "tests/support/fuse_share.h"
#include "tests/support/screen.h"

namespace clefdex::fault_injection {

namespace fs = std::filesystem;
namespace fx = fixtures;
// The support of the end-to-end tests, by its own names.
using namespace clefdex::testing;

inline std::string Report(const std::string& message) {
  return std::string(kReportStart) + message + ".\r\n";
}

// What a directory holds, entry by entry: its type and, for a regular file
// its bytes, for a link its target. Used to show that a run changed nothing
// but its output.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snapshot;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    fs::file_status status = entry.symlink_status();
    std::string& what = snapshot[name];
    what = std::to_string(static_cast<int>(status.type())) + ":";
    if (status.type() == fs::file_type::regular) {
      what += ReadFile(entry.path());
    } else if (status.type() == fs::file_type::symlink) {
      what += fs::read_symlink(entry.path()).string();
    }
  }
  return snapshot;
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return temp_.path(); }
  fs::path Scores() const { return Dir() / "scores"; }

  void SetUp() override { fs::create_directory(Scores()); }

  void AddScore(const std::string& name, const fx::ScoreFields& fields) {
    fx::WriteBytes(Scores() / name, fx::FinaleScore(fields, 2000));
  }

  // Runs clefdex in Dir() and checks what every run must keep: standard
  // error holding `err` (nothing, unless standard output failed), and the
  // scores exactly as they were.
  RunResult Run(RunRequest request, const std::string& err = "") {
    const Snapshot before = TakeSnapshot(Scores());
    request.cwd = Dir();
    RunResult result = RunClefdex(request);
    EXPECT_EQ(result.err, err) << "standard error";
    EXPECT_EQ(TakeSnapshot(Scores()), before) << "the scores must not change";
    return result;
  }

  // The entries the default template gives for the scores, in search order;
  // `titles` maps each score's name to its title.
  std::string Entries(const std::map<std::string, std::string>& titles) const {
    std::string entries;
    for (const auto& entry : fs::directory_iterator(Scores())) {
      std::string name = entry.path().filename().string();
      auto title = titles.find(name);
      if (title != titles.end()) entries += name + "\t" + title->second + "\r\n";
    }
    return entries;
  }

  testing::TempDir temp_;
};

// Makes `request` a run of CLEFDEX_PRELOADABLE_EXE with `library` preloaded
// and `settings` (NAME=VALUE) in its environment.
inline void Preload(RunRequest& request, const std::string& library,
             std::vector<std::string> settings) {
  request.launcher = {"env", "LD_PRELOAD=" + library,
                      AsanOptionsWith("verify_asan_link_order=0")};
  for (std::string& setting : settings) {
    request.launcher.push_back(std::move(setting));
  }
  request.executable = CLEFDEX_PRELOADABLE_EXE;
}

// Why a run with `library` preloaded would not have its faults, or "" when
// the library loads. A program that loads no library (a statically linked
// one) runs as if it were not there, and the test would pass untested. So
// a run over an empty folder asks the library to create a file as it loads
// (tests/support/preload_proof.h), once for each library.
inline std::string PreloadRefusal(const std::string& library) {
  static std::map<std::string, std::string> refusals;
  auto known = refusals.find(library);
  if (known != refusals.end()) return known->second;
  testing::TempDir dir;
  fs::create_directory(dir.path() / "empty");
  const fs::path proof = dir.path() / "loaded";
  RunRequest request{.args = {"empty"}, .cwd = dir.path()};
  Preload(request, library, {"CLEFDEX_PRELOAD_PROOF=" + proof.string()});
  RunClefdex(request);
  std::string& refusal = refusals[library];
  if (!fs::exists(proof)) {
    refusal = library + " did not load into " + CLEFDEX_PRELOADABLE_EXE +
              " (a statically linked program loads none)";
  }
  return refusal;
}

// Skips the test unless `library` loads; then makes `request` a run with it
// preloaded and the settings that follow.
#define CLEFDEX_REQUIRE_PRELOAD(request, library, ...)           \
  do {                                                           \
    const std::string refusal = PreloadRefusal(library);         \
    if (!refusal.empty()) GTEST_SKIP() << refusal;               \
    Preload(request, library, __VA_ARGS__);                      \
  } while (false)


}  // namespace clefdex::fault_injection
