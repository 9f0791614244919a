/*
 * Builds the dry-run lines from a conversion plan. The mirror's removal lines come first. In merge
 * mode, one line for all files follows, taken from the first row's outcome. Then each row gets its
 * outcome line (outside merge mode), followed by the "source:" lines of the sources whose last row
 * it is.
 */
#include "app/PlannedActions.h"

#include <fmt/format.h>

#include "app/SourceAfter.h"

namespace {

// ACopy: the source's audio is copied as it is, not converted.
std::string OutcomeLine(const std::string& ASource, const TOutputOutcome& AOutcome, bool ACopy = false) {
  // Built for every action, though the convert and copy lines show no reason.
  const std::string why = OutputOutcomeText(AOutcome) + (ACopy ? "; copied" : "");
  switch (AOutcome.Action) {
  case TOutputAction::New:
    return fmt::format("{}: {} -> {}", ACopy ? "copy" : "convert", ASource, AOutcome.OutputFile);
  case TOutputAction::Renamed:
    return fmt::format("rename: {} -> {} ({})", ASource, AOutcome.OutputFile, why);
  case TOutputAction::Replaced:
    return fmt::format("replace: {} -> {} ({})", ASource, AOutcome.OutputFile, why);
  case TOutputAction::Skipped:
    return fmt::format("skip: {} ({})", ASource, why);
  case TOutputAction::Failed:
    // Failed leaves the switch to share the final return, which also covers any action value not
    // listed.
    break;
  }
  return fmt::format("fail: {} ({})", ASource, why);
}

} // namespace

std::vector<std::string> PlannedActionLines(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                            const std::vector<TMirrorRemoval>& ARemovals,
                                            const TRunSettings& ASettings) {
  std::vector<std::string> lines;
  for (const TMirrorRemoval& r : ARemovals) lines.push_back(PlannedRemovalLine(r));
  // Merged, the files make one output, so row 0's outcome stands for all of them; copying is not
  // shown there.
  if (ASettings.Merge && !AFiles.empty()) {
    lines.push_back(OutcomeLine(fmt::format("{} files", AFiles.size()), OutcomeOfFile(APlan, 0)));
  }
  const std::vector<TPlannedSource> sources = PlanSources(APlan, AFiles, ASettings);
  for (size_t i = 0; i < AFiles.size(); ++i) {
    if (!ASettings.Merge)
      lines.push_back(OutcomeLine(AFiles[i].Source, OutcomeOfFile(APlan, int(i)), CopiesAudio(APlan, int(i))));
    // Each source's line follows the row equal to its LastRow, so it comes after every row that
    // converts a part of that source.
    for (const TPlannedSource& s : sources)
      if (s.LastRow == int(i)) lines.push_back("source: " + s.Text);
  }
  return lines;
}
