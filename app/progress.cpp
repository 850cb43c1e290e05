// The status line on standard error while a long run goes on.

#include "app/progress.h"

#include <algorithm>

#include "platform/io_error.h"
#include "platform/terminal.h"

namespace clefdex {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShowAfter{1000};
constexpr milliseconds kRedrawInterval{100};

// The width of a terminal that does not tell its own (a serial line, a
// pseudo-terminal whose maker set none): the usual one.
constexpr std::size_t kUsualColumns = 80;

// Room kept after the line for the terminal's echo of Ctrl-C, "^C", which
// an interrupt blanks too.
constexpr std::size_t kEchoRoom = 2;

}  // namespace

namespace {

// The platform's answers, for the process's own standard error.
class PlatformTerminal : public StatusTerminal {
 public:
  std::unique_ptr<platform::Device> Open() override {
    return platform::StandardError();
  }
  bool ShareScreen(const platform::Device& one,
                   const platform::Device& other) override {
    return platform::ShareScreen(one, other);
  }
  std::optional<bool> IsUnnamedPipe(const platform::Device& device) override {
    return platform::IsUnnamedPipe(device);
  }
  std::size_t Columns(const platform::Device& terminal) override {
    return platform::TerminalColumns(terminal);
  }
  void BlankRowOnInterrupt(const platform::Device& terminal,
                           std::size_t columns) override {
    platform::BlankRowOnInterrupt(terminal, columns);
  }
  void DrawRowAgainAfterStop(std::string_view row) override {
    platform::DrawRowAgainAfterStop(row);
  }
};

}  // namespace

StatusTerminal& SystemTerminal() {
  static PlatformTerminal terminal;
  return terminal;
}

// Shorter words first, then the numbers alone.
std::string ProgressText(std::uint64_t examined, std::uint64_t listed,
                         std::size_t maxLength) {
  const std::string files = std::to_string(examined);
  const std::string scores = std::to_string(listed);
  const char* filesWord = examined == 1 ? " file" : " files";
  const char* scoresWord = listed == 1 ? " score" : " scores";
  const std::string forms[] = {
      files + filesWord + " examined, " + scores + scoresWord + " listed",
      files + filesWord + ", " + scores + scoresWord,
      files + ", " + scores,
  };
  for (const std::string& form : forms) {
    if (form.size() <= maxLength) return form;
  }
  return {};
}

Progress::Progress(const Output& table, Output& messages,
                   StatusTerminal& standardError, Clock clock)
    : table_(table),
      messages_(messages),
      standardError_(standardError),
      clock_(std::move(clock)),
      start_(clock_()),
      lastDraw_(start_) {}

Progress::~Progress() {
  Erase();
  messages_.SetBeforeWrite(nullptr);
}

// The clock is read for every name, until the line is given up.
void Progress::Examined(bool listed) {
  ++examined_;
  if (listed) ++listed_;
  Tick();
}

void Progress::Waiting() { Tick(); }

// The line shows once the run has lasted long enough, and is redrawn at
// most ten times a second.
void Progress::Tick() {
  if (state_ == State::Off) return;
  const milliseconds now = clock_();
  if (state_ == State::Waiting) {
    if (now - start_ <= kShowAfter) return;
    if (!FindTerminal()) return TurnOff();
    state_ = State::Showing;
  }
  if (now - lastDraw_ >= kRedrawInterval) Draw(now);
}

// Standard error must be a terminal, not the one the table goes to, and the
// table must not go into a pipe (one that cannot be told apart counts as
// one: the line then stays away). Messages that show on the terminal must
// erase the line first.
bool Progress::FindTerminal() {
  terminal_ = standardError_.Open();
  if (!terminal_ || !terminal_->IsTerminal() ||
      standardError_.ShareScreen(table_.Device(), *terminal_) ||
      standardError_.IsUnnamedPipe(table_.Device()).value_or(true)) {
    return false;
  }
  if (standardError_.ShareScreen(messages_.Device(), *terminal_)) {
    messages_.SetBeforeWrite([this] { Erase(); });
  }
  return true;
}

// The width is asked at each redraw, ten times a second at most, so a
// terminal made narrower gets a line that fits at the next one. The line
// stays short of the last column, with room for the echo of Ctrl-C after
// it: then it never wraps, and a carriage return always goes back to its
// start. A text shorter than the one it replaces is followed by blanks.
void Progress::Draw(milliseconds now) {
  lastDraw_ = now;
  const std::size_t told = standardError_.Columns(*terminal_);
  const std::size_t columns = told > 0 ? told : kUsualColumns;
  const std::size_t room =
      columns > kEchoRoom + 1 ? columns - kEchoRoom - 1 : 0;
  const std::string text = ProgressText(examined_, listed_, room);
  if (text.empty()) return Erase();
  const std::size_t covered =
      std::max(text.size(), std::min(shownLength_, room));
  BlankOnInterrupt(covered + kEchoRoom);
  std::string line = "\r" + text;
  line.append(covered - text.size(), ' ');
  standardError_.DrawRowAgainAfterStop(line);
  Write(line.data(), line.size());
  if (state_ == State::Showing) shownLength_ = text.size();
}

// Blanks over the text and a return to the line's start: no escape
// sequence, so any terminal and the Windows console understand it. Made in
// place, with nothing allocated: it runs when memory has run out too.
void Progress::Erase() {
  if (shownLength_ == 0) return;
  char row[platform::kMaxBlankOnInterrupt + 2];
  const std::size_t blanks =
      std::min(shownLength_, platform::kMaxBlankOnInterrupt);
  std::fill_n(row, blanks + 2, ' ');
  row[0] = '\r';
  row[blanks + 1] = '\r';
  shownLength_ = 0;
  Write(row, blanks + 2);
  BlankOnInterrupt(0);
}

// The status line is a courtesy: a terminal that refuses it loses it, and
// the run goes on as before.
void Progress::Write(const char* data, std::size_t size) {
  try {
    WriteAll(*terminal_, data, size);
  } catch (const EInOutError&) {
    TurnOff();
  }
}

// Nothing more is drawn, and the clock is not read again. The hook on the
// messages may be what is running now, so it stays; with nothing shown it
// does nothing.
void Progress::TurnOff() {
  state_ = State::Off;
  shownLength_ = 0;
  if (terminal_) BlankOnInterrupt(0);
}

// The process's one registration: an interrupt blanks this much of the
// row the line is on.
void Progress::BlankOnInterrupt(std::size_t columns) {
  standardError_.BlankRowOnInterrupt(*terminal_, columns);
  if (columns == 0) standardError_.DrawRowAgainAfterStop({});
}

}  // namespace clefdex
