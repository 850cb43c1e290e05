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

using Kind = platform::FileFacts::Kind;
using Action = OutputDecision::Action;
using platform::StandardStream;

static_assert(platform::kOutputStartSize >= TMusFile::HeaderSize,
              "an output's examination reads a whole header");

// What one file's facts allow: a refusal, or whether it holds bytes that
// writing from its start would leave behind.
struct FileVerdict {
  std::optional<EInOutError> refusal{};
  bool holdsBytes = false;
};

FileVerdict Denied() { return {.refusal = EInOutError(io_code::AccessDenied)}; }

// Nothing can show that a file which may not be read holds no score, so
// only an empty one is taken. A read that brings fewer bytes than the file
// held when it was opened is no proof either: a share's server or a program
// saving the file at that moment may give a score's start as nothing at
// all.
FileVerdict JudgeFile(const platform::FileFacts& file) {
  if (file.failure) return {.refusal = file.failure};
  switch (file.kind) {
    case Kind::Missing:
    case Kind::Stream:
      return {};
    case Kind::WriteOnlyFile:
      return file.size == 0 ? FileVerdict{} : Denied();
    case Kind::File:
      break;
  }
  const std::span<const unsigned char> start =
      std::span(file.start).first(file.startCount);
  const std::uint64_t expected =
      std::min<std::uint64_t>(file.size, TMusFile::HeaderSize);
  if (file.startCount < expected || HasFinaleSignature(start)) return Denied();
  return {.holdsBytes = file.startCount > 0};
}

// A file that was there under a score's name is someone's, whatever its
// bytes: a score of a version or a state this tool does not recognise, or
// another program's file of that extension.
bool IsOthersScoreName(const platform::FileFacts& file) {
  return file.kind != Kind::Missing && file.kind != Kind::Stream &&
         file.hasScoreName;
}

OutputDecision Refused(const EInOutError& refusal) {
  return {.action = Action::Refuse, .refusal = refusal};
}

// A standard stream, examined and let through, and whether it is to be
// emptied before its first byte.
struct CheckedStream {
  platform::ExaminedOutput examined;
  bool toEmpty = false;
};

// The check of one standard stream, or none with `refusal` set (the first
// refusal of the run is the one reported).
std::optional<CheckedStream> CheckStream(StandardStream stream,
                                         std::optional<EInOutError>& refusal) {
  try {
    platform::ExaminedOutput examined = platform::ExamineOutput(
        {.kind = stream == StandardStream::Output
                     ? platform::OutputPlace::Kind::StandardOutput
                     : platform::OutputPlace::Kind::StandardError});
    const OutputDecision decision =
        DecideOutput(examined.facts, OutputRole::StandardStream);
    if (decision.action == Action::Refuse) throw *decision.refusal;
    return CheckedStream{std::move(examined),
                         decision.action == Action::EmptyThenWrite};
  } catch (const EInOutError& failure) {
    if (!refusal) refusal = failure;
    return std::nullopt;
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

// A name that ends in a separator asks for a folder: where there is none,
// what is missing is the folder on the way, as for "x/y.txt". A FIFO or
// device is never read. An existing file named as a score is
// never the table. The usual create-or-truncate open of a
// table is refused a hidden or system file (desktop.ini) by Windows
// itself: so is this one, whose open empties nothing. A named stream is
// written into its file: a score in that file's own stream, or a doubt
// about it, refuses the stream too.
OutputDecision DecideOutput(const platform::OutputFacts& facts,
                            OutputRole role) {
  const bool table = role == OutputRole::Table;
  if (facts.folderFormOfNoFolder) {
    return Refused(EInOutError(io_code::InvalidFilename));
  }
  if (facts.opened.kind == Kind::Stream) {
    return {.action = table && facts.sharesStandardOutput
                          ? Action::ThroughStandardOutput
                          : Action::Write};
  }
  if (facts.hiddenOrSystem || (table && IsOthersScoreName(facts.opened))) {
    return Refused(EInOutError(io_code::AccessDenied));
  }
  if (facts.fileOfStream) {
    if (IsOthersScoreName(*facts.fileOfStream)) {
      return Refused(EInOutError(io_code::AccessDenied));
    }
    const FileVerdict file = JudgeFile(*facts.fileOfStream);
    if (file.refusal) return Refused(*file.refusal);
  }
  const FileVerdict own = JudgeFile(facts.opened);
  if (own.refusal) return Refused(*own.refusal);
  if (table && facts.sharesStandardOutput) {
    return {.action = Action::ThroughStandardOutput};
  }
  return {.action = own.holdsBytes && !facts.writesAtEnd
                        ? Action::EmptyThenWrite
                        : Action::Write};
}

// Kept until the file has been emptied: a failed attempt leaves the file
// as it was, and the next byte tries again rather than write over it.
void PendingEmpty::BeforeFirstByte() {
  if (!stream_) return;
  platform::Empty(*stream_);
  stream_.reset();
}

RunOutputs::RunOutputs() = default;
RunOutputs::~RunOutputs() = default;

// Standard error that writes to standard output's own file shares its
// emptying: the file is emptied once, before the first byte of either.
void RunOutputs::CheckStandardStreams() {
  reportRoom_.reserve(kReportRoom);
  std::optional<EInOutError> refusal{};
  std::optional<CheckedStream> out =
      CheckStream(StandardStream::Output, refusal);
  std::optional<CheckedStream> err =
      CheckStream(StandardStream::Error, refusal);
  errorMayBeWritten_ = err.has_value();
  errorSharesOutput_ = out && err && err->examined.facts.sharesStandardOutput;
  if (out || err) {
    messagesStream_ = out ? StandardStream::Output : StandardStream::Error;
    std::unique_ptr<platform::Device> device =
        platform::OpenForWriting(std::move((out ? out : err)->examined));
    if (out && out->toEmpty) outputEmptying_.Set(device->Facts());
    if (err && err->toEmpty && !errorSharesOutput_) {
      errorEmptying_.Set(
          out ? platform::OpenForWriting(std::move(err->examined))->Facts()
              : device->Facts());
    }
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

Output& RunOutputs::ShownTextOutput() {
  return standardOutput_ ? *standardOutput_ : *messages_;
}

// Standard error was checked with standard output: both may be written
// once CheckStandardStreams returned, unless standard output already gave
// the messages to it.
void RunOutputs::UseUnixText() {
  unixText_ = true;
  if (messagesStream_ == StandardStream::Output && errorMayBeWritten_) {
    standardOutput_ = std::move(messages_);
    standardOutput_->UseUnixText();
    messagesStream_ = StandardStream::Error;
    messages_ = OutputOn(
        StreamDevice(StandardStream::Error, platform::StandardError()),
        LineFlush::EachLine);
  }
  if (messages_) messages_->UseUnixText();
}

// Where the console is standard output, the table named "con" goes there
// among the messages, in the order they are made.
void RunOutputs::CheckToc(const RunSettings& settings) {
  using Place = platform::OutputPlace;
  const Place place = NamesConsole(settings.TocFile)
                          ? Place{.kind = Place::Kind::Console}
                          : Place{.kind = Place::Kind::Name,
                                  .name = settings.TocFileName};
  checkedToc_ = platform::ExamineOutput(place);
  const OutputDecision decision =
      DecideOutput(checkedToc_->facts, OutputRole::Table);
  if (decision.action == Action::Refuse) {
    if (checkedToc_->facts.sharesStandardOutput) MoveMessagesToStandardError();
    checkedToc_.reset();
    throw *decision.refusal;
  }
  tocAction_ = decision.action;
}

// Standard output's own file named as the table is emptied as any table
// is, whether or not a byte follows; the console that standard output is
// is not.
Output& RunOutputs::StartToc() {
  platform::ExaminedOutput examined = std::move(*checkedToc_);
  checkedToc_.reset();
  if (tocAction_ == Action::ThroughStandardOutput) {
    if (examined.facts.opened.kind != Kind::Stream) {
      outputEmptying_.BeforeFirstByte();
    }
    return ShownTextOutput();
  }
  std::unique_ptr<platform::Device> device =
      platform::OpenForWriting(std::move(examined));
  if (tocAction_ == Action::EmptyThenWrite) platform::Empty(device->Facts());
  toc_ = OutputOn(std::move(device), LineFlush::OnTerminal);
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

void RunOutputs::Close() {
  if (toc_) toc_->Close();
  if (standardOutput_) standardOutput_->Close();
  if (messages_) messages_->Close();
}

// A block that failed to be written is not written again (Output::Flush),
// and nothing here allocates.
void RunOutputs::SaveTableSoFar() noexcept {
  for (Output* table : {toc_.get(), standardOutput_.get()}) {
    if (!table) continue;
    try {
      table->Close();
    } catch (...) {
    }
  }
}

ReportPlace RunOutputs::ReportGoesTo() noexcept {
  if (!messagesStream_) return {};
  ReportPlace place{.lineEnd = unixText_ ? "\n" : "\r\n",
                    .room = &reportRoom_};
  if (messages_) {
    place.messages = messages_.get();
  } else {
    place.straight = &Straight(*messagesStream_);
  }
  if (messagesStream_ == StandardStream::Output && errorMayBeWritten_) {
    place.fallback = &Straight(StandardStream::Error);
  }
  return place;
}

// Made when first asked, on the run's own storage, with the facts of the
// stream as it is then.
StraightStream& RunOutputs::Straight(StandardStream stream) noexcept {
  std::optional<StraightStream>& straight =
      stream == StandardStream::Output ? straightOutput_ : straightError_;
  if (!straight) straight.emplace(stream, EmptyingOf(stream));
  return *straight;
}

}  // namespace clefdex
