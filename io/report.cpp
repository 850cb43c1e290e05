// The failure report, written through a fixed block.

#include "io/report.h"

#include <cstddef>
#include <new>

#include "io/output.h"
#include "io/shown_text.h"
#include "platform/io_error.h"
#include "platform/output.h"
#include "platform/terminal.h"

namespace clefdex {

namespace {

// The report's bytes on their way to the device, a block at a time.
class ReportBlock {
 public:
  explicit ReportBlock(platform::Device& device) : device_(device) {}

  void Put(std::string_view bytes) {
    for (char byte : bytes) {
      if (used_ == sizeof block_) Send();
      block_[used_++] = byte;
    }
  }

  void Send() {
    WriteAll(device_, block_, used_);
    used_ = 0;
  }

 private:
  platform::Device& device_;
  char block_[256];
  std::size_t used_ = 0;
};

// A piece from outside as a terminal is to receive it; where that needs
// memory that is not there, byte by byte, masked.
void PutShown(ReportBlock& block, TextPiece piece, platform::Charset charset,
              std::string& room) {
  try {
    room.clear();
    AppendShown(piece, charset, room);
    block.Put(room);
  } catch (const std::bad_alloc&) {
    for (char byte : piece.bytes) {
      const char shown = ShownByteAlone(byte);
      block.Put({&shown, 1});
    }
  }
}

int WriteOn(const ReportWay& way, std::initializer_list<TextPiece> pieces) {
  try {
    ReportBlock block(way.device);
    for (const TextPiece& piece : pieces) {
      if (!way.device.IsTerminal() || piece.kind == TextKind::Own) {
        block.Put(piece.bytes);
      } else {
        PutShown(block, piece, way.charset, way.room);
      }
    }
    block.Put(way.lineEnd);
    block.Send();
  } catch (const EInOutError& failure) {
    return failure.Code();
  } catch (...) {
    return kReportNotWritten;
  }
  return 0;
}

int WriteStraight(platform::Device& device, const ReportPlace& place,
                  std::initializer_list<TextPiece> pieces) {
  return WriteOn(
      {device, platform::TerminalCharset(device), place.lineEnd, *place.room},
      pieces);
}

// The report follows whatever the messages' output holds; a failure to
// close it after the report has nowhere better to go.
int WriteAfterMessages(Output& messages,
                       std::initializer_list<TextPiece> pieces) {
  int failure = messages.ClearForReport();
  if (failure == 0) failure = WriteOn(messages.WayForReport(), pieces);
  if (failure == 0) {
    try {
      messages.Close();
    } catch (...) {
    }
  }
  return failure;
}

}  // namespace

int WriteReport(const ReportPlace& place,
                std::initializer_list<TextPiece> pieces) noexcept {
  int failure = kReportNotWritten;
  if (place.messages) {
    failure = WriteAfterMessages(*place.messages, pieces);
  } else if (place.straight) {
    failure = WriteStraight(*place.straight, place, pieces);
  }
  if (failure == 0 || platform::IsClosedPipe(failure) || !place.fallback) {
    return failure;
  }
  return WriteStraight(*place.fallback, place, pieces);
}

}  // namespace clefdex
