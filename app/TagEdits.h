// Tags and covers edited before converting: what the user changed of a
// file's tags and cover, how those edits reach its output and its output's
// name, and the checks on a cover picture. Sources are only read, never
// written: the edits live with the list and go to the outputs alone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/OutputNames.h"

class TFFDecoder;

// Tag key -> value pairs (the probe's and the encoder's form).
using TTagPairs = std::vector<std::pair<std::string, std::string>>;

// The tags the editor shows.
enum TTagField {
  tfTitle,
  tfArtist,
  tfAlbum,
  tfAlbumArtist,
  tfComposer,
  tfTrack,
  tfTrackTotal,
  tfDisc,
  tfDiscTotal,
  tfDate,
  tfGenre,
  tfComment,
  tfLyrics,
  TagFieldCount
};

// A file's tags as fields; "" for a field it lacks.
using TTagFields = std::array<std::string, TagFieldCount>;

// The field's key on the command line and in the outputs ("title",
// "album_artist", "track", "tracktotal" ...).
const char* TagFieldKey(TTagField AField);
// The field a command-line key names (without regard to letter case, and
// the usual other spellings: "albumartist", "year", "tracknumber" ...);
// false for a key that is no field.
bool TagFieldOfKey(const std::string& AKey, TTagField& AField);
// The fields are numbers (an empty text included).
bool IsNumberField(TTagField AField);
// AText is empty or a whole number from 0 to 9999 (what a number field takes).
bool IsTagNumber(const std::string& AText);

// The fields of tags as a file holds them: keys compared without letter
// case, in any container's spelling ("TRACKNUMBER", "album artist", "year",
// "description" ...); a track or disc "3/12" gives the number and the total.
TTagFields TagFieldsOf(const TTagPairs& ATags);

enum class TCoverChange { Keep, Replace, Remove };
struct TCoverEdit {
  TCoverChange Change = TCoverChange::Keep;
  std::string File; // the picture that replaces the cover (Replace)
  bool operator==(const TCoverEdit&) const = default;
};

// What the user changed of one file's tags and cover.
struct TTagEdits {
  std::map<TTagField, std::string> Fields; // the new text of each edited field; "" removes it
  TCoverEdit Cover;
  bool StripSourceTags = false; // the output carries none of the source's tags but the edited ones
  bool Empty() const { return Fields.empty() && Cover.Change == TCoverChange::Keep && !StripSourceTags; }
  bool operator==(const TTagEdits&) const = default;
};

// The fields after the edits.
TTagFields EditedFields(const TTagFields& ASource, const TTagEdits& AEdits);

// The tags an output is given for AEdits, as key/value pairs where an empty
// value removes the tag: the edited fields, a track or disc written as
// "n/total" (the part not edited taken from ASourceTrack / ASourceDisc, a
// total that is not known left out), and the other spellings of an edited
// field removed so that no stale copy of it stays.
TTagPairs OutputTagsOf(const TTagEdits& AEdits, int ASourceTrack = 0, int ASourceDisc = 0);

// What an output of extension AExt (".wav") cannot keep of AEdits: "the
// .wav container keeps no composer, cover" (empty when it keeps them all).
// WAV keeps a few tags and no cover, AIFF every tag and no cover; the others
// keep every field and a cover.
std::string UnkeptEditsNote(const TTagEdits& AEdits, const std::string& AExt);
// AIFF keeps all its tags only in an ID3 chunk, which its muxer writes when asked.
bool UsesId3Chunk(const std::string& AExt);

// The tags output names are made from, after the edits.
TMediaTags EditedMediaTags(const TMediaTags& ASource, const TTagEdits& AEdits);

// Sets a field for several files: AValue is what the user typed ("" removes
// the tag). Setting a field back to the source's value drops the edit.
void SetEditedField(TTagEdits& AEdits, const TTagFields& ASource, TTagField AField, const std::string& AValue);

// "Number tracks": the files get the tracks 1..N in the given order, each
// with the total N.
void NumberTracks(std::vector<TTagEdits*>& AEdits, const std::vector<TTagFields>& ASources);

// ABase with the track AIndex + 1 of ACount (numbering files in the order
// they are given, whatever their own tags say).
TTagEdits NumberedEdits(const TTagEdits& ABase, size_t AIndex, size_t ACount);

// The fields a file name gives by a pattern such as "{track} - {title}"
// (fields: the keys of TagFieldKey in braces): the literal text between
// fields separates them, the last field takes the rest. False when the name
// does not follow the pattern or the pattern names no field.
bool FieldsFromFileName(const std::string& AName, const std::string& APattern,
                        std::map<TTagField, std::string>& AFields);
inline constexpr const char* DefaultTitlePattern = "{track} - {title}";

// What a field shows for several files: their common text, or that they
// differ.
struct TFieldView {
  std::string Value;
  bool Several = false;
};
std::array<TFieldView, TagFieldCount> CommonFields(const std::vector<TTagFields>& ARows);

// The usual genres offered with the genre field.
const std::vector<std::string>& CommonGenres();

// Limit of a cover picture file.
inline constexpr int64_t MaxCoverBytes = 16 * 1024 * 1024;
// Covers wider or taller than this are offered scaled down.
inline constexpr int LargeCoverPixels = 1500;
// Why AFile cannot be a cover ("... is not a JPEG or PNG picture", "... is
// larger than 16 MB", it cannot be read); empty when it can.
std::string CoverFileProblem(const std::string& AFile);
// The same for picture bytes named AName.
std::string CoverDataProblem(const std::string& AData, const std::string& AName);

// The tags and the cover of a source, read with the probe (the file's tags
// and those its audio streams keep, as Ogg files do). False with AError when
// it cannot be opened. ACover receives the cover's bytes ("" when none).
bool ReadSourceTags(TFFDecoder& AProbe, const std::string& AFile, TTagPairs& ATags, std::string& ACover,
                    std::string& AError);
