// What becomes of a source once its output is verified: kept, moved to the
// trash, or deleted. A source is touched only when its output was decoded
// whole and checked, took its final name and is on the disk; never when
// that output is the source itself (the same file, or the source's own name
// in the output folder), when its output was skipped, renamed around an
// existing file or failed, or when the run was cancelled before the output
// had its name. A file system without a trash keeps the source, and says so.
#pragma once

#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/FileList.h"

enum class TSourceAction {
  None,    // nothing was asked, or the file was not verified
  Trashed, // moved to the trash
  Deleted,
  Kept,    // asked, but the source stays (Text says why)
};

struct TSourceOutcome {
  TSourceAction Action = TSourceAction::None;
  // The line for the events log, naming the source and its output.
  std::string Text;
};

// The action planned for a row's source, for a dry run ("" when none):
// "move "a.flac" to the trash once "out/a.mp3" is verified".
std::string DescribeSourceAction(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                                 const TRunSettings& ASettings, int AFile);

// What a source is planned to undergo, for the question asked before a run:
// "12 source files will be moved to the trash after their outputs are
// verified"; empty when no source is to be touched.
int SourcesToTouch(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                   const TRunSettings& ASettings);
std::string SourceQuestion(int ACount, TSourceAfter AAfter);

// Why the source of a verified output must stay, or "" when it may go.
// AOutput is the file written, AWanted the name planned for it.
std::string SourceMustStay(const std::string& ASource, const std::string& AOutput, const std::string& AWanted,
                           TOutputAction ANaming);

// Moves or deletes ASource after its verified output AOutput.
TSourceOutcome ActOnSource(const std::string& ASource, const std::string& AOutput, const std::string& AWanted,
                           TOutputAction ANaming, TSourceAfter AAfter);

// ", 12 verified, 12 sources moved to the trash" for a run's summary line;
// empty when the run verified nothing.
std::string VerifiedSummary(int AVerified, int AMoved, const TRunSettings& ASettings);
