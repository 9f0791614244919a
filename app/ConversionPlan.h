// The conversion plan: files of the list and their profiles turned into
// the encoder's option records, output names and tasks. Used by the main
// window's run and by sondel-convert.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ImageTrack.h"
#include "app/OutputAudio.h"
#include "app/OutputNames.h"
#include "app/Profiles.h"
#include "app/TagEdits.h"
#include "engine/FFEncode.h"

// One file of the list.
struct TAudioFile {
  std::string Source;         // full path of the input
  std::string SourceTitleExt; // file name with extension, no folder
  int64_t TrimmedLength = 0;  // microseconds
  double EstimatedSize = 0;
  std::string DestinationTitle; // output name without folder and extension
  std::string Status = "-";
  int64_t TimeStart = 0; // microseconds
  int64_t TimeEnd = 0;   // microseconds
  int ProfileInd = 0;
  int64_t Duration = -1; // the file's duration when added; -1 when unknown
  // The folder the file was added from (with its subfolders); empty when the
  // file was added by itself.
  std::string BaseFolder;
  TMediaTags Tags; // read when the file was added
  // The output's folder below the output folder, "/" between names; empty
  // for the output folder itself. Set with the title by ApplyNamePattern.
  std::string DestinationFolder;
  // The title was typed by the user: a name pattern leaves it as it is.
  bool TitleEdited = false;
  TSourceAudio Audio; // its audio as probed when added ("Original" keeps it)
  TTagEdits Edits;    // tags and cover changed for the output (the source stays as it is)
  TImageTrack Track;  // the track of an album image this row converts (Track.Active())
};

// The row's tags as its output gets them (what names are made from).
TMediaTags OutputMediaTags(const TAudioFile& AFile);

// A list entry for ASource as when it is added: the whole duration, the
// title without the extension.
TAudioFile NewAudioFile(const std::string& ASource, int64_t ADuration, int AProfileInd);

// The title without its last extension ("song.final.mp3" -> "song.final");
// a name whose only point is its first character stays whole.
std::string TitleWithoutExt(const std::string& AFileName);
// A title safe as a file name: "/" and control characters become "_"; an
// empty title becomes ASourceTitleExt without its extension.
std::string CleanDestinationTitle(const std::string& ATitle, const std::string& ASourceTitleExt);

// The source's folder below AFile.BaseFolder, "/" between names; empty for
// a file at its base, added by itself, or outside its base.
std::string FolderBelowBase(const TAudioFile& AFile);

// Names the file's output by APattern (see ResolveNamePattern), below the
// folders it has below its base when AKeepTree is set: sets
// DestinationFolder, and DestinationTitle unless the user typed one.
// DefaultNamePattern without AKeepTree names it as when it was added.
void ApplyNamePattern(TAudioFile& AFile, const std::string& APattern, bool AKeepTree);

// The output's name below the output folder as the list shows it:
// DestinationFolder + "/" + DestinationTitle, or the title alone.
std::string DestinationName(const TAudioFile& AFile);

// Volume in per cent -> the engine's volume (256 = unchanged), rounded to
// the nearest integer with halves to even.
int VolumeToAudioVolume(int APercent);

// Rows of one list that would write the same file: for every file the name
// (below the output folder, with its extension) it will be written as
// because an earlier row takes its name; empty when it keeps its own.
std::vector<std::string> ClashingOutputNames(const std::vector<TAudioFile>& AFiles,
                                             const std::vector<TProfile>& AProfiles);

// The output names taken by the rows of a list so far, for naming the rows
// appended after them (as ClashingOutputNames does for a whole list).
class TOutputNameSet {
public:
  // Takes AFile's name; returns the name it is written as because an
  // earlier row has its own, empty when it keeps its own.
  std::string Add(const TAudioFile& AFile, const std::vector<TProfile>& AProfiles);

private:
  std::set<std::string> FTaken;
};

// The row was trimmed: it converts only its part.
bool IsTrimmed(const TAudioFile& AFile);
// The media a row converts, in microseconds (-1 when unknown): its trimmed
// part (with a track's part of another file when it converts alone; in a
// merge that joins trimmed parts, its own file's part only), else its duration.
int64_t RowPlannedLength(const TAudioFile& ARow, bool AMerge, bool AMergeTrims = false);

// What a run does when an output's name is taken by a file that is not part
// of the run. Stored in the settings and given on the command line by name.
enum class TExistingFiles {
  KeepBoth, // the new output takes a free name: " (1)", " (2)" ...
  Replace,  // the existing file is replaced (only a regular file)
  Skip,     // the existing file is kept and the row is not converted
  Update,   // kept when it is not older than its source(s), else replaced
};

// "rename", "replace", "skip", "update".
const char* ExistingFilesName(TExistingFiles APolicy);
// False when the text names no policy.
bool ParseExistingFiles(const std::string& AText, TExistingFiles& APolicy);

// The loudness of a run's outputs (app/LoudnessPlan.h): left as it is,
// tagged with ReplayGain, or normalised to a target.
enum class TLoudnessMode { Off, Tag, Normalize };

// The merged output's name unless the user gives another.
inline constexpr const char* DefaultMergedTitle = "Joined";
// The merged output's title as a file name (see CleanDestinationTitle).
std::string CleanMergedTitle(const std::string& ATitle);

// What becomes of a source once its output is verified.
enum class TSourceAfter { Keep, Trash, Delete };

struct TRunSettings {
  std::string OutputFolder;
  int Volume = 100; // per cent
  bool Merge = false;
  // Keep and convert pictures and subtitles (else the outputs are audio only).
  bool KeepVideo = false;
  int SelectedFile = 0;   // the file whose record carries Join (merge)
  std::string ExtOptions; // extra option text of every output
  TExistingFiles ExistingFiles = TExistingFiles::KeepBoth;
  TLoudnessMode Loudness = TLoudnessMode::Off;
  double LoudnessTarget = -18; // LUFS, for normalising
  bool LoudnessAlbum = false;  // one gain (or album tags) over all files of the run
  std::string MergedTitle = DefaultMergedTitle; // the merged output's name, without extension
  // A merged output's chapters (app/MergeChapters.h): which, the pattern of
  // the per-file chapters' titles (empty: title tag, else file name), and a
  // cue sheet beside it.
  TJoinChapters Chapters = jcFiles;
  std::string ChapterTitle;
  bool WriteCue = false;
  // A merge joins each trimmed row's part only; else (as always) whole files.
  bool MergeTrims = false;
  // Outputs are decoded whole and checked before they take their names;
  // moving or deleting the sources implies it (see app/SourceAfter.h).
  bool Verify = false;
  TSourceAfter SourceAfter = TSourceAfter::Keep;
  bool Verifies() const { return Verify || SourceAfter != TSourceAfter::Keep; }
};

// What became of an output's name.
enum class TOutputAction {
  New,      // the name was free
  Renamed,  // the name was taken (see TakenByRun): a free " (n)" name is used
  Replaced, // an existing file of that name is replaced
  Skipped,  // an existing file of that name is kept; nothing is converted
  Failed,   // no usable name (Message says why); nothing is converted
};

struct TOutputOutcome {
  TOutputAction Action = TOutputAction::New;
  std::string WantedFile;   // folder + title + extension
  std::string OutputFile;   // the file to write; empty when skipped or failed
  std::string ExistingFile; // the file from before the run that was renamed around, replaced or kept
  // Renamed because an input or another output of the run has the name
  // (rather than a file that was there before).
  bool TakenByRun = false;
  // Skipped or replaced after comparing the existing file's time with its
  // sources' (TExistingFiles::Update).
  bool ComparedTimes = false;
  // Renamed or skipped when the file was finished, because the planned name
  // had been taken meanwhile (by another run, say).
  bool TakenMeanwhile = false;
  // Replaced although the time rule keeps it: what changed since the output
  // was made, as the output folder's record says (app/Mirror.h).
  std::string Changed;
  std::string Message; // Failed: the reason
};

// What became of a planned output once its file was finished, from the name
// it ended with: the planned outcome, or a late Renamed or Skipped one
// (TakenMeanwhile) when the planned name had been taken meanwhile; a planned
// replacement that found another file there is Renamed.
TOutputOutcome FinishedOutcome(const TOutputOutcome& APlanned, const TFinalName& AName);

// The line for the events log and the command line; empty for New.
std::string OutputOutcomeText(const TOutputOutcome& AOutcome);

// What a converted file's damaged parts mean for its output ("1 packet could
// not be decoded ..."); APackets is the count of its undecodable packets.
std::string DecodeErrorText(int APackets, const std::string& AOutput);

struct TConversionPlan {
  std::vector<TInputOptions> InputOptionsList;   // one per file
  std::vector<TOutputOptions> OutputOptionsList; // one per file
  // One per file; with merge one entry: the joined file. Empty for a file
  // that is skipped or failed (see Outcomes).
  std::vector<std::string> OutputFiles;
  std::vector<TOutputOutcome> Outcomes; // one per entry of OutputFiles
  // Where "Original" could not keep a file's rate or channels: one line
  // each, naming the file, for the events log and the command line.
  std::vector<std::string> AudioNotes;
  // One per file: what its row is to say beside its output (a lossless
  // output of a lossy source); empty when nothing.
  std::vector<std::string> RowNotes;
};

// The file's audio packets are copied into its output as they are (its
// profile copies streams that fit, and nothing asks to change its sound).
bool CopiesAudio(const TConversionPlan& APlan, int AFile);

// The outcome of a file's output (with merge, the joined output's).
const TOutputOutcome& OutcomeOfFile(const TConversionPlan& APlan, int AFile);

// Fills the records and output names of a run. False with AError when a
// file's profile index or one of its profile values is not usable; the run
// must then not start. Each output goes into the output folder, below the
// row's DestinationFolder. Output names never name an input of the run nor
// an output of the run (a kept file included): a clash gets " (1)", " (2)"
// ... appended. A name taken by another existing file is handled as
// ASettings.ExistingFiles says. A row whose output has no usable name (too
// long, say) gets a Failed outcome; the other rows are planned.
bool BuildConversionPlan(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                         const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError);

// Turns a planned output that is kept (skipped) into the replacement of the
// kept file, because of AChanged (what changed since it was made). Nothing
// for another outcome or a merge.
void ReplaceKeptOutput(TConversionPlan& APlan, int AFile, const std::string& AChanged,
                       const TRunSettings& ASettings);

// The first stage of BuildConversionPlan: every row's records, with the
// plan's OutputFiles and Outcomes sized but not yet named (see
// TOutputNamer). False with AError as BuildConversionPlan.
bool BuildPlanRecords(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                      const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError);

// BuildPlanRecords for a run that makes its rows' records as they are named
// (a merge gets them all at once): every row's profile index is checked, and
// each profile's values once, on the first row that uses it, with AError as
// BuildPlanRecords; the plan's lists are sized, the records left empty.
bool PrepareRowPlan(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
                    const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError);
// Makes row AFile's records in a plan prepared so (not a merge), as
// BuildPlanRecords does; its notes join the plan's. False with AError.
bool PlanRowRecords(const std::vector<TAudioFile>& AFiles, size_t AFile, const std::vector<TProfile>& AProfiles,
                    const TRunSettings& ASettings, TConversionPlan& APlan, std::string& AError);

// The second stage: names the outputs of a run's rows as BuildConversionPlan
// does, one row at a time so that a long list can be named a part at a time.
// Rows are named in their order, each at most once.
class TOutputNamer {
public:
  // Takes the run's inputs as names no output may have.
  TOutputNamer(const std::vector<TAudioFile>& AFiles, const std::vector<TProfile>& AProfiles,
               const TRunSettings& ASettings);
  ~TOutputNamer();
  TOutputNamer(const TOutputNamer&) = delete;
  TOutputNamer& operator=(const TOutputNamer&) = delete;

  // Names row AFile's output (its outcome, its file and its record's final
  // name rule in APlan).
  void NameRow(const std::vector<TAudioFile>& AFiles, size_t AFile, TConversionPlan& APlan);
  // Names the merged output (a plan built with Merge).
  void NameMerged(const std::vector<TAudioFile>& AFiles, TConversionPlan& APlan);

private:
  struct TTaken;
  TOutputOutcome Name(const std::string& AFolder, const std::string& ATitle, const std::string& AExt,
                      const timespec& ANewestSource);
  TRunSettings FSettings;
  std::vector<std::string> FExtensions; // of the profiles
  std::unique_ptr<TTaken> FTaken;
};

struct TQueueFailure {
  int FileIndex = -1;
  std::string Message;
  std::string Mark;
};

// Adds the plan's tasks to AEncoder (its list is cleared first), creating
// the folders their outputs go into. Skipped rows are left out silently;
// rows whose output failed are reported. With
// AStopAtFirst the first failure ends the queueing; otherwise a failing file
// is left out and the others are queued. A merge is all or nothing: when one
// of its inputs cannot be queued, nothing is queued and the failure names that
// input. ATaskFiles receives, per task, the files it converts. True when
// nothing failed.
bool QueueConversionPlan(TCustomEncoder& AEncoder, const std::vector<TAudioFile>& AFiles,
                         TConversionPlan& APlan, const TRunSettings& ASettings, bool AStopAtFirst,
                         std::vector<TQueueFailure>& AFailures, std::vector<std::vector<int>>& ATaskFiles);

// Two paths name the same file (device and inode when both exist, else the
// normalised absolute paths). A path that cannot be resolved (a name longer
// than the file system allows, say) is the same as no other.
bool SamePath(const std::string& A, const std::string& B);
