// Loudness tags in the form each container's players read them.
//
// What the muxers of the bound libraries do with the output's global
// metadata decides the form:
// - FLAC, Ogg Vorbis: Vorbis comments REPLAYGAIN_TRACK_GAIN etc.
// - Ogg Opus: R128_TRACK_GAIN / R128_ALBUM_GAIN (Q7.8 to -23 LUFS) only;
//   Opus players read no REPLAYGAIN_* tags, and the format asks that none
//   are written beside the R128 ones.
// - MP3, and ADTS AAC and AIFF with their muxers' write_id3v2 option: ID3v2
//   TXXX frames described REPLAYGAIN_TRACK_GAIN etc.
// - WMA: ASF extended content descriptors; Matroska: simple tags.
// - MP4 audio (M4A): iTunes-style freeform atoms ("----", mean
//   "com.apple.iTunes", name "replaygain_track_gain"), written by the tag
//   writer (engine/job/TagWriter.h) into the finished file.
// - WAV, raw AC-3, MP2 and the like hold none.
#pragma once

#include <string>
#include <vector>

#include "decode/FFDecode.h"
#include "engine/loudness/Loudness.h"

enum class TGainTagForm {
  tfNone,
  tfVorbisComment,
  tfOpusR128,
  tfID3v2,
  tfASF,
  tfMatroska,
  tfMP4Freeform,
};

// The form for an output container, named by its output format ("flac",
// "ogg", "ipod", ...) or its file extension (".flac", ".m4a", ...), and the
// audio codec's name where the container holds several ("libopus" in ".ogg").
TGainTagForm GainTagForm(const std::string& AContainer, const std::string& ACodec = std::string());

struct TGainTags {
  TGainTagForm Form = TGainTagForm::tfNone;
  // Keys and values for the output's global metadata (the muxer writes them).
  TTagList Metadata;
  // Options the muxer needs to write them ("write_id3v2" = "1").
  TTagList MuxerOptions;
  // Names and values of the freeform atoms of an MP4 output (the engine takes
  // them as tags of these names).
  TTagList Freeform;
};

// The tags of a track's loudness and, when AAlbum is given, of its album's;
// ReplayGain tags come with REPLAYGAIN_REFERENCE_LOUDNESS.
// Gains need integrated loudness: a silent track (or album) gets no gain
// tags of its own.
TGainTags GainTags(const std::string& AContainer, const std::string& ACodec, const TLoudness& ATrack,
                   const TLoudness* AAlbum = nullptr);

// A loudness tag carried from an input (REPLAYGAIN_*, R128_*_GAIN, in any
// letter case): it no longer describes audio whose level changed.
bool IsGainTagKey(const std::string& AKey);
