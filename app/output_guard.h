#pragma once

// The output policy: every place the run writes to (standard output,
// standard error and the table's output) is examined before its first
// byte, by one rule: a score is never written, a doubt refuses, and a file
// that may be written ends up holding exactly what this run wrote to it.

#include <memory>
#include <optional>
#include <string>

#include "io/output.h"
#include "io/report.h"
#include "platform/device.h"
#include "platform/output.h"

namespace clefdex {

struct RunSettings;

/// What the run does with one output, decided from its facts alone.
struct OutputDecision {
  enum class Action {
    /// Written from where it stands.
    Write,
    /// Emptied, then written from its start; a standard stream just before
    /// its first byte, never if none goes to it.
    EmptyThenWrite,
    /// The table goes through standard output, which already writes to
    /// that very place; it is not emptied as the table's own output, so
    /// that the run's messages and entries keep their order.
    ThroughStandardOutput,
    /// Not a byte goes to it; `refusal` is the failure reported.
    Refuse,
  };
  Action action = Action::Write;
  std::optional<EInOutError> refusal{};
};

/// Which output the facts are of: the table's, or a standard stream.
enum class OutputRole { Table, StandardStream };

/// Decides from what the examination found whether an output may be
/// written, and whether it is to be emptied first. A file is emptied only
/// once its first bytes were read in full and hold no score, and only
/// where it is written from its start (">>" keeps the bytes before the
/// run's). Every doubt refuses and leaves it as it is: a score, a file that
/// holds bytes but cannot be read, a read that brings fewer bytes than the
/// file holds (up to the header's size), a hidden or system file, are
/// refused as access denied; a failure to read or examine it with that
/// failure. A FIFO or device is written as it is. A named stream of a file
/// is refused where that file's own stream would be. The table's output
/// that is standard output's own file goes through standard output.
OutputDecision DecideOutput(const platform::OutputFacts& facts,
                            OutputRole role);

/// The emptying of a standard stream's file, decided by its check and made
/// just before the first byte goes to it, never if none does.
class PendingEmpty {
 public:
  void Set(const platform::DeviceFacts& stream) { stream_ = stream; }

  bool IsPending() const { return stream_.has_value(); }

  /// Empties the file the first time; throws EInOutError where that fails,
  /// and then tries again the next time.
  void BeforeFirstByte();

 private:
  std::optional<platform::DeviceFacts> stream_;
};

/// A standard stream written straight, for the failure report where no
/// output of the messages could be made or theirs failed: made without
/// allocating, and emptied first where its check said so.
class StraightStream final : public platform::Device {
 public:
  StraightStream(platform::StandardStream stream, PendingEmpty& pending)
      : StraightStream(platform::DirectStream(stream), pending) {}

  /// Empties the stream's file before the first byte, where that is
  /// pending: a file that cannot be emptied first is not written.
  std::size_t Write(const char* data, std::size_t size) override {
    if (size > 0) pending_.BeforeFirstByte();
    return stream_.Write(data, size);
  }
  void Close() override {}

 private:
  StraightStream(const platform::DirectStream& stream, PendingEmpty& pending)
      : platform::Device(stream.Facts()), stream_(stream), pending_(pending) {}

  platform::DirectStream stream_;
  PendingEmpty& pending_;
};

/// Every place one run writes to, each examined before its first byte.
/// Made before anything else of the run, it allocates nothing until asked.
class RunOutputs {
 public:
  RunOutputs();
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  /// Checks standard output and standard error (CheckStandardStream). The
  /// messages go to standard output; where that may not be written, to
  /// standard error where that may be, else nowhere. A stream to be
  /// emptied is emptied just before its first byte, by whichever way that
  /// goes. A stream refused throws its refusal once both were checked, so
  /// that the report has its place.
  void CheckStandardStreams();

  /// The messages' output, after CheckStandardStreams.
  Output& Messages();

  /// Where a text asked for in place of a run (the usage, the version)
  /// goes: standard output, where that may be written, else the messages.
  Output& ShownTextOutput();

  /// Unix text ("--utf8"): every line ends with LF, and standard output
  /// carries the table alone: the messages and the failure report go to
  /// standard error, as sort, grep and the like expect of a program in a
  /// pipeline. After CheckStandardStreams, also one that refused a
  /// stream, before the first message.
  void UseUnixText();

  /// Examines and checks the table's output `settings.TocFile` ("con" is
  /// the console), and opens nothing for writing yet (StartToc). Where
  /// standard output's own file is refused, the messages move to standard
  /// error (MessagesMoved). Throws EInOutError.
  void CheckToc(const RunSettings& settings);

  /// Whether the messages left standard output when CheckToc refused its
  /// own file: not another byte of the run goes to that file.
  bool MessagesMoved() const { return messagesMoved_; }

  /// After CheckToc, opens the output for writing (or makes it) and empties
  /// it where the check said so, and returns where the table goes: the
  /// output opened, or the messages where it is standard output's own file
  /// or standard output is the console. Throws EInOutError.
  Output& StartToc();

  /// Closes the table's output, then the messages'. Throws EInOutError.
  void Close();

  /// After a failure that ends the run, writes out the entries made so far
  /// to the table's output and closes it, as standard output, where the
  /// table may go too, gets its lines before the report; the run's status
  /// 1 tells that the table is incomplete. A failure here, which may be the
  /// one being reported, is passed over. Never throws.
  void SaveTableSoFar() noexcept;

  /// Where the failure report goes (WriteReport): after the lines of the
  /// messages' output, or straight to their stream where that output could
  /// not be made; should that be standard output and fail, standard error
  /// straight, where that may be written. The run's line end is the
  /// report's. Nowhere before the standard streams were checked. Allocates
  /// nothing, never throws: it serves a crash's handler too.
  ReportPlace ReportGoesTo() noexcept;

 private:
  PendingEmpty& EmptyingOf(platform::StandardStream stream);
  std::unique_ptr<platform::Device> StreamDevice(
      platform::StandardStream stream,
      std::unique_ptr<platform::Device> device);
  void MoveMessagesToStandardError();
  StraightStream& Straight(platform::StandardStream stream) noexcept;

  // The stream that may take the messages, once checked.
  std::optional<platform::StandardStream> messagesStream_;
  bool errorMayBeWritten_ = false;
  bool errorSharesOutput_ = false;
  PendingEmpty outputEmptying_;
  PendingEmpty errorEmptying_;
  bool messagesMoved_ = false;
  std::unique_ptr<Output> messages_;
  // Standard output where the messages went to standard error in its
  // place (UseUnixText): the table's way to the console.
  std::unique_ptr<Output> standardOutput_;
  // The table's output, examined and let through, until StartToc.
  std::optional<platform::ExaminedOutput> checkedToc_;
  OutputDecision::Action tocAction_ = OutputDecision::Action::Write;
  std::unique_ptr<Output> toc_;
  bool unixText_ = false;
  // Where a report made before the messages' output, or in place of it,
  // renders its pieces for a terminal: kept from the standard streams'
  // check on, so that such a report needs no memory.
  std::string reportRoom_;
  std::optional<StraightStream> straightOutput_;
  std::optional<StraightStream> straightError_;
};

}  // namespace clefdex
