// Small helpers shared by the engine, the decoder and the player: media
// times, frame intervals, error texts of the media libraries, timestamp
// correction, metadata and codec names. The bitmap is in util/BitmapFile.h,
// the picture <-> bitmap converter in util/FormatConverter.h.
//
// Everything that calls the media libraries goes through FF (util/FFApi.h),
// so those helpers need the libraries loaded; the time, error-table and file
// helpers do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/FFApi.h"

// ---------------------------------------------------------------------------
// Times and texts

// "HH:MM:SS.mmm" of a time in microseconds, hours not wrapped; "N/A" for
// AV_NOPTS_VALUE. Negative times print their sign once in front
// ("-00:00:00.007").
std::string FormatMediaTime(int64_t AMicroSeconds);

// Microseconds between two frames of a frame rate; 40000 (25 fps) when a
// part of the rate is zero.
int64_t FrameInterval(AVRational ARate);

// AContext + ": " + the description of a media library error code.
std::string MediaErrorText(const std::string& AContext, int AErrorCode);
// The description alone ("Error number %d occurred" for an unknown code).
std::string MediaErrorDescription(int AErrorCode);

// Reads a whole file into ABuffer with a NUL after the data; ASize is the
// data size + 1. Returns 0, -1 (cannot open or read) or -12 (no memory).
int ReadWholeFile(const std::string& AFileName, std::vector<char>& ABuffer, int64_t& ASize);

// Choosing a frame's timestamp from the decoder's dts and reordered pts.
struct TPtsCorrectionContext {
  int64_t num_faulty_pts = 0;
  int64_t num_faulty_dts = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
};
void ResetPtsCorrection(TPtsCorrectionContext& ACtx);
int64_t CorrectPts(TPtsCorrectionContext& ACtx, int64_t ADts, int64_t AReorderedPts);

// The value of the first entry whose key matches (letter case ignored), or
// ADefault.
std::string MetadataValue(const AVDictionary* AMetadata, const std::string& AKey,
                          const std::string& ADefault = "");

// "name(long name)" of the codec of a codec context (encoder or decoder side).
std::string CodecDisplayName(const AVCodecContext* ACtx, bool AEncoder);

// "Video", "Audio", "Data", "Subtitle", "Attachment", else "Unknown".
std::string MediaTypeName(int AMediaType);
