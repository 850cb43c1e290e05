#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace clefdex {

/// What a piece of a line holds, which decides how a terminal shows it.
enum class TextKind {
  Own,      ///< the program's own constant text, shown as it is
  Outside,  ///< text from outside: names, parameters, templates, reasons
  Field,    ///< a text field of a score header
};

/// A piece of a line and the kind of its text.
struct TextPiece {
  std::string_view bytes;
  TextKind kind;
};

/// A text output that receives whole lines: the table of contents, or the
/// standard output with the tool's messages. Lines end with CR LF.
///
/// On a terminal each line is written as soon as it is complete, so the user
/// sees it at once, and text from outside has its control bytes (0x00-0x1F
/// but TAB, and 0x7F) shown as "?", so that a crafted score or file name
/// cannot send escape sequences to the user's terminal. Into a file or a
/// pipe every byte goes out as it is, and lines gather in a large buffer and
/// go out in blocks. Every failure to write or close throws EInOutError.
class Output {
 public:
  explicit Output(std::unique_ptr<platform::Device> device);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Writes `text`, text from outside, and CR LF.
  void WriteLine(std::string_view text);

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

  /// Whether this output and `terminal` show on one and the same screen.
  bool SharesScreenWith(const platform::Device& terminal) const {
    return device_->SharesScreenWith(terminal);
  }

  /// Has `hook` called before any bytes go to the device, so that something
  /// else drawn on the same screen (a status line) can get out of the way
  /// first. An empty hook removes it.
  void SetBeforeWrite(std::function<void()> hook) {
    beforeWrite_ = std::move(hook);
  }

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
  std::function<void()> beforeWrite_;
};

/// `text` with every control byte but TAB replaced by "?".
std::string MaskControlBytes(std::string_view text);

}  // namespace clefdex
