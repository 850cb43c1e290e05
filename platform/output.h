#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clefdex {

/// A text output that receives whole lines: the table of contents, or the
/// standard output with the tool's messages. Lines end with CR LF.
///
/// On a terminal each line is written as soon as it is complete, so the user
/// sees it at once; into a file or a pipe, lines gather in a large buffer and
/// go out in blocks. Every failure to write or close throws EInOutError.
class Output {
 public:
  explicit Output(bool isTerminal);
  virtual ~Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Writes `text` and CR LF, byte for byte.
  void WriteLine(std::string_view text);

  /// Writes `text` and CR LF, where `text` carries bytes from a score header
  /// or a file name. On a terminal, control bytes (0x00-0x1F but TAB, and
  /// 0x7F) are written as "?" so that a crafted score cannot send escape
  /// sequences to the user's terminal; files and pipes get every byte.
  void WriteOutsideLine(std::string_view text);

  /// Writes out whatever is buffered.
  void Flush();

  /// Flushes and closes the output. Closing twice does nothing.
  void Close();

  bool IsTerminal() const { return isTerminal_; }

 protected:
  /// Writes all `size` bytes to the device or throws EInOutError.
  virtual void WriteDevice(const char* data, std::size_t size) = 0;
  /// Releases the device; throws EInOutError when that reports a failure.
  virtual void CloseDevice() = 0;

 private:
  void Append(std::string_view bytes);

  bool isTerminal_;
  bool closed_ = false;
  std::string buffer_;
};

/// `text` with every control byte but TAB replaced by "?".
std::string MaskControlBytes(std::string_view text);

}  // namespace clefdex
