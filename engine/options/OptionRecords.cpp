// The option records and their translation into a job's option state.
#include "engine/options/OptionRecords.h"

#include <cmath>
#include <ctime>
#include <initializer_list>

#include "engine/options/Options.h"

// Resets the record to its default-constructed values.
void InitInputOptions(TInputOptions& AOptions) {
  AOptions = TInputOptions();
}
void InitOutputOptions(TOutputOptions& AOptions) {
  AOptions = TOutputOptions();
}

// ATimeStamp counts days, with 25569 as the Unix epoch and fractions as the time of day. Example:
// 25569.5 gives 43200 s, noon of the first day in local time. 0 means the current moment.
int64_t StreamTimeStampToUnix(double ATimeStamp) {
  // "Now" is the current time itself; other values are local times that
  // convert with the zone's rules for that date (daylight saving included).
  if (ATimeStamp == 0) return static_cast<int64_t>(std::time(nullptr));
  // Rounded to a whole second before the integer conversion.
  double localSeconds = std::nearbyint((ATimeStamp - 25569.0) * 86400.0);
  time_t t = static_cast<time_t>(localSeconds);
  struct tm fields {};
  // gmtime_r splits the seconds into fields with no zone shift, so they hold the wall-clock time.
  // mktime then reads them as local time, and tm_isdst -1 lets it find whether daylight saving
  // applied.
  gmtime_r(&t, &fields); // the local wall-clock fields
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

namespace {

// Text that is not an integer gives TimeNotSet rather than 0.
int64_t Int64OrNotSet(const std::string& AText) {
  int64_t v = 0;
  return TryStrToInt64(AText, v) ? v : TimeNotSet;
}

// Returns the first entry of that name, so with duplicates the earliest wins.
const std::string* Find(const TStreamDefaults& AList, const std::string& AName) {
  for (auto& e : AList)
    if (e.first == AName) return &e.second;
  return nullptr;
}
std::string Value(const TStreamDefaults& AList, const std::string& AName) {
  const std::string* v = Find(AList, AName);
  return v ? *v : std::string();
}
// Empty values are never stored, so Value gives an empty string both for an absent entry and for
// an empty one.
void PutDefault(TStreamDefaults& AList, const std::string& AName, const std::string& AValue) {
  if (!AValue.empty()) AList.emplace_back(AName, AValue);
}

bool IsOneOf(const std::string& AName, std::initializer_list<const char*> ANames) {
  for (auto n : ANames)
    if (AName == n) return true;
  return false;
}

// Option lines handed to the job; the per-stream lines of an output are
// handled by the defaults list and the new streams instead.
void ApplyExtOptions(TFFmpegOptions& AOptions, const std::string& AText, bool AOutput) {
  // Names are compared lowercased. The new-stream, preset and filter lines are always skipped; for
  // an output the codec and frame-size lines are skipped too, because they come through the
  // defaults list.
  for (const auto& l : SplitOptionText(AText)) {
    std::string name = LowerCase(l.Name);
    if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"}))
      continue;
    if (AOutput && IsOneOf(name, {"acodec", "vcodec", "scodec", "s"})) continue;
    AOptions.SetExtOption(name, l.Value);
  }
}

// The record's fields are stored first, under "def_" names. Each matching ext line adds a "def_"
// entry only where none exists, so a record field beats its line. Every line is also stored under
// its own name, in order, for TakeStreamOption. Example: AudioCodec "mp3" with lines acodec=aac
// and acodec=flac gives def_acodec=mp3, acodec=aac, acodec=flac.
TStreamDefaults BuildOutputDefaults(const TOutputOptions& ARecord) {
  TStreamDefaults list;
  PutDefault(list, "def_acodec", ARecord.AudioCodec);
  PutDefault(list, "def_vcodec", ARecord.VideoCodec);
  PutDefault(list, "def_scodec", ARecord.SubtitleCodec);
  PutDefault(list, "def_apre", ARecord.AudioPreset);
  PutDefault(list, "def_vpre", ARecord.VideoPreset);
  PutDefault(list, "def_spre", ARecord.SubtitlePreset);
  PutDefault(list, "def_s", ARecord.FrameSize);
  PutDefault(list, "def_vf", ARecord.VideoFilters);
  for (const auto& l : SplitOptionText(ARecord.ExtOptions)) {
    std::string name = LowerCase(l.Name);
    if (!IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}) ||
        l.Value.empty())
      continue;
    // "vfilters" is stored as "vf", so both spellings feed one list.
    if (name == "vfilters") name = "vf";
    if (!Find(list, "def_" + name)) list.emplace_back("def_" + name, l.Value);
    list.emplace_back(name, l.Value);
  }
  return list;
}

// Takes and removes the first entry of the name, so successive new streams take successive lines.
// Once none are left, each gets the "def_" value, which is empty where there is none. Continuing
// the example: the first new audio stream gets aac, the second flac, the third mp3.
void TakeStreamOption(TFFmpegOptions& AOptions, TStreamDefaults& AList, const std::string& AName) {
  for (auto it = AList.begin(); it != AList.end(); ++it)
    if (it->first == AName) {
      std::string v = it->second;
      AList.erase(it);
      AOptions.SetExtOption(AName, v);
      return;
    }
  AOptions.SetExtOption(AName, Value(AList, "def_" + AName));
}

void ApplyTarget(TFFmpegOptions& AOptions, const TOutputOptions& ARecord) {
  if (ARecord.TargetType == ttIgnore) return;
  // Any target type other than VCD or SVCD is treated as DVD, and any norm other than PAL or NTSC
  // as "auto". The fallback norm is PAL only when NormDefault says so, otherwise NTSC.
  const char* type = ARecord.TargetType == ttVCD ? "vcd" : ARecord.TargetType == ttSVCD ? "svcd" : "dvd";
  const char* norm = ARecord.NormType == ntPAL ? "pal" : ARecord.NormType == ntNTSC ? "ntsc" : "auto";
  AOptions.SetTarget(type, norm, ARecord.NormDefault == ntPAL ? "pal" : "ntsc");
}

// The tags of an output: the keys the muxers map to their own fields (a
// year is a date).
void ApplyStreamInfo(TFFmpegOptions& AOptions, const TStreamInfo& AInfo) {
  // A negative TimeStamp leaves the recording time unset; 0 is turned into the current time by
  // StreamTimeStampToUnix.
  if (AInfo.TimeStamp >= 0) AOptions.Frecording_timestamp = StreamTimeStampToUnix(AInfo.TimeStamp);
  if (AInfo.Year > 0) AOptions.SetMetadata("date", std::to_string(AInfo.Year));
  if (AInfo.Track > 0) AOptions.SetMetadata("track", std::to_string(AInfo.Track));
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &AInfo.Title},     {"artist", &AInfo.Author}, {"copyright", &AInfo.Copyright},
      {"comment", &AInfo.Comment}, {"album", &AInfo.Album},   {"genre", &AInfo.Genre}};
  for (auto& t : texts)
    if (!t.second->empty()) AOptions.SetMetadata(t.first, *t.second);
}

// The fields of an output record that are not per-stream defaults.
void ApplyOutputFields(TFFmpegOptions& o, const TOutputOptions& ARecord) {
  // Only positive values are set; zero or negative leaves the option alone.
  auto generic = [&](const char* AName, int AValue) {
    if (AValue > 0) o.SetGenericOption(AName, AValue);
  };
  const bool noTarget = ARecord.TargetType == ttIgnore;
  o.SetForceFormat(ARecord.ForceFormat);
  generic("packetsize", ARecord.PacketSize);
  generic("muxrate", ARecord.MuxRate);
  o.SetMuxDelay(ARecord.MuxDelay);
  o.SetMuxPreload(ARecord.MuxPreload);
  if (ARecord.DisableAudio) o.Faudio_disable = true;
  o.SetAudioVolume(ARecord.AudioVolume);
  o.SetAudioChannels(ARecord.AudioChannels);
  o.SetAudioSampleRate(ARecord.AudioSampleRate);
  // The audio and video bitrates are set only when no target is chosen.
  if (noTarget) generic("ab", ARecord.AudioBitrate);
  generic("abt", ARecord.AudioBitRateTolerance);
  o.Faudio_language = ARecord.AudioLanguage;
  o.Faudio_sync_method = ARecord.AudioSyncMethod;
  if (!ARecord.AudioTag.empty()) o.SetCodecTag("atag", ARecord.AudioTag);
  if (ARecord.DisableVideo) o.Fvideo_disable = true;
  o.SetFrameRate(ARecord.FrameRate);
  if (!ARecord.FrameAspectRatio.empty()) o.SetAspectRatio(ARecord.FrameAspectRatio);
  generic("g", ARecord.GroupPictureSize);
  if (noTarget) generic("vb", ARecord.VideoBitrate);
  generic("maxrate", ARecord.VideoMaxRate);
  generic("minrate", ARecord.VideoMinRate);
  generic("bt", ARecord.VideoBitRateTolerance);
  generic("bufsize", ARecord.VideoBufSize);
  o.Fvideo_sync_method = ARecord.VideoSyncMethod;
  if (!ARecord.VideoTag.empty()) o.SetCodecTag("vtag", ARecord.VideoTag);
  o.Fvideo_language = ARecord.VideoLanguage;
  if (ARecord.DisableSubtitle) o.Fsubtitle_disable = true;
  o.Fsubtitle_language = ARecord.SubtitleLanguage;
  o.Finput_sync = ARecord.InputSync;
  if (ARecord.CopyTimestamp) o.Fcopy_ts = true;
  o.SetStartTime(ARecord.TimeStart);
  o.SetRecordingTime(ARecord.TimeLength);
  ApplyStreamInfo(o, ARecord.Info);
  for (auto& [key, value] : ARecord.Metadata) o.SetMetadata(key, value);
  // NoInputTags turns off both the global and the per-stream copying of input tags.
  if (ARecord.NoInputTags) o.Fmetadata_global_autocopy = o.Fmetadata_streams_autocopy = 0;
  o.Fcover_file = ARecord.CoverFile;
  o.Fcover_fallback = ARecord.CoverFallback;
  o.Fno_cover = ARecord.NoCover;
}

} // namespace

// TimeStart and TimeLength are matched in any letter case. Every other line is rebuilt as
// "name=value" with a newline, keeping its order.
TInputOptions InputOptionsFromText(const std::string& AExtOptions) {
  TInputOptions r;
  for (const auto& l : SplitOptionText(AExtOptions)) {
    if (SameText(l.Name, "TimeStart"))
      r.TimeStart = Int64OrNotSet(l.Value);
    else if (SameText(l.Name, "TimeLength"))
      r.TimeLength = Int64OrNotSet(l.Value);
    else
      r.ExtOptions += l.Name + "=" + l.Value + "\n";
  }
  return r;
}

TOutputOptions OutputOptionsFromText(const std::string& AExtOptions) {
  TOutputOptions r;
  for (const auto& l : SplitOptionText(AExtOptions)) {
    if (SameText(l.Name, "AudioHook"))
      r.AudioHook = l.Value != "0";
    else if (SameText(l.Name, "VideoInputHook"))
      r.VideoInputHook = l.Value != "0";
    else if (SameText(l.Name, "VideoOutputHook"))
      r.VideoOutputHook = l.Value != "0";
    else if (SameText(l.Name, "Join"))
      r.Join = l.Value != "0";
    else if (SameText(l.Name, "VideoHookBitsPixel")) {
      int32_t v = 0;
      // A value that is not an integer falls back to 24 bits per pixel.
      r.VideoHookBitsPixel = TryStrToInt(l.Value, v) ? v : 24;
    } else if (SameText(l.Name, "TimeStart"))
      r.TimeStart = Int64OrNotSet(l.Value);
    else if (SameText(l.Name, "TimeLength"))
      r.TimeLength = Int64OrNotSet(l.Value);
    else
      r.ExtOptions += l.Name + "=" + l.Value + "\n";
  }
  return r;
}

void ApplyInputOptions(TFFmpegOptions& AOptions, const TInputOptions& ARecord) {
  // The ext lines are applied before the record's fields.
  ApplyExtOptions(AOptions, ARecord.ExtOptions, false);
  AOptions.SetForceFormat(ARecord.ForceFormat);
  AOptions.SetStartTime(ARecord.TimeStart);
  AOptions.SetInputLength(ARecord.TimeLength);
  AOptions.SetProgramID(ARecord.ProgramID);
}

// The steps run in a fixed order: the defaults are built, then the target, codecs and presets are
// set from them, then the ext lines and the record's fields. Frame size and video filters come
// last. The returned list must be handed to ApplyNewStreams, which consumes its per-name entries.
TStreamDefaults ApplyOutputOptions(TFFmpegOptions& AOptions, const TOutputOptions& ARecord) {
  TStreamDefaults defaults = BuildOutputDefaults(ARecord);
  ApplyTarget(AOptions, ARecord);
  AOptions.SetAudioCodec(Value(defaults, "def_acodec"));
  AOptions.SetVideoCodec(Value(defaults, "def_vcodec"));
  AOptions.SetSubtitleCodec(Value(defaults, "def_scodec"));
  // Presets are set only where a default exists; an empty value leaves the preset untouched.
  for (auto p : {"apre", "vpre", "spre"}) {
    std::string v = Value(defaults, std::string("def_") + p);
    if (!v.empty()) AOptions.SetPreset(p, v);
  }
  ApplyExtOptions(AOptions, ARecord.ExtOptions, true);
  ApplyOutputFields(AOptions, ARecord);
  if (std::string s = Value(defaults, "def_s"); !s.empty()) AOptions.SetFrameSize(s);
  if (std::string vf = Value(defaults, "def_vf"); !vf.empty()) AOptions.SetVideoFilters(vf);
  return defaults;
}

void ApplyNewStreams(TFFmpegOptions& AOptions, const std::string& AExtOptions, TStreamDefaults& ADefaults) {
  // Each newaudio, newvideo or newsubtitle line first takes its stream's options from ADefaults,
  // then is passed on itself; all other lines are ignored. The order of the lines decides which
  // entries each stream receives.
  for (const auto& l : SplitOptionText(AExtOptions)) {
    std::string name = LowerCase(l.Name);
    if (name == "newaudio") {
      for (auto n : {"acodec", "apre"}) TakeStreamOption(AOptions, ADefaults, n);
    } else if (name == "newvideo") {
      for (auto n : {"vcodec", "vpre", "s", "vf"}) TakeStreamOption(AOptions, ADefaults, n);
    } else if (name == "newsubtitle") {
      for (auto n : {"scodec", "spre"}) TakeStreamOption(AOptions, ADefaults, n);
    } else {
      continue;
    }
    AOptions.SetExtOption(name, l.Value);
  }
}
