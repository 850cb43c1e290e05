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
  /// Terminals that show on the same screen carry the same number here.
  int screen = 1;

  std::size_t Write(const char* data, std::size_t size) override {
    if (failWrites) throw EInOutError(io_code::DiskFull);
    bytes.append(data, size);
    ++writes;
    return size;
  }
  void Close() override { closed = true; }
  bool IsTerminal() const override { return isTerminal_; }
  bool SharesScreenWith(const Device& other) const override {
    const auto* device = dynamic_cast<const StringDevice*>(&other);
    return isTerminal_ && device && device->isTerminal_ &&
           device->screen == screen;
  }

 private:
  bool isTerminal_;
};

/// An Output on a StringDevice, whose record stays in view of the test.
class StringOutput : public Output {
 public:
  explicit StringOutput(bool isTerminal = false)
      : StringOutput(new StringDevice(isTerminal)) {}

  std::string& device;
  int& deviceWrites;
  bool& failWrites;
  bool& closed;
  int& screen;

 private:
  // Takes ownership of `record` at once; the references stay valid as long
  // as the Output, which owns the device.
  explicit StringOutput(StringDevice* record)
      : Output(std::unique_ptr<platform::Device>(record)),
        device(record->bytes),
        deviceWrites(record->writes),
        failWrites(record->failWrites),
        closed(record->closed),
        screen(record->screen) {}
};

}  // namespace clefdex::testing
