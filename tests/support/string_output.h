#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/output.h"
#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/terminal.h"

namespace clefdex::testing {

/// A device that keeps every byte it is given and records each write.
class StringDevice : public platform::Device {
 public:
  explicit StringDevice(bool isTerminal)
      : Device({.isTerminal = isTerminal}) {}

  std::string bytes;  ///< every byte written so far
  int writes = 0;
  bool failWrites = false;  ///< every write throws "I/O error 112"
  bool closed = false;
  /// Terminals that show on the same screen carry the same number here
  /// (see ShareStringScreen).
  int screen = 1;
  bool unnamedPipe = false;  ///< stands for what a shell's "|" makes

  std::size_t Write(const char* data, std::size_t size) override {
    if (failWrites) throw EInOutError(io_code::SystemDiskFull);
    bytes.append(data, size);
    ++writes;
    return size;
  }
  void Close() override { closed = true; }
};

/// platform::ShareScreen for the StringDevices that the tests hand it:
/// both terminals, on one screen.
inline bool ShareStringScreen(const platform::Device& one,
                              const platform::Device& other) {
  const auto& device = static_cast<const StringDevice&>(one);
  const auto& otherDevice = static_cast<const StringDevice&>(other);
  return device.IsTerminal() && otherDevice.IsTerminal() &&
         device.screen == otherDevice.screen;
}

/// platform::IsUnnamedPipe for the StringDevices that the tests hand it.
inline std::optional<bool> IsStringPipe(const platform::Device& device) {
  return static_cast<const StringDevice&>(device).unnamedPipe;
}

/// platform::AppendSystemTextAsUtf8 for a system whose code page is
/// ISO-8859-1, which differs from Windows-1252 where it matters: 0x80-0x9F
/// are the C1 controls.
inline void AppendLatin1AsUtf8(std::string_view text, std::string& utf8) {
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
}

/// An Output on a StringDevice, whose record stays in view of the test.
class StringOutput : public Output {
 public:
  explicit StringOutput(bool isTerminal = false,
                        platform::Charset charset = platform::Charset::EightBit)
      : StringOutput(new StringDevice(isTerminal), LineFlush::OnTerminal,
                     charset) {}
  StringOutput(bool isTerminal, LineFlush lineFlush)
      : StringOutput(new StringDevice(isTerminal), lineFlush,
                     platform::Charset::EightBit) {}

  std::string& device;
  int& deviceWrites;
  bool& failWrites;
  bool& closed;
  int& screen;
  bool& unnamedPipe;

 private:
  // Takes ownership of `record` at once; the references stay valid as long
  // as the Output, which owns the device.
  StringOutput(StringDevice* record, LineFlush lineFlush,
               platform::Charset charset)
      : Output(std::unique_ptr<platform::Device>(record), lineFlush, charset),
        device(record->bytes),
        deviceWrites(record->writes),
        failWrites(record->failWrites),
        closed(record->closed),
        screen(record->screen),
        unnamedPipe(record->unnamedPipe) {}
};

}  // namespace clefdex::testing
