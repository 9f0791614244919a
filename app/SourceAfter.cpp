/*
 * Decides what becomes of each source file once its outputs are verified: it is kept, moved to the
 * trash or unlinked. PlanSources builds one line per source for a dry run from the conversion
 * plan; SourcesToTouch and SourceQuestion turn that plan into the question asked before a run.
 * During a run, TSourceLedger::Plan must be called first. It groups rows by source through
 * SourceUses. Each RowEnded then records the row's verified output and the first reason to keep
 * the source, and the call that ends a source's last row hands it to Settle. SourceMustStay is the
 * per-output rule that both the plan and the ledger use.
 */
#include "app/SourceAfter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/Trash.h"

namespace {

// The outputs of a source as the lines name them: ""a.mp3"", ""a.mp3" and
// "b.mp3"", ""01.mp3" ... "12.mp3" (12 files)".
std::string OutputNames(const std::vector<std::string>& AOutputs) {
  if (AOutputs.empty()) return "none";
  if (AOutputs.size() == 1) return fmt::format("\"{}\"", AOutputs[0]);
  if (AOutputs.size() == 2) return fmt::format("\"{}\" and \"{}\"", AOutputs[0], AOutputs[1]);
  // Three or more names shrink to the first and last in the order they were added, plus a count,
  // so the line stays short however many outputs there are.
  return fmt::format("\"{}\" ... \"{}\" ({} files)", AOutputs.front(), AOutputs.back(), AOutputs.size());
}

// "its verified output is "a.mp3"", "its verified outputs are ...".
std::string ItsOutputs(const std::vector<std::string>& AOutputs, const char* AKind) {
  // AKind is glued straight onto "output", so callers pass "verified " with its trailing space, or
  // "". With one output the wording is singular, and an empty list reads "its outputs are none".
  return fmt::format("its {}{} {} {}", AKind, AOutputs.size() == 1 ? "output" : "outputs",
                     AOutputs.size() == 1 ? "is" : "are", OutputNames(AOutputs));
}

// Where a source is converted by several rows, the row a reason is about
// ("track 2 of 3: ").
std::string RowLabel(const TAudioFile& AFile, const TSourceUse& AUse) {
  // A source converted by a single row, or a row that is not a track, gets no prefix.
  return AUse.Rows.size() > 1 && AFile.Track.Active() ? TrackOfText(AFile.Track) + ": " : std::string();
}

void AddOnce(std::vector<std::string>& AList, const std::string& AItem) {
  // Empty names are dropped so that rows without an output file add nothing. Duplicates are kept
  // once, in first-seen order.
  if (!AItem.empty() && std::find(AList.begin(), AList.end(), AItem) == AList.end()) AList.push_back(AItem);
}

} // namespace

std::vector<TPlannedSource> PlanSources(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                                        const TRunSettings& ASettings) {
  std::vector<TPlannedSource> planned;
  // With Keep there is no plan at all, so SourcesToTouch returns 0 and no question is asked.
  if (ASettings.SourceAfter == TSourceAfter::Keep) return planned;
  for (const TSourceUse& use : SourceUses(AFiles, ASettings)) {
    // The use's own reason (a part in no output, a sheet naming the file outside its folder) comes
    // first and is never replaced by a row's reason.
    std::string stay = use.MustStay;
    std::vector<std::string> outputs;
    for (int row : use.Rows) {
      const TOutputOutcome& o = OutcomeOfFile(APlan, row);
      const std::string why = SourceMustStay(use.Path, o.OutputFile, o.WantedFile, o.Action);
      // Only the first row reason is kept, labelled with its track when the source has several
      // rows.
      if (stay.empty() && !why.empty()) stay = RowLabel(AFiles[size_t(row)], use) + why;
      AddOnce(outputs, o.OutputFile);
    }
    TPlannedSource p;
    // SourceUses adds a row to every use it creates, so Rows is never empty here.
    p.LastRow = use.Rows.back();
    p.Goes = stay.empty();
    const std::string once =
        fmt::format("once {} {} verified", OutputNames(outputs), outputs.size() == 1 ? "is" : "are");
    // A reason to keep wins. Otherwise the setting is Delete or Trash, since Keep returned early.
    if (!p.Goes)
      p.Text = fmt::format("keep \"{}\" ({})", use.Path, stay);
    else if (ASettings.SourceAfter == TSourceAfter::Delete)
      p.Text = fmt::format("delete \"{}\" {}", use.Path, once);
    else
      p.Text = fmt::format("move \"{}\" to the trash {}", use.Path, once);
    planned.push_back(std::move(p));
  }
  return planned;
}

int SourcesToTouch(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                   const TRunSettings& ASettings) {
  const std::vector<TPlannedSource> planned = PlanSources(APlan, AFiles, ASettings);
  // Builds the whole plan again and counts only the sources that go.
  return int(std::count_if(planned.begin(), planned.end(), [](const TPlannedSource& p) { return p.Goes; }));
}

std::string SourceQuestion(int ACount, TSourceAfter AAfter) {
  // A count of zero or less, or Keep, gives an empty string, which means no question.
  if (ACount <= 0 || AAfter == TSourceAfter::Keep) return {};
  const char* files = ACount == 1 ? "source file" : "source files";
  const char* outputs = ACount == 1 ? "its output is" : "their outputs are";
  if (AAfter == TSourceAfter::Delete)
    return fmt::format("{} {} will be deleted after {} verified", ACount, files, outputs);
  return fmt::format("{} {} will be moved to the trash after {} verified", ACount, files, outputs);
}

std::string SourceMustStay(const std::string& ASource, const std::string& AOutput, const std::string& AWanted,
                           TOutputAction ANaming) {
  // The checks run in order: the naming outcome first, then a missing output (a Failed action says
  // "no output" even with a path), then the source being the output file, then the planned name
  // being the source.
  if (ANaming == TOutputAction::Skipped) return "its output was skipped";
  if (ANaming == TOutputAction::Renamed) return "its output was renamed around an existing file";
  if (ANaming == TOutputAction::Failed || AOutput.empty()) return "it has no output";
  if (SameFile(ASource, AOutput)) return "it is its own output";
  if (!AWanted.empty() && SameFile(ASource, AWanted)) return "its output has its name";
  return {};
}

void TSourceLedger::Plan(const std::vector<TAudioFile>& AFiles, const TRunSettings& ASettings) {
  // Plan resets every piece of state. FOfRow and FLabels get one slot per row so that RowEnded can
  // index them by row.
  FAfter = ASettings.SourceAfter;
  FEntries.clear();
  FOfRow.assign(AFiles.size(), {});
  FLabels.assign(AFiles.size(), {});
  // With Keep every FOfRow list stays empty, so RowEnded reports nothing.
  if (FAfter == TSourceAfter::Keep) return;
  for (TSourceUse& use : SourceUses(AFiles, ASettings)) {
    for (int row : use.Rows) {
      // Stores the index the entry is about to get. A row whose output takes parts of two files is
      // listed under both entries.
      FOfRow[size_t(row)].push_back(FEntries.size());
      if (AFiles[size_t(row)].Track.Active()) FLabels[size_t(row)] = TrackOfText(AFiles[size_t(row)].Track) + ": ";
    }
    TEntry e;
    // A row appears in Rows once, and RowEnded clears its list after one call, so Pending drops
    // exactly once per row.
    e.Pending = use.Rows.size();
    e.Use = std::move(use);
    FEntries.push_back(std::move(e));
  }
}

std::string TSourceLedger::RowReason(const TEntry& AEntry, int AFile, const TRowEnd& AEnd) const {
  // The row's own reason comes first, then the per-output rule, then a missing verification.
  std::string why = AEnd.Stay;
  if (why.empty()) why = SourceMustStay(AEntry.Use.Path, AEnd.Output, AEnd.Wanted, AEnd.Naming);
  if (why.empty() && !AEnd.Verified) why = "its output was not verified";
  // The track label is added only when the source is split over two or more rows.
  return why.empty() || AEntry.Use.Rows.size() < 2 ? why : FLabels[size_t(AFile)] + why;
}

std::vector<TSourceOutcome> TSourceLedger::RowEnded(int AFile, const TRowEnd& AEnd) {
  std::vector<TSourceOutcome> told;
  // Rows outside the planned range are ignored.
  if (AFile < 0 || size_t(AFile) >= FOfRow.size()) return told;
  for (size_t index : FOfRow[size_t(AFile)]) {
    TEntry& e = FEntries[index];
    // The first reason wins for the whole source, and the use's own MustStay beats any row reason.
    if (e.Stay.empty()) e.Stay = e.Use.MustStay.empty() ? RowReason(e, AFile, AEnd) : e.Use.MustStay;
    // Only verified outputs are recorded, each once, together with its stamp from the moment it
    // was verified.
    if (AEnd.Verified && std::find(e.Outputs.begin(), e.Outputs.end(), AEnd.Output) == e.Outputs.end()) {
      e.Outputs.push_back(AEnd.Output);
      e.Stamps.push_back(AEnd.Stamp);
    }
    // Settles only after every row has ended and at least one output was verified. An album image
    // of 3 tracks settles on its third RowEnded.
    if (--e.Pending == 0 && !e.Outputs.empty()) told.push_back(Settle(e));
  }
  // A second call for the same row then finds nothing, so Pending cannot fall twice.
  FOfRow[size_t(AFile)].clear(); // a row ends once
  return told;
}

// The last row of a source ended, and an output of it was verified: it goes
// unless a reason holds, or one of its outputs is no longer the file that
// was verified.
TSourceOutcome TSourceLedger::Settle(const TEntry& AEntry) const {
  const std::string& source = AEntry.Use.Path;
  std::string why = AEntry.Stay;
  // Rereads each recorded output and stops at the first one whose stamp no longer matches.
  for (size_t i = 0; why.empty() && i < AEntry.Outputs.size(); ++i)
    if (!SameContent(AEntry.Stamps[i], StampOfEntry(AEntry.Outputs[i])))
      why = fmt::format("its output \"{}\" changed after it was verified", AEntry.Outputs[i]);
  TSourceOutcome out;
  out.Source = source;
  // FAfter is Trash or Delete here, because Plan creates no entries under Keep.
  if (why.empty() && FAfter == TSourceAfter::Trash) {
    const TTrashResult r = MoveToTrash(source);
    if (r.Moved) {
      out.Action = TSourceAction::Trashed;
      out.Text = fmt::format("Moved the source \"{}\" to the trash; {}", source, ItsOutputs(AEntry.Outputs, "verified "));
      return out;
    }
    // A failed move keeps the source, and the trash's own reason is reported.
    why = r.Reason;
  } else if (why.empty()) {
    if (::unlink(source.c_str()) == 0) {
      out.Action = TSourceAction::Deleted;
      out.Text = fmt::format("Deleted the source \"{}\"; {}", source, ItsOutputs(AEntry.Outputs, "verified "));
      return out;
    }
    // errno is read right after unlink fails, before any other call can change it.
    why = std::strerror(errno);
  }
  out.Action = TSourceAction::Kept;
  // The kept line names the outputs without "verified", since the reason may be that they were
  // not.
  out.Text = fmt::format("The source \"{}\" stays ({}; {}): {}", source,
                         FAfter == TSourceAfter::Delete ? "not deleted" : "not moved to the trash",
                         ItsOutputs(AEntry.Outputs, ""), why);
  return out;
}

std::string VerifiedSummary(int AVerified, int AMoved, const TRunSettings& ASettings) {
  // A run that does not verify reports neither counts.
  if (!ASettings.Verifies()) return {};
  std::string s = fmt::format(", {} verified", AVerified);
  if (ASettings.SourceAfter == TSourceAfter::Keep) return s;
  const char* sources = AMoved == 1 ? "source" : "sources";
  // With 12 verified, 1 moved and Delete, this gives ", 12 verified, 1 source deleted". A count of
  // 0 takes the plural.
  return s + (ASettings.SourceAfter == TSourceAfter::Delete ? fmt::format(", {} {} deleted", AMoved, sources)
                                                             : fmt::format(", {} {} moved to the trash", AMoved, sources));
}
