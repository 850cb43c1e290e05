// The output policy: every place the run writes to is opened and checked
// before its first byte.

#include "app/output_guard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "text/terminal_text.h"
#include "platform/io_error.h"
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
  if (file && file->WhatOpened() != Kind::Stream) CheckFile(*file);
}

// The decision for one standard stream: the stream, checked and emptied
// where it is to be, or nullptr with `refusal` set (the first refusal of
// the run is the one reported).
std::unique_ptr<platform::OpenedOutput> CheckedStream(
    StandardStream stream, std::optional<EInOutError>& refusal) {
  try {
    std::unique_ptr<platform::OpenedOutput> opened =
        platform::OpenStandardStream(stream);
    if (CheckStandardStream(*opened)) opened->Empty();
    return opened;
  } catch (const EInOutError& failure) {
    if (!refusal) refusal = failure;
    return nullptr;
  }
}

// The report as bytes, each piece from outside shown as a terminal may
// safely be sent it, since where it goes is not known here; for the time
// before any output exists, when nothing may be allocated.
void WriteBareReport(StandardStream stream,
                     std::initializer_list<TextPiece> pieces) {
  char block[512];
  std::size_t used = 0;
  for (const TextPiece& piece : pieces) {
    for (char byte : piece.bytes) {
      if (used == sizeof block - 2) break;
      block[used++] = piece.kind == TextKind::Own ? byte : ShownByteAlone(byte);
    }
  }
  block[used++] = '\r';
  block[used++] = '\n';
  platform::WriteToStream(stream, {block, used});
}

// An output on `device`, shown as the terminal it may be reads bytes.
std::unique_ptr<Output> OutputOn(std::unique_ptr<platform::Device> device,
                                 LineFlush lineFlush) {
  const platform::Charset charset = platform::TerminalCharset(*device);
  return std::make_unique<Output>(std::move(device), lineFlush, charset);
}

}  // namespace

OutputDecision CheckOutput(platform::OpenedOutput& opened) {
  if (opened.WhatOpened() == Kind::Stream) return {};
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

RunOutputs::RunOutputs() = default;
RunOutputs::~RunOutputs() = default;

void RunOutputs::CheckStandardStreams() {
  std::optional<EInOutError> refusal;
  std::unique_ptr<platform::OpenedOutput> out =
      CheckedStream(StandardStream::Output, refusal);
  std::unique_ptr<platform::OpenedOutput> err =
      CheckedStream(StandardStream::Error, refusal);
  errorMayBeWritten_ = err != nullptr;
  if (out || err) {
    messagesStream_ = out ? StandardStream::Output : StandardStream::Error;
    messages_ = OutputOn((out ? out : err)->TakeDevice(), LineFlush::EachLine);
    messages_->Hold();
  }
  if (refusal) throw *refusal;
}

Output& RunOutputs::Messages() { return *messages_; }

void RunOutputs::ReleaseMessages() {
  if (messages_) messages_->Release();
}

Output& RunOutputs::OpenToc(const RunSettings& settings) {
  std::unique_ptr<platform::OpenedOutput> opened =
      NamesConsole(settings.TocFile)
          ? platform::OpenConsole()
          : platform::OpenOutput(settings.TocFileName);
  OutputDecision decision{.route = TocRoute::StandardOutput};
  if (opened) {
    try {
      decision = CheckOutput(*opened);
    } catch (const EInOutError&) {
      if (opened->IsStandardOutputFile()) MoveMessagesToStandardError();
      throw;
    }
  }
  ReleaseMessages();
  if (decision.route == TocRoute::StandardOutput) return *messages_;
  if (decision.empty) opened->Empty();
  toc_ = OutputOn(opened->TakeDevice(), LineFlush::OnTerminal);
  return *toc_;
}

// Standard output's own file was refused as the table's output: not
// another byte goes to it, the lines held for it included.
void RunOutputs::MoveMessagesToStandardError() {
  if (messagesStream_ != StandardStream::Output) return;
  messagesStream_.reset();
  messages_.reset();
  if (errorMayBeWritten_) {
    messagesStream_ = StandardStream::Error;
    messages_ = OutputOn(platform::StandardError(), LineFlush::EachLine);
  }
}

void RunOutputs::Close() {
  if (toc_) toc_->Close();
  ReleaseMessages();
  if (messages_) messages_->Close();
}

void RunOutputs::Report(std::initializer_list<TextPiece> pieces) noexcept {
  if (!messagesStream_) return;
  try {
    if (!messages_) {
      WriteBareReport(*messagesStream_, pieces);
      return;
    }
    ReleaseMessages();
    messages_->WriteLineThrough(pieces);
  } catch (const EInOutError& failure) {
    if (platform::IsClosedPipe(failure)) return;
    return WriteReportToStandardError(pieces);
  } catch (...) {
    return;
  }
  // Written: a failure to close after it has nowhere better to go.
  try {
    messages_->Close();
  } catch (...) {
  }
}

void RunOutputs::WriteReportToStandardError(
    std::initializer_list<TextPiece> pieces) noexcept {
  if (messagesStream_ != StandardStream::Output || !errorMayBeWritten_) return;
  try {
    std::unique_ptr<Output> error =
        OutputOn(platform::StandardError(), LineFlush::EachLine);
    error->WriteLineThrough(pieces);
    error->Close();
  } catch (...) {
    WriteBareReport(StandardStream::Error, pieces);
  }
}

}  // namespace clefdex
