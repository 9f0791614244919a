/*
 * Tracks the progress of each item of a conversion run, weighted by media length, and formats it
 * as a terminal bar, a plain text line and a final summary. The constructor fixes every item's
 * length once. Started, Rename, Progress and Finished update one item by index and ignore an index
 * out of range. The queries add up all the items on each call. Percent counts an item finished
 * without conversion as done, while Speed counts only the media actually converted.
 */
#include "cli/RunProgress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/FileList.h"
#include "cli/TerminalText.h"

namespace {

// Whole seconds as hh:mm:ss.
std::string Clock(double ASeconds) {
  // Negative seconds show as zero, and fractions are cut off before the conversion to
  // microseconds.
  return FormatDuration(static_cast<int64_t>(std::max(ASeconds, 0.0)) * 1000000);
}

std::string SpeedText(double ASpeed) {
  return ASpeed > 0 ? fmt::format("{:.1f}x", ASpeed) : std::string("--x");
}

std::string LeftText(double ASeconds) {
  // Rounding up shows 0.2 s left as 00:00:01 rather than zero.
  return ASeconds >= 0 ? Clock(std::ceil(ASeconds)) + " left" : std::string("--:--:-- left");
}

// Characters of UTF-8 text (continuation bytes are not counted).
size_t Width(const std::string& AText) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx).
  return size_t(std::count_if(AText.begin(), AText.end(),
                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// At most AWidth characters of AText.
std::string Fit(const std::string& AText, size_t AWidth) {
  size_t chars = 0;
  for (size_t i = 0; i < AText.size(); ++i)
    if ((static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80 && chars++ == AWidth) return AText.substr(0, i);
  return AText;
}

} // namespace

TRunProgress::TRunProgress(std::vector<int64_t> ADurations) {
  int64_t known = 0;
  int count = 0;
  for (int64_t d : ADurations)
    if (d > 0) known += d, ++count;
  // For example, lengths of 10 s, unknown and 20 s give an average of 15 s and a total of 45 s;
  // with no known length, each item counts as 1 s.
  const int64_t average = count > 0 ? known / count : 1000000;
  for (int64_t d : ADurations) {
    TItem item;
    item.Duration = d > 0 ? d : average;
    FTotal += item.Duration;
    FItems.push_back(item);
  }
}

void TRunProgress::Started(int AItem, const std::string& AName) {
  if (AItem < 0 || AItem >= Count()) return;
  TItem& item = FItems[size_t(AItem)];
  item.Running = true;
  item.Name = AName;
  // The order numbers come from a counter of starts, which Running sorts by.
  item.Order = FStarts++;
}

void TRunProgress::Rename(int AItem, const std::string& AName) {
  if (AItem >= 0 && AItem < Count()) FItems[size_t(AItem)].Name = AName;
}

void TRunProgress::Progress(int AItem, int64_t AConverted) {
  if (AItem < 0 || AItem >= Count()) return;
  TItem& item = FItems[size_t(AItem)];
  // The clamp keeps Done from going down or past the item's length, and a finished item is no
  // longer changed.
  if (!item.Finished) item.Done = std::clamp<int64_t>(AConverted, item.Done, item.Duration);
}

void TRunProgress::Finished(int AItem, bool AConverted) {
  if (AItem < 0 || AItem >= Count()) return;
  TItem& item = FItems[size_t(AItem)];
  if (item.Finished) return;
  item.Finished = true;
  item.Running = false;
  // An item finished without conversion keeps the part it reached; Left skips it anyway.
  if (AConverted) item.Done = item.Duration;
  ++FFinished;
}

std::vector<std::string> TRunProgress::Running() const {
  std::vector<const TItem*> running;
  for (const TItem& i : FItems)
    if (i.Running) running.push_back(&i);
  std::sort(running.begin(), running.end(), [](auto* A, auto* B) { return A->Order < B->Order; });
  std::vector<std::string> names;
  for (auto* i : running) names.push_back(i->Name);
  return names;
}

int64_t TRunProgress::Converted() const {
  int64_t done = 0;
  for (const TItem& i : FItems) done += i.Done;
  return done;
}

int64_t TRunProgress::Left() const {
  int64_t left = 0;
  for (const TItem& i : FItems)
    if (!i.Finished) left += i.Duration - i.Done;
  return left;
}

int TRunProgress::Percent() const {
  // An empty run returns here, and every item's length is positive, so FTotal is never zero below.
  if (FFinished == Count()) return 100;
  // All media may be through while the last file is still being finished.
  return int(std::clamp<int64_t>((FTotal - Left()) * 100 / FTotal, 0, 99));
}

double TRunProgress::Speed(double AElapsedSeconds) const {
  int64_t done = Converted();
  if (done <= 0 || AElapsedSeconds <= 0) return 0;
  // Microseconds become seconds of media per elapsed second: 90 s of media in 10 s gives 9.0.
  return double(done) / 1e6 / AElapsedSeconds;
}

double TRunProgress::SecondsLeft(double AElapsedSeconds) const {
  double speed = Speed(AElapsedSeconds);
  if (speed <= 0) return -1;
  // The time left assumes the rest goes at the average speed so far.
  return double(Left()) / 1e6 / speed;
}

std::string ProgressBarLine(const TRunProgress& AProgress, double AElapsedSeconds, size_t AWidth) {
  const size_t barWidth = 20;
  int percent = AProgress.Percent();
  // Twenty cells with one cell per 5%: 50% fills 10 cells, and 99% fills 19.
  size_t filled = size_t(percent) * barWidth / 100;
  std::string line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  line += fmt::format(" {:3}%  {}/{} files  {}  {}", percent, AProgress.FinishedCount(), AProgress.Count(),
                      SpeedText(AProgress.Speed(AElapsedSeconds)),
                      LeftText(AProgress.SecondsLeft(AElapsedSeconds)));
  std::string names;
  for (const std::string& n : AProgress.Running()) names += (names.empty() ? "" : ", ") + TerminalText(n);
  if (!names.empty()) line += "  " + names;
  if (Width(line) <= AWidth) return line;
  // A line too long is cut to leave room for "..." at the end; a width of 3 or less gives an empty
  // line.
  return Fit(line, AWidth > 3 ? AWidth - 3 : 0) + (AWidth > 3 ? "..." : "");
}

std::string ProgressTextLine(const TRunProgress& AProgress, double AElapsedSeconds) {
  double speed = AProgress.Speed(AElapsedSeconds);
  return fmt::format("progress: {}% of the run, {} of {} files done, {}, {}", AProgress.Percent(),
                     AProgress.FinishedCount(), AProgress.Count(),
                     speed > 0 ? SpeedText(speed) + " real time" : std::string("speed not known yet"),
                     LeftText(AProgress.SecondsLeft(AElapsedSeconds)));
}

std::string SummaryText(int AConverted, int ASkipped, int AFailed, int ANotConverted,
                        double AElapsedSeconds) {
  std::string text = fmt::format("{} converted, {} skipped, {} failed", AConverted, ASkipped, AFailed);
  if (ANotConverted > 0) text += fmt::format(", {} not converted", ANotConverted);
  // The elapsed time is rounded to the nearest second before it is formatted.
  return text + " in " + Clock(std::round(AElapsedSeconds));
}
