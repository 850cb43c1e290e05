// The failure report, written through a fixed block.

#include "io/report.h"

#include <cstddef>
#include <new>

#include "io/output.h"
#include "io/shown_text.h"
#include "platform/io_error.h"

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

}  // namespace

int WriteReport(platform::Device& device, platform::Charset charset,
                std::string_view lineEnd,
                std::initializer_list<TextPiece> pieces,
                std::string& room) noexcept {
  try {
    ReportBlock block(device);
    for (const TextPiece& piece : pieces) {
      if (!device.IsTerminal() || piece.kind == TextKind::Own) {
        block.Put(piece.bytes);
      } else {
        PutShown(block, piece, charset, room);
      }
    }
    block.Put(lineEnd);
    block.Send();
  } catch (const EInOutError& failure) {
    return failure.Code();
  } catch (...) {
    return kReportNotWritten;
  }
  return 0;
}

}  // namespace clefdex
