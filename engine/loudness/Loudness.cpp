#include "engine/loudness/Loudness.h"

#include <algorithm>
#include <vector>

#include "decode/FFDecode.h"
#include "engine/loudness/LoudnessBlocks.h"
#include "engine/loudness/LoudnessTruePeak.h"
#include "log/FFLog.h"

namespace {

// The weight of a channel in the loudness: the low-frequency channels are
// left out, channels beside and behind the listener (60 to 120 degrees from
// the front, at the height of the ears) count 1.41 times, all others once.
double ChannelWeight(int AChannel, uint64_t AMask) {
  switch (AChannel) {
  case AV_CHAN_LOW_FREQUENCY:
  case AV_CHAN_LOW_FREQUENCY_2:
    return 0;
  case AV_CHAN_SIDE_LEFT:
  case AV_CHAN_SIDE_RIGHT:
  case AV_CHAN_SURROUND_DIRECT_LEFT:
  case AV_CHAN_SURROUND_DIRECT_RIGHT:
  case AV_CHAN_WIDE_LEFT:
  case AV_CHAN_WIDE_RIGHT:
    return 1.41;
  // The back pair is the surround pair of a layout without side channels
  // (5.1 back, quad), and sits further behind them where there are (7.1).
  case AV_CHAN_BACK_LEFT:
    return AMask & AV_CH_SIDE_LEFT ? 1.0 : 1.41;
  case AV_CHAN_BACK_RIGHT:
    return AMask & AV_CH_SIDE_RIGHT ? 1.0 : 1.41;
  default: // front, centre, above, below, and channels of unknown place
    return 1.0;
  }
}

// Channel i of AMask is the i-th bit set; without a mask every channel
// counts once.
std::vector<double> ChannelWeights(int AChannels, uint64_t AMask) {
  std::vector<double> weights;
  for (int bit = 0; bit < 64 && int(weights.size()) < AChannels; ++bit)
    if (AMask & (uint64_t(1) << bit)) weights.push_back(ChannelWeight(bit, AMask));
  weights.resize(size_t(AChannels), 1.0);
  return weights;
}

void SetIntegrated(TLoudness& AResult, double AValue) {
  AResult.HasIntegrated = std::isfinite(AValue);
  AResult.Integrated = AResult.HasIntegrated ? AValue : -HUGE_VAL;
}

// Calls the progress when the fraction moved by a percent.
class TProgressSteps {
public:
  explicit TProgressSteps(const TLoudnessMeter::TProgress& AProgress) : FProgress(AProgress) {}
  void Report(double AFraction) {
    if (!FProgress || !(AFraction >= FLast + 0.01)) return;
    FLast = std::min(AFraction, 1.0);
    FProgress(FLast);
  }
  void Done() {
    if (FProgress && FLast < 1.0) FProgress(1.0);
  }

private:
  const TLoudnessMeter::TProgress& FProgress;
  double FLast = 0;
};

// What a file is measured in: float samples in the meter's channels and
// rate (0: the file's), from AStart on. The reason of a failure, else "".
std::string OpenForMeasure(TFFDecoder& ADecoder, const std::string& AFileName, int64_t AStart, int& AChannels,
                           int& ARate, TAudioStreamInfo& AInfo) {
  if (!ADecoder.LoadFile(AFileName)) return ADecoder.LastErrMsg();
  if (!ADecoder.GetAudioStreamInfo(-1, AInfo)) return ADecoder.LastErrMsg();
  if (AInfo.Channels <= 0 || AInfo.SampleRate <= 0)
    return "the audio stream has no sample rate or no channels";
  if (AChannels <= 0) AChannels = AInfo.Channels;
  if (ARate <= 0) ARate = AInfo.SampleRate;
  ADecoder.SetDesireAudioChannels(AChannels);
  ADecoder.SetDesireAudioSampleRate(ARate);
  ADecoder.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLT);
  // A seek the file refuses leaves it read from its start.
  if (AStart > 0 && !ADecoder.Seek(AStart, {TSeekFlag::sfBackward}) && !ADecoder.IsEOF() &&
      !ADecoder.LoadFile(AFileName))
    return ADecoder.LastErrMsg();
  return "";
}

} // namespace

struct TLoudnessMeter::TState {
  // Made when the first samples tell the channel layout; none when there
  // were no samples (which measure as nothing).
  std::unique_ptr<TLoudnessBlocks> Blocks;
  std::unique_ptr<TTruePeakMeter> Peak;
  std::vector<float> Clean; // a buffer with its non-finite samples silenced

  // Measures AFrames frames of float samples (non-finite ones count as
  // silence); the blocks are made with the first buffer's layout.
  void Add(const float* ASamples, int64_t AFrames, int AChannels, int ARate, uint64_t AChannelMask) {
    if (!Blocks)
      Blocks = std::make_unique<TLoudnessBlocks>(AChannels, ARate, ChannelWeights(AChannels, AChannelMask));
    if (AFrames <= 0) return;
    const size_t n = size_t(AFrames);
    if (Peak->Add(ASamples, n)) {
      Clean.assign(ASamples, ASamples + n * AChannels);
      for (float& v : Clean)
        if (!std::isfinite(v)) v = 0;
      ASamples = Clean.data();
    }
    Blocks->Add(ASamples, n);
  }
};

TLoudnessMeter::TLoudnessMeter(TFFBaseComponent* AOwner) : TFFBaseComponent(AOwner) {}

TLoudnessMeter::~TLoudnessMeter() = default;

bool TLoudnessMeter::Fail(const std::string& AFileName, const std::string& AReason) {
  FState.reset();
  FResult = TLoudness();
  SetLastErrMsgF("Cannot measure the loudness of '%s': %s", AFileName, AReason);
  Logger().Log(this, llError, "%s", LastErrMsg());
  return false;
}

bool TLoudnessMeter::Measure(const std::string& AFileName, int64_t AStart, int64_t AEnd,
                             const TProgress& AProgress, const std::atomic<bool>* ACancel) {
  return Measure(std::vector<TMeasurePart>{{AFileName, AStart, AEnd}}, AProgress, ACancel);
}

bool TLoudnessMeter::Measure(const std::vector<TMeasurePart>& AParts, const TProgress& AProgress,
                             const std::atomic<bool>* ACancel) {
  FMeasured = false;
  FCancelled = false;
  FResult = TLoudness();
  FState.reset();
  auto state = std::make_unique<TState>();
  int channels = FChannels, rate = FSampleRate;
  TProgressSteps progress(AProgress);
  // Each part measured in the first one's channels and rate, its share of
  // the progress an equal one.
  for (size_t i = 0; i < AParts.size(); ++i) {
    auto share = [&progress, i, n = AParts.size()](double AFraction) {
      progress.Report((double(i) + std::clamp(AFraction, 0.0, 1.0)) / double(n));
    };
    if (!MeasurePart(*state, AParts[i], channels, rate, share, ACancel)) return false;
  }
  if (!state->Peak) state->Peak = std::make_unique<TTruePeakMeter>(std::max(channels, 1), std::max(rate, 1));
  SetIntegrated(FResult, IntegratedLoudness({state->Blocks.get()}));
  FResult.Range = LoudnessRange({state->Blocks.get()});
  FResult.TruePeak = state->Peak->TruePeak();
  FResult.SamplePeak = state->Peak->SamplePeak();
  FResult.SampleRate = rate;
  FResult.Channels = channels;
  FState = std::move(state);
  FMeasured = true;
  progress.Done();
  return true;
}

bool TLoudnessMeter::MeasurePart(TState& AState, const TMeasurePart& APart, int& AChannels, int& ARate,
                                 const std::function<void(double)>& AShare, const std::atomic<bool>* ACancel) {
  auto cancelled = [&] { return ACancel && ACancel->load(std::memory_order_relaxed); };
  const std::string& file = APart.File;
  const int64_t start = std::max<int64_t>(APart.Start, 0), end = APart.End;

  TFFDecoder decoder;
  TAudioStreamInfo info;
  if (std::string reason = OpenForMeasure(decoder, file, start, AChannels, ARate, info); !reason.empty())
    return Fail(file, reason);
  const int channels = AChannels, rate = ARate;
  if (!AState.Peak) AState.Peak = std::make_unique<TTruePeakMeter>(channels, rate);

  // The fraction done goes by time where the length is known, else by bytes.
  int64_t length = end >= 0                  ? end
                   : info.DurationScaled > 0 ? info.DurationScaled
                                             : decoder.FileStreamInfo().Duration;
  length -= start;
  const int64_t size = decoder.FileSize();

  int64_t next = AV_NOPTS_VALUE; // where the last buffer ended, µs
  bool ended = false;
  while (!ended) {
    if (cancelled()) {
      FState.reset();
      FResult = TLoudness();
      FCancelled = true;
      SetLastErrMsgF("Measuring the loudness of '%s' was cancelled.", file);
      return false;
    }
    if (!decoder.DecodeAudio()) {
      if (decoder.IsEOF()) break;
      return Fail(file, decoder.LastErrMsg());
    }
    const TWaveInfo& wave = decoder.WaveInfo();
    const int64_t frames = wave.Size / (int64_t(sizeof(float)) * channels);
    const int64_t time = wave.PTS != AV_NOPTS_VALUE ? wave.PTS : next != AV_NOPTS_VALUE ? next : 0;
    next = time + FF.av_rescale(frames, 1000000, rate);
    // Sample-accurate: nothing before the start, nothing at or after the end.
    int64_t first = 0, count = frames;
    if (time < start) first = std::min(frames, FF.av_rescale(start - time, rate, 1000000));
    if (end >= 0) {
      count = std::clamp<int64_t>(FF.av_rescale(end - time, rate, 1000000), 0, frames);
      ended = next >= end;
    }
    const float* samples = reinterpret_cast<const float*>(wave.Buffer) + first * channels;
    AState.Add(samples, count - first, channels, rate, wave.ChannelMask);
    FResult.Frames += std::max<int64_t>(count - first, 0);
    if (length > 0)
      AShare(double(next - start) / double(length));
    else if (size > 0)
      AShare(double(decoder.Position()) / double(size));
  }
  return true;
}

TLoudness AlbumLoudness(const std::vector<TLoudnessMeter*>& AMeters) {
  TLoudness album;
  std::vector<const TLoudnessBlocks*> states;
  for (TLoudnessMeter* m : AMeters) {
    if (!m || !m->FMeasured || !m->FState) continue;
    const TLoudness& r = m->FResult;
    album.SampleRate = states.empty() || album.SampleRate == r.SampleRate ? r.SampleRate : 0;
    album.Channels = states.empty() || album.Channels == r.Channels ? r.Channels : 0;
    album.TruePeak = std::max(album.TruePeak, r.TruePeak);
    album.SamplePeak = std::max(album.SamplePeak, r.SamplePeak);
    album.Frames += r.Frames;
    states.push_back(m->FState->Blocks.get());
  }
  if (states.empty()) return album;
  SetIntegrated(album, IntegratedLoudness(states));
  album.Range = LoudnessRange(states);
  return album;
}
