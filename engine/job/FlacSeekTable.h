// The SEEKTABLE of a finished FLAC file: a point every 10 seconds (further
// apart when the file's padding cannot hold that many), so that players
// seek without a search. The table takes the place of the start of the
// file's PADDING block: nothing else moves.
#pragma once

#include <cstdint>
#include <string>

// Seconds between two points of a seek table.
inline constexpr int KFlacSeekSpacing = 10;
// The bytes of a table of points every KFlacSeekSpacing seconds for a file
// of ASeconds (its block header included).
int64_t FlacSeekTableBytes(double ASeconds);

// Adds the table to AFile unless it has one, or has no padding to hold one,
// or does not say how many samples it holds. Its frames are found by the
// media library's FLAC parser. "" or the reason it failed.
std::string AddFlacSeekTable(const std::string& AFile);
