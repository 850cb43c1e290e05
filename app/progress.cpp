#include "app/progress.h"

#include <algorithm>
#include <limits>

#include "platform/io_error.h"

namespace clefdex {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShowAfter{1000};
constexpr milliseconds kRedrawInterval{100};

// How often the clock is read, roughly: often enough that the line appears
// and changes on time; a fast run reads it only once every kMaxStride names.
constexpr milliseconds kCheckInterval{20};

// The most names between two readings. A folder that turns slow after a
// fast start (the part in the cache is behind) waits this many names for
// its next reading, so it stays small.
constexpr std::uint64_t kMaxStride = 32;

// The width of a terminal that does not tell its own (a serial line, a
// pseudo-terminal whose maker set none): the usual one.
constexpr std::size_t kUsualColumns = 80;

// Room kept after the line for the terminal's echo of Ctrl-C, "^C", which
// an interrupt blanks too.
constexpr std::size_t kEchoRoom = 2;

}  // namespace

milliseconds SteadyClock() {
  return std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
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
                   TerminalOpener standardError, Clock clock)
    : table_(table),
      messages_(messages),
      openTerminal_(std::move(standardError)),
      clock_(std::move(clock)),
      start_(clock_()),
      lastCheck_(start_),
      lastDraw_(start_) {}

Progress::~Progress() {
  Erase();
  messages_.SetBeforeWrite(nullptr);
}

void Progress::Check() {
  milliseconds now = clock_();
  AdaptStride(now - lastCheck_);
  lastCheck_ = now;
  untilCheck_ = stride_;
  if (state_ == State::Waiting) {
    if (now - start_ <= kShowAfter) return;
    if (!FindTerminal()) return TurnOff();
    state_ = State::Showing;
  }
  if (now - lastDraw_ >= kRedrawInterval) Draw(now);
}

// The number of names between readings follows the pace of the run: it
// doubles while names come fast and falls at once, in proportion, when
// they come slowly, down to a reading after every name.
void Progress::AdaptStride(milliseconds sinceLastCheck) {
  if (sinceLastCheck < kCheckInterval / 2) {
    stride_ = std::min(stride_ * 2, kMaxStride);
  } else if (sinceLastCheck > kCheckInterval * 2) {
    std::uint64_t paced = stride_ * static_cast<std::uint64_t>(
                                        kCheckInterval.count()) /
                          static_cast<std::uint64_t>(sinceLastCheck.count());
    stride_ = std::max<std::uint64_t>(paced, 1);
  }
}

// Standard error must be a terminal, and not the one the table goes to.
// Messages that show on it must erase the line first.
bool Progress::FindTerminal() {
  terminal_ = openTerminal_();
  if (!terminal_ || !terminal_->IsTerminal() ||
      table_.SharesScreenWith(*terminal_)) {
    return false;
  }
  if (messages_.SharesScreenWith(*terminal_)) {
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
  const std::size_t columns = TerminalColumns();
  const std::size_t room =
      columns > kEchoRoom + 1 ? columns - kEchoRoom - 1 : 0;
  const std::string text = ProgressText(examined_, listed_, room);
  if (text.empty()) return Erase();
  const std::size_t covered =
      std::max(text.size(), std::min(shownLength_, room));
  terminal_->BlankOnInterrupt(covered + kEchoRoom);
  std::string line = "\r" + text;
  line.append(covered - text.size(), ' ');
  Write(line.data(), line.size());
  if (state_ == State::Showing) shownLength_ = text.size();
}

std::size_t Progress::TerminalColumns() const {
  const std::size_t columns = terminal_->Columns();
  return columns > 0 ? columns : kUsualColumns;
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
  terminal_->BlankOnInterrupt(0);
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
  if (terminal_) terminal_->BlankOnInterrupt(0);
  untilCheck_ = std::numeric_limits<std::uint64_t>::max();
}

}  // namespace clefdex
