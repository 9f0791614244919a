// The user's settings that survive restarts, kept in the settings store's
// group "Tavrik Sondel"; the error-report mail and web addresses are read
// from the groups "ErrorReport" and "Web" of the same store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/Profiles.h"
#include "platform/Settings.h"

inline constexpr const char* SettingsGroupName = "Tavrik Sondel";

struct TStoredSettings {
  std::optional<std::string> OutputPath;
  std::optional<std::string> OpenAudioDialogPath;
  std::optional<int> RecentProfileInd;
  std::optional<int> LastEditedProfileInd;
  std::optional<std::string> AudioCodecName;
  std::optional<std::string> AudioBitRate;
  std::optional<std::string> SampleRate;
  std::optional<std::string> Channels;
  std::optional<std::string> Quality;          // of a profile that encodes by quality
  std::optional<std::string> Mode;             // of a profile with rate-control modes
  std::optional<TExistingFiles> ExistingFiles; // "existingfiles": rename, replace, skip or update
  std::optional<std::string> NamePattern;      // "namepattern": output names, as typed
  std::optional<bool> KeepTree;                // "keeptree": 1 keeps the added folders' tree
  std::optional<TLoudnessMode> Loudness;       // "loudness": off, tag or normalize
  std::optional<int> LoudnessTarget;           // "loudnesstarget": LUFS, -70 to -5
  std::optional<bool> LoudnessAlbum;           // "loudnessalbum": 0 or 1
  std::optional<int> FilesAtOnce;              // "filesatonce": 1 and more
  std::optional<bool> ProfileLock;             // "profilelock": 0 lets every file take any profile
  std::optional<std::string> MergedTitle;      // "mergedname": the merged output's name
  std::optional<TJoinChapters> Chapters;       // "mergechapters": own, files, both or none
  std::optional<std::string> ChapterTitle;     // "chaptertitle": the per-file chapters' title pattern
  std::optional<bool> WriteCue;                // "writecue": 1 writes a cue sheet beside a merge
  std::optional<bool> MergeTrims;              // "mergetrims": 1 joins each trimmed file's part only
  std::optional<bool> VerifyOutputs;           // "verifyoutputs": 0 or 1
  std::optional<TSourceAfter> SourceAfter;     // "sourceafter": keep or trash (the window deletes nothing)
  std::optional<bool> MirrorFolders;           // "mirrorfolders": 1 mirrors the added folders
  std::optional<bool> CopyFitting;             // "copyfitting": the last edited profile copies what fits
  std::optional<bool> Dither;                  // "dither": 0 cuts the last edited profile's samples undithered
};

// False when the store holds no settings (nothing is read). Values of the
// wrong type count as absent.
bool ReadStoredSettings(ISettingsStore& AStore, TStoredSettings& ASettings);
// Drops the profile indexes that name no profile of a set of ACount.
void DropInvalidProfileIndexes(TStoredSettings& ASettings, int ACount);
// Puts the stored values (the four, and a quality and mode) into the last edited profile, each only when it
// is a value of that profile's choice list. Returns how many were applied.
int ApplyStoredProfileValues(const TStoredSettings& ASettings, std::vector<TProfile>& AProfiles);

struct TSettingsToSave {
  std::string OutputPath;
  std::optional<std::string> OpenAudioDialogPath; // only after the dialog returned files
  int RecentProfileInd = 0;
  int LastEditedProfileInd = -1;
  TExistingFiles ExistingFiles = TExistingFiles::KeepBoth;
  std::string NamePattern = DefaultNamePattern;
  bool KeepTree = false;
  TLoudnessMode Loudness = TLoudnessMode::Off;
  int LoudnessTarget = -18;
  bool LoudnessAlbum = false;
  int FilesAtOnce = 1;
  bool ProfileLock = true;
  std::string MergedTitle = DefaultMergedTitle;
  TJoinChapters Chapters = jcFiles;
  std::string ChapterTitle;
  bool WriteCue = false;
  bool MergeTrims = false;
  bool VerifyOutputs = false;
  TSourceAfter SourceAfter = TSourceAfter::Keep;
  bool MirrorFolders = false;
};

// Files converted at once unless the user chose otherwise: the cores.
int DefaultFilesAtOnce();

// Writes the settings; the last edited profile's values only for an index
// naming a profile. False with AError on failure.
bool SaveStoredSettings(ISettingsStore& AStore, const TSettingsToSave& ASettings,
                        const std::vector<TProfile>& AProfiles, std::string& AError);

// Error-report mail and the web addresses. Nothing is shipped: without a
// support mailbox a report can only be saved or copied.
struct TReportConfig {
  std::string Server; // a host name; empty: not configured, the mailto fallback is used
  int Port = 26;
  std::string User; // the report mailbox when empty
  std::string Password;
  std::string CAFile; // certificates to trust for the server instead of the system's
  std::string ReportMailbox;
  std::string SupportMailbox; // empty: reports cannot be mailed
};

// The support mailbox is configured: reports can be sent.
bool CanMailReports(const TReportConfig& AConfig);

struct TWebPages {
  std::string OnlineGuide = "https://tavrik.example/sondel/guide";
  std::string Support = "https://tavrik.example/support";
  std::string ProductPage = "https://tavrik.example/sondel";
};

// Values that are not a plain host name or one plain address count as not
// configured.
TReportConfig ReadReportConfig(ISettingsStore& AStore);
TWebPages ReadWebPages(ISettingsStore& AStore);
