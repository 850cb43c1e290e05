// The output policy: every place the run writes to is opened and checked
// before its first byte.

#include "app/output_guard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "io/report.h"
#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/output.h"
#include "platform/terminal.h"
#include "score/mus_file.h"

namespace clefdex {

namespace {

using Kind = platform::OpenedOutput::Kind;
using platform::StandardStream;

bool HoldsScore(std::span<const unsigned char> firstBytes) {
  return TMusFile(std::string(), firstBytes).IsFinaleFile();
}

// Nothing can show that a file which may not be read holds no score, so
// only an empty one is taken.
void CheckWriteOnlyFile(platform::OpenedOutput& opened) {
  if (opened.Size() != 0) throw EInOutError(io_code::AccessDenied);
}

// Whether the file holds any byte, once its first bytes were read in full
// and hold no score. A read that brings fewer bytes than the file held
// when it was opened is no proof: a share's server or a program saving
// the file at that moment may give a score's start as nothing at all.
bool CheckReadableFile(platform::OpenedOutput& opened) {
  std::array<unsigned char, TMusFile::HeaderSize> firstBytes;
  const std::uint64_t size = opened.Size();
  const std::size_t count = opened.ReadStart(firstBytes);
  const std::uint64_t expected =
      std::min<std::uint64_t>(size, firstBytes.size());
  if (count < expected || HoldsScore(std::span(firstBytes).first(count))) {
    throw EInOutError(io_code::AccessDenied);
  }
  return count > 0;
}

// A file that was there under a score's name is someone's, whatever its
// bytes: a score of a version or a state this tool does not recognise, or
// another program's file of that extension.
void CheckName(const platform::OpenedOutput& opened) {
  if (!opened.MadeByThisOpen() && opened.HasScoreName()) {
    throw EInOutError(io_code::AccessDenied);
  }
}

// Throws where a regular file may not be written; otherwise tells whether
// it holds bytes that writing from its start would leave behind.
bool CheckFile(platform::OpenedOutput& opened) {
  if (opened.WhatOpened() == Kind::WriteOnlyFile) {
    CheckWriteOnlyFile(opened);
    return false;
  }
  return CheckReadableFile(opened);
}

// A named stream is written into its file: a score in that file's own
// stream, or a doubt about it, refuses the stream too.
void CheckFileOfStream(platform::OpenedOutput& opened) {
  const std::unique_ptr<platform::OpenedOutput> file =
      opened.TakeFileOfStream();
  if (!file || file->WhatOpened() == Kind::Stream) return;
  CheckName(*file);
  CheckFile(*file);
}

// The decision for one standard stream: the stream, checked, and whether
// it is to be emptied before its first byte; or nullptr with `refusal` set
// (the first refusal of the run is the one reported).
std::unique_ptr<platform::OpenedOutput> CheckedStream(
    StandardStream stream, bool& toEmpty, std::optional<EInOutError>& refusal) {
  try {
    std::unique_ptr<platform::OpenedOutput> opened =
        platform::OpenStandardStream(stream);
    toEmpty = CheckStandardStream(*opened);
    return opened;
  } catch (const EInOutError& failure) {
    if (!refusal) refusal = failure;
    return nullptr;
  }
}

// A standard stream's device that empties the stream's file before the
// first byte goes to it: a run that writes nothing there leaves the file as
// it was. It is what the stream is to the platform's questions.
class EmptiedBeforeFirstByte : public platform::Device {
 public:
  EmptiedBeforeFirstByte(std::unique_ptr<platform::Device> device,
                         PendingEmpty& pending)
      : platform::Device(device->Facts()),
        device_(std::move(device)),
        pending_(pending) {}

  std::size_t Write(const char* data, std::size_t size) override {
    if (size > 0) pending_.BeforeFirstByte();
    return device_->Write(data, size);
  }
  void Close() override { device_->Close(); }

 private:
  std::unique_ptr<platform::Device> device_;
  PendingEmpty& pending_;
};

// An output on `device`, shown as the terminal it may be reads bytes.
std::unique_ptr<Output> OutputOn(std::unique_ptr<platform::Device> device,
                                 LineFlush lineFlush) {
  const platform::Charset charset = platform::TerminalCharset(*device);
  return std::make_unique<Output>(std::move(device), lineFlush, charset);
}

}  // namespace

// The usual create-or-truncate open of a table is refused a hidden or
// system file (desktop.ini) by Windows itself: so is this one, whose open
// empties nothing.
OutputDecision CheckOutput(platform::OpenedOutput& opened) {
  if (opened.WhatOpened() == Kind::Stream) return {};
  if (opened.IsHiddenOrSystemFile()) throw EInOutError(io_code::AccessDenied);
  CheckName(opened);
  CheckFileOfStream(opened);
  const bool holdsBytes = CheckFile(opened);
  if (opened.IsStandardOutputFile()) return {.route = TocRoute::StandardOutput};
  return {.route = TocRoute::OpenedDevice, .empty = holdsBytes};
}

bool CheckStandardStream(platform::OpenedOutput& opened) {
  if (opened.WhatOpened() == Kind::Stream) return false;
  CheckFileOfStream(opened);
  return CheckFile(opened) && !opened.WritesAtEnd();
}

// Kept until the file has been emptied: a failed attempt leaves the file
// as it was, and the next byte tries again rather than write over it.
void PendingEmpty::BeforeFirstByte() {
  if (!stream_) return;
  stream_->Empty();
  stream_.reset();
}

RunOutputs::RunOutputs() = default;
RunOutputs::~RunOutputs() = default;

// Standard error that writes to standard output's own file shares its
// emptying: the file is emptied once, before the first byte of either.
void RunOutputs::CheckStandardStreams() {
  reportRoom_.reserve(kReportRoom);
  std::optional<EInOutError> refusal;
  bool emptyOut = false, emptyErr = false;
  std::unique_ptr<platform::OpenedOutput> out =
      CheckedStream(StandardStream::Output, emptyOut, refusal);
  std::unique_ptr<platform::OpenedOutput> err =
      CheckedStream(StandardStream::Error, emptyErr, refusal);
  errorMayBeWritten_ = err != nullptr;
  errorSharesOutput_ = out && err && err->IsStandardOutputFile();
  if (out || err) {
    messagesStream_ = out ? StandardStream::Output : StandardStream::Error;
    std::unique_ptr<platform::Device> device = (out ? out : err)->TakeDevice();
    if (emptyOut) outputEmptying_.Set(std::move(out));
    if (emptyErr && !errorSharesOutput_) errorEmptying_.Set(std::move(err));
    messages_ = OutputOn(StreamDevice(*messagesStream_, std::move(device)),
                         LineFlush::EachLine);
  }
  if (refusal) throw *refusal;
}

PendingEmpty& RunOutputs::EmptyingOf(StandardStream stream) {
  return stream == StandardStream::Output || errorSharesOutput_
             ? outputEmptying_
             : errorEmptying_;
}

// Only a file is ever emptied: a terminal keeps its own device, which the
// platform's questions about terminals answer.
std::unique_ptr<platform::Device> RunOutputs::StreamDevice(
    StandardStream stream, std::unique_ptr<platform::Device> device) {
  PendingEmpty& pending = EmptyingOf(stream);
  if (!pending.IsPending()) return device;
  return std::make_unique<EmptiedBeforeFirstByte>(std::move(device), pending);
}

Output& RunOutputs::Messages() { return *messages_; }

// Where the console is standard output, the table named "con" goes there
// among the messages, in the order they are made.
void RunOutputs::CheckToc(const RunSettings& settings) {
  tocDecision_ = {.route = TocRoute::StandardOutput};
  const bool console = NamesConsole(settings.TocFile);
  if (console && platform::ConsoleIsStandardOutput()) return;
  checkedToc_ = console ? platform::OpenConsole()
                        : platform::OpenOutput(settings.TocFileName);
  try {
    tocDecision_ = CheckOutput(*checkedToc_);
  } catch (const EInOutError&) {
    if (checkedToc_->IsStandardOutputFile()) MoveMessagesToStandardError();
    throw;
  }
  if (tocDecision_.route == TocRoute::OpenedDevice) {
    checkedToc_->OpenForWriting();
  }
}

Output& RunOutputs::StartToc() {
  const std::unique_ptr<platform::OpenedOutput> opened =
      std::move(checkedToc_);
  if (tocDecision_.route == TocRoute::StandardOutput) {
    // Standard output's own file named as the table is emptied as any
    // table is, whether or not a byte follows.
    if (opened) outputEmptying_.BeforeFirstByte();
    return *messages_;
  }
  if (tocDecision_.empty) opened->Empty();
  toc_ = OutputOn(opened->TakeDevice(), LineFlush::OnTerminal);
  return *toc_;
}

// Standard output's own file was refused as the table's output: not
// another byte goes to it.
void RunOutputs::MoveMessagesToStandardError() {
  if (messagesStream_ != StandardStream::Output) return;
  messagesMoved_ = true;
  messagesStream_.reset();
  messages_.reset();
  if (errorMayBeWritten_) {
    messagesStream_ = StandardStream::Error;
    messages_ = OutputOn(
        StreamDevice(StandardStream::Error, platform::StandardError()),
        LineFlush::EachLine);
  }
}

void RunOutputs::RemoveUnstartedToc() noexcept {
  if (!checkedToc_) return;
  try {
    checkedToc_->RemoveMade();
  } catch (...) {
  }
  checkedToc_.reset();
}

void RunOutputs::Close() {
  if (toc_) toc_->Close();
  if (messages_) messages_->Close();
}

// A block that failed to be written is not written again (Output::Flush),
// and nothing here allocates.
void RunOutputs::SaveTableSoFar() noexcept {
  if (!toc_) return;
  try {
    toc_->Close();
  } catch (...) {
  }
}

// Written: a failure to close after it has nowhere better to go.
void RunOutputs::Report(std::initializer_list<TextPiece> pieces) noexcept {
  if (!messagesStream_) return;
  const int failure = messages_ ? messages_->WriteReport(pieces)
                                : WriteDirectReport(*messagesStream_, pieces);
  if (failure == 0) {
    try {
      if (messages_) messages_->Close();
    } catch (...) {
    }
    return;
  }
  if (platform::IsClosedPipe(failure)) return;
  if (messagesStream_ == StandardStream::Output && errorMayBeWritten_) {
    WriteDirectReport(StandardStream::Error, pieces);
  }
}

// Straight to the stream, where no output could be made or the messages'
// own failed; a file that cannot be emptied first is not written.
int RunOutputs::WriteDirectReport(
    StandardStream stream, std::initializer_list<TextPiece> pieces) noexcept {
  try {
    EmptyingOf(stream).BeforeFirstByte();
  } catch (const EInOutError& failure) {
    return failure.Code();
  } catch (...) {
    return kReportNotWritten;
  }
  platform::DirectStream device(stream);
  return WriteReport(device, platform::TerminalCharset(device), "\r\n", pieces,
                     reportRoom_);
}

}  // namespace clefdex
