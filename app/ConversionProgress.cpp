/*
 * Turns a run's raw numbers into what it shows: percentages for the task and run gauges, an
 * estimate of the time left and its text, the closing line, a summary of counts, and failure
 * messages tied to a file. The functions share no state; only TRunOutcome keeps counts, which
 * TaskEnded and TaskRefused raise and FinalLine reads. NameFailedFile tries, in order, a path
 * already in the message, the only input, a stream number, an input's file name, and then falls
 * back to the output and its input count.
 */
#include "app/ConversionProgress.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "app/FileList.h"

namespace {
// Zero, negatives and NaN give 0 and 100 or more gives 100; anything between is rounded in the
// current rounding mode, so 12.5 gives 12.
int Clamp100(double AValue) {
  if (!(AValue > 0)) return 0; // also NaN
  return AValue >= 100 ? 100 : static_cast<int>(std::nearbyint(AValue));
}
} // namespace

// Each of n tasks owns 100/n of the run gauge: tasks before TaskIndex count whole and the current
// one by its part. With 4 tasks, TaskIndex 2 and half done, 25 * 0.5 + 25 * 2 = 62.5 gives 62.
void ProgressGauges(const TProgressInfo& AInfo, int ATaskCount, int& ACurrent, int& ATotal) {
  int n = std::max(ATaskCount, 1);
  int64_t current = 0;
  double part = 0;
  if (AInfo.TotalDuration > 0 && AInfo.CurrentDuration > 0) {
    // Integer division truncates: 30 of 120 gives 25.
    current = AInfo.CurrentDuration * 100 / AInfo.TotalDuration;
    part = static_cast<double>(AInfo.CurrentDuration) / static_cast<double>(AInfo.TotalDuration);
  }
  ACurrent = static_cast<int>(std::clamp<int64_t>(current, 0, 100));
  // Halves round to even (the default rounding mode).
  ATotal = Clamp100(100.0 / n * part + 100.0 / n * std::max(AInfo.TaskIndex, 0));
}

// One of 3 tasks done gives 33.33, shown as 33.
int TotalGaugeAfter(int ADone, int ATaskCount) {
  return Clamp100(100.0 / std::max(ATaskCount, 1) * ADone);
}

std::string MergeProgressTitle(const std::string& AOutputName, int AFileNumber, int AFileCount) {
  return fmt::format("{} — file {} of {}", AOutputName, AFileNumber, AFileCount);
}

void TRunOutcome::TaskEnded(const TTerminateInfo& AInfo) {
  ++FEnded;
  if (!AInfo.Finished || AInfo.Exception) ++FFailed;
}

std::string TRunOutcome::FinalLine(bool ACancelled) const {
  if (ACancelled) return "Conversion cancelled.";
  if (FFailed > 0) return "Conversion finished with errors.";
  return "Conversion successfully done.";
}

int64_t RemainingMs(int64_t AElapsedMs, double AFraction) {
  // Below one per cent or a second the rate says nothing yet.
  if (!(AFraction >= 0.01) || AElapsedMs < 1000) return -1;
  // Extrapolates the rate so far: 60000 ms at a fraction of 0.25 leaves 60000 * 0.75 / 0.25 =
  // 180000 ms. A NaN fraction fails the check above and gives -1.
  if (AFraction >= 1) return 0;
  return static_cast<int64_t>(std::llround(static_cast<double>(AElapsedMs) * (1 - AFraction) / AFraction));
}

std::string RunTimeText(int64_t AElapsedMs, int64_t ARemainingMs, bool APaused, const TRunTimeWords& AWords) {
  // Only the first "%1" and "%2" are filled; a wording without a marker stays as it is.
  auto fill = [](std::string AText, const std::string& AOne, const std::string& ATwo = {}) {
    if (size_t p = AText.find("%1"); p != std::string::npos) AText.replace(p, 2, AOne);
    if (size_t p = AText.find("%2"); p != std::string::npos) AText.replace(p, 2, ATwo);
    return AText;
  };
  // FormatDuration is given microseconds, hence the factor 1000 here and 1000000 below.
  std::string elapsed = FormatDuration(AElapsedMs * 1000);
  if (APaused) return fill(AWords.Paused, elapsed);
  if (ARemainingMs < 0) return fill(AWords.Estimating, elapsed);
  // Round the time left up to whole seconds: "00:00:00 left" only at the end.
  return fill(AWords.Left, elapsed, FormatDuration((ARemainingMs + 999) / 1000 * 1000000));
}

std::string RunSummary(const TRunCounts& ACounts) {
  std::string s = fmt::format("{} converted", ACounts.Converted);
  if (ACounts.Copied > 0) s += fmt::format(" ({} copied)", ACounts.Copied);
  if (ACounts.Failed > 0) s += fmt::format(", {} failed", ACounts.Failed);
  if (ACounts.Skipped > 0) s += fmt::format(", {} skipped", ACounts.Skipped);
  if (ACounts.NotConverted > 0) s += fmt::format(", {} not converted", ACounts.NotConverted);
  if (ACounts.Verified > 0) s += fmt::format(", {} verified", ACounts.Verified);
  if (ACounts.SourcesMoved > 0)
    s += fmt::format(", {} source{} moved", ACounts.SourcesMoved, ACounts.SourcesMoved == 1 ? "" : "s");
  return s;
}

std::string NameFailedFile(const std::string& AMessage, const std::vector<std::string>& AInputs,
                           const std::string& AOutput) {
  // Empty inputs are skipped, since an empty string would be found in any message.
  for (const std::string& in : AInputs)
    if (!in.empty() && AMessage.find(in) != std::string::npos) return AMessage;
  // A failure of the output names the output.
  if (!AOutput.empty() && AMessage.find(AOutput) != std::string::npos) return AMessage;
  if (AInputs.size() == 1) return AInputs[0] + ": " + AMessage;
  // The libraries number a job's inputs: "stream #1:0", "input stream #1.0"
  // (an output's streams are numbered alike: "output stream #0:0").
  static const std::regex stream("#([0-9]+)[.:][0-9]+");
  // The first match that is not an output's stream decides. An in-range number k names input k,
  // counting from 0. An out-of-range number stops the search, and the file-name match below is
  // tried.
  for (auto it = std::sregex_iterator(AMessage.begin(), AMessage.end(), stream); it != std::sregex_iterator();
       ++it) {
    std::string before = AMessage.substr(0, static_cast<size_t>(it->position()));
    if (before.size() >= 7 && before.compare(before.size() - 7, 7, "output ") == 0) continue;
    if (before.size() >= 14 && before.compare(before.size() - 14, 14, "output stream ") == 0) continue;
    size_t k = std::stoul((*it)[1].str());
    if (k < AInputs.size())
      return fmt::format("{} (input {} of {}): {}", AInputs[k], k + 1, AInputs.size(), AMessage);
    break;
  }
  // The first input whose file name appears in the message is named.
  for (size_t k = 0; k < AInputs.size(); ++k) {
    std::string name = std::filesystem::path(AInputs[k]).filename().string();
    if (!name.empty() && AMessage.find(name) != std::string::npos)
      return fmt::format("{} (input {} of {}): {}", AInputs[k], k + 1, AInputs.size(), AMessage);
  }
  // Only reached without inputs or with several that could not be told apart.
  if (AInputs.empty()) return AOutput.empty() ? AMessage : AOutput + ": " + AMessage;
  return fmt::format("{} (joining {} files): {}", AOutput, AInputs.size(), AMessage);
}
