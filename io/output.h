#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "io/terminal_text.h"
#include "platform/platform.h"

namespace clefdex {

/// A text output that receives whole lines: the table of contents, or the
/// standard output with the tool's messages. Lines end with CR LF.
///
/// On a terminal each line is written as soon as it is complete, so the user
/// sees it at once, and text from outside is shown as its characters in the
/// terminal's character set, control characters as "?" (see AppendShown),
/// so that a crafted score or file name cannot send escape sequences to the
/// user's terminal. Into a file or a pipe every byte goes out as it is, and
/// lines gather in a large buffer and go out in blocks. Every failure to
/// write or close throws EInOutError.
class Output {
 public:
  explicit Output(std::unique_ptr<platform::Device> device);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Writes `text`, text from outside, and CR LF.
  void WriteLine(std::string_view text);

  /// Writes `text`, text from outside in which `fields` (in order, none
  /// overlapping another) are header fields, and CR LF. Only a terminal
  /// looks at `fields`.
  void WriteLine(std::string_view text, std::span<const FieldRange> fields);

  /// Writes the pieces one after the other, then CR LF.
  void WriteLine(std::initializer_list<TextPiece> pieces);

  /// Writes `text`, the program's own constant text, and CR LF, byte for
  /// byte wherever the line goes.
  void WriteOwnLine(std::string_view text);

  /// Writes out whatever is buffered.
  void Flush();

  /// Flushes and closes the output. Closing twice does nothing.
  void Close();

  bool IsTerminal() const { return isTerminal_; }

 private:
  void WriteRaw(std::string_view text);
  void Append(std::string_view bytes);
  void AppendForTerminal(TextPiece piece);
  void EndLine();
  void WriteToDevice(const char* data, std::size_t size);

  std::unique_ptr<platform::Device> device_;
  bool isTerminal_;
  bool closed_ = false;
  std::string buffer_;
  std::string shown_;  // a piece as a terminal is to receive it
};

}  // namespace clefdex
