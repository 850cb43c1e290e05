#pragma once

// An open place that bytes go to, and what the system said of it.

#include <cstddef>
#include <cstdint>

namespace clefdex::platform {

/// How a terminal reads the bytes it is sent.
enum class Charset {
  Ascii,     ///< only the bytes below 0x80 are known to show as meant
  EightBit,  ///< each byte is a character of an 8-bit set
  Utf8,      ///< the bytes are UTF-8
  /// Write takes UTF-8 and the terminal shows its characters, whatever the
  /// system's code page; text in that code page is decoded first
  /// (AppendSystemTextAsUtf8).
  Unicode,
};

/// What the system told of a device when it was made. A device of the
/// program's own (a test's) has no descriptor or handle, and the platform's
/// questions answer it as one that is no terminal and no pipe.
struct DeviceFacts {
  /// The descriptor (POSIX) or handle (Windows) it writes to; kNoHandle
  /// for none.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle = kNoHandle;
  /// Whether a person reads what arrives: a terminal or the console.
  bool isTerminal = false;
  /// How the terminal reads the bytes it is sent; EightBit for what is no
  /// terminal. It does not change.
  Charset charset = Charset::EightBit;
};

/// An open place that bytes go to: a file, a pipe, a device, a terminal.
class Device {
 public:
  explicit Device(DeviceFacts facts) : facts_(facts) {}
  virtual ~Device() = default;

  /// Writes some of the `size` bytes at `data` (at least one when size > 0,
  /// unless the device has no room left) and returns how many it took.
  /// Waits for a device that cannot take bytes yet. Throws EInOutError.
  virtual std::size_t Write(const char* data, std::size_t size) = 0;

  /// Releases the device; throws EInOutError when that reports a failure,
  /// which may be the first sign that written bytes were lost.
  virtual void Close() = 0;

  const DeviceFacts& Facts() const { return facts_; }
  bool IsTerminal() const { return facts_.isTerminal; }

 private:
  DeviceFacts facts_;
};

}  // namespace clefdex::platform
