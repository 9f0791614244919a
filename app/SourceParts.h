// The files a run converts, part by part: which rows hold which part of
// which file, and whether those parts make up each file whole. A source may
// be moved or deleted only when every part of it is in an output of the run
// (app/SourceAfter.h): an album image once all its tracks are, a chaptered
// file once all its chapters are, a trimmed file never by its part alone.
#pragma once

#include <string>
#include <vector>

#include "app/AlbumImage.h"
#include "app/ConversionPlan.h"

// The parts of files the row's output is made of, in the order they sound:
// its whole source, or its trimmed part, or its track's part of its file
// with the previous or next file's part it takes. A merge takes each row's
// whole file, or its trimmed part when the merge joins trimmed parts.
std::vector<TTrackPart> RowSourceParts(const TAudioFile& AFile, const TRunSettings& ASettings);

// One file that rows of a run convert parts of.
struct TSourceUse {
  std::string Path;      // as the first of its rows names it
  std::vector<int> Rows; // the rows converting a part of it, in order
  // Why it stays whatever becomes of its outputs, empty when it may go once
  // each of its rows has a verified output: a part of it is in no row's
  // output ("only part of it is converted: 00:00:03.000 to its end is in no
  // output"), or a cue sheet names it outside the sheet's own folder.
  std::string MustStay;
};

// Every file the rows convert a part of, in the order of their rows (a file
// named by two paths, or twice, is one file).
std::vector<TSourceUse> SourceUses(const std::vector<TAudioFile>& AFiles, const TRunSettings& ASettings);

// The first stretch of a file that none of AParts (parts of that file)
// holds, as "00:00:03.000 to its end" or "00:00:00.000 to 00:00:01.500";
// empty when they hold it from its start to its end. Only a part that runs
// to the end of its file (End < 0) reaches the end: a part cut at a time
// may stop short of what the file holds.
std::string PartMissing(std::vector<TTrackPart> AParts);
