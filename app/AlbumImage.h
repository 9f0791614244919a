// Album images: one audio file (or several) holding a whole album, with a
// cue sheet that says where its tracks lie. The sheet's tracks become rows
// of the list, each cut to the sample from its file and tagged from the
// sheet. The sheet comes from a ".cue" the user names, from one beside the
// audio, or from the audio's own CUESHEET tag.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/AddFiles.h"
#include "app/ConversionPlan.h"
#include "app/CueSheet.h"

class TFFDecoder;
struct AVFormatContext;

// Where the audio between a track's INDEX 00 and INDEX 01 goes.
enum class TGapMode {
  Append,  // at the end of the previous track
  Prepend, // at the start of its own track
  Drop,    // nowhere
};
// "append", "prepend", "drop".
const char* GapModeName(TGapMode AMode);
bool ParseGapMode(const std::string& AText, TGapMode& AMode);

// The default name of a track's output.
inline constexpr const char* TrackNamePattern = "{track} - {title}";

// Audio before the first track's INDEX 01 longer than this many CD frames
// (one second) is a track of its own, "track 0"; shorter, it goes to track 1.
inline constexpr int64_t HiddenTrackFrames = 75;

// A track's part of one of the sheet's files, in CD frames.
struct TTrackRange {
  int Track = -1; // index into the sheet's tracks; -1: the hidden track before the first
  int File = 0;   // index into the sheet's files
  int64_t Start = 0;
  int64_t End = -1; // -1: to the end of the file
  // The track begins in the previous file (LeadFile, from LeadStart to its
  // end): a pregap kept there and prepended. -1: it begins in File.
  int LeadFile = -1;
  int64_t LeadStart = 0;
  // The track goes on in the next file (TailFile, from its start to
  // TailEnd): the next track's pregap kept there, and appended. -1: it ends
  // in File.
  int TailFile = -1;
  int64_t TailEnd = 0;
};

// Where each track lies with the gaps placed as AGaps says. A pregap kept at
// the end of the previous file and prepended makes its track begin in that
// file (LeadFile); one kept at the start of its track's own file and
// appended makes the previous track end in that file (TailFile). Otherwise
// a gap that lies in another file than the track it would join stays with
// the track of its own file (nothing is lost but what Drop leaves out).
std::vector<TTrackRange> TrackRanges(const TCueSheet& ASheet, TGapMode AGaps);

// CD frames as samples at ARate (exact: 588 samples a frame at 44.1 kHz;
// rates that are no multiple of 75 round down), and samples as microseconds
// (to the nearest: the engine's cut finds the same sample again).
int64_t FramesToSamples(int64_t AFrames, int ARate);
int64_t SamplesToMicroseconds(int64_t ASamples, int ARate);

// One audio file of a sheet, as probed.
struct TAlbumAudio {
  std::string Path;
  int64_t Duration = -1; // microseconds
  TSourceAudio Audio;
  TMediaTags Tags;
  std::string EmbeddedSheet; // its CUESHEET tag, "" when none
};

// Opens APath with the probe: its duration, audio, tags and embedded sheet.
bool ProbeAlbumAudio(TFFDecoder& AProbe, const std::string& APath, TAlbumAudio& AAudio, std::string& AError);
// The CUESHEET tag of an opened file (of the file, or of its first audio
// stream as Ogg keeps it); "" when none.
std::string EmbeddedCueSheet(const AVFormatContext* AFile);

struct TAlbumOptions {
  TGapMode Gaps = TGapMode::Append;
  std::string Encoding; // the sheets' text encoding; empty: detected
};

// The rows of a sheet's tracks over its files (AFiles: one per sheet file,
// in order). False with AError naming the sheet and the line when an index
// lies beyond the end of its file, or a file's length or rate is not known.
bool SheetRows(const TCueSheet& ASheet, const std::vector<TAlbumAudio>& AFiles, const TAlbumOptions& AOptions,
               int AProfileInd, std::vector<TAudioFile>& ARows, std::string& AError);

// The audio file a sheet names: beside the sheet; when it is not there, a
// file of the same base name with one of AExtensions in that folder (an
// image saved as FLAC whose sheet still names the WAV). "" when none.
std::string FindSheetAudio(const std::string& ASheetPath, const std::string& AName, const TExtensionSet& AExtensions);
// The sheet beside an image: "album.cue" or "album.flac.cue"; "" when none.
std::string SheetBeside(const std::string& AImage);

using TProbeAlbumAudio = std::function<bool(const std::string&, TAlbumAudio&, std::string&)>;

// A sheet file: its audio found and probed, its tracks as rows. False with
// AError (naming the sheet, and the line where one is to blame); nothing of
// the sheet is then converted.
bool ExpandSheetFile(const std::string& ASheetPath, const TAlbumOptions& AOptions, const TExtensionSet& AExtensions,
                     const TProbeAlbumAudio& AProbe, int AProfileInd, std::vector<TAudioFile>& ARows,
                     std::string& AError);

// An audio file with a sheet (ASheetPath, else one beside it, else its
// embedded one): true with its tracks as rows. False with ARows empty when
// it has no sheet; false with ANote set when its sheet cannot be used (the
// image is then to be converted whole, and ANote says why).
bool ExpandImage(const TAlbumAudio& AImage, const std::string& ASheetPath, const TAlbumOptions& AOptions,
                 const TProbeAlbumAudio& AProbe, int AProfileInd, std::vector<TAudioFile>& ARows, std::string& ANote);

// The paths of a folder's files (as ExpandMediaPaths gives them) with its
// sheets: each sheet added in place of the audio files it names; where the
// album of a sheet of two or more tracks is among the paths (its sheet or its
// image) and the sheet's folder also holds its tracks as files of their own
// (as many other media files among the paths as the sheet has tracks), those
// are left out and named in ALeftOut.
std::vector<std::string> PreferSheets(const std::vector<std::string>& APaths, const TExtensionSet& AExtensions,
                                      std::vector<std::string>& ALeftOut);

// Keeps the tracks whose numbers are in ANumbers (all when it is empty).
std::vector<TAudioFile> PickTracks(std::vector<TAudioFile> ARows, const std::vector<int>& ANumbers);

// "track 3 of 12".
std::string TrackOfText(const TImageTrack& ATrack);

// The row's edits with the sheet's tags where the user edited nothing.
TTagEdits TrackEdits(const TAudioFile& AFile);
// A track's output: its further tags, and none of the image's sheet.
void AddTrackTags(TOutputOptions& AOut, const TAudioFile& AFile);
// The track runs to the end of its file and was not trimmed there: it is
// converted up to the file's last sample, not up to a length.
bool ConvertsToFileEnd(const TAudioFile& AFile);

// The row takes its track's part of the previous file (see
// TImageTrack::LeadSource): it has one, and the row's start was not trimmed
// past the start of its own part.
bool TakesLead(const TAudioFile& AFile);
// The row takes its track's part of the next file (see
// TImageTrack::TailSource): it has one, and the row's end was not trimmed
// before the end of its own part.
bool TakesTail(const TAudioFile& AFile);
// The row is made of two files' audio (it takes a lead or a tail).
bool JoinsTwoParts(const TAudioFile& AFile);
// The media the row converts (microseconds): its part of its own file and
// the part of the previous or next file it takes.
int64_t RowMediaLength(const TAudioFile& AFile);

// A part of a file that a row plays or converts (microseconds; End < 0: to
// the end of the file).
struct TTrackPart {
  std::string File;
  int64_t Start = 0, End = -1;
};
// The parts of the row in the order they sound: its own part alone, or the
// previous file's part before it, or the next file's after it.
std::vector<TTrackPart> TrackParts(const TAudioFile& AFile);

// A row made of two files' audio is converted as a join of two inputs:
// AParts receives their records in order (the row's own from AIn), AJoined
// the output record AOut with the join set and the length counted over both
// parts. False (nothing set) for any other row.
bool TrackJoinRecords(const TAudioFile& AFile, const TInputOptions& AIn, const TOutputOptions& AOut,
                      TInputOptions (&AParts)[2], TOutputOptions& AJoined);

// What the list shows after a track row's file name: " (track 2 of 5: Song)";
// "" for a row that is a whole file.
std::string TrackRowLabel(const TAudioFile& AFile);

// A track row's trim kept inside its track (a whole file's row is left as it is).
void KeepWithinTrack(TAudioFile& AFile);

// The pattern a row is named by: a track's own (TrackNamePattern) where the
// pattern asked for is the default one.
std::string RowNamePattern(const TAudioFile& AFile, const std::string& APattern);

// The chapters of AAudio's file (opened with AProbe) as rows, each with its
// title; false with ARows empty when it has fewer than two chapters.
bool ChapterRows(TFFDecoder& AProbe, const TAlbumAudio& AAudio, int AProfileInd, std::vector<TAudioFile>& ARows);
