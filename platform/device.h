#pragma once

// An open place that bytes go to.

#include <cstddef>

namespace clefdex::platform {

/// An open place that bytes go to: a file, a pipe, a device, a terminal.
class Device {
 public:
  virtual ~Device() = default;

  /// Writes some of the `size` bytes at `data` (at least one when size > 0,
  /// unless the device has no room left) and returns how many it took.
  /// Waits for a device that cannot take bytes yet. Throws EInOutError.
  virtual std::size_t Write(const char* data, std::size_t size) = 0;

  /// Releases the device; throws EInOutError when that reports a failure,
  /// which may be the first sign that written bytes were lost.
  virtual void Close() = 0;

  /// Whether a person reads what arrives: a terminal or the console.
  virtual bool IsTerminal() const = 0;
};

}  // namespace clefdex::platform
