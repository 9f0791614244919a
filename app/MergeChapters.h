// A merged output's chapters and cue sheet: a chapter per merged file
// titled from its tags (or a pattern of them), and "Joined.cue" beside the
// output with one track per file at the sample where that file begins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/options/OptionRecords.h"

struct TAudioFile;
struct TRunSettings;
struct TStoredSettings;
struct TSettingsToSave;
class TSettingsGroup;

// The command line's and the settings' names of the chapter choices
// ("own", "files", "both", "none": TJoinChapters order).
const std::vector<std::string>& JoinChapterNames();
// False when AName is none of them.
bool JoinChaptersFromName(const std::string& AName, TJoinChapters& AMode);
std::string JoinChaptersName(TJoinChapters AMode);

// A merged file's chapter title: APattern's fields ({title}, {track},
// {artist}, ... as in output names; {title} falls back to the file name)
// filled from its tags, with what stands alone at either end of an empty
// field dropped ("{track}. {title}" without a track gives the title). An
// empty pattern: the title tag, else the file name without extension.
std::string ChapterTitleOf(const TAudioFile& AFile, const std::string& APattern);

// The joined output's record gets the run's chapter choice and a title per
// file.
void ApplyMergeChapters(TOutputOptions& AOutput, const std::vector<TAudioFile>& AFiles,
                        const TRunSettings& ASettings);

// A merged output's album and cover: the first file's album tag, else the
// name of its folder; the first file's picture, else the folder's cover
// file (cover.jpg, folder.jpg, *.png), unless the row's edits chose one.
void ApplyMergeAlbum(TOutputOptions& AOutput, const std::vector<TAudioFile>& AFiles);

struct TCueSheetEntry {
  std::string Title;
  std::string Performer;
  int64_t StartSample = 0; // at the output's rate
};

// "01:02:03" minutes, seconds and CD frames (75 a second) of ASample at
// ARate samples a second, rounded to the nearest frame.
std::string CueIndexTime(int64_t ASample, int ARate);

// The cue sheet of AAudioName (a file name beside it) with ATracks.
std::string CueSheetText(const std::string& AAudioName, const std::string& AAlbum, const std::string& APerformer,
                         const std::vector<TCueSheetEntry>& ATracks, int ARate);

// The cue sheet's path beside AOutput ("/out/Joined.m4b" -> "/out/Joined.cue").
std::string CueSheetPathOf(const std::string& AOutput);

// Writes the cue sheet of the merged output AOutput made of AFiles, which
// begin at AStarts (samples at ARate, see TTerminateInfo::JoinStarts, with
// the end after them). Empty on success, else the reason. The sheet is
// written under a temporary name and renamed into place, and reads back as
// written: its texts hold no control characters, and every track lasts at
// least a CD frame (a file shorter than that gets no track of its own and
// is named in AWithoutTrack).
std::string WriteMergeCueSheet(const std::string& AOutput, const std::vector<TAudioFile>& AFiles,
                               const std::vector<int64_t>& AStarts, int ARate, const std::string& AChapterTitle,
                               std::vector<std::string>* AWithoutTrack = nullptr);

// Whether an output of the extension AExt (".m4b", "mka" ...; letter case
// aside) keeps chapters: MP4, Matroska, Ogg, MP3 and WMA do; WAV, FLAC,
// AIFF, raw AAC/AC-3/MP2 and the rest keep none.
bool KeepsChapters(const std::string& AExt);
// The note for a merge into AOutput with chapters asked for (AMode) that
// its container cannot keep; empty when it keeps them or none were asked.
std::string NoChaptersNote(const std::string& AOutput, TJoinChapters AMode);

// The window's chapter settings in its settings group ("mergechapters",
// "chaptertitle", "writecue"); values of the wrong kind count as absent.
void ReadMergeChapterSettings(const TSettingsGroup& AGroup, TStoredSettings& ASettings);
void WriteMergeChapterSettings(const TSettingsToSave& ASettings, TSettingsGroup& AGroup);
