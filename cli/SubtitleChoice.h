// Which encoder takes a file's subtitles into an output container, for
// outputs that keep the pictures and the subtitles.
#pragma once

#include <string>

#include "util/FFApi.h"

// The first subtitle stream of an input file.
struct TSourceSubtitle {
  int Index = -1; // the stream's index in its file; -1: the file has none
  AVCodecID Codec = AV_CODEC_ID_NONE;
};

struct TSubtitleChoice {
  std::string Encoder; // to name for the output; empty: the container's own
  std::string Note;    // why the subtitles are left out; empty when they are kept
};

// The container's own subtitle encoder when it takes ASub's kind (text or
// bitmap), else the first encoder of that kind the container can hold (for
// text into MP4: mov_text), else a note that the subtitles are left out.
// AFormat is the forced format name or empty; AOutputFile names the output.
TSubtitleChoice ChooseSubtitleEncoder(const std::string& AFormat, const std::string& AOutputFile,
                                      const TSourceSubtitle& ASub);
