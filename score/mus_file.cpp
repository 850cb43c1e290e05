// TMusFile: one candidate file's header, its signature test and the
// expansion of the entry template.

#include "score/mus_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/io_error.h"
#include "platform/process.h"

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

constexpr HeaderField kCreatedBy{105, 3};
constexpr HeaderField kModifiedBy{143, 3};
constexpr HeaderField kTitle{216, 64};
constexpr HeaderField kComposer{280, 32};
constexpr HeaderField kCopyright{312, 64};
constexpr HeaderField kDescription{376, 0};

// The header field that a template code stands for, or nullptr.
const HeaderField* FieldOf(char code) {
  switch (code) {
    case 't': return &kTitle;
    case 'c': return &kComposer;
    case 'p': return &kCopyright;
    case 'd': return &kDescription;
    case 'r': return &kCreatedBy;
    case 'm': return &kModifiedBy;
    default: return nullptr;
  }
}

// How many bytes a text at `offset` may take: at most `maxLen` (0: no
// limit), and never past the header's end.
std::size_t Room(std::size_t offset, std::size_t maxLen) {
  if (offset >= TMusFile::HeaderSize) return 0;
  std::size_t room = TMusFile::HeaderSize - offset;
  return maxLen > 0 ? std::min(maxLen, room) : room;
}

}  // namespace

// The name's and the bytes' storage is taken over, and handed back by
// ReleaseInto.
TMusFile::TMusFile(std::string&& fileName,
                   std::vector<unsigned char>&& header)
    : fileName_(std::move(fileName)), header_(std::move(header)) {
  header_.resize(HeaderSize);
}

TMusFile::TMusFile(std::string fileName,
                   std::span<const unsigned char> firstBytes)
    : fileName_(std::move(fileName)),
      header_(firstBytes.begin(),
              firstBytes.begin() + std::min(firstBytes.size(), HeaderSize)) {
  header_.resize(HeaderSize);
}

std::string_view TMusFile::Text(std::size_t offset, std::size_t maxLen) const {
  return TextWithin(offset, Room(offset, maxLen));
}

std::string_view TMusFile::TextWithin(std::size_t offset,
                                      std::size_t room) const {
  if (room == 0) return {};
  const unsigned char* start = header_.data() + offset;
  const void* zero = std::memchr(start, 0, room);
  std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) -
                                      start)
           : room;
  return {reinterpret_cast<const char*>(start), length};
}

std::string TMusFile::ReadString(std::size_t offset, std::size_t maxLen) const {
  return std::string(Text(offset, maxLen));
}

// The header's first field, the bytes up to the first zero byte (at most
// 32), is the signature exactly where the signature's bytes come first and
// a zero byte or the end of the bytes read follows them. Compared in
// place, with no string built and no byte sought for every file.
bool HasFinaleSignature(std::span<const unsigned char> firstBytes) {
  if (firstBytes.size() < kSignature.size()) return false;
  const std::string_view start(reinterpret_cast<const char*>(firstBytes.data()),
                               kSignature.size());
  return start == kSignature && (firstBytes.size() == kSignature.size() ||
                                 firstBytes[kSignature.size()] == 0);
}

bool TMusFile::IsFinaleFile() const { return HasFinaleSignature(header_); }

// A lead byte and the byte after it are one character of the template,
// wherever they stand: after a caret they are an unknown code, copied with
// the caret.
EntryTemplate::EntryTemplate(std::string_view templ,
                             const platform::LeadBytes& leadBytes) {
  auto startsPair = [&templ, &leadBytes](std::size_t i) {
    return i + 1 < templ.size() &&
           leadBytes[static_cast<unsigned char>(templ[i])];
  };
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != kCaret) {
      const std::size_t length = startsPair(i) ? 2 : 1;
      AddText(templ.substr(i, length));
      i += length - 1;
    } else if (i + 1 == templ.size()) {
      // A caret with no code after it stands for itself.
      AddText(templ.substr(i));
    } else if (startsPair(i + 1)) {
      AddText(templ.substr(i, 3));
      i += 2;
    } else {
      AddCode(templ[++i]);
    }
  }
}

void EntryTemplate::AddCode(char code) {
  if (const HeaderField* field = FieldOf(code)) {
    AddPiece(PieceKind::Field, field->offset,
             Room(field->offset, field->maxLen));
    return;
  }
  switch (code) {
    case '^': AddText("^"); break;
    case 'f': AddPiece(PieceKind::FileName); break;
    case 'i': AddText("\t"); break;
    default: {
      // An unknown code stands for itself, caret and all.
      const char unknown[] = {kCaret, code};
      AddText({unknown, 2});
      break;
    }
  }
}

// Text that follows text joins its piece: the entry copies it in one step.
void EntryTemplate::AddText(std::string_view text) {
  if (pieces_.empty() || pieces_.back().kind != PieceKind::Text) {
    AddPiece(PieceKind::Text, text_.size());
  }
  text_ += text;
  pieces_.back().length += text.size();
}

void EntryTemplate::AddPiece(PieceKind kind, std::size_t offset,
                             std::size_t length) {
  pieces_.push_back({kind, offset, length});
}

Entry TMusFile::FormatEntry(std::string_view templ,
                            const platform::LeadBytes& leadBytes,
                            Entry reused) const {
  FormatEntry(EntryTemplate(templ, leadBytes), reused);
  return reused;
}

void TMusFile::FormatEntry(const EntryTemplate& templ, Entry& entry) const {
  entry.line.clear();
  entry.fields.clear();
  for (const EntryTemplate::Piece& piece : templ.pieces_) {
    switch (piece.kind) {
      case EntryTemplate::PieceKind::Text:
        entry.line.append(templ.text_, piece.offset, piece.length);
        break;
      case EntryTemplate::PieceKind::FileName:
        entry.line += fileName_;
        break;
      case EntryTemplate::PieceKind::Field:
        AppendField(piece, entry);
        break;
    }
  }
}

// Fields go straight from the header into the entry, with no string of
// their own in between. A field that fills its room may have been cut there
// in the middle of a character: a terminal shows it knowing that.
void TMusFile::AppendField(const EntryTemplate::Piece& field,
                           Entry& entry) const {
  const std::string_view text = TextWithin(field.offset, field.length);
  const bool atLimit = !text.empty() && text.size() == field.length;
  entry.fields.push_back({entry.line.size(), text.size(), atLimit});
  entry.line += text;
}

}  // namespace clefdex
