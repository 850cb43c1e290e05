#pragma once

// Text outputs that take whole lines: the table and the messages.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/device.h"
#include "text/terminal_text.h"

namespace clefdex {

/// The way the failure report goes to a device, bypassing any buffer: where
/// to, how a terminal there reads, the line end, and the room its pieces
/// are rendered in for a terminal.
struct ReportWay {
  platform::Device& device;
  platform::Charset charset;
  std::string_view lineEnd;
  std::string& room;
};

/// When a complete line leaves the buffer for the device.
enum class LineFlush {
  /// On a terminal at once, elsewhere in large blocks: the table's own file.
  OnTerminal,
  /// At once wherever it goes: the messages, so that a line that cannot be
  /// written ends the run before it goes on. Entries written with WriteEntry
  /// may still wait for the next message.
  EachLine,
};

/// A text output that receives whole lines: the table of contents, or the
/// standard output with the tool's messages. Lines end with CR LF, or with
/// LF once the output is asked for Unix text (UseUnixText).
///
/// On a terminal each line is written as soon as it is complete, so the user
/// sees it at once, and text from outside is shown as its characters in the
/// terminal's character set, control characters as "?" (see AppendShown),
/// so that a crafted score or file name cannot send escape sequences to the
/// user's terminal. Into a file or a pipe every byte goes out as it is, and
/// lines gather in a large buffer and go out in blocks (LineFlush says when
/// else). Every failure to write or close throws EInOutError. Writing to an
/// output once it is closed is a fault of the program and aborts it.
class Output {
 public:
  /// An output on `device`, whose text a terminal shows in `charset` (the
  /// platform's TerminalCharset of it).
  Output(std::unique_ptr<platform::Device> device, LineFlush lineFlush,
         platform::Charset charset);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Writes the pieces one after the other, then CR LF.
  void WriteLine(std::initializer_list<TextPiece> pieces);

  /// Writes `text`, the program's own constant text, and CR LF, byte for
  /// byte wherever the line goes.
  void WriteOwnLine(std::string_view text);

  /// Writes the entry `entry` of the table, text from outside in which
  /// `fields` (in order, none overlapping another) are header fields, and
  /// CR LF. Only a terminal looks at `fields`. Off a terminal the entry may
  /// wait in the buffer for the lines after it even where every message
  /// goes out at once: a listing keeps its large blocks, and stays in order
  /// with the messages between its entries.
  void WriteEntry(std::string_view entry,
                  std::span<const FieldRange> fields = {});

  /// Writes out whatever is buffered and gets what else is drawn on the
  /// same screen out of the way (SetBeforeWrite), for the failure report
  /// that follows straight on the device (io/report.h). Throws nothing:
  /// returns 0, or the code of the failure that kept a byte from going out.
  int ClearForReport() noexcept;

  /// How a report goes on after ClearForReport: straight to the device,
  /// with the output's line end, rendered for a terminal in the room the
  /// output keeps for that from the start.
  ReportWay WayForReport() noexcept {
    return {*device_, charset_, lineEnd_, shown_};
  }

  /// Writes out whatever is buffered.
  void Flush();

  /// Writes out what is buffered and closes the output. It counts as closed
  /// only once both have succeeded: after a failure it still takes the
  /// failure report. Closing a closed output does nothing.
  void Close();

  /// From now on the output is Unix text: lines end with LF, and into a
  /// file or a pipe an entry's header fields go out as UTF-8 (see
  /// AppendFieldAsUtf8); everything else still goes out as it is. A
  /// terminal shows the fields as before.
  void UseUnixText() {
    lineEnd_ = "\n";
    unixText_ = true;
  }

  /// The device the lines go to, for the platform's questions about it.
  const platform::Device& Device() const { return *device_; }

  /// Has `hook` called before any bytes go to the device, so that something
  /// else drawn on the same screen (a status line) can get out of the way
  /// first. An empty hook removes it.
  void SetBeforeWrite(std::function<void()> hook) {
    beforeWrite_ = std::move(hook);
  }

 private:
  /// Writes `text` and the line end, byte for byte.
  void WriteBytesLine(std::string_view text, bool flush);
  std::string_view EntryAsUnixText(std::string_view text,
                                   std::span<const FieldRange> fields);
  void Append(std::string_view bytes);
  void AppendForTerminal(TextPiece piece);
  void EndLine(bool flush);
  void WriteToDevice(const char* data, std::size_t size);
  void RequireOpen() const;

  std::unique_ptr<platform::Device> device_;
  bool isTerminal_;
  platform::Charset charset_;
  bool flushEachLine_;
  bool closed_ = false;
  std::string_view lineEnd_ = "\r\n";
  bool unixText_ = false;
  std::string buffer_;
  // a piece as a terminal is to receive it, or an entry as Unix text
  std::string shown_;
  std::function<void()> beforeWrite_;
};

/// Writes all `size` bytes at `data` to `device`: a device may take only
/// part of them, and the rest follow. One that takes nothing has no room
/// left, which throws EInOutError (disk full), as does a failed write.
void WriteAll(platform::Device& device, const char* data, std::size_t size);

}  // namespace clefdex
