#include "score/mus_file.h"

#include <algorithm>
#include <utility>

#include "platform/io_error.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace clefdex {

namespace {

constexpr std::string_view kSignature = "ENIGMA BINARY FILE";
constexpr char kCaret = '^';

// Where the header keeps each field, and how many characters it may hold
// (0: up to the first zero byte or the end of the header).
struct HeaderField {
  std::size_t offset;
  std::size_t maxLen;
};

constexpr HeaderField kSignatureField{0, 32};
constexpr HeaderField kCreatedBy{105, 3};
constexpr HeaderField kModifiedBy{143, 3};
constexpr HeaderField kTitle{216, 64};
constexpr HeaderField kComposer{280, 32};
constexpr HeaderField kCopyright{312, 64};
constexpr HeaderField kDescription{376, 0};

}  // namespace

TMusFile::TMusFile(const platform::ScoreFolder& folder, std::string fileName,
                   Output& messages)
    : fileName_(std::move(fileName)) {
  try {
    folder.ReadPrefix(fileName_, header_);
  } catch (const EInOutError& failure) {
    header_.fill(0);
    messages.WriteOutsideLine("Cannot read the file: " + fileName_ + ": " +
                              failure.what());
  }
}

TMusFile::TMusFile(std::string fileName,
                   std::span<const unsigned char> firstBytes)
    : fileName_(std::move(fileName)) {
  std::size_t count = std::min(firstBytes.size(), HeaderSize);
  std::copy_n(firstBytes.begin(), count, header_.begin());
}

std::string TMusFile::ReadString(std::size_t offset, std::size_t maxLen) const {
  std::string text;
  for (std::size_t pos = offset; pos < HeaderSize && header_[pos] != 0; ++pos) {
    text.push_back(static_cast<char>(header_[pos]));
    if (maxLen > 0 && text.size() == maxLen) break;
  }
  return text;
}

bool TMusFile::IsFinaleFile() const {
  return ReadString(kSignatureField.offset, kSignatureField.maxLen) ==
         kSignature;
}

std::string TMusFile::FormatEntry(std::string_view templ) const {
  std::string entry;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != kCaret) {
      entry.push_back(templ[i]);
    } else if (i + 1 == templ.size()) {
      // A caret with no code after it stands for itself.
      entry.push_back(kCaret);
    } else {
      AppendCode(templ[++i], entry);
    }
  }
  return entry;
}

void TMusFile::AppendCode(char code, std::string& entry) const {
  auto field = [this](HeaderField f) { return ReadString(f.offset, f.maxLen); };
  switch (code) {
    case '^': entry.push_back(kCaret); break;
    case 'f': entry += fileName_; break;
    case 'i': entry.push_back('\t'); break;
    case 't': entry += field(kTitle); break;
    case 'c': entry += field(kComposer); break;
    case 'p': entry += field(kCopyright); break;
    case 'd': entry += field(kDescription); break;
    case 'r': entry += field(kCreatedBy); break;
    case 'm': entry += field(kModifiedBy); break;
    default:
      entry.push_back(kCaret);
      entry.push_back(code);
      break;
  }
}

}  // namespace clefdex
