#include "app/run.h"

#include <array>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/output_guard.h"
#include "app/progress.h"
#include "io/output.h"
#include "platform/platform.h"
#include "score/mus_file.h"
#include "text/command_line_split.h"

namespace clefdex {

namespace {

// The failure report names a code address, as a Windows program's report
// of an unhandled failure does; there is no meaningful one here, so it is
// always the same.
constexpr const char* kFailureAddress = "00401000";

// The table's own output, checked before anything is written or emptied;
// or none when the table goes to the standard output among the messages:
// under "con" where that is the console, or when the output named is the
// very file standard output writes to. Where that file is refused, not
// another byte may go to it: the messages, the failure report with them,
// go to standard error instead.
std::unique_ptr<Output> OpenToc(const RunSettings& settings,
                                Output& messages) {
  std::unique_ptr<platform::OpenedOutput> opened =
      NamesConsole(settings.TocFile)
          ? platform::OpenConsole()
          : platform::OpenOutput(settings.TocFileName);
  if (!opened) return nullptr;
  TocRoute route;
  try {
    route = CheckOutput(*opened);
  } catch (const EInOutError&) {
    if (opened->IsStandardOutputFile()) {
      messages.Redirect(platform::StandardError());
    }
    throw;
  }
  if (route == TocRoute::StandardOutput) return nullptr;
  return std::make_unique<Output>(opened->TakeDevice());
}

// The template and how the system's code page parts it into characters.
struct EntryTemplate {
  std::string_view text;
  platform::LeadBytes leadBytes;
};

// Into a file or a pipe an entry goes out as its bytes; a terminal also
// learns where its header fields lie, to show them as their characters.
// `entry` and `fields` are the caller's, kept for every entry, so that
// their storage is not made anew for each line.
void WriteEntry(const TMusFile& file, const EntryTemplate& templ, Output& toc,
                std::string& entry, std::vector<FieldRange>& fields) {
  file.FormatEntryInto(templ.text, entry, fields, templ.leadBytes);
  toc.WriteEntry(entry, fields);
}

void WriteToc(const RunSettings& settings, Output& messages) {
  std::unique_ptr<Output> tocFile = OpenToc(settings, messages);
  if (tocFile && settings.Utf8) tocFile->UseUnixText();
  Output& toc = tocFile ? *tocFile : messages;
  Progress progress(toc, messages);
  platform::ScoreFolder folder(settings.DirName, TMusFile::HeaderSize);
  const EntryTemplate templ{settings.Template, platform::SystemLeadBytes()};
  platform::ScoreMatch match;
  std::string entry;
  std::vector<FieldRange> fields;
  while (folder.NextMatch(match)) {
    // The name moves into the file and back out of it, so that one string's
    // storage serves every match instead of a copy per file.
    TMusFile file(std::move(match), messages);
    bool listed = file.IsFinaleFile();
    if (listed) {
      WriteEntry(file, templ, toc, entry, fields);
    }
    progress.Examined(listed);
    match.name = std::move(file).ReleaseFileName();
  }
  if (tocFile) tocFile->Close();
}

// The report's words for the failure being handled: its class name and its
// message. Called inside a handler; the texts live as long as the failure.
struct Failure {
  const char* className;
  const char* message;
};

Failure CurrentFailure() {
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

// "Exception CLASS in module MODULE at ADDRESS." LF, then the message with a
// full stop, then CR LF. Nothing here allocates, so the report goes out when
// memory has run out too; if even the report cannot be written, the exit
// status is all that is left to tell of the failure.
void WriteReport(std::string_view moduleName, const Failure& failure,
                 Output& messages) noexcept {
  try {
    const std::string_view message = failure.message;
    const bool addStop = !message.empty() && !message.ends_with('.');
    messages.WriteLineThrough({{"Exception ", TextKind::Own},
                               {failure.className, TextKind::Own},
                               {" in module ", TextKind::Own},
                               {moduleName, TextKind::Outside},
                               {" at ", TextKind::Own},
                               {kFailureAddress, TextKind::Own},
                               {".\n", TextKind::Own},
                               {message, TextKind::Outside},
                               {addStop ? "." : "", TextKind::Own}});
    messages.Close();
  } catch (...) {
  }
}

// Called inside a handler.
void ReportFailure(std::string_view moduleName, Output& messages) noexcept {
  WriteReport(moduleName, CurrentFailure(), messages);
}

// Where a crash is reported while the run lasts: its module name and its
// messages, as for any other failure.
class CrashReporting {
 public:
  CrashReporting(std::string_view moduleName, Output& messages) {
    moduleName_ = moduleName;
    messages_ = &messages;
    platform::ReportCrashes(Report, kExitFailure);
  }
  ~CrashReporting() { messages_ = nullptr; }
  CrashReporting(const CrashReporting&) = delete;
  CrashReporting& operator=(const CrashReporting&) = delete;

 private:
  static void Report(const char* className, const char* message) noexcept {
    if (messages_) WriteReport(moduleName_, {className, message}, *messages_);
  }

  static inline std::string_view moduleName_;
  static inline Output* messages_ = nullptr;
};

}  // namespace

// Every message line goes out at once: one that cannot be written ends the
// run before it goes on. The report's module name is taken first, while
// memory is surely there; a crash is reported as any failure is.
int RunToc() {
  Output messages(platform::StandardOutput(), LineFlush::EachLine);
  const std::string moduleName = platform::ModuleName();
  const CrashReporting crashReporting(moduleName, messages);
  try {
    const ParseOutcome parsed = ParseParams(
        platform::CommandLineParameters(SplitCommandLine),
        platform::IsDirectory, messages,
        platform::TakesLongSwitches() ? LongSwitches::Taken
                                      : LongSwitches::OutputNames);
    if (parsed.settings) WriteToc(*parsed.settings, messages);
    messages.Close();
    return parsed.exitStatus;
  } catch (...) {
    ReportFailure(moduleName, messages);
  }
  return kExitFailure;
}

}  // namespace clefdex
