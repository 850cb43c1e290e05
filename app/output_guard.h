#pragma once

// The output policy: every place the run writes to (standard output,
// standard error and the table's output) is examined before its first
// byte, by one rule: a score is never written, a doubt refuses, and a file
// that may be written ends up holding exactly what this run wrote to it.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "io/output.h"
#include "platform/device.h"
#include "platform/output.h"

namespace clefdex {

struct RunSettings;

/// Where the table goes once the output named has been opened and checked.
enum class TocRoute {
  /// To the device that was opened, emptied first where it is a file.
  OpenedDevice,
  /// Through standard output, which already writes to that very file; it
  /// is not emptied, so the run's messages and entries keep their order.
  StandardOutput,
};

/// What the check of an output decided: where the table goes, and whether
/// the file is to be emptied before the first byte goes to it.
struct OutputDecision {
  TocRoute route = TocRoute::OpenedDevice;
  bool empty = false;
};

/// Decides from what the open found whether the table may be written there,
/// and whether it is to be emptied first; it reads, but changes nothing. A
/// file is emptied only once its first bytes were read in full and hold no
/// score; every doubt refuses and leaves it as it is: a score, a file that
/// holds bytes but cannot be read, a read that brings fewer bytes than the
/// file holds (up to the header's size), and a failure to read or examine
/// it all throw EInOutError (access denied for the first three, the
/// failure's own otherwise). A FIFO or device is never read. A named
/// stream of a file is refused as well where that file's own stream would
/// be (OpenedOutput::TakeFileOfStream).
OutputDecision CheckOutput(platform::OpenedOutput& opened);

/// Decides by the same rule whether a standard stream may be written, and
/// returns whether it is to be emptied first. A FIFO, pipe, terminal or
/// device may be written as it is. A file may once its first bytes hold no
/// score; it is emptied unless it writes at its end (">>"), which keeps the
/// bytes before the run's. Throws EInOutError where it may not be written.
bool CheckStandardStream(platform::OpenedOutput& opened);

/// The emptying of a standard stream's file, decided by its check and made
/// just before the first byte goes to it, never if none does.
class PendingEmpty {
 public:
  void Set(std::unique_ptr<platform::OpenedOutput> stream) {
    stream_ = std::move(stream);
  }

  bool IsPending() const { return stream_ != nullptr; }

  /// Empties the file the first time; throws EInOutError where that fails,
  /// and then tries again the next time.
  void BeforeFirstByte();

 private:
  std::unique_ptr<platform::OpenedOutput> stream_;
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

  /// Opens and checks the table's output `settings.TocFile` ("con" is the
  /// console), and changes nothing in it yet (StartToc). Where standard
  /// output's own file is refused, the messages move to standard error
  /// (MessagesMoved). Throws EInOutError.
  void CheckToc(const RunSettings& settings);

  /// Whether the messages left standard output when CheckToc refused its
  /// own file: not another byte of the run goes to that file.
  bool MessagesMoved() const { return messagesMoved_; }

  /// After CheckToc, empties the file where the check said so, and returns
  /// where the table goes: the output opened, or the messages where it is
  /// standard output's own file or standard output is the console. Throws
  /// EInOutError.
  Output& StartToc();

  /// After a failure between CheckToc and StartToc (a warning that could
  /// not be written): removes the table's output where this run made it,
  /// so that a run that failed before its table leaves no file behind; a
  /// file that was there keeps every byte. A failure here is passed over.
  /// Never throws.
  void RemoveUnstartedToc() noexcept;

  /// Closes the table's output, then the messages'. Throws EInOutError.
  void Close();

  /// After a failure that ends the run, writes out the entries made so far
  /// to the table's output and closes it, as standard output, where the
  /// table may go too, gets its lines before the report. The report still
  /// tells that the table is incomplete. A failure here, which may be the
  /// one being reported, is passed over. Never throws.
  void SaveTableSoFar() noexcept;

  /// Writes the failure report where the messages go, through WriteReport.
  /// Where that stream itself fails, the report goes to standard error if
  /// that may be written, but not for a closed pipe: its reader chose to
  /// stop reading. Before the messages' output exists, the report goes
  /// straight to a stream the check found may be written, or nowhere.
  /// Allocates nothing, never throws.
  void Report(std::initializer_list<TextPiece> pieces) noexcept;

 private:
  PendingEmpty& EmptyingOf(platform::StandardStream stream);
  std::unique_ptr<platform::Device> StreamDevice(
      platform::StandardStream stream,
      std::unique_ptr<platform::Device> device);
  void MoveMessagesToStandardError();
  int WriteDirectReport(platform::StandardStream stream,
                        std::initializer_list<TextPiece> pieces) noexcept;

  // The stream that may take the messages, once checked.
  std::optional<platform::StandardStream> messagesStream_;
  bool errorMayBeWritten_ = false;
  bool errorSharesOutput_ = false;
  PendingEmpty outputEmptying_;
  PendingEmpty errorEmptying_;
  bool messagesMoved_ = false;
  std::unique_ptr<Output> messages_;
  // The table's output, checked, until StartToc; none for the console that
  // standard output is.
  std::unique_ptr<platform::OpenedOutput> checkedToc_;
  OutputDecision tocDecision_;
  std::unique_ptr<Output> toc_;
  // Where a report made before the messages' output, or in place of it,
  // renders its pieces for a terminal: kept from the standard streams'
  // check on, so that such a report needs no memory.
  std::string reportRoom_;
};

}  // namespace clefdex
