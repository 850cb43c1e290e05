#include "app/progress.h"

#include <algorithm>
#include <limits>

#include "io/io_error.h"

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

std::string Counted(std::uint64_t count, const char* singular,
                    const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

milliseconds SteadyClock() {
  return std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::string ProgressText(std::uint64_t examined, std::uint64_t listed) {
  return Counted(examined, "file", "files") + " examined, " +
         Counted(listed, "score", "scores") + " listed";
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

// Counts only grow, so a new text is never shorter than the one it is
// drawn over: a carriage return is enough to replace it.
void Progress::Draw(milliseconds now) {
  std::string text = ProgressText(examined_, listed_);
  lastDraw_ = now;
  Write("\r" + text);
  if (state_ == State::Showing) shown_ = std::move(text);
  platform::SetStatusLineColumns(shown_.size());
}

// Blanks over the text and a return to the line's start: no escape
// sequence, so any terminal and the Windows console understand it.
void Progress::Erase() {
  if (shown_.empty()) return;
  std::string blank(shown_.size() + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  shown_.clear();
  platform::SetStatusLineColumns(0);
  Write(blank);
}

// The status line is a courtesy: a terminal that refuses it loses it, and
// the run goes on as before.
void Progress::Write(const std::string& bytes) {
  try {
    WriteAll(*terminal_, bytes.data(), bytes.size());
  } catch (const EInOutError&) {
    TurnOff();
  }
}

// Nothing more is drawn, and the clock is not read again. The hook on the
// messages may be what is running now, so it stays; with nothing shown it
// does nothing.
void Progress::TurnOff() {
  state_ = State::Off;
  shown_.clear();
  platform::SetStatusLineColumns(0);
  untilCheck_ = std::numeric_limits<std::uint64_t>::max();
}

}  // namespace clefdex
