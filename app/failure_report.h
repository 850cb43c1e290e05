#pragma once

// The words of the failure report: what failed, said as the report says it.

#include <span>
#include <string_view>

#include "io/report.h"
#include "platform/process.h"

namespace clefdex {

/// The report's words for a failure: its class name and its message.
struct Failure {
  const char* className;
  const char* message;
};

/// The failure being handled; called inside a catch handler. The texts
/// live as long as the failure.
Failure CurrentFailure() noexcept;

/// The words for `crash`, its message written into `message`, a fixed
/// buffer: nothing may be allocated on a thread that failed. An uncaught
/// exception's are those of the exception being handled (CurrentFailure).
Failure CrashFailure(const platform::Crash& crash,
                     std::span<char> message) noexcept;

/// Writes the report of `failure` to `place` (RunOutputs::ReportGoesTo):
/// "Exception CLASS in module MODULE at ADDRESS." LF, then the message with
/// a full stop, then the line end. Allocates nothing, throws nothing.
void WriteFailureReport(std::string_view moduleName, const Failure& failure,
                        const ReportPlace& place) noexcept;

}  // namespace clefdex
