/*
 * Turns a conversion plan into loudness work and applies the results back. LoudnessItems builds
 * one measuring item per file from the plan's output records. TLoudnessSurvey measures these items
 * on worker threads that share an atomic next-item counter and report progress through per-item
 * slots. ApplyLoudness then reads the finished meters, adds a gain option or loudness tags to each
 * record's ExtOptions, and composes the log lines. The calls run in this order: LoudnessItems,
 * construct and Start the survey, poll Finished, then ApplyLoudness.
 */
#include "app/LoudnessPlan.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/AlbumImage.h"
#include "engine/loudness/LoudnessGain.h"
#include "engine/loudness/LoudnessTags.h"

const char* LoudnessModeName(TLoudnessMode AMode) {
  switch (AMode) {
  case TLoudnessMode::Tag:
    return "tag";
  case TLoudnessMode::Normalize:
    return "normalize";
  case TLoudnessMode::Off:
    break;
  }
  // Off, and any value outside the listed modes, give "off".
  return "off";
}

bool ParseLoudnessMode(const std::string& AText, TLoudnessMode& AMode) {
  // Tries each mode's own name, so the texts accepted are exactly those LoudnessModeName writes,
  // matched case-sensitively.
  for (TLoudnessMode m : {TLoudnessMode::Off, TLoudnessMode::Tag, TLoudnessMode::Normalize})
    if (AText == LoudnessModeName(m)) {
      AMode = m;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// The survey

TLoudnessSurvey::TLoudnessSurvey(std::vector<TLoudnessItem> AItems)
    : FItems(std::move(AItems)), FSlots(FItems.size()) {
  // Every slot gets a meter, empty items included, so Meter(i) is valid for any index below
  // Size().
  for (TSlot& s : FSlots) s.Meter = std::make_unique<TLoudnessMeter>();
  for (const TLoudnessItem& i : FItems) {
    // Items without a file add neither weight nor count, and a negative weight counts as 0.
    FWeights += i.File.empty() ? 0 : std::max(i.Weight, 0.0);
    FCount += i.File.empty() ? 0 : 1;
  }
}

TLoudnessSurvey::~TLoudnessSurvey() {
  FCancel = true;
  for (std::thread& t : FWorkers)
    if (t.joinable()) t.join();
}

void TLoudnessSurvey::Start(int AWorkers) {
  // Clamped to 1 through Count(): 8 workers for 3 files start 3. With no file to measure, one
  // worker still starts, passes over the empty items and ends.
  int n = std::clamp(AWorkers, 1, std::max(Count(), 1));
  FRunning = n;
  // Workers capture this, so the survey must outlive them; Finished and the destructor join them.
  for (int i = 0; i < n; ++i) FWorkers.emplace_back([this] { Work(); });
}

void TLoudnessSurvey::Work() {
  for (;;) {
    // The atomic post-increment gives each index to one worker only.
    int i = FNext++;
    // Cancelling stops new items from being taken; an item already being measured sees the same
    // flag through the pointer passed to Measure.
    if (i >= Size() || FCancel) break;
    const TLoudnessItem& item = FItems[static_cast<size_t>(i)];
    TSlot& slot = FSlots[static_cast<size_t>(i)];
    if (!item.File.empty()) {
      // The latest item taken. CurrentFraction uses it to tell "nothing begun" from "everything
      // begun is done".
      FLastBegun = i;
      try {
        slot.Meter->SetChannels(item.Channels);
        slot.Meter->SetSampleRate(item.SampleRate);
        // The item's own range comes first, then its More parts, all measured as one stream.
        std::vector<TLoudnessMeter::TMeasurePart> parts{{item.File, item.Start, item.End}};
        parts.insert(parts.end(), item.More.begin(), item.More.end());
        if (!slot.Meter->Measure(
                parts, [&slot](double AFraction) { slot.Permille = static_cast<int>(AFraction * 1000); }, &FCancel))
          slot.Error = slot.Meter->LastErrMsg();
      } catch (const std::exception& e) {
        slot.Error = e.what();
      }
      // Counted after success, failure and exception alike, so Done reaches Count once every file
      // item is handled.
      ++FDone;
    }
    // Empty items and cancelled items are also marked complete, so the progress queries pass over
    // them.
    slot.Permille = 1000;
  }
  --FRunning;
}

bool TLoudnessSurvey::Finished() {
  // Before Start, FRunning is 0, so this is true at once. Afterwards it joins only once every
  // worker has left its loop.
  if (FRunning > 0) return false;
  for (std::thread& t : FWorkers)
    if (t.joinable()) t.join();
  return true;
}

double TLoudnessSurvey::Fraction() const {
  // With no weight (every item empty, or every weight 0), progress is all or nothing by count.
  if (FWeights <= 0) return FDone >= FCount ? 1.0 : 0.0;
  double done = 0;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i].File.empty()) done += std::max(FItems[i].Weight, 0.0) * FSlots[i].Permille / 1000.0;
  return std::clamp(done / FWeights, 0.0, 1.0);
}

double TLoudnessSurvey::CurrentFraction() const {
  // The first item still being measured (the others are behind it in the
  // list, whatever their workers have done).
  const int begun = std::min(static_cast<int>(FNext), Size());
  for (int i = 0; i < begun; ++i) {
    const TSlot& s = FSlots[static_cast<size_t>(i)];
    if (!FItems[static_cast<size_t>(i)].File.empty() && s.Permille < 1000) return s.Permille / 1000.0;
  }
  // No begun item is unfinished: 0 when nothing was taken yet, else 1.
  return FLastBegun < 0 ? 0.0 : 1.0;
}

std::string MeasuringTitle(const TLoudnessSurvey& ASurvey) {
  // Done() + 1 is the item being measured, capped at Count() once all are done, so 5 of 5 shows
  // "5/5".
  return fmt::format("Measuring loudness {}/{}", std::min(ASurvey.Done() + 1, ASurvey.Count()),
                     ASurvey.Count());
}

// ---------------------------------------------------------------------------
// The plan

namespace {

// The record of a merge's joined output.
size_t JoinRecord(const TConversionPlan& APlan) {
  // The first record flagged Join, or 0 when none is.
  for (size_t i = 0; i < APlan.OutputOptionsList.size(); ++i)
    if (APlan.OutputOptionsList[i].Join) return i;
  return 0;
}

} // namespace

std::vector<TLoudnessItem> LoudnessItems(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                         const TRunSettings& ASettings) {
  std::vector<TLoudnessItem> items(AFiles.size());
  for (size_t i = 0; i < AFiles.size(); ++i) {
    // A skipped or failed output keeps a default item with an empty File, so items stay aligned
    // with files by index.
    TOutputAction action = OutcomeOfFile(APlan, static_cast<int>(i)).Action;
    if (action == TOutputAction::Skipped || action == TOutputAction::Failed) continue;
    const TAudioFile& f = AFiles[i];
    TLoudnessItem& item = items[i];
    item.File = f.Source;
    // The weight is the trimmed length in µs; an unknown length weighs as one second.
    item.Weight = f.TrimmedLength > 0 ? static_cast<double>(f.TrimmedLength) : 1e6;
    // As the output's channels and rate: mixing changes the peak and, for
    // audio that differs between channels, the loudness; resampling drops
    // what lies above the new rate's band.
    const TOutputOptions& out = APlan.OutputOptionsList[ASettings.Merge ? JoinRecord(APlan) : i];
    if (out.AudioChannels > 0) item.Channels = out.AudioChannels;
    if (out.AudioSampleRate > 0) item.SampleRate = out.AudioSampleRate;
    // A merge joins whole files, or each row's own trimmed part when asked.
    if (!ASettings.Merge && JoinsTwoParts(f)) {
      // A track that goes on from one file into the next: both its parts.
      std::vector<TTrackPart> parts = TrackParts(f);
      // The first part becomes the item's own range, and the rest go to More.
      item.File = parts[0].File;
      item.Start = parts[0].Start;
      item.End = parts[0].End;
      for (size_t p = 1; p < parts.size(); ++p) item.More.push_back({parts[p].File, parts[p].Start, parts[p].End});
    } else if (!ASettings.Merge || (ASettings.MergeTrims && IsTrimmed(f))) {
      // A negative start becomes 0. End stays -1 (to the file's end) unless the row is trimmed; a
      // merge without MergeTrims keeps whole files.
      item.Start = std::max<int64_t>(f.TimeStart, 0);
      if (IsTrimmed(f)) item.End = f.TimeEnd;
    }
  }
  return items;
}

namespace {

std::string LoudnessText(const TLoudness& L) {
  if (!L.HasIntegrated) return "silent or shorter than 0.4 s";
  double peak = L.TruePeakDB();
  // Without a finite true peak, only the integrated loudness is shown.
  return std::isfinite(peak) ? fmt::format("{:.1f} LUFS, true peak {:.1f} dBTP", L.Integrated, peak)
                             : fmt::format("{:.1f} LUFS", L.Integrated);
}

std::string GainText(const char* AWhat, const TNormalizeGain& AGain) {
  if (!AGain.HasGain) return "left as it is";
  std::string text = fmt::format("{} {:+.1f} dB", AWhat, AGain.Gain);
  // A limit below 0.05 dB would print as 0.0, so it is left out.
  if (AGain.Limited > 0.05)
    text += fmt::format(" (lowered by {:.1f} dB to keep the true peak at {:.1f} dBTP)", AGain.Limited,
                        KDefaultPeakCeiling);
  return text;
}

// The loudness of the output: the measured one moved by the volume (which
// scales every sample alike).
TLoudness WithVolume(TLoudness L, double AFactor) {
  if (AFactor == 1.0) return L;
  // 20·log10 of the amplitude factor gives the shift in dB. A factor of 0.5 lowers the integrated
  // loudness by about 6.02 dB, and both peaks are halved.
  if (L.HasIntegrated) L.Integrated += 20 * std::log10(AFactor);
  L.TruePeak *= AFactor;
  L.SamplePeak *= AFactor;
  return L;
}

void AddOption(TOutputOptions& AOut, const std::string& AName, const std::string& AValue) {
  // Starts a new line when the options so far do not end with one, so each option is one
  // name=value line.
  if (!AOut.ExtOptions.empty() && AOut.ExtOptions.back() != '\n') AOut.ExtOptions += '\n';
  AOut.ExtOptions += AName + "=" + AValue + "\n";
}

void AddGain(TOutputOptions& AOut, const TNormalizeGain& AGain) {
  // No gain, no option; otherwise it is written with four decimals under the name "again".
  if (AGain.HasGain) AddOption(AOut, "again", fmt::format("{:.4f}", AGain.Gain));
}

// The tags' line part; the tags go into the record.
std::string AddTags(TOutputOptions& AOut, const TLoudness& ATrack, const TLoudness* AAlbum) {
  TGainTags tags = GainTags(AOut.FileExt, AOut.AudioCodec, ATrack, AAlbum);
  if (tags.Form == TGainTagForm::tfNone) return "its format holds no loudness tags";
  // MP4 outputs get theirs as freeform atoms from the engine, by these names.
  const TTagList& list = tags.Form == TGainTagForm::tfMP4Freeform ? tags.Freeform : tags.Metadata;
  // Each tag becomes a line "metadata=key=value", and muxer options follow as lines of their own.
  for (const auto& [key, value] : list) AddOption(AOut, "metadata", key + "=" + value);
  for (const auto& [name, value] : tags.MuxerOptions) AddOption(AOut, name, value);
  // Reported even when muxer options were added.
  if (list.empty()) return "no gain tags";
  std::string text = "tagged with ";
  if (ATrack.HasIntegrated) text += fmt::format("track gain {:+.2f} dB", ReplayGainDB(ATrack));
  if (AAlbum && AAlbum->HasIntegrated)
    text += fmt::format("{}album gain {:+.2f} dB", ATrack.HasIntegrated ? ", " : "", ReplayGainDB(*AAlbum));
  return text;
}

} // namespace

std::vector<std::string> ApplyLoudness(const std::vector<TAudioFile>& AFiles, TConversionPlan& APlan,
                                       const TRunSettings& ASettings, TLoudnessSurvey& ASurvey) {
  std::vector<std::string> lines;
  if (ASettings.Loudness == TLoudnessMode::Off) return lines;
  const bool tag = ASettings.Loudness == TLoudnessMode::Tag;
  // The user's volume as an amplitude factor; a mapped value of 256 is 1.0, which WithVolume
  // leaves untouched.
  const double volume = VolumeToAudioVolume(ASettings.Volume) / 256.0;
  // Only indexes below the shortest of files, records and items are touched, so a mismatch cannot
  // index out of range.
  const size_t n = std::min({AFiles.size(), APlan.OutputOptionsList.size(), size_t(ASurvey.Size())});

  std::vector<TLoudnessMeter*> measured;
  std::vector<std::string> fileText(n);
  for (size_t i = 0; i < n; ++i) {
    TLoudnessMeter& m = ASurvey.Meter(static_cast<int>(i));
    const std::string& error = ASurvey.Error(static_cast<int>(i));
    // Measured files feed the album loudness. A failed file is logged and converted without gain
    // or tags; an empty item has neither a meter result nor an error.
    if (m.Measured())
      measured.push_back(&m);
    else if (!error.empty())
      lines.push_back(fmt::format("Loudness of \"{}\" could not be measured ({}); it is converted as it is",
                                  AFiles[i].SourceTitleExt, error));
    if (m.Measured())
      fileText[i] = fmt::format("Loudness of \"{}\": {}", AFiles[i].SourceTitleExt, LoudnessText(m.Result()));
  }
  // Integrated over all measured files together, as one stream.
  const TLoudness all = AlbumLoudness(measured);

  if (ASettings.Merge) {
    for (const std::string& t : fileText)
      if (!t.empty()) lines.push_back(t);
    // With nothing measured or no output name, only the per-file lines are returned.
    if (measured.empty() || APlan.OutputFiles.empty()) return lines;
    TOutputOptions& out = APlan.OutputOptionsList[JoinRecord(APlan)];
    std::string head =
        fmt::format("Loudness of the joined file \"{}\": {}; ", APlan.OutputFiles[0], LoudnessText(all));
    if (tag) {
      // Tags describe the output, so the volume is included. In album mode, the joined file's
      // track and album values are the same.
      TLoudness joined = WithVolume(all, volume);
      lines.push_back(head + AddTags(out, joined, ASettings.LoudnessAlbum ? &joined : nullptr));
    } else {
      // The gain comes from the loudness before the volume, which is applied on top of it.
      TNormalizeGain g = NormalizeGain(all, ASettings.LoudnessTarget);
      AddGain(out, g);
      lines.push_back(head + GainText("gain", g));
    }
    return lines;
  }

  const TLoudness album = WithVolume(all, volume);
  // Computed once from the album loudness without the volume, and shared by every file in album
  // mode.
  const TNormalizeGain albumGain = NormalizeGain(all, ASettings.LoudnessTarget);
  for (size_t i = 0; i < n; ++i) {
    // Unmeasured files get no option and no further line.
    if (fileText[i].empty()) continue;
    TOutputOptions& out = APlan.OutputOptionsList[i];
    const TLoudness& track = ASurvey.Meter(static_cast<int>(i)).Result();
    std::string what;
    if (tag) {
      what = AddTags(out, WithVolume(track, volume), ASettings.LoudnessAlbum ? &album : nullptr);
    } else if (ASettings.LoudnessAlbum) {
      AddGain(out, albumGain);
      what = GainText("album gain", albumGain);
    } else {
      TNormalizeGain g = NormalizeGain(track, ASettings.LoudnessTarget);
      AddGain(out, g);
      what = GainText("gain", g);
    }
    lines.push_back(fileText[i] + "; " + what);
  }
  return lines;
}
