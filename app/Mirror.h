// Keeping a converted copy of a library in step, and re-runs that know what
// they made: the output folder's record (app/MirrorManifest.h) tells an
// up-to-date output from one whose source, profile or settings changed. A
// mirror run also removes the outputs it made whose source is gone: only
// files the record says it wrote and that are still as it wrote them (a
// regular file below the output folder, reached through no link, with the
// size and time recorded), moved to the trash (or deleted when asked);
// never an output whose source this program moved or deleted after
// verifying it (the only copy left), and never anything when a source
// folder is missing or holds no media file (a drive that is not mounted
// must not empty the mirror). Two mirror runs into one folder do not run
// at once.
//
// The run's record is kept true while it runs: an output about to be
// written is recorded as pending first, and recorded as done once it is in
// place; a run that dies leaves pending entries the next run completes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/MirrorManifest.h"

struct TMirrorSettings {
  bool Enabled = false;             // mirror the folders (removing outputs of gone sources)
  bool Delete = false;              // removed outputs are deleted, not moved to the trash
  std::vector<std::string> Folders; // the source folders mirrored
};

// What makes an output of AProfile in a run of ASettings, as one text: two
// outputs made with the same text are the same conversion of their source.
std::string OutputSettingsKey(const TProfile& AProfile, const TRunSettings& ASettings);

// Why a mirror cannot run with these source folders (missing, not a folder,
// no media file among AFiles from it); empty when it can.
std::string MirrorSourceProblem(const std::vector<std::string>& AFolders, const std::vector<TAudioFile>& AFiles);

// Whether a run of ASettings keeps a record of its outputs: runs that
// convert only what changed (and mirror runs), one output per file.
bool RecordsOutputs(const TRunSettings& ASettings, const TMirrorSettings& AMirror);

// The outputs an output folder's record says are up to date, found without
// opening their sources: a re-run decides these from the sources' sizes and
// times alone.
class TUpToDateOutputs {
public:
  // Reads AOutputFolder's record (a missing or unreadable one knows
  // nothing). AKey: the settings key of the run's outputs (OutputSettingsKey).
  TUpToDateOutputs(const std::string& AOutputFolder, const std::string& AKey);
  // The output recorded for ASource (its name below the output folder, "/"
  // between names) when it is the only one made from it, made with the
  // run's key and finished, the source has the size and time recorded, and
  // the output is still as it was written and not older than its source (so
  // that the run keeps it); empty otherwise.
  std::string Find(const std::string& ASource) const;

private:
  TMirrorManifest FManifest;
  std::map<std::string, TMirrorEntry> FBySource; // sources with one output made with the key
};

struct TMirrorRemoval {
  std::string Output; // full path
  std::string Source;
  std::string Why; // "its source ... is gone", ...
  // The record's entry goes, but the file stays: it is not known to be as
  // this program wrote it (changed since, or never finished).
  bool KeepFile = false;
  TMirrorEntry Entry; // as the record holds it
};

// "remove: OUT (why)" or "keep: OUT (why)" for a dry run.
std::string PlannedRemovalLine(const TMirrorRemoval& ARemoval);

class TMirrorRun {
public:
  // AWrites: the run converts and removes (not a dry run); a mirror run then
  // holds the output folder from Prepare to Finish.
  TMirrorRun(const TRunSettings& ARun, TMirrorSettings AMirror, bool AWrites);

  // Reads the record, refuses a mirror of missing or empty folders (or of a
  // folder another mirror run writes into now), turns outputs the time rule
  // keeps but whose source or settings changed (or that a dead run left
  // pending) into replacements, keeps those the record knows as up to date
  // although the time rule would replace them (a source dated ahead), and
  // finds the outputs to remove (only outputs of sources below the folders
  // mirrored). After a damaged record, the outputs the time rule keeps are
  // recorded again. False with AError: the run must not start.
  bool Prepare(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
               TConversionPlan& APlan, std::string& AError);
  const std::vector<TMirrorRemoval>& Removals() const { return FRemovals; }
  // What the run is to say about the record once prepared (damaged lines).
  const std::vector<std::string>& Notes() const { return FNotes; }

  // Removes the outputs found by Prepare; one line per file ("removed: ...",
  // or why it stays). The record follows the removals (saved now and then,
  // and at the end: an entry of a file already removed is told as gone by
  // the next run).
  std::vector<std::string> Remove();
  // Records every output the plan is about to write as pending. False with
  // AError when the record cannot be written (nothing may then start).
  bool MarkPending(std::string& AError);
  // A row's output is in place: recorded as done (AOutput: the file written;
  // ASourceRemoved: its source was moved to the trash or deleted after it
  // was verified). False with AError when the record cannot be written.
  bool Converted(int AFile, const std::string& AOutput, bool ASourceRemoved, std::string& AError);
  // ASource was moved to the trash or deleted once every output of it was
  // verified (its last row ended): each output the record holds of it, of
  // this run or an earlier one, is now its only copy. False with AError
  // when the record cannot be written.
  bool SourceRemoved(const std::string& ASource, std::string& AError);
  // A file copied beside the outputs (a cover) is recorded as well, so that
  // a mirror removes it with its source.
  bool Copied(const std::string& ASource, const std::string& ATarget, std::string& AError);
  // The run ended: another mirror run may write into the folder.
  void Finish() { FManifest.Release(); }

private:
  TRunSettings FRun;
  TMirrorSettings FMirror;
  bool FWrites;
  TMirrorManifest FManifest;
  std::vector<TAudioFile> FFiles;
  std::vector<std::string> FKeys;    // per row
  std::vector<std::string> FPlanned; // per row: the file to write, empty when none
  std::vector<std::string> FSources; // per row: the source's full path
  std::vector<std::pair<int64_t, int64_t>> FStamps; // per row: the source's size and time when planned
  std::vector<TMirrorRemoval> FRemovals;
  std::vector<std::string> FNotes;
  bool FAdopted = false; // outputs recorded again after a damaged record

  std::string ChangeOf(const TMirrorEntry& AEntry, size_t ARow) const;
  void PlanRow(size_t ARow, TConversionPlan& APlan);
  // The row's entry for AOutput as this run records it.
  TMirrorEntry RowEntry(size_t ARow, const std::string& AOutput, bool APending) const;
  void FindRemovals(const TConversionPlan& APlan);
};
