// The run: RunToc checks the standard streams, parses the command line,
// opens and checks the table's output, lists the folder's scores into it,
// and turns any failure into the report.

#include "app/run.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/failure_report.h"
#include "app/output_guard.h"
#include "app/progress.h"
#include "app/score_folder.h"
#include "io/output.h"
#include "platform/folder.h"
#include "platform/io_error.h"
#include "platform/process.h"
#include "score/mus_file.h"

namespace clefdex {

namespace {

// The parameters as given, but for empty ones (""): on Windows an empty
// parameter never reaches a program, and here it would be taken for an
// output name.
std::vector<platform::Parameter> GivenParameters() {
  std::vector<platform::Parameter> parameters =
      platform::CommandLineParameters();
  std::erase_if(parameters, [](const platform::Parameter& parameter) {
    return parameter.text.empty() && parameter.name.empty();
  });
  return parameters;
}

// On POSIX a parameter that begins with "--" is a switch, as users there
// expect (their first try is `clefdex --help`, which as an output name
// would create a file of that name); on Windows it is a name, as any other.
LongSwitches LongSwitchesHere() {
  return platform::ThisSystem() == platform::SystemFamily::Posix
             ? LongSwitches::Taken
             : LongSwitches::OutputNames;
}

// A match that could not be read, or a folder of the tree that could not
// be listed, is told in the messages, and the run goes on.
void WriteCannotRead(const ScoreMatch& match, Output& messages) {
  messages.WriteLine({{match.unlistedFolder ? "Cannot read the folder: "
                                            : "Cannot read the file: ",
                       TextKind::Own},
                      {match.name, TextKind::Outside},
                      {": ", TextKind::Own},
                      {match.failure->what(), TextKind::Outside}});
}

void WriteToc(const RunSettings& settings, ReadMode readMode, Output& toc,
              Output& messages) {
  Progress progress(toc, messages);
  ScoreFolder folder(
      settings.DirName, TMusFile::HeaderSize, readMode,
      settings.Subfolders ? SearchDepth::Tree : SearchDepth::Folder);
  // Taken apart once: each entry is built from its pieces.
  const EntryTemplate entryTemplate(settings.Template,
                                    platform::SystemLeadBytes());
  ScoreMatch match;
  // Each entry is built in the last one's storage, not made anew for each
  // line. A terminal, and a file of Unix text, also use where its header
  // fields lie.
  Entry entry;
  // Made once: a lambda handed to each NextMatch would make a function
  // object anew for every match.
  const std::function<void()> whileWaiting = [&progress] {
    progress.Waiting();
  };
  while (folder.NextMatch(match, whileWaiting)) {
    if (match.failure) WriteCannotRead(match, messages);
    if (match.unlistedFolder) continue;
    // The name and the bytes move into the file and back out of it, so that
    // one string's and one buffer's storage serve every match.
    TMusFile file(std::move(match.name), std::move(match.firstBytes));
    const bool listed = file.IsFinaleFile();
    if (listed) {
      file.FormatEntry(entryTemplate, entry);
      toc.WriteEntry(entry.line, entry.fields);
    }
    progress.Examined(listed);
    std::move(file).ReleaseInto(match.name, match.firstBytes);
  }
}

// Where a crash is reported while the run lasts: its module name, and where
// the messages go, as for any other failure.
class CrashReporting {
 public:
  CrashReporting(std::string_view moduleName, RunOutputs& outputs)
      : moduleName_(moduleName), outputs_(outputs) {
    platform::ReportCrashes(Report, this, kExitFailure);
  }
  ~CrashReporting() { platform::ReportCrashes(nullptr, nullptr, kExitFailure); }
  CrashReporting(const CrashReporting&) = delete;
  CrashReporting& operator=(const CrashReporting&) = delete;

 private:
  static void Report(void* context, const platform::Crash& crash) noexcept {
    const auto& reporting = *static_cast<const CrashReporting*>(context);
    char message[160];
    WriteFailureReport(reporting.moduleName_, CrashFailure(crash, message),
                       reporting.outputs_.ReportGoesTo());
  }

  std::string_view moduleName_;
  RunOutputs& outputs_;
};

// The table's output is checked before the command line's warnings go out,
// and emptied only after them: a warning that cannot be written ends the
// run before that file loses a byte, and before a new one is made at all.
// The report of a refused output follows the warnings, unless that output
// is standard output's own file, which then takes no byte of the run; a
// failure to write them before the report leaves the refusal as the failure
// reported.
Output& OpenToc(RunOutputs& outputs, const ParseOutcome& parsed,
                LongSwitches longSwitches) {
  try {
    outputs.CheckToc(*parsed.settings);
  } catch (...) {
    try {
      if (!outputs.MessagesMoved()) {
        WriteParseMessages(parsed, outputs.Messages(),
                           outputs.ShownTextOutput(), longSwitches);
      }
    } catch (...) {
    }
    throw;
  }
  WriteParseMessages(parsed, outputs.Messages(), outputs.ShownTextOutput(),
                     longSwitches);
  return outputs.StartToc();
}

// A standard stream refused ends the run before anything is written; the
// command line is read all the same, and only then the refusal thrown, so
// that its report ends its lines as "--utf8" asks.
std::optional<EInOutError> RefusalOfStandardStreams(RunOutputs& outputs) {
  try {
    outputs.CheckStandardStreams();
  } catch (const EInOutError& refusal) {
    return refusal;
  }
  return std::nullopt;
}

}  // namespace

// Every place the run writes to is checked before its first byte: the
// standard streams before the command line is read, the table's output
// before the command line's messages go out. Every message line goes out
// at once: one that cannot be written ends the run before it goes on.
// Nothing that can fail is done before the failure handling begins, so that
// running out of memory is reported from the first step on; the module name
// cannot fail, and is taken first since a crash's report may allocate
// nothing. A crash is reported as any failure is.
int RunToc(ReadMode readMode) {
  RunOutputs outputs;
  const std::string_view moduleName = platform::ModuleName();
  const CrashReporting crashReporting(moduleName, outputs);
  try {
    const std::optional<EInOutError> refusedStream =
        RefusalOfStandardStreams(outputs);
    const LongSwitches longSwitches = LongSwitchesHere();
    const ParseOutcome parsed =
        ParseParams(GivenParameters(), platform::IsDirectory, longSwitches,
                    platform::PathExists);
    if (parsed.unixText) outputs.UseUnixText();
    if (refusedStream) throw *refusedStream;
    Output& messages = outputs.Messages();
    if (parsed.settings) {
      Output& toc = OpenToc(outputs, parsed, longSwitches);
      if (parsed.settings->Utf8) toc.UseUnixText();
      WriteToc(*parsed.settings, readMode, toc, messages);
    } else {
      WriteParseMessages(parsed, messages, outputs.ShownTextOutput(),
                         longSwitches);
    }
    outputs.Close();
    return parsed.exitStatus;
  } catch (...) {
    outputs.SaveTableSoFar();
    WriteFailureReport(moduleName, CurrentFailure(), outputs.ReportGoesTo());
  }
  return kExitFailure;
}

}  // namespace clefdex
