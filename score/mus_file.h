#pragma once

// TMusFile: one candidate file of the search, its first bytes, its
// signature test and its entry line.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "text/terminal_text.h"

namespace clefdex {

/// An entry line of the table (no line end) and where in it each header
/// field went, in order: a terminal shows the fields apart from the rest of
/// the line, and a file of Unix text takes them as UTF-8.
struct Entry {
  std::string line;
  std::vector<FieldRange> fields;
};

/// An entry template taken apart once, for the many entries of a run: its
/// pieces in order, each a run of text to copy, the file's name or a header
/// field. Codes that stand for text ("^^", "^i", an unknown code) are part
/// of the text around them.
/// The template is walked by character: a byte of `leadBytes` and the byte
/// after it are one character, copied together, so that its second byte is
/// never taken for "^" or for a code; a lead byte at the very end is copied
/// as it is. With no lead bytes every byte is a character.
class EntryTemplate {
 public:
  explicit EntryTemplate(std::string_view templ,
                         const platform::LeadBytes& leadBytes = {});

 private:
  friend class TMusFile;

  enum class PieceKind : unsigned char { Text, FileName, Field };
  // Text: where in text_ and how many bytes; Field: where in the header and
  // how many bytes it may take there; FileName: neither.
  struct Piece {
    PieceKind kind;
    std::size_t offset;
    std::size_t length;
  };

  void AddCode(char code);
  void AddText(std::string_view text);
  void AddPiece(PieceKind kind, std::size_t offset = 0, std::size_t length = 0);

  std::string text_;
  std::vector<Piece> pieces_;
};

/// Whether `firstBytes`, a file's first bytes, begin with the Finale
/// signature "ENIGMA BINARY FILE", as the header's first field: the bytes
/// up to the first zero byte, at most 32 of them.
bool HasFinaleSignature(std::span<const unsigned char> firstBytes);

/// One candidate file of the directory search: its bare name and the first
/// HeaderSize bytes of its contents, from which the Finale signature and the
/// text fields of the entry are taken.
class TMusFile {
 public:
  static constexpr std::size_t HeaderSize = 1024;

  /// A file whose first bytes were read into `header`: its storage, and
  /// the name's, are taken over, and the bytes filled with zeros after them
  /// to HeaderSize bytes (bytes past it are dropped).
  TMusFile(std::string&& fileName, std::vector<unsigned char>&& header);

  /// A file whose first bytes are already known; bytes past HeaderSize are
  /// ignored, missing ones are zero.
  TMusFile(std::string fileName, std::span<const unsigned char> firstBytes);

  /// The text at `offset`: the bytes up to the first zero byte or the end of
  /// the header, at most `maxLen` of them when `maxLen` is not 0.
  std::string ReadString(std::size_t offset, std::size_t maxLen) const;

  /// Whether the file begins with the Finale signature "ENIGMA BINARY FILE".
  bool IsFinaleFile() const;

  /// The entry for this file, expanded from `templ` (see EntryTemplate).
  /// A caller that lists many files hands the last entry back as `reused`:
  /// the new one is built in its storage, and nothing of its text remains.
  Entry FormatEntry(std::string_view templ,
                    const platform::LeadBytes& leadBytes = {},
                    Entry reused = {}) const;

  /// The entry for this file, expanded from a template taken apart once
  /// for the whole run, and built in the storage of `entry`, the last one.
  void FormatEntry(const EntryTemplate& templ, Entry& entry) const;

  /// Hands the name's and the header's storage back, at the end of the
  /// object's use, for the folder's next match to reuse.
  void ReleaseInto(std::string& fileName,
                   std::vector<unsigned char>& header) && {
    fileName = std::move(fileName_);
    header = std::move(header_);
  }

 private:
  /// Appends the header field `field` of `templ` to `entry`.
  void AppendField(const EntryTemplate::Piece& field, Entry& entry) const;
  /// ReadString's text, seen in place in the header.
  std::string_view Text(std::size_t offset, std::size_t maxLen) const;
  /// The text at `offset`, up to the first zero byte, in at most `room`
  /// bytes that lie within the header.
  std::string_view TextWithin(std::size_t offset, std::size_t room) const;

  std::string fileName_;
  // Always HeaderSize bytes: the read bytes, then zeros.
  std::vector<unsigned char> header_;
};

}  // namespace clefdex
