/*
 * Picks a tag form from a table keyed by output format names and file extensions. It builds the
 * ReplayGain list once, then routes it by form: into the muxer's metadata (with an ID3 option
 * where the muxer needs one), or into lowercased MP4 freeform names. For Opus the list is dropped
 * and R128 gains are written in its place.
 */
#include "engine/loudness/LoudnessTags.h"

#include <fmt/format.h>

#include "engine/loudness/LoudnessGain.h"
#include "util/TextUtils.h"

namespace {

struct TContainer {
  const char* Names; // output format names and extensions, each followed by a space
  TGainTagForm Form;
  bool NeedsId3Option; // the muxer writes an ID3v2 tag only when asked
};

const TContainer cContainers[] = {
    {"flac .flac ", TGainTagForm::tfVorbisComment, false},
    {"ogg oga .ogg .oga spx .spx ", TGainTagForm::tfVorbisComment, false},
    {"opus .opus ", TGainTagForm::tfOpusR128, false},
    {"mp3 .mp3 ", TGainTagForm::tfID3v2, false},
    {"adts .aac ", TGainTagForm::tfID3v2, true},
    {"aiff .aif .aiff .aifc ", TGainTagForm::tfID3v2, true},
    {"ipod mp4 mov .m4a .m4b .mp4 .mov ", TGainTagForm::tfMP4Freeform, false},
    {"asf asf_stream .wma .asf ", TGainTagForm::tfASF, false},
    {"matroska webm .mka .mkv .webm ", TGainTagForm::tfMatroska, false},
};

const TContainer* FindContainer(const std::string& AContainer) {
  // The trailing space, and the leading space in the search, match whole words only: "mp4" finds
  // the MP4 entry and "mp" finds nothing. An empty name becomes " ", which matches no entry.
  const std::string name = LowerCase(AContainer) + " ";
  for (const TContainer& c : cContainers)
    if (std::string(c.Names).find(name) == 0 || std::string(c.Names).find(" " + name) != std::string::npos)
      return &c;
  return nullptr;
}

} // namespace

TGainTagForm GainTagForm(const std::string& AContainer, const std::string& ACodec) {
  const TContainer* c = FindContainer(AContainer);
  if (!c) return TGainTagForm::tfNone;
  const std::string codec = LowerCase(ACodec);
  // The Ogg entry gives Vorbis comments, but Opus in an Ogg container (".ogg" with "libopus")
  // takes the R128 form.
  if (c->Form == TGainTagForm::tfVorbisComment && (codec == "opus" || codec == "libopus"))
    return TGainTagForm::tfOpusR128;
  return c->Form;
}

TGainTags GainTags(const std::string& AContainer, const std::string& ACodec, const TLoudness& ATrack,
                   const TLoudness* AAlbum) {
  TGainTags tags;
  tags.Form = GainTagForm(AContainer, ACodec);
  // An album whose loudness has no integrated value writes no album tags, as if none were given.
  const bool album = AAlbum && AAlbum->HasIntegrated;
  TTagList replayGain;
  if (ATrack.HasIntegrated) {
    replayGain.emplace_back("REPLAYGAIN_TRACK_GAIN", ReplayGainText(ReplayGainDB(ATrack)));
    replayGain.emplace_back("REPLAYGAIN_TRACK_PEAK", ReplayPeakText(ATrack.TruePeak));
  }
  if (album) {
    replayGain.emplace_back("REPLAYGAIN_ALBUM_GAIN", ReplayGainText(ReplayGainDB(*AAlbum)));
    replayGain.emplace_back("REPLAYGAIN_ALBUM_PEAK", ReplayPeakText(AAlbum->TruePeak));
  }
  // The level the gains lead to.
  if (!replayGain.empty())
    replayGain.emplace_back("REPLAYGAIN_REFERENCE_LOUDNESS",
                            fmt::format("{:.2f} LUFS", KReplayGainReference));
  switch (tags.Form) {
  case TGainTagForm::tfNone:
    break;
  case TGainTagForm::tfOpusR128:
    // Only the R128 gains are written; the ReplayGain list built above is not used for Opus.
    if (ATrack.HasIntegrated) tags.Metadata.emplace_back("R128_TRACK_GAIN", std::to_string(R128Gain(ATrack)));
    if (album) tags.Metadata.emplace_back("R128_ALBUM_GAIN", std::to_string(R128Gain(*AAlbum)));
    break;
  case TGainTagForm::tfMP4Freeform:
    // Keys become lowercase names such as "replaygain_track_gain".
    for (const auto& [key, value] : replayGain) tags.Freeform.emplace_back(LowerCase(key), value);
    break;
  default:
    tags.Metadata = replayGain;
    // The form is not tfNone here, so the lookup finds an entry. The option is added only when
    // there are tags to write.
    if (FindContainer(AContainer)->NeedsId3Option && !replayGain.empty())
      tags.MuxerOptions.emplace_back("write_id3v2", "1");
    break;
  }
  return tags;
}

bool IsGainTagKey(const std::string& AKey) {
  const std::string key = LowerCase(AKey);
  // rfind at position 0 tests for a prefix. The length above 10 needs at least one character
  // between "r128_" and "_gain", so "r128__gain" is refused and "r128_track_gain" is accepted.
  return key.rfind("replaygain_", 0) == 0 ||
         (key.rfind("r128_", 0) == 0 && key.size() > 10 && key.compare(key.size() - 5, 5, "_gain") == 0);
}
