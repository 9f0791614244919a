// Output profiles: the profile set shipped in sondel-profiles/formats.dat.
//
// The file stores every byte as its bitwise complement. Its text holds
// <Profile> blocks of key lines (<key "value">) and ends at </ProfileSet>.
#pragma once

#include <string>
#include <vector>

struct TProfile {
  std::string Title;
  std::string FormatExt; // with its leading point
  std::string Description;
  std::string AudioBitRates; // choice lists: value$caption,value$caption
  std::string SampleRates;
  std::string Channels;
  std::string AudioCodecs;
  std::string AudioCodecName; // the chosen values
  std::string SampleRate;
  std::string AudioBitRate;
  std::string Channel;
  std::string ExtraParam;
  // Quality-based encoding: the encoder's quality scale (a choice list of
  // numbers) and the chosen quality. A profile with qualities encodes by
  // quality, not at a bit rate; its bit rate list then holds the typical
  // rate of each quality, in the same order.
  std::string Qualities;
  std::string Quality;
  // The encoder's rate-control modes (a choice list whose values are engine
  // option lines, "vbr=on") and the chosen one.
  std::string Modes;
  std::string Mode;
  // "1": a run with this profile merges its files unless told otherwise.
  std::string Merge;
  // "1": a source whose audio already fits the profile (see
  // SourceFitsProfile) has its packets copied, not encoded again.
  std::string CopyFitting;
  // The most bits a sample of the output keeps where the bit depth is
  // "Original" (PCM of the source's depth, FLAC, ALAC): "16" or "24"; empty
  // for no limit.
  std::string MaxBits;
  // "1": fewer bits are cut without dither (by default a depth reduced is
  // dithered, triangular).
  std::string NoDither;
  // "3": an MP3 output's tags are ID3v2.3, for players that read no ID3v2.4
  // (by default, and with "4", ID3v2.4).
  std::string Id3Version;
  // Read from the user's own profile set (not a key of the file).
  bool UserProfile = false;
};

// Splits a choice list into its values and captions (one scan: "$" ends a
// value, "," ends a caption, the rest at the end is a caption; "\" takes
// the character after it as it is: "Original\, at most 48 kHz").
void SplitChoiceList(const std::string& AList, std::vector<std::string>& AValues,
                     std::vector<std::string>& ACaptions);

// An extension a profile may have: a point and 1 to 16 ASCII letters or
// digits (nothing that could lead out of the output folder).
bool ValidFormatExt(const std::string& AExt);

// Reads a profile set file; throws std::runtime_error on any failure
// (missing, unreadable or empty file, a key before the first profile). The
// file is read only when it is a regular file of at most a few MB (see
// ReadOwnFile).
std::vector<TProfile> LoadProfileSet(const std::string& AFileName);
// Parses the restored (plain) text of a profile set.
std::vector<TProfile> ParseProfileSet(const std::string& AText);
// Encodes plain text into the stored form (every byte complemented).
std::string EncodeProfileSet(const std::string& APlain);
// The plain text of a profile set that ParseProfileSet reads back: every
// field of every profile as a key line. A value cannot hold a double quote
// or a line break: they become a single quote and a space.
std::string FormatProfileSet(const std::vector<TProfile>& AProfiles);

// The user's own profiles: a plain-text profile set of the same form, read
// after the shipped set. A missing file adds nothing and is no failure.
// Otherwise its profiles are appended to AProfiles, marked as the user's;
// false with AError (and nothing appended) when it cannot be read, holds a
// key before its first profile, holds a profile without a title or an
// extension, or is no text at all. Profiles with an invalid extension
// (ValidFormatExt) are left out, each said in ARefused.
bool LoadUserProfileSet(const std::string& AFileName, std::vector<TProfile>& AProfiles, std::string& AError,
                        std::vector<std::string>* ARefused = nullptr);
// The shipped set of AShippedFile (throws as LoadProfileSet does, and when
// it holds no profile) followed by the user's set of AUserFile. AUserError
// says why the user's set was left out; empty when it was read. Profiles of
// either set with an invalid extension (ValidFormatExt) are left out, each
// said in ARefused.
std::vector<TProfile> LoadProfiles(const std::string& AShippedFile, const std::string& AUserFile,
                                   std::string& AUserError, std::vector<std::string>* ARefused = nullptr);
// Writes the user's profiles of AProfiles to AFileName under a temporary
// name renamed into place (its folder is created). False with AError.
bool SaveUserProfileSet(const std::string& AFileName, const std::vector<TProfile>& AProfiles,
                        std::string& AError);

// The position of AValue in the value list of AList (letter case ignored),
// or -1.
int ChoiceIndex(const std::string& AList, const std::string& AValue);
