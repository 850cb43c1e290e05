// The words of the failure report.

#include "app/failure_report.h"

#include <exception>
#include <new>

#include "platform/io_error.h"

namespace clefdex {

namespace {

// The failure report names a code address, as a Windows program's report
// of an unhandled failure does; there is no meaningful one here, so it is
// always the same.
constexpr const char* kFailureAddress = "00401000";

// Text appended to a fixed buffer, never past its end, which keeps a
// terminating zero.
class FixedText {
 public:
  explicit FixedText(std::span<char> buffer) : buffer_(buffer) {
    if (!buffer_.empty()) buffer_[0] = '\0';
  }

  FixedText& operator<<(std::string_view text) {
    for (char c : text) {
      if (used_ + 1 >= buffer_.size()) break;
      buffer_[used_++] = c;
    }
    if (!buffer_.empty()) buffer_[used_] = '\0';
    return *this;
  }

  // Eight hexadecimal digits, as Windows shows an address or a code.
  FixedText& Hex(std::uintptr_t value) {
    char digits[8];
    for (int i = 7; i >= 0; --i) {
      digits[i] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    }
    return *this << std::string_view(digits, sizeof digits);
  }

 private:
  std::span<char> buffer_;
  std::size_t used_ = 0;
};

std::string_view AccessWord(platform::Crash::Access access) {
  switch (access) {
    case platform::Crash::Access::Write: return "Write";
    case platform::Crash::Access::Execution: return "Execution";
    default: return "Read";
  }
}

}  // namespace

Failure CurrentFailure() noexcept {
  try {
    throw;
  } catch (const EInOutError& failure) {
    return {"EInOutError", failure.what()};
  } catch (const std::bad_alloc&) {
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::exception& failure) {
    return {"Exception", failure.what()};
  } catch (...) {
    return {"Exception", ""};
  }
}

Failure CrashFailure(const platform::Crash& crash,
                     std::span<char> message) noexcept {
  using Kind = platform::Crash::Kind;
  FixedText text(message);
  switch (crash.kind) {
    case Kind::AccessViolation:
      text << "Access violation at address ";
      text.Hex(crash.address) << ". ";
      if (crash.access != platform::Crash::Access::Unknown) {
        text << AccessWord(crash.access) << " of address ";
        text.Hex(crash.target);
      }
      return {"EAccessViolation", message.data()};
    case Kind::StackOverflow:
      text << "Stack overflow";
      return {"EStackOverflow", message.data()};
    case Kind::DivisionByZero:
      text << "Division by zero";
      return {"EDivByZero", message.data()};
    case Kind::UncaughtException:
      return CurrentFailure();
    case Kind::Other:
      break;
  }
  text << "External exception ";
  text.Hex(crash.code);
  return {"EExternalException", message.data()};
}

void WriteFailureReport(std::string_view moduleName, const Failure& failure,
                        const ReportPlace& place) noexcept {
  const std::string_view message = failure.message;
  const bool addStop = !message.empty() && !message.ends_with('.');
  WriteReport(place, {{"Exception ", TextKind::Own},
                      {failure.className, TextKind::Own},
                      {" in module ", TextKind::Own},
                      {moduleName, TextKind::Outside},
                      {" at ", TextKind::Own},
                      {kFailureAddress, TextKind::Own},
                      {".\n", TextKind::Own},
                      {message, TextKind::Outside},
                      {addStop ? "." : "", TextKind::Own}});
}

}  // namespace clefdex
