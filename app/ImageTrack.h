// A row of the file list that is one track of an album image: a cue sheet's
// track, or a chapter of a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/TagEdits.h"

struct TImageTrack {
  int Number = -1; // as the sheet numbers it; 0: the hidden audio before the first track; -1: no track
  int Count = 0;   // tracks of the sheet (or chapters of the file)
  std::string Sheet;    // the sheet's file; empty when embedded in the audio, or a chapter
  std::string Encoding; // the sheet's text encoding as read
  bool Chapter = false;
  // The track's part of its file (microseconds); trimming stays inside it.
  int64_t Start = 0, End = 0;
  bool ToFileEnd = false; // it ends where the file ends: converted up to the last sample
  // A track that begins in the previous file of its sheet (its pregap kept
  // there, and prepended): that file's audio from LeadStart (microseconds)
  // to its end comes before the track's part of its own file. Empty: none.
  std::string LeadSource;
  int64_t LeadStart = 0, LeadLength = 0;
  // A track that goes on in the next file of its sheet (the next track's
  // pregap kept at that file's start, and appended): that file's audio from
  // its start, TailLength long (microseconds), follows the track's part of
  // its own file. Empty: none.
  std::string TailSource;
  int64_t TailLength = 0;
  std::map<TTagField, std::string> Fields; // the sheet's tags of the track
  TTagPairs Extra;                          // further tags of the output ("isrc")
  bool Active() const { return Number >= 0; }
};
