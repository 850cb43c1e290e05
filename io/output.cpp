// Text outputs: lines buffered and written in blocks, or shown on a terminal.

#include "io/output.h"

#include <cstdlib>

#include "io/report.h"
#include "io/shown_text.h"
#include "platform/device.h"
#include "platform/io_error.h"

namespace clefdex {

namespace {

// Large enough that a run over a big folder needs few writes, small enough
// to stay out of the way of the memory the run otherwise needs.
constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

Output::Output(std::unique_ptr<platform::Device> device, LineFlush lineFlush,
               platform::Charset charset)
    : device_(std::move(device)),
      isTerminal_(device_->IsTerminal()),
      charset_(charset),
      flushEachLine_(isTerminal_ || lineFlush == LineFlush::EachLine) {
  buffer_.reserve(kBlockSize);
  if (isTerminal_) shown_.reserve(kReportRoom);
}

void Output::WriteEntry(std::string_view text,
                        std::span<const FieldRange> fields) {
  if (!isTerminal_ && unixText_) {
    WriteBytesLine(EntryAsUnixText(text, fields), /*flush=*/false);
    return;
  }
  if (!isTerminal_) {
    WriteBytesLine(text, /*flush=*/false);
    return;
  }
  RequireOpen();
  std::size_t done = 0;
  for (const FieldRange& field : fields) {
    AppendForTerminal(
        {text.substr(done, field.offset - done), TextKind::Outside});
    AppendForTerminal(
        {text.substr(field.offset, field.length),
         field.atLimit ? TextKind::FieldAtLimit : TextKind::Field});
    done = field.offset + field.length;
  }
  AppendForTerminal({text.substr(done), TextKind::Outside});
  EndLine(/*flush=*/true);
}

// The entry with its fields in UTF-8 and the rest as it is, made whole in
// `shown_` so that it goes into the buffer as one line.
std::string_view Output::EntryAsUnixText(std::string_view text,
                                         std::span<const FieldRange> fields) {
  shown_.clear();
  std::size_t done = 0;
  for (const FieldRange& field : fields) {
    shown_.append(text.substr(done, field.offset - done));
    AppendFieldAsUtf8(text.substr(field.offset, field.length), field.atLimit,
                      shown_);
    done = field.offset + field.length;
  }
  shown_.append(text.substr(done));
  return shown_;
}

void Output::WriteLine(std::initializer_list<TextPiece> pieces) {
  RequireOpen();
  for (const TextPiece& piece : pieces) {
    if (isTerminal_) {
      AppendForTerminal(piece);
    } else {
      Append(piece.bytes);
    }
  }
  EndLine(flushEachLine_);
}

void Output::WriteOwnLine(std::string_view text) {
  WriteBytesLine(text, flushEachLine_);
}

// A line that does not fit in what is left of the block sends the block
// out first: every block ends on a whole line, so a run that is killed
// leaves whole lines in its file. One longer than a block goes out by
// itself.
void Output::WriteBytesLine(std::string_view text, bool flush) {
  RequireOpen();
  const std::size_t lineSize = text.size() + lineEnd_.size();
  if (buffer_.size() + lineSize > kBlockSize) Flush();
  if (lineSize > kBlockSize) {
    Append(text);
    EndLine(flush);
    return;
  }
  // The line fits what is left of the block: it goes in whole, in one step.
  buffer_.append(text).append(lineEnd_);
  if (flush) Flush();
}

int Output::ClearForReport() noexcept {
  RequireOpen();
  try {
    Flush();
    if (beforeWrite_) beforeWrite_();
  } catch (const EInOutError& failure) {
    return failure.Code();
  } catch (...) {
    return kReportNotWritten;
  }
  return 0;
}

void Output::AppendForTerminal(TextPiece piece) {
  if (piece.kind == TextKind::Own) {
    Append(piece.bytes);
    return;
  }
  shown_.clear();
  AppendShown(piece, charset_, shown_);
  Append(shown_);
}

void Output::EndLine(bool flush) {
  Append(lineEnd_);
  if (flush) Flush();
}

void Output::Append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBlockSize) Flush();
  if (bytes.size() >= kBlockSize) {
    WriteToDevice(bytes.data(), bytes.size());
  } else {
    buffer_.append(bytes);
  }
}

void Output::Flush() {
  if (buffer_.empty()) return;
  // The buffer is emptied whether or not the write succeeds, so that a
  // failed block is not written again by a later flush on the way out.
  try {
    WriteToDevice(buffer_.data(), buffer_.size());
  } catch (...) {
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

// Trying again after a write that took nothing would never end.
void WriteAll(platform::Device& device, const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t written = device.Write(data, size);
    if (written == 0) throw EInOutError(io_code::SystemDiskFull);
    data += written;
    size -= written;
  }
}

void Output::WriteToDevice(const char* data, std::size_t size) {
  if (beforeWrite_) beforeWrite_();
  WriteAll(*device_, data, size);
}

void Output::Close() {
  if (closed_) return;
  Flush();
  device_->Close();
  closed_ = true;
}

// A line meant for a closed output would be lost without a trace.
void Output::RequireOpen() const {
  if (closed_) std::abort();
}

}  // namespace clefdex
