#pragma once

// The status line on standard error while a long run goes on: when it shows,
// what it says, and how it gets out of the way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/output.h"
#include "platform/device.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace clefdex {

/// Time since some fixed point; it never goes back. The run's is the
/// system's coarse clock (platform::CoarseClock), read for every file;
/// the tests set their own, to run a status line's seconds in no time.
using Clock = std::function<std::chrono::milliseconds()>;

/// Where the status line would go, the process's standard error, and what
/// the line asks about it and about the outputs (see platform/terminal.h):
/// SystemTerminal() gives the platform's own answers, a test its own.
class StatusTerminal {
 public:
  virtual ~StatusTerminal() = default;
  virtual std::unique_ptr<platform::Device> Open() = 0;
  virtual bool ShareScreen(const platform::Device& one,
                           const platform::Device& other) = 0;
  virtual std::optional<bool> IsUnnamedPipe(const platform::Device& device) = 0;
  virtual std::size_t Columns(const platform::Device& terminal) = 0;
  virtual void BlankRowOnInterrupt(const platform::Device& terminal,
                                   std::size_t columns) = 0;
  virtual void DrawRowAgainAfterStop(std::string_view row) = 0;
};

/// The process's standard error, as the platform answers for it.
StatusTerminal& SystemTerminal();

/// The progress of a run, for a person waiting at a terminal: one status
/// line on standard error, "1200 files examined, 1150 scores listed", in a
/// shorter form where the terminal is narrow (see ProgressText).
///
/// It shows only when standard error is a terminal, the table goes neither
/// to that same terminal nor into a pipe (whose reader may write to the
/// terminal, where the line could not be erased), and the run has lasted
/// more than a second. It is redrawn at most ten times a second, erased
/// before a message reaches the same terminal (and drawn again later), and
/// erased when the run ends, however it ends: by an interrupt too, and when
/// memory has run out. It never reaches the terminal's last columns, so
/// that it never wraps. In every other case nothing at all is written to
/// standard error, and a short run does not even look at it.
class Progress {
 public:
  Progress(const Output& table, Output& messages,
           StatusTerminal& standardError = SystemTerminal(),
           Clock clock = platform::CoarseClock);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Counts one examined name, and one listed score when `listed`.
  void Examined(bool listed);

  /// Keeps the line up to date while the run waits for a slow file.
  void Waiting();

 private:
  enum class State { Waiting, Showing, Off };

  void Tick();
  bool FindTerminal();
  void Draw(std::chrono::milliseconds now);
  void Erase();
  void Write(const char* data, std::size_t size);
  void TurnOff();
  void BlankOnInterrupt(std::size_t columns);

  const Output& table_;
  Output& messages_;
  StatusTerminal& standardError_;
  Clock clock_;
  std::unique_ptr<platform::Device> terminal_;
  State state_ = State::Waiting;
  std::uint64_t examined_ = 0;
  std::uint64_t listed_ = 0;
  std::chrono::milliseconds start_;
  std::chrono::milliseconds lastDraw_;
  // The columns from the row's start that the line's text covers now; 0
  // when none is shown.
  std::size_t shownLength_ = 0;
};

/// The status line's text for these counts, in the longest of its forms
/// that has at most `maxLength` characters: "1200 files examined, 1150
/// scores listed", "1200 files, 1150 scores" or "1200, 1150"; empty when
/// not even the last one fits.
std::string ProgressText(std::uint64_t examined, std::uint64_t listed,
                         std::size_t maxLength = SIZE_MAX);

}  // namespace clefdex
