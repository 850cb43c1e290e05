#pragma once

// The failure that ends a run, EInOutError, and the codes it carries.

#include <stdexcept>
#include <string>

namespace clefdex {

/// A failed file operation. `Code` is the failure's number in the tool's
/// portable code space (2 file not found, 3 invalid filename, 4 too many open
/// files, 5 access denied, anything else the platform's own number);
/// what() is the message text that users see.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(int code, const std::string& message);
  /// The failure with the standard message text for `code`.
  explicit EInOutError(int code);

  int Code() const { return code_; }

 private:
  int code_;
};

/// The message text for a failure code: "File not found", ... or "I/O error N".
std::string IoErrorText(int code);

/// The failure with the system's own error number `code` and the text that
/// names it by that number alone, "I/O error N": for a number that the
/// table of texts would word as another failure (errno 5 is EIO, not
/// access denied).
EInOutError NumberedIoError(int code);

/// Codes of the portable failure space that the platform layers map to.
namespace io_code {
inline constexpr int FileNotFound = 2;
inline constexpr int InvalidFilename = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
/// The system's own code for a full disk (Windows's ERROR_DISK_FULL, and
/// ENOSPC), which has no text of its own: "I/O error 112". The text "Disk
/// full" belongs to 101, a code of the run-time's that no failure here has.
inline constexpr int SystemDiskFull = 112;
}  // namespace io_code

}  // namespace clefdex
