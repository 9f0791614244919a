// Cue sheets: the text of a sheet decoded from whatever encoding it was
// saved in, and read with libcue into its tracks, their indexes and their
// texts. Nothing here opens audio; app/AlbumImage.h turns a sheet and its
// audio files into rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An index of a track: its place in one of the sheet's audio files.
struct TCueIndex {
  int File = -1;       // into TCueSheet::Files; -1: the track has no such index
  int64_t Frames = -1; // CD frames (1/75 s) from the start of that file
  int Line = 0;        // the sheet's line (1-based)
  bool Present() const { return File >= 0; }
};

struct TCueTrack {
  int Number = 0; // as the sheet numbers it
  int Line = 0;   // of its TRACK command
  std::string Title, Performer, Songwriter, Isrc;
  std::string Flags; // "PRE DCP 4CH SCMS", those that are set
  TCueIndex Index0;  // the pregap's start (optional)
  TCueIndex Index1;  // the track's start
};

struct TCueFile {
  std::string Name; // as the sheet writes it
  int Line = 0;
};

struct TCueSheet {
  std::string Name;     // how messages name the sheet (its path, or "the embedded cue sheet of ...")
  std::string Encoding; // the encoding its text was read in ("UTF-8", "WINDOWS-1251" ...)
  std::string Title, Performer, Songwriter, Date, Genre, Comment, Catalog;
  int DiscNumber = 0, TotalDiscs = 0;
  std::vector<TCueFile> Files;
  std::vector<TCueTrack> Tracks;
};

// "mm:ss:ff" of CD frames.
std::string CueTimeText(int64_t AFrames);

// Decodes the bytes of a sheet into UTF-8. AEncoding names the encoding
// (iconv's names: "CP1251", "SHIFT_JIS" ...); empty detects it: a byte order
// mark (UTF-8, UTF-16), valid UTF-8, else libuchardet's guess. AUsed receives
// the encoding read. False with AError (without the sheet's name) when the
// bytes are no text in that encoding.
bool DecodeSheetText(const std::string& ABytes, const std::string& AEncoding, std::string& AText,
                     std::string& AUsed, std::string& AError);

// Reads a sheet from its UTF-8 text. False with AError ("NAME, line 7: track
// 3 has no INDEX 01") when it cannot be used: no track, a track without
// INDEX 01, indexes going backwards within a file, an index before any FILE,
// or text libcue cannot parse.
bool ParseCueSheet(const std::string& AText, const std::string& AName, TCueSheet& ASheet,
                   std::string& AError);

// Reads and parses a sheet file (see DecodeSheetText for AEncoding).
bool ReadCueSheet(const std::string& APath, const std::string& AEncoding, TCueSheet& ASheet,
                  std::string& AError);

// The encodings offered when the detected one reads a sheet wrongly.
const std::vector<std::string>& CueEncodings();

// The name ends in ".cue" (any letter case).
bool IsCueSheetName(const std::string& APath);
