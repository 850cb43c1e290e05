/*
 * Turns failure codes into exceptions and the text users see. A failure built from a code alone
 * takes its wording from one table, which falls back to the bare number for a code it does not
 * list.
 */
#include "platform/io_error.h"

namespace clefdex {

namespace {

// The one place that spells a failure by its number.
std::string NumberedText(int code) {
  return "I/O error " + std::to_string(code);
}

}  // namespace

EInOutError::EInOutError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

EInOutError::EInOutError(int code) : EInOutError(code, IoErrorText(code)) {}

std::string IoErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return NumberedText(code);
  }
}

// Goes around the table: 2 gives "I/O error 2" here, while Code() still returns 2.
EInOutError NumberedIoError(int code) {
  return EInOutError(code, NumberedText(code));
}

}  // namespace clefdex
