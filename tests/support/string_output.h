#pragma once

#include <string>

#include "platform/io_error.h"
#include "platform/output.h"

namespace clefdex::testing {

/// An Output that keeps what reaches its device, and records each write.
class StringOutput : public Output {
 public:
  explicit StringOutput(bool isTerminal = false) : Output(isTerminal) {}

  std::string device;   ///< every byte written out so far
  int deviceWrites = 0;
  bool failWrites = false;  ///< every device write throws "I/O error 112"
  bool closed = false;

 protected:
  void WriteDevice(const char* data, std::size_t size) override {
    if (failWrites) throw EInOutError(io_code::DiskFull);
    device.append(data, size);
    ++deviceWrites;
  }
  void CloseDevice() override { closed = true; }
};

}  // namespace clefdex::testing
