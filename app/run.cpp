#include "app/run.h"

#include <array>
#include <new>
#include <span>
#include <string>

#include "app/command_line.h"
#include "app/progress.h"
#include "io/console_name.h"
#include "io/output.h"
#include "platform/platform.h"
#include "score/mus_file.h"

namespace clefdex {

namespace {

// The failure report names a code address, as the Windows original did;
// there is no meaningful one here, so it is always the same.
constexpr const char* kFailureAddress = "00401000";

// Writing the table over an existing score would destroy it: such an output
// name is refused, as access to it is denied, before anything is created.
void RefuseScoreAsOutput(const std::string& tocFile) {
  if (NamesConsole(tocFile)) return;
  std::array<unsigned char, TMusFile::HeaderSize> bytes{};
  std::size_t count = 0;
  try {
    count = platform::ReadFilePrefix(tocFile, bytes);
  } catch (const EInOutError&) {
    return;  // Nothing readable there, so no score to protect.
  }
  if (TMusFile(tocFile, std::span(bytes.data(), count)).IsFinaleFile()) {
    throw EInOutError(io_code::AccessDenied);
  }
}

// The table's own output, or none when the table goes to the standard
// output among the messages.
std::unique_ptr<Output> OpenToc(const std::string& tocFile) {
  if (NamesConsole(tocFile) && platform::ConsoleIsStandardOutput()) {
    return nullptr;
  }
  RefuseScoreAsOutput(tocFile);
  return std::make_unique<Output>(platform::CreateOutput(tocFile));
}

void WriteToc(const RunSettings& settings, Output& messages) {
  std::unique_ptr<Output> tocFile = OpenToc(settings.TocFile);
  Output& toc = tocFile ? *tocFile : messages;
  Progress progress(toc, messages);
  platform::ScoreFolder folder(settings.Dir);
  std::string name;
  // One string for every entry: a new one per line was allocated and grown
  // again each time (31% of the instructions of a 20,000-file run).
  std::string entry;
  while (folder.NextMatch(name)) {
    // The name moves into the file and back out of it, so that one string's
    // storage serves every match instead of a copy per file (saves 23%).
    TMusFile file(folder, std::move(name), messages);
    bool listed = file.IsFinaleFile();
    if (listed) {
      file.FormatEntryInto(settings.Template, entry);
      toc.WriteLine(entry);
    }
    progress.Examined(listed);
    name = std::move(file).ReleaseFileName();
  }
  if (tocFile) tocFile->Close();
}

// "Exception CLASS in module MODULE at ADDRESS." LF, then the message with a
// full stop, then CR LF. If even this cannot be written, the exit status is
// all that is left to tell of the failure.
void ReportFailure(const char* className, std::string message,
                   Output& messages) {
  if (!message.empty() && message.back() != '.') message += '.';
  try {
    messages.WriteLine({{"Exception ", TextKind::Own},
                        {className, TextKind::Own},
                        {" in module ", TextKind::Own},
                        {platform::ModuleName(), TextKind::Outside},
                        {" at ", TextKind::Own},
                        {kFailureAddress, TextKind::Own},
                        {".\n", TextKind::Own},
                        {message, TextKind::Outside}});
    messages.Close();
  } catch (const EInOutError&) {
  }
}

}  // namespace

int RunToc() {
  Output messages(platform::StandardOutput());
  try {
    std::optional<RunSettings> settings = ParseParams(
        platform::CommandLineParameters(), platform::IsDirectory, messages);
    if (settings) WriteToc(*settings, messages);
    messages.Close();
    return kExitSuccess;
  } catch (const EInOutError& failure) {
    ReportFailure("EInOutError", failure.what(), messages);
  } catch (const std::bad_alloc&) {
    ReportFailure("EOutOfMemory", "Out of memory", messages);
  }
  return kExitFailure;
}

}  // namespace clefdex
