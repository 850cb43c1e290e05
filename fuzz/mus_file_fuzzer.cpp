// Feeds TMusFile an arbitrary file name, template and start of a file, and
// checks the properties of the header fields, the signature test and the
// entries.
//
// Input: one byte n, then n bytes of file name; two bytes t (little
// endian), then t bytes of template; then the file's first bytes (at most
// 2048 are used). Parts that the input is too short for are cut short.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "score/mus_file.h"

namespace {

using clefdex::TMusFile;

constexpr std::size_t kMaxFileBytes = 2048;
constexpr std::string_view kSignature = "ENIGMA BINARY FILE";

struct Field {
  char code;
  std::size_t offset;
  std::size_t limit;
};

constexpr Field kFields[] = {
    {'r', 105, 3},  {'m', 143, 3},  {'t', 216, 64},
    {'c', 280, 32}, {'p', 312, 64}, {'d', 376, TMusFile::HeaderSize - 376},
};

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }

  std::string Text(std::size_t length) {
    length = std::min(length, size_);
    std::string text(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return text;
  }

  std::span<const unsigned char> Rest() const {
    return {data_, std::min(size_, kMaxFileBytes)};
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

// A name as a directory search returns it: no zero byte, no "/".
std::string AsFileName(std::string text) {
  std::erase_if(text, [](char c) { return c == '\0' || c == '/'; });
  return text;
}

void CheckSignature(const TMusFile& file, std::span<const unsigned char> bytes) {
  bool expected =
      bytes.size() >= kSignature.size() &&
      std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) == 0 &&
      (bytes.size() == kSignature.size() || bytes[kSignature.size()] == 0);
  FUZZ_CHECK(file.IsFinaleFile() == expected);
}

using Header = std::array<unsigned char, TMusFile::HeaderSize>;

// The header as the file's text fields show it: a one-character text at
// each offset is that byte, an empty one a zero byte.
Header HeaderOf(const TMusFile& file) {
  Header header{};
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string byte = file.ReadString(i, 1);
    header[i] = byte.empty() ? 0 : static_cast<unsigned char>(byte[0]);
  }
  return header;
}

// The header: the file's first HeaderSize bytes, zero where the file ended.
void CheckHeader(const Header& header, std::span<const unsigned char> bytes) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    FUZZ_CHECK(header[i] == (i < bytes.size() ? bytes[i] : 0));
  }
}

// A text field is the header's bytes from its offset, up to a zero byte,
// the end of the header or its limit, whichever comes first.
void CheckText(const Header& header, const std::string& text,
               std::size_t offset, std::size_t limit) {
  FUZZ_CHECK(limit == 0 || text.size() <= limit);
  if (offset >= header.size()) {
    FUZZ_CHECK(text.empty());
    return;
  }
  FUZZ_CHECK(offset + text.size() <= header.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(text[i] != '\0');
    FUZZ_CHECK(static_cast<unsigned char>(text[i]) == header[offset + i]);
  }
  std::size_t end = offset + text.size();
  bool stoppedEarly = end < header.size() && header[end] != 0;
  FUZZ_CHECK(!stoppedEarly || (limit > 0 && text.size() == limit));
}

void CheckFields(const TMusFile& file, const Header& header) {
  for (const Field& field : kFields) {
    std::string text = file.ReadString(field.offset, field.limit);
    CheckText(header, text, field.offset, field.limit);
    // The template code yields the field and nothing else, and the entry
    // says where it lies.
    const clefdex::Entry entry =
        file.FormatEntry(std::string{'^', field.code});
    FUZZ_CHECK(entry.line == text);
    FUZZ_CHECK(entry.fields.size() == 1);
    FUZZ_CHECK(entry.fields[0].offset == 0);
    FUZZ_CHECK(entry.fields[0].length == text.size());
  }
}

void CheckEntry(const TMusFile& file, const std::string& name,
                std::span<const unsigned char> bytes, const std::string& templ) {
  const std::string entry = file.FormatEntry(templ).line;
  // A pure function of the header and the template.
  FUZZ_CHECK(file.FormatEntry(templ).line == entry);
  std::size_t headerBytes = std::min(bytes.size(), TMusFile::HeaderSize);
  std::vector<unsigned char> copy(bytes.begin(), bytes.begin() + headerBytes);
  FUZZ_CHECK(TMusFile(name, copy).FormatEntry(templ).line == entry);
  // No zero byte but those the template brings.
  if (templ.find('\0') == std::string::npos) {
    FUZZ_CHECK(entry.find('\0') == std::string::npos);
  }
  // Each code adds at most the longest field or the name.
  std::size_t longest = std::max<std::size_t>(648, name.size());
  FUZZ_CHECK(entry.size() <= templ.size() + (templ.size() / 2 + 1) * longest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input input(data, size);
  std::size_t nameLength = input.Byte();
  const std::string name = AsFileName(input.Text(nameLength));
  std::size_t templLength = input.Byte();
  templLength |= input.Byte() << 8;
  const std::string templ = input.Text(templLength);
  const std::span<const unsigned char> bytes = input.Rest();

  const TMusFile file(name, bytes);
  FUZZ_CHECK(file.FormatEntry("^f").line == name);
  const Header header = HeaderOf(file);
  CheckHeader(header, bytes);
  CheckSignature(file, bytes);
  CheckFields(file, header);
  CheckEntry(file, name, bytes, templ);
  // Any offset and limit, taken from the sizes the input chose.
  CheckText(header, file.ReadString(templLength, nameLength), templLength,
            nameLength);
  return 0;
}
