#pragma once

#include <memory>
#include <string>

#include "io/io_error.h"
#include "io/output.h"
#include "platform/platform.h"

namespace clefdex::testing {

/// A device that keeps every byte it is given and records each write.
class StringDevice : public platform::Device {
 public:
  explicit StringDevice(bool isTerminal) : isTerminal_(isTerminal) {}

  std::string bytes;  ///< every byte written so far
  int writes = 0;
  bool failWrites = false;  ///< every write throws "I/O error 112"
  bool closed = false;

  std::size_t Write(const char* data, std::size_t size) override {
    if (failWrites) throw EInOutError(io_code::DiskFull);
    bytes.append(data, size);
    ++writes;
    return size;
  }
  void Close() override { closed = true; }
  bool IsTerminal() const override { return isTerminal_; }

 private:
  bool isTerminal_;
};

/// An Output on a StringDevice, whose record stays in view of the test.
class StringOutput : public Output {
 public:
  explicit StringOutput(bool isTerminal = false,
                        LineFlush lineFlush = LineFlush::OnTerminal)
      : StringOutput(new StringDevice(isTerminal), lineFlush) {}

  std::string& device;
  int& deviceWrites;
  bool& failWrites;
  bool& closed;

 private:
  // Takes ownership of `record` at once; the references stay valid as long
  // as the Output, which owns the device.
  StringOutput(StringDevice* record, LineFlush lineFlush)
      : Output(std::unique_ptr<platform::Device>(record), lineFlush),
        device(record->bytes),
        deviceWrites(record->writes),
        failWrites(record->failWrites),
        closed(record->closed) {}
};

}  // namespace clefdex::testing
