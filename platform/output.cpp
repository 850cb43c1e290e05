#include "platform/output.h"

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

Output::Output(bool isTerminal) : isTerminal_(isTerminal) {
  buffer_.reserve(kBlockSize);
}

void Output::WriteLine(std::string_view text) {
  // The usual line fits in the block with its line end: both go in at once,
  // without the checks of two Append calls (saves 6% of a long listing's
  // instructions).
  if (buffer_.size() + text.size() + kLineEnd.size() <= kBlockSize) {
    buffer_.append(text);
    buffer_.append(kLineEnd);
  } else {
    Append(text);
    Append(kLineEnd);
  }
  if (isTerminal_) Flush();
}

void Output::WriteOutsideLine(std::string_view text) {
  if (isTerminal_) {
    WriteLine(MaskControlBytes(text));
  } else {
    WriteLine(text);
  }
}

void Output::Append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBlockSize) Flush();
  if (bytes.size() >= kBlockSize) {
    WriteDevice(bytes.data(), bytes.size());
  } else {
    buffer_.append(bytes);
  }
}

void Output::Flush() {
  if (buffer_.empty()) return;
  // The buffer is emptied whether or not the write succeeds, so that a
  // failed block is not written again by a later flush on the way out.
  try {
    WriteDevice(buffer_.data(), buffer_.size());
  } catch (...) {
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

void Output::Close() {
  if (closed_) return;
  closed_ = true;
  Flush();
  CloseDevice();
}

}  // namespace clefdex
