// Output names built from a pattern of a source file's tags and names:
// "{albumartist}/{album}/{track} - {title}" names the output
// "Band/Album/01 - Song" below the output folder. Plain text functions, no
// file is touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TFileStreamInfo;

// The tags of a source that names are built from: empty texts and 0 for
// what the file does not carry.
struct TMediaTags {
  std::string Artist, AlbumArtist, Album, Title, Genre;
  int Year = 0;
  int Track = 0;
  int Disc = 0;
};

// The tags the probe read from a file.
TMediaTags MediaTagsOf(const TFileStreamInfo& AInfo);

// Outputs named after their sources' names, as without a pattern.
inline constexpr const char* DefaultNamePattern = "{filename}";

// The fields a pattern may use, with their braces: "{artist}", ...
const std::vector<std::string>& NamePatternFields();

// Why APattern cannot name files ("unknown field {foo} ..."), or empty
// when it can.
std::string NamePatternProblem(const std::string& APattern);

// What a pattern is resolved from.
struct TNameSource {
  std::string FileName; // the source's name without its extension
  std::string Folder; // the source's folder below the folder it was added from ("" there), "/" between names
  TMediaTags Tags;
};

// Room for names made from tags, in bytes: a folder's name, and a title,
// which still takes a " (n)" for a taken name and the profile's extension.
inline constexpr size_t MaxFolderNameBytes = 255;
inline constexpr size_t MaxTitleBytes = 223;

// The output's name below the output folder, without extension, folders
// separated by "/". A field the file lacks falls back (albumartist ->
// artist -> "Unknown Artist", album -> "Unknown Album", title -> the file
// name); {track}, {disc}, {year} and {genre} may stay empty, and then take
// the text that separates them from their neighbours along ("{track} -
// {title}" gives "Song", "{album} ({year})" gives "Album"). Text from tags
// and from the pattern is made safe for common file systems (invalid UTF-8
// becomes U+FFFD, see SafeNameText and PortableNameText) and cut to the
// room above; the source's own names
// ({filename}, {folder}) are names already and are kept, control characters
// aside. An empty folder name is left out, an empty title becomes the file
// name, a folder named only by dots gets a "_" in front. APattern should
// have no problem (NamePatternProblem); an unknown field stays as text.
std::string ResolveNamePattern(const std::string& APattern, const TNameSource& ASource);

// The pattern that also keeps the source tree: "{folder}/" in front of
// APattern, unless it places {folder} itself.
std::string TreePattern(const std::string& APattern, bool AKeepTree);

// AText with the characters that common file systems refuse in a name
// replaced by "_": / \ : * ? " < > | and control characters.
std::string SafeNameText(const std::string& AText);

// A name made from tags as common file systems take it (FAT, exFAT, SMB
// shares): at most AMaxBytes bytes, no point or blank at its end, and a "_"
// after a device name ("CON" -> "CON_", "nul.x" -> "nul_.x"). AText is
// UTF-8 already (see ValidUtf8) and safe (SafeNameText).
std::string PortableNameText(const std::string& AText, size_t AMaxBytes);

// At most AMaxBytes bytes of AText, never ending inside a UTF-8 character.
std::string CutUtf8(const std::string& AText, size_t AMaxBytes);
