// sondel-convert's options for album images: cue sheets (named, beside an
// image, or embedded in it), the tracks to convert and where pregaps go.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/AlbumImage.h"

struct TAlbumCliOptions {
  bool NoCue = false;       // images are converted whole
  std::string CueFile;      // the sheet of the image(s) named
  std::vector<int> Tracks;  // the tracks to convert; empty: all
  TAlbumOptions Album;      // gaps, the sheets' encoding
  bool SplitChapters = false; // a file with chapters gives a file per chapter
};

// Takes one option of the command line when it is an album option (see
// ParseLibraryOption). Throws TUsageError.
bool ParseAlbumOption(const std::string& AName, const std::function<std::string()>& AValue,
                      const std::function<void()>& AFlag, TAlbumCliOptions& AOptions);

// "2,5-7" -> 2 5 6 7. Throws TUsageError.
std::vector<int> ParseTrackList(const std::string& AText);

// Options that do not go together. Throws TUsageError.
void CheckAlbumOptions(const TAlbumCliOptions& AOptions, bool AMerge);

// What one input gives as album: Handled is false for a plain file (convert
// it as it is). Otherwise Rows holds its tracks, or Error says why the sheet
// named cannot be converted, or Note says why an image is converted whole
// (its one row is then in Rows).
struct TAlbumInput {
  bool Handled = false;
  std::vector<TAudioFile> Rows;
  std::string Error, Note;
};
class TFFDecoder;
TAlbumInput ReadAlbumInput(TFFDecoder& AProbe, const std::string& APath, const TAlbumCliOptions& AOptions,
                           int AProfileInd);

// The tracks of a sheet with their times and tags, as --info prints them.
std::vector<std::string> SheetInfoLines(const std::vector<TAudioFile>& ARows);

// --info on a sheet: its tracks, or "failed: ..."; 1 when it failed.
int PrintSheetInfo(TFFDecoder& AProbe, const std::string& APath, const TAlbumCliOptions& AOptions);

// The inputs with sheets in place of the audio files they name (see
// PreferSheets); the files left out are told on standard error.
struct TInput;
std::vector<TInput> PreferSheetInputs(const std::vector<TInput>& AInputs, bool AQuiet);

// The reason of a failed sheet without the sheet's name in front (the
// "failed:" line names it).
std::string ReasonAfterName(const std::string& AError, const std::string& AName);
