// What becomes of a source once its outputs are verified: kept, moved to the
// trash, or deleted. A source is touched only when every part of it (each
// track of an album image, each chapter, the whole of a trimmed file; see
// app/SourceParts.h) is in an output of the run that was decoded whole and
// checked, took its final name, is on the disk and is still the file that
// was checked; never when an output is the source itself (the same file, or
// the source's own name in the output folder), when an output was skipped,
// renamed around an existing file or failed, when the source's other audio
// or subtitle streams are in no output, or when the run was cancelled before
// the last of its outputs had its name. It is touched when the last of the
// rows converting it ends. A file system without a trash keeps the source,
// and says so.
#pragma once

#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/FileList.h"
#include "app/SourceParts.h"
#include "util/FileUtils.h"

enum class TSourceAction {
  None,    // nothing was asked, or none of its outputs was verified
  Trashed, // moved to the trash
  Deleted,
  Kept,    // asked, but the source stays (Text says why)
};

struct TSourceOutcome {
  TSourceAction Action = TSourceAction::None;
  std::string Source; // the file
  // The line for the events log, naming the source and its outputs.
  std::string Text;
};

// What a run plans for one of its sources, for a dry run and for the
// question asked before a run.
struct TPlannedSource {
  int LastRow = -1; // the row after which it is touched
  bool Goes = false;
  // "move "a.flac" to the trash once "out/a.mp3" is verified", "delete ...",
  // or "keep "a.flac" (why)".
  std::string Text;
};
// The plan for every source of the run (none when sources are kept).
std::vector<TPlannedSource> PlanSources(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                                        const TRunSettings& ASettings);

// What a source is planned to undergo, for the question asked before a run:
// "12 source files will be moved to the trash after their outputs are
// verified"; empty when no source is to be touched.
int SourcesToTouch(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                   const TRunSettings& ASettings);
std::string SourceQuestion(int ACount, TSourceAfter AAfter);

// Why ASource must stay after an output AOutput (planned as AWanted, named
// as ANaming says) was made of it, or "" when the output lets it go.
std::string SourceMustStay(const std::string& ASource, const std::string& AOutput, const std::string& AWanted,
                           TOutputAction ANaming);

// How a row of the run ended, as far as its sources are concerned.
struct TRowEnd {
  bool Verified = false;
  std::string Output; // the file written (empty when none)
  std::string Wanted; // the name planned for it
  TOutputAction Naming = TOutputAction::Failed;
  TFileStamp Stamp;   // the verified output as it took its name
  // Why its sources stay whatever else holds (streams its output lacks,
  // say); empty when nothing.
  std::string Stay;
};

// The sources of a run: each goes (or stays, saying why) once the last of
// the rows converting a part of it has ended.
class TSourceLedger {
public:
  // The sources of AFiles; nothing is touched when ASettings keeps them.
  void Plan(const std::vector<TAudioFile>& AFiles, const TRunSettings& ASettings);
  // Row AFile ended: what became of each source whose last row it was
  // (nothing is told of a source none of whose outputs was verified).
  std::vector<TSourceOutcome> RowEnded(int AFile, const TRowEnd& AEnd);

private:
  struct TEntry {
    TSourceUse Use;
    size_t Pending = 0;       // its rows still to end
    std::string Stay;         // the first reason it must stay
    std::vector<std::string> Outputs; // its verified outputs so far
    std::vector<TFileStamp> Stamps;   // each as it was verified
  };
  TSourceAfter FAfter = TSourceAfter::Keep;
  std::vector<std::string> FLabels; // a track's row: "track 2 of 3: ", before its reasons
  std::vector<TEntry> FEntries;
  std::vector<std::vector<size_t>> FOfRow; // the entries of each row
  std::string RowReason(const TEntry& AEntry, int AFile, const TRowEnd& AEnd) const;
  TSourceOutcome Settle(const TEntry& AEntry) const;
};

// ", 12 verified, 12 sources moved to the trash" for a run's summary line;
// empty when the run verified nothing.
std::string VerifiedSummary(int AVerified, int AMoved, const TRunSettings& ASettings);
