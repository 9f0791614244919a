// The end of each piece of work and of the run: outcome records, the
// sources after verified outputs, the summary.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/ConversionSessionWork.h"
#include "app/MergeChapters.h"
#include "platform/DesktopSignals.h"

namespace {

// The streams of a row's inputs that no output of its task holds, each
// with its file ("audio stream #1 of "a.mkv""); AFirstInput is the task's
// input the row's first part was opened as.
std::string LeftOutOf(const TTerminateInfo& AInfo, const TAudioFile& ARow, size_t AFirstInput,
                      const TRunSettings& ASettings) {
  const std::vector<TTrackPart> parts = RowSourceParts(ARow, ASettings);
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t input = AFirstInput + i;
    if (input < AInfo.LeftOutStreams.size() && !AInfo.LeftOutStreams[input].empty())
      text += fmt::format("{}{} of \"{}\"", text.empty() ? "" : "; ", AInfo.LeftOutStreams[input], parts[i].File);
  }
  return text;
}

} // namespace

void TConversionSession::OnNotice(TWorker& AWorker, const TTerminateInfo& AInfo) {
  if (AInfo.TaskIndex < 0) {
    // The encoder is free for the next piece.
    AWorker.Work = -1;
    Feed();
    return;
  }
  if (AWorker.Work < 0 || static_cast<size_t>(AInfo.TaskIndex) >= AWorker.TaskFiles.size()) return;
  const size_t workIndex = static_cast<size_t>(AWorker.Work);
  TWork& work = FWork[workIndex];
  const bool converted = AInfo.Finished && !AInfo.Exception;
  const std::string output = WorkOutput(workIndex);
  std::string failure;
  if (AInfo.Exception) {
    failure = NameFailedFile(AInfo.ExceptionMsg, WorkInputs(workIndex), output);
    ++FTaskFailures;
  }
  EndWork(workIndex, false);
  work.Part = 1;
  const std::vector<int>& files = AWorker.TaskFiles[static_cast<size_t>(AInfo.TaskIndex)];
  // The name the finished output took: the planned one, or another when
  // the planned one was taken meanwhile (by another run, say).
  TOutputOutcome naming;
  if (converted && !files.empty()) {
    const int first = work.Rows[static_cast<size_t>(files[0])];
    naming = OutcomeOfFile(FPlan, first);
    if (!AInfo.FinalNames.empty()) naming = FinishedOutcome(naming, AInfo.FinalNames[0]);
    if (naming.TakenMeanwhile || naming.Action == TOutputAction::Replaced)
      FObserver.OutputNamed(FSettings.Run.Merge ? -1 : first, naming);
  }
  if (converted && FSettings.Run.Merge && naming.Action != TOutputAction::Skipped) {
    const std::string merged = naming.OutputFile.empty() ? output : naming.OutputFile;
    if (std::string note = NoChaptersNote(merged, FSettings.Run.Chapters); !note.empty())
      FObserver.Line(TSessionLine::Note, -1, note);
    if (FSettings.Run.WriteCue) WriteCueSheet(work, files, merged, AInfo);
  }
  for (size_t k = 0; k < files.size(); ++k) {
    TFileOutcome out;
    out.File = work.Rows[static_cast<size_t>(files[k])];
    out.Naming = OutcomeOfFile(FPlan, out.File);
    if (converted && naming.Action == TOutputAction::Skipped) {
      out.End = TFileEnd::Skipped;
      out.Naming = naming;
      out.Output = naming.ExistingFile;
      out.Reason = OutputOutcomeText(naming);
    } else if (converted) {
      out.End = TFileEnd::Converted;
      out.Naming = naming;
      out.Output = naming.OutputFile.empty() ? output : naming.OutputFile;
      out.DamagedPackets = k < AInfo.DecodeErrors.size() ? AInfo.DecodeErrors[k] : 0;
      out.Verified = !AInfo.FinalNames.empty() && AInfo.FinalNames[0].Verified;
      if (out.Verified) out.OutputStamp = AInfo.FinalNames[0].Stamp;
      out.LeftOutStreams = LeftOutOf(AInfo, FFiles[size_t(out.File)], FSettings.Run.Merge ? k : 0, FSettings.Run);
      out.Copied = CopiesAudio(FPlan, out.File);
    } else if (AInfo.Exception) {
      out.End = TFileEnd::Failed;
      out.Reason = failure;
    } else {
      out.Stopped = true;
      out.Reason = CancelledDetail;
    }
    EndFile(std::move(out));
  }
  FObserver.WorkEnded(static_cast<int>(workIndex), converted);
  if (AInfo.Exception) {
    const std::vector<std::string> inputs = WorkInputs(workIndex);
    FObserver.Failure(
        {"Conversion terminated with error: " + failure, "CLM_Terminate", inputs.empty() ? output : inputs[0]});
  }
  if (FSettings.Run.Merge)
    TellMergeProgress(workIndex, converted ? 100 : 0, converted ? int(work.Rows.size()) : work.File);
  else
    TellProgress(FTitle, converted ? 100 : 0, work.Number, WorkCount());
}

// The cue sheet beside a merged output, told as a note.
void TConversionSession::WriteCueSheet(const TWork& AWork, const std::vector<int>& AFiles,
                                       const std::string& AOutput, const TTerminateInfo& AInfo) {
  std::vector<TAudioFile> rows;
  for (int k : AFiles) rows.push_back(FFiles[static_cast<size_t>(AWork.Rows[static_cast<size_t>(k)])]);
  std::vector<std::string> tooShort;
  std::string error =
      WriteMergeCueSheet(AOutput, rows, AInfo.JoinStarts, AInfo.JoinRate, FSettings.Run.ChapterTitle, &tooShort);
  std::string note = error.empty() ? "Cue sheet written to " + CueSheetPathOf(AOutput) : error;
  if (error.empty() && !tooShort.empty()) {
    note += " (shorter than a CD frame, without a track of their own:";
    for (const std::string& f : tooShort) note += " \"" + f + "\"";
    note += ")";
  }
  FObserver.Line(TSessionLine::Note, -1, note);
}

void TConversionSession::EndFile(TFileOutcome AOutcome) {
  const size_t i = static_cast<size_t>(AOutcome.File);
  if (i >= FFiles.size() || FEnded[i]) return;
  FEnded[i] = true;
  FEnds[i] = AOutcome.End;
  AOutcome.Source = FFiles[i].Source;
  TakeSources(AOutcome);
  std::string detail = AOutcome.Reason;
  TRowState state = TRowState::NotConverted;
  switch (AOutcome.End) {
  case TFileEnd::Converted: {
    state = TRowState::Done;
    detail = (AOutcome.Copied ? "Copied to " : "Written to ") + AOutcome.Output;
    const TOutputAction a = AOutcome.Naming.Action;
    if (a == TOutputAction::Renamed || a == TOutputAction::Replaced)
      detail += " (" + OutputOutcomeText(AOutcome.Naming) + ")";
    if (AOutcome.DamagedPackets > 0)
      // The output lacks part of its source: the row says so.
      detail += "; the source is damaged: " + DecodeErrorText(AOutcome.DamagedPackets, AOutcome.Output);
    if (i < FPlan.RowNotes.size() && !FPlan.RowNotes[i].empty()) detail += "; " + FPlan.RowNotes[i];
    if (AOutcome.Copied) {
      ++FCopiedCount;
      FObserver.Line(TSessionLine::Copied, AOutcome.File,
                     "Copied: \"" + AOutcome.Source + "\" -> \"" + AOutcome.Output +
                         "\" (its audio already fits the profile)");
    }
    break;
  }
  case TFileEnd::Failed:
    state = TRowState::Failed;
    break;
  case TFileEnd::Skipped:
    state = TRowState::Skipped;
    break;
  case TFileEnd::NotConverted:
    if (detail.empty()) detail = CancelledDetail;
    break;
  }
  if (AOutcome.SourceAction == TSourceAction::Kept) detail += "; " + AOutcome.SourceNote;
  TRowStatus status{state, state == TRowState::Done ? 100 : 0, detail};
  status.Verified = state == TRowState::Done && AOutcome.Verified;
  FObserver.RowChanged(AOutcome.File, status);
  std::string recordError;
  // (After TakeSource: the record says when the output is its source's
  // only copy left.)
  const bool sourceRemoved =
      AOutcome.SourceAction == TSourceAction::Trashed || AOutcome.SourceAction == TSourceAction::Deleted;
  if (FMirror && AOutcome.End == TFileEnd::Converted &&
      !FMirror->Converted(AOutcome.File, AOutcome.Output, sourceRemoved, recordError))
    FObserver.Line(TSessionLine::Mirror, AOutcome.File, recordError);
  FObserver.FileEnded(AOutcome);
}

// Before converting: the one question about the sources to be moved; a
// refusal keeps them all.
void TConversionSession::ConfirmSources() {
  if (FSettings.Run.SourceAfter == TSourceAfter::Keep) return;
  const int count = SourcesToTouch(FPlan, FFiles, FSettings.Run);
  if (count == 0 || FObserver.ConfirmSources(SourceQuestion(count, FSettings.Run.SourceAfter))) return;
  FSettings.Run.SourceAfter = TSourceAfter::Keep;
  FObserver.Line(TSessionLine::Source, -1, "Every source is kept");
}

// The sources of a row that ended, each once the last of its rows has:
// moved, deleted, or kept saying why (app/SourceAfter.h).
void TConversionSession::TakeSources(TFileOutcome& AOutcome) {
  const bool converted = AOutcome.End == TFileEnd::Converted;
  if (converted && AOutcome.Verified) ++FVerifiedCount;
  if (FSettings.Run.SourceAfter == TSourceAfter::Keep) return;
  TRowEnd end;
  end.Verified = converted && AOutcome.Verified;
  if (converted || AOutcome.End == TFileEnd::Skipped) {
    end.Output = AOutcome.Output;
    end.Naming = AOutcome.Naming.Action;
  }
  end.Wanted = OutcomeOfFile(FPlan, AOutcome.File).WantedFile;
  end.Stamp = AOutcome.OutputStamp;
  if (converted && !AOutcome.LeftOutStreams.empty()) end.Stay = "its output lacks " + AOutcome.LeftOutStreams;
  for (const TSourceOutcome& s : FSources.RowEnded(AOutcome.File, end)) {
    const bool moved = s.Action == TSourceAction::Trashed || s.Action == TSourceAction::Deleted;
    FSourcesMoved += moved;
    AOutcome.SourcesMoved += moved;
    if (AOutcome.SourceAction != TSourceAction::Kept) AOutcome.SourceAction = s.Action;
    AOutcome.SourceNote += (AOutcome.SourceNote.empty() ? "" : "; ") + s.Text;
    FObserver.Line(TSessionLine::Source, AOutcome.File, s.Text);
    // The outputs of its other rows (a track of an image ended earlier)
    // are its only copies now, as this row's is.
    std::string recordError;
    if (moved && FMirror && !FMirror->SourceRemoved(s.Source, recordError))
      FObserver.Line(TSessionLine::Mirror, AOutcome.File, recordError);
  }
}

void TConversionSession::EndRun() {
  if (!FRunning) return;
  // What was never begun is not converted.
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (!FEnded[i]) {
      TFileOutcome out;
      out.File = static_cast<int>(i);
      EndFile(std::move(out));
    }
  TSessionSummary s;
  for (TFileEnd e : FEnds) {
    s.Counts.Converted += e == TFileEnd::Converted;
    s.Counts.Failed += e == TFileEnd::Failed;
    s.Counts.Skipped += e == TFileEnd::Skipped;
    s.Counts.NotConverted += e == TFileEnd::NotConverted;
  }
  s.Counts.Verified = FVerifiedCount;
  s.Counts.Copied = FCopiedCount;
  s.Counts.SourcesMoved = FSourcesMoved;
  s.Cancelled = FCancelled;
  s.NothingToDo = FAllSkipped;
  s.ShutDown = FSettings.ShutDownWhenDone && !FCancelled;
  TRunOutcome outcome;
  for (int i = 0; i < FTaskFailures; ++i) outcome.TaskRefused();
  s.FinalLine = outcome.FinalLine(FCancelled);
  // The events log counts what was verified and moved.
  const std::string verified = VerifiedSummary(FVerifiedCount, FSourcesMoved, FSettings.Run);
  if (!verified.empty()) FObserver.Line(TSessionLine::Source, -1, "Outputs:" + verified.substr(1));
  FRunning = false;
  FPaused = false;
  LetSleep();
  if (FMirror) FMirror->Finish();
  FObserver.Line(TSessionLine::Final, -1, s.FinalLine);
  FObserver.SessionEnded(s);
}
