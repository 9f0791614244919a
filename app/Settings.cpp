/*
 * Reads and writes the user's lasting settings through ISettingsStore groups, and reads the
 * error-report and web-address groups. On reading, each field stays absent unless the stored value
 * has the expected type and lies in range. DropInvalidProfileIndexes and ApplyStoredProfileValues
 * then fit the stored indexes and choices to the profile set that was actually loaded. Saving
 * builds a whole new group, taking the last edited profile's values from that profile itself
 * rather than from the stored ones.
 */
#include "app/Settings.h"

#include <algorithm>
#include <thread>

#include "app/LoudnessPlan.h"
#include "app/MergeChapters.h"
#include "platform/Mail.h"

int DefaultFilesAtOnce() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1. A
  // 128-core machine gives 64, the top of the range ReadStoredSettings accepts.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

bool ReadStoredSettings(ISettingsStore& AStore, TStoredSettings& ASettings) {
  TSettingsGroup g;
  // When the group is missing, ASettings is left exactly as the caller passed it.
  if (!AStore.ReadGroup(SettingsGroupName, g)) return false;
  ASettings.OutputPath = g.String("OutputPath");
  ASettings.OpenAudioDialogPath = g.String("OpenAudioDialogPath");
  // The indexes are taken without checks here; DropInvalidProfileIndexes compares them with the
  // profile count later.
  ASettings.RecentProfileInd = g.Integer("recentprofileind");
  ASettings.LastEditedProfileInd = g.Integer("lasteditedprofileind");
  ASettings.AudioCodecName = g.String("audiocodecname");
  ASettings.AudioBitRate = g.String("audiobitrate");
  ASettings.SampleRate = g.String("samplerate");
  ASettings.Channels = g.String("channels");
  ASettings.Quality = g.String("quality");
  ASettings.Mode = g.String("mode");
  TExistingFiles policy;
  // An unknown name leaves ExistingFiles absent, so the caller's default applies.
  if (auto v = g.String("existingfiles"); v && ParseExistingFiles(*v, policy))
    ASettings.ExistingFiles = policy;
  // Flags accept only 0 or 1; a stored 2 counts as absent.
  if (auto v = g.Integer("copyfitting"); v && (*v == 0 || *v == 1)) ASettings.CopyFitting = *v == 1;
  if (auto v = g.Integer("dither"); v && (*v == 0 || *v == 1)) ASettings.Dither = *v == 1;
  if (auto v = g.Integer("mirrorfolders"); v && (*v == 0 || *v == 1)) ASettings.MirrorFolders = *v == 1;
  ASettings.NamePattern = g.String("namepattern");
  if (auto v = g.Integer("keeptree"); v && (*v == 0 || *v == 1)) ASettings.KeepTree = *v == 1;
  TLoudnessMode mode;
  if (auto v = g.String("loudness"); v && ParseLoudnessMode(*v, mode)) ASettings.Loudness = mode;
  // -23 is kept, while -80 or 0 is dropped.
  if (auto v = g.Integer("loudnesstarget"); v && *v >= -70 && *v <= -5) ASettings.LoudnessTarget = *v;
  if (auto v = g.Integer("loudnessalbum"); v && (*v == 0 || *v == 1)) ASettings.LoudnessAlbum = *v == 1;
  if (auto v = g.Integer("filesatonce"); v && *v >= 1 && *v <= 64) ASettings.FilesAtOnce = *v;
  if (auto v = g.Integer("profilelock"); v && (*v == 0 || *v == 1)) ASettings.ProfileLock = *v == 1;
  if (auto v = g.String("mergedname"); v && !v->empty()) ASettings.MergedTitle = *v;
  ReadMergeChapterSettings(g, ASettings);
  if (auto v = g.Integer("verifyoutputs"); v && (*v == 0 || *v == 1)) ASettings.VerifyOutputs = *v == 1;
  // Any other text, such as "delete", is ignored.
  if (auto v = g.String("sourceafter"); v && (*v == "keep" || *v == "trash"))
    ASettings.SourceAfter = *v == "trash" ? TSourceAfter::Trash : TSourceAfter::Keep;
  return true;
}

void DropInvalidProfileIndexes(TStoredSettings& ASettings, int ACount) {
  // With ACount 5, index 4 stays, while 5 and -1 are reset; with ACount 0, both indexes are reset.
  auto valid = [ACount](const std::optional<int>& i) { return i && *i >= 0 && *i < ACount; };
  if (!valid(ASettings.RecentProfileInd)) ASettings.RecentProfileInd.reset();
  if (!valid(ASettings.LastEditedProfileInd)) ASettings.LastEditedProfileInd.reset();
}

int ApplyStoredProfileValues(const TStoredSettings& ASettings, std::vector<TProfile>& AProfiles) {
  if (!ASettings.LastEditedProfileInd) return 0;
  int ind = *ASettings.LastEditedProfileInd;
  // An index outside the set applies nothing and returns 0.
  if (ind < 0 || ind >= static_cast<int>(AProfiles.size())) return 0;
  TProfile& p = AProfiles[static_cast<size_t>(ind)];
  int applied = 0;
  // The list's own spelling is kept (the stored text may differ in letter case).
  auto apply = [&applied](const std::optional<std::string>& AValue, const std::string& AList,
                          std::string& AField) {
    if (!AValue) return;
    // The match ignores letter case but writes the list's own value: a stored "MP3" against the
    // list value "mp3" sets the field to "mp3".
    int i = ChoiceIndex(AList, *AValue);
    std::vector<std::string> values, captions;
    SplitChoiceList(AList, values, captions);
    // This bound also rejects the -1 that ChoiceIndex returns for no match.
    if (i >= 0 && i < static_cast<int>(values.size())) {
      AField = values[static_cast<size_t>(i)];
      ++applied;
    }
  };
  apply(ASettings.AudioCodecName, p.AudioCodecs, p.AudioCodecName);
  apply(ASettings.AudioBitRate, p.AudioBitRates, p.AudioBitRate);
  apply(ASettings.SampleRate, p.SampleRates, p.SampleRate);
  apply(ASettings.Channels, p.Channels, p.Channel);
  apply(ASettings.Quality, p.Qualities, p.Quality);
  apply(ASettings.Mode, p.Modes, p.Mode);
  // assign(n, '1') gives "1" or "". CopyFitting true yields "1"; Dither true yields NoDither ""
  // (dithered), and Dither false yields "1". Neither flag counts toward the returned number.
  if (ASettings.CopyFitting) p.CopyFitting.assign(*ASettings.CopyFitting ? 1 : 0, '1');
  if (ASettings.Dither) p.NoDither.assign(*ASettings.Dither ? 0 : 1, '1');
  return applied;
}

bool SaveStoredSettings(ISettingsStore& AStore, const TSettingsToSave& ASettings,
                        const std::vector<TProfile>& AProfiles, std::string& AError) {
  TSettingsGroup g;
  g.Set("OutputPath", ASettings.OutputPath);
  if (ASettings.OpenAudioDialogPath) g.Set("OpenAudioDialogPath", *ASettings.OpenAudioDialogPath);
  g.SetInteger("recentprofileind", ASettings.RecentProfileInd);
  g.Set("existingfiles", ExistingFilesName(ASettings.ExistingFiles));
  g.SetInteger("mirrorfolders", ASettings.MirrorFolders ? 1 : 0);
  g.Set("namepattern", ASettings.NamePattern);
  g.SetInteger("keeptree", ASettings.KeepTree ? 1 : 0);
  g.Set("loudness", LoudnessModeName(ASettings.Loudness));
  g.SetInteger("loudnesstarget", ASettings.LoudnessTarget);
  g.SetInteger("loudnessalbum", ASettings.LoudnessAlbum ? 1 : 0);
  g.SetInteger("filesatonce", ASettings.FilesAtOnce);
  g.SetInteger("profilelock", ASettings.ProfileLock ? 1 : 0);
  g.Set("mergedname", ASettings.MergedTitle);
  WriteMergeChapterSettings(ASettings, g);
  g.SetInteger("verifyoutputs", ASettings.VerifyOutputs ? 1 : 0);
  g.Set("sourceafter", ASettings.SourceAfter == TSourceAfter::Trash ? "trash" : "keep");
  // The default -1 means no profile was edited, and then neither the index nor any profile values
  // are written.
  int ind = ASettings.LastEditedProfileInd;
  if (ind >= 0 && ind < static_cast<int>(AProfiles.size())) {
    const TProfile& p = AProfiles[static_cast<size_t>(ind)];
    g.SetInteger("lasteditedprofileind", ind);
    g.Set("audiocodecname", p.AudioCodecName);
    g.Set("audiobitrate", p.AudioBitRate);
    g.Set("samplerate", p.SampleRate);
    g.Set("channels", p.Channel);
    // Quality and mode are written only for profiles that have these lists.
    if (!p.Qualities.empty()) g.Set("quality", p.Quality);
    if (!p.Modes.empty()) g.Set("mode", p.Mode);
    g.SetInteger("copyfitting", p.CopyFitting == "1" ? 1 : 0);
    // The value is stored inverted as "dither", so 1 means the samples are dithered.
    g.SetInteger("dither", p.NoDither == "1" ? 0 : 1);
  }
  return AStore.WriteGroup(SettingsGroupName, g, AError);
}

bool CanMailReports(const TReportConfig& AConfig) {
  return IsPlainMailAddress(AConfig.SupportMailbox);
}

TReportConfig ReadReportConfig(ISettingsStore& AStore) {
  TReportConfig c;
  TSettingsGroup g;
  if (!AStore.ReadGroup("ErrorReport", g)) return c;
  // A value that is not a plain host name leaves Server empty, which counts as not configured.
  if (auto v = g.String("Server"); v && IsPlainHostName(*v)) c.Server = *v;
  // Port keeps its default of 26 unless the stored value lies between 1 and 65535.
  if (auto v = g.Integer("Port"); v && *v > 0 && *v < 65536) c.Port = *v;
  if (auto v = g.String("User")) c.User = *v;
  if (auto v = g.String("Password")) c.Password = *v;
  if (auto v = g.String("CAFile")) c.CAFile = *v;
  if (auto v = g.String("ReportMailbox"); v && IsPlainMailAddress(*v)) c.ReportMailbox = *v;
  if (auto v = g.String("SupportMailbox"); v && IsPlainMailAddress(*v)) c.SupportMailbox = *v;
  return c;
}

TWebPages ReadWebPages(ISettingsStore& AStore) {
  TWebPages w;
  TSettingsGroup g;
  if (!AStore.ReadGroup("Web", g)) return w;
  // An empty stored value keeps the built-in address.
  if (auto v = g.String("OnlineGuide"); v && !v->empty()) w.OnlineGuide = *v;
  if (auto v = g.String("Support"); v && !v->empty()) w.Support = *v;
  if (auto v = g.String("ProductPage"); v && !v->empty()) w.ProductPage = *v;
  return w;
}
