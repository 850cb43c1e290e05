#include "io/output.h"

#include "io/io_error.h"

namespace clefdex {

namespace {

// Large enough that a run over a big folder needs few writes, small enough
// to stay out of the way of the memory the run otherwise needs.
constexpr std::size_t kBlockSize = 64 * 1024;

constexpr std::string_view kLineEnd = "\r\n";

bool IsControlByte(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

}  // namespace

std::string MaskControlBytes(std::string_view text) {
  std::string masked(text);
  for (char& c : masked) {
    if (IsControlByte(static_cast<unsigned char>(c))) c = '?';
  }
  return masked;
}

Output::Output(std::unique_ptr<platform::Device> device)
    : device_(std::move(device)), isTerminal_(device_->IsTerminal()) {
  buffer_.reserve(kBlockSize);
}

void Output::WriteLine(std::string_view text) {
  if (isTerminal_) {
    WriteLine({{text, TextKind::Outside}});
  } else {
    WriteRaw(text);
  }
}

void Output::WriteLine(std::initializer_list<TextPiece> pieces) {
  for (const TextPiece& piece : pieces) {
    if (isTerminal_) {
      AppendForTerminal(piece);
    } else {
      Append(piece.bytes);
    }
  }
  EndLine();
}

void Output::WriteOwnLine(std::string_view text) { WriteRaw(text); }

// The usual line fits in the block with its line end: both go in at once,
// without the checks of two Append calls.
void Output::WriteRaw(std::string_view text) {
  if (buffer_.size() + text.size() + kLineEnd.size() <= kBlockSize) {
    buffer_.append(text);
    buffer_.append(kLineEnd);
    if (isTerminal_) Flush();
  } else {
    Append(text);
    EndLine();
  }
}

void Output::AppendForTerminal(TextPiece piece) {
  if (piece.kind == TextKind::Own) {
    Append(piece.bytes);
  } else {
    Append(MaskControlBytes(piece.bytes));
  }
}

void Output::EndLine() {
  Append(kLineEnd);
  if (isTerminal_) Flush();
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

// A device may take only part of the bytes; the rest follow. One that takes
// nothing has no room left: trying again would never end.
void Output::WriteToDevice(const char* data, std::size_t size) {
  if (beforeWrite_) beforeWrite_();
  while (size > 0) {
    std::size_t written = device_->Write(data, size);
    if (written == 0) throw EInOutError(io_code::DiskFull);
    data += written;
    size -= written;
  }
}

void Output::Close() {
  if (closed_) return;
  closed_ = true;
  Flush();
  device_->Close();
}

}  // namespace clefdex
