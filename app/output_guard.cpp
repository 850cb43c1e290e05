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

}  // namespace

OutputDecision CheckOutput(platform::OpenedOutput& opened) {
  if (opened.WhatOpened() == Kind::Stream) return {};
  const bool holdsBytes = CheckFile(opened);
  if (opened.IsStandardOutputFile()) return {.route = TocRoute::StandardOutput};
  return {.route = TocRoute::OpenedDevice, .empty = holdsBytes};
}

bool CheckStandardStream(platform::OpenedOutput& opened) {
  if (opened.WhatOpened() == Kind::Stream) return false;
  return CheckFile(opened) && !opened.WritesAtEnd();
}

// The messages' device while the table's output is being checked: what is
// written waits here, so that a warning cannot reach a file that turns out
// to be refused.
class RunOutputs::HeldDevice : public platform::Device {
 public:
  explicit HeldDevice(std::unique_ptr<platform::Device> device)
      : device_(std::move(device)) {}

  // Writes out what waits; from then on bytes go straight to the device.
  // Kept out of line, once rather than in each caller: the static program,
  // and so the memory its own start needs, stays that much smaller.
  [[gnu::noinline]] void Release() {
    if (!holding_) return;
    holding_ = false;
    std::string held = std::move(held_);
    WriteAll(*device_, held.data(), held.size());
  }

  std::size_t Write(const char* data, std::size_t size) override {
    if (!holding_) return device_->Write(data, size);
    held_.append(data, size);
    return size;
  }
  void Close() override {
    Release();
    device_->Close();
  }
  bool IsTerminal() const override { return device_->IsTerminal(); }
  bool IsUnnamedPipe() const override { return device_->IsUnnamedPipe(); }
  platform::Charset TerminalCharset() const override {
    return device_->TerminalCharset();
  }
  void AppendSystemTextAsUtf8(std::string_view text,
                              std::string& utf8) const override {
    device_->AppendSystemTextAsUtf8(text, utf8);
  }
  bool SharesScreenWith(const Device& other) const override {
    return device_->SharesScreenWith(other);
  }
  std::size_t Columns() const override { return device_->Columns(); }
  void BlankOnInterrupt(std::size_t columns) override {
    device_->BlankOnInterrupt(columns);
  }

 private:
  std::unique_ptr<platform::Device> device_;
  bool holding_ = true;
  std::string held_;
};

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
    auto held =
        std::make_unique<HeldDevice>((out ? out : err)->TakeDevice());
    HeldDevice* holding = held.get();
    messages_ = std::make_unique<Output>(std::move(held), LineFlush::EachLine);
    held_ = holding;
  }
  if (refusal) throw *refusal;
}

Output& RunOutputs::Messages() { return *messages_; }

void RunOutputs::ReleaseMessages() {
  if (held_) std::exchange(held_, nullptr)->Release();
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
  toc_ = std::make_unique<Output>(opened->TakeDevice());
  return *toc_;
}

// Standard output's own file was refused as the table's output: not
// another byte goes to it, the lines held for it included.
void RunOutputs::MoveMessagesToStandardError() {
  if (messagesStream_ != StandardStream::Output) return;
  held_ = nullptr;
  messagesStream_.reset();
  messages_.reset();
  if (errorMayBeWritten_) {
    messagesStream_ = StandardStream::Error;
    messages_ =
        std::make_unique<Output>(platform::StandardError(), LineFlush::EachLine);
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
    Output error(platform::StandardError(), LineFlush::EachLine);
    error.WriteLineThrough(pieces);
    error.Close();
  } catch (...) {
    WriteBareReport(StandardStream::Error, pieces);
  }
}

}  // namespace clefdex
