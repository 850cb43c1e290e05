#pragma once

// A name exactly as the system takes it, carried from where it was found to
// the call that needs it.

#include <string>
#include <string_view>
#include <utility>

namespace clefdex::platform {

/// A name exactly as the system takes it: on POSIX its bytes, on Windows
/// its UTF-16 units (held here as their bytes). Only the platform layer
/// reads what it holds; everyone else carries it to the call that needs it,
/// so that a name never has to be found again from a text that shows it.
class NativeName {
 public:
  NativeName() = default;
  explicit NativeName(std::string units) : units_(std::move(units)) {}

  const std::string& Units() const { return units_; }
  bool empty() const { return units_.empty(); }
  friend bool operator==(const NativeName&, const NativeName&) = default;

 private:
  std::string units_;
};

/// The native name of `text`, given in the system's code page.
NativeName NativeNameOf(std::string_view text);

}  // namespace clefdex::platform
