// The tags of an output in one vocabulary: the fields every tagged format
// has a standard place for, read from tags in any container's spelling (the
// library's generic keys, ID3v2 frame ids, MP4 atom names, Vorbis comment
// names), so that an MP3's "TSRC" reaches a FLAC as its ISRC and a FLAC's
// TRACKTOTAL reaches an MP4 as the total of its trkn atom.
//
// The formats named by TTagFormat get their tags from the tag writer
// (engine/job/TagWriter.h) once the muxer has finished; the muxer writes
// none of them (TakeOutputTags takes them off its dictionaries).
#pragma once

#include <array>
#include <string>

#include "decode/FFDecode.h"

enum class TOutputField {
  Title,
  Artist,
  Album,
  AlbumArtist,
  Composer,
  Track,
  TrackTotal,
  Disc,
  DiscTotal,
  Date,
  Genre,
  Comment,
  Lyrics,
  Isrc,
  Bpm,
  Label,
  Compilation,
};
inline constexpr size_t KOutputFieldCount = size_t(TOutputField::Compilation) + 1;

struct TOutputTags {
  std::array<std::string, KOutputFieldCount> Fields; // "" where the output has none
  // The other tags (loudness tags among them), by the name they had, in
  // their order; an ID3v2 frame id is given by its name in words ("TKEY" ->
  // "INITIALKEY").
  TTagList Other;
  // The creation time the input gave ("" for none), as it gave it.
  std::string CreationTime;

  std::string& operator[](TOutputField AField) { return Fields[size_t(AField)]; }
  const std::string& operator[](TOutputField AField) const { return Fields[size_t(AField)]; }
  bool operator==(const TOutputTags&) const = default;
  bool Empty() const {
    for (const std::string& f : Fields)
      if (!f.empty()) return false;
    return Other.empty() && CreationTime.empty();
  }
};

// The field AKey names in any spelling ("TRCK", "tracknumber", "tmpo",
// "lyrics-eng", "Album Artist"); false for a key that is no field.
bool OutputFieldOfKey(const std::string& AKey, TOutputField& AField);

// Keys that describe a file's container or encoder, not the recording
// ("major_brand", "encoder", "iTunSMPB" ...): never carried as tags.
// METADATA_BLOCK_PICTURE is a picture (an Ogg file's cover), no tag either.
bool IsBookkeepingKey(const std::string& AKey);

// The tags of ATags (pairs in any spelling; of two spellings of a field the
// field's own key wins, else the earlier pair): a track or disc "3/12" gives
// the number and the total, "yes" or "true" a compilation "1"; bookkeeping
// keys, pictures and empty values are left out.
TOutputTags OutputTagsOf(const TTagList& ATags);

// The tag formats the tag writer writes.
enum class TTagFormat {
  None, // the muxer writes the output's tags itself
  Id3v2,
  Mp4,
  Flac,
  OggVorbis,
  OggOpus,
};

// The tag format of an output made by muxer AMuxer ("mp3", "ipod", "mp4",
// "flac", "ogg", "opus" ...) whose audio is AAudio.
TTagFormat TagFormatOf(const std::string& AMuxer, AVCodecID AAudio);

// The ID3v2 text frame (v2.4 ids) of a tag given by its name in words
// ("COPYRIGHT" -> "TCOP"), or "" when it has none.
std::string Id3FrameOfName(const std::string& AName);
