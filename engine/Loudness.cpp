/*
 * Measures the integrated loudness, loudness range, true peak and sample peak of a file's audio
 * with libebur128. Measure decodes the file to interleaved float at the meter's channel count and
 * rate, trims each buffer to the requested span and feeds it to an ebur128 state and a true-peak
 * meter, reporting progress as it goes. Channel weights come from the first buffer's channel mask.
 * On success the ebur128 state is kept in FState so that AlbumLoudness can gate several meters'
 * states together; failure or cancellation drops it and resets the result.
 */
#include "engine/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <vector>

#include "decode/FFDecode.h"
#include "engine/LoudnessTruePeak.h"
#include "log/FFLog.h"

namespace {

// Only integrated loudness and loudness range are asked of the library; both peaks come from the
// separate true-peak meter.
const int KMode = EBUR128_MODE_I | EBUR128_MODE_LRA;

struct TEbur128Free {
  void operator()(ebur128_state* AState) const {
    if (AState) ebur128_destroy(&AState);
  }
};
using TEbur128Ptr = std::unique_ptr<ebur128_state, TEbur128Free>;

// The loudness library's name for a channel: what its weight depends on.
int ChannelPosition(int AChannel, uint64_t AMask) {
  switch (AChannel) {
  case AV_CHAN_FRONT_LEFT:
  case AV_CHAN_FRONT_LEFT_OF_CENTER:
  case AV_CHAN_STEREO_LEFT:
    return EBUR128_Mp030;
  case AV_CHAN_FRONT_RIGHT:
  case AV_CHAN_FRONT_RIGHT_OF_CENTER:
  case AV_CHAN_STEREO_RIGHT:
    return EBUR128_Mm030;
  case AV_CHAN_LOW_FREQUENCY:
  case AV_CHAN_LOW_FREQUENCY_2:
    return EBUR128_UNUSED;
  // The back pair is the surround pair of a layout without side channels
  // (5.1 back, quad), and sits behind them where there are (7.1).
  case AV_CHAN_BACK_LEFT:
    // In 7.1 the side-left bit is set, so back left weighs as 135°; in 5.1 (back) or quad it is
    // absent, so back left is the 110° surround.
    return AMask & AV_CH_SIDE_LEFT ? EBUR128_Mp135 : EBUR128_Mp110;
  case AV_CHAN_BACK_RIGHT:
    return AMask & AV_CH_SIDE_RIGHT ? EBUR128_Mm135 : EBUR128_Mm110;
  case AV_CHAN_BACK_CENTER:
    return EBUR128_Mp180;
  case AV_CHAN_SIDE_LEFT:
  case AV_CHAN_SURROUND_DIRECT_LEFT:
    return EBUR128_Mp090;
  case AV_CHAN_SIDE_RIGHT:
  case AV_CHAN_SURROUND_DIRECT_RIGHT:
    return EBUR128_Mm090;
  case AV_CHAN_WIDE_LEFT:
    return EBUR128_Mp060;
  case AV_CHAN_WIDE_RIGHT:
    return EBUR128_Mm060;
  case AV_CHAN_TOP_CENTER:
    return EBUR128_Tp000;
  case AV_CHAN_TOP_FRONT_LEFT:
    return EBUR128_Up030;
  case AV_CHAN_TOP_FRONT_CENTER:
    return EBUR128_Up000;
  case AV_CHAN_TOP_FRONT_RIGHT:
    return EBUR128_Um030;
  case AV_CHAN_TOP_BACK_LEFT:
    return EBUR128_Up135;
  case AV_CHAN_TOP_BACK_CENTER:
    return EBUR128_Up180;
  case AV_CHAN_TOP_BACK_RIGHT:
    return EBUR128_Um135;
  case AV_CHAN_TOP_SIDE_LEFT:
    return EBUR128_Up090;
  case AV_CHAN_TOP_SIDE_RIGHT:
    return EBUR128_Um090;
  case AV_CHAN_BOTTOM_FRONT_CENTER:
    return EBUR128_Bp000;
  case AV_CHAN_BOTTOM_FRONT_LEFT:
    return EBUR128_Bp045;
  case AV_CHAN_BOTTOM_FRONT_RIGHT:
    return EBUR128_Bm045;
  default: // the front centre, and channels of unknown place: weight 1
    return EBUR128_Mp000;
  }
}

// Channel i of AMask is the i-th bit set; without a mask every channel
// counts once.
void SetChannelMap(ebur128_state* AState, int AChannels, uint64_t AMask) {
  // Example: mask FL|FR|FC|LFE with 4 channels maps index 0 to Mp030, 1 to Mm030, 2 to Mp000
  // (default) and 3 to unused. A bit's number is its AV_CHAN value.
  int index = 0;
  for (int bit = 0; bit < 64 && AMask && index < AChannels; ++bit)
    if (AMask & (uint64_t(1) << bit)) ebur128_set_channel(AState, index++, ChannelPosition(bit, AMask));
  // Channels beyond the mask's set bits, or all of them when the mask is 0, get weight 1.
  for (; index < AChannels; ++index) ebur128_set_channel(AState, index, EBUR128_Mp000);
}

// The library gives a non-finite value when nothing passed its gate (silence, or too little
// audio); that case is marked absent rather than stored.
void SetIntegrated(TLoudness& AResult, double AValue) {
  AResult.HasIntegrated = std::isfinite(AValue);
  AResult.Integrated = AResult.HasIntegrated ? AValue : -HUGE_VAL;
}

// The range of one or several states; 0 when the library cannot tell.
double Range(ebur128_state** AStates, size_t ACount) {
  double range = 0;
  int status = ACount == 1 ? ebur128_loudness_range(AStates[0], &range)
                           : ebur128_loudness_range_multiple(AStates, ACount, &range);
  // A failed call or a non-finite range both become 0.
  return status == EBUR128_SUCCESS && std::isfinite(range) ? range : 0;
}

// Calls the progress when the fraction moved by a percent.
class TProgressSteps {
public:
  explicit TProgressSteps(const TLoudnessMeter::TProgress& AProgress) : FProgress(AProgress) {}
  void Report(double AFraction) {
    // The negated test also rejects a NaN fraction. Example: with FLast at 0.30, 0.305 is skipped
    // and 0.31 is reported; a fraction past 1 is reported as 1.
    if (!FProgress || !(AFraction >= FLast + 0.01)) return;
    FLast = std::min(AFraction, 1.0);
    FProgress(FLast);
  }
  void Done() {
    if (FProgress && FLast < 1.0) FProgress(1.0);
  }

private:
  // A reference to the caller's callback: the object must not outlive it, which holds because it
  // lives only inside Measure.
  const TLoudnessMeter::TProgress& FProgress;
  double FLast = 0;
};

} // namespace

struct TLoudnessMeter::TState {
  TEbur128Ptr Ebur;
  std::unique_ptr<TTruePeakMeter> Peak;
  // Reused across buffers, so its allocation grows only.
  std::vector<float> Clean; // a buffer with its non-finite samples silenced
};

TLoudnessMeter::TLoudnessMeter(TFFBaseComponent* AOwner) : TFFBaseComponent(AOwner) {}

TLoudnessMeter::~TLoudnessMeter() = default;

// Clears any state and result so AlbumLoudness skips this meter, then returns false so callers can
// write return Fail(...).
bool TLoudnessMeter::Fail(const std::string& AFileName, const std::string& AReason) {
  FState.reset();
  FResult = TLoudness();
  SetLastErrMsgF("Cannot measure the loudness of '%s': %s", AFileName, AReason);
  Logger().Log(this, llError, "%s", LastErrMsg());
  return false;
}

bool TLoudnessMeter::Measure(const std::string& AFileName, int64_t AStart, int64_t AEnd,
                             const TProgress& AProgress, const std::atomic<bool>* ACancel) {
  // Reset first: a failed or cancelled call must not leave an earlier measurement for
  // AlbumLoudness to use.
  FMeasured = false;
  FCancelled = false;
  FResult = TLoudness();
  FState.reset();
  auto cancelled = [&] { return ACancel && ACancel->load(std::memory_order_relaxed); };
  const int64_t start = std::max<int64_t>(AStart, 0);

  TFFDecoder decoder;
  if (!decoder.LoadFile(AFileName)) return Fail(AFileName, decoder.LastErrMsg());
  TAudioStreamInfo info;
  if (!decoder.GetAudioStreamInfo(-1, info)) return Fail(AFileName, decoder.LastErrMsg());
  if (info.Channels <= 0 || info.SampleRate <= 0)
    return Fail(AFileName, "the audio stream has no sample rate or no channels");
  // FChannels and FSampleRate, when positive, override the stream's own; the decoder converts, and
  // packed float is what the frame arithmetic below assumes.
  const int channels = FChannels > 0 ? FChannels : info.Channels;
  const int rate = FSampleRate > 0 ? FSampleRate : info.SampleRate;
  decoder.SetDesireAudioChannels(channels);
  decoder.SetDesireAudioSampleRate(rate);
  decoder.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLT);
  // A seek the file refuses leaves it read from its start.
  if (start > 0 && !decoder.Seek(start, {TSeekFlag::sfBackward}) && !decoder.IsEOF() &&
      !decoder.LoadFile(AFileName))
    return Fail(AFileName, decoder.LastErrMsg());

  auto state = std::make_unique<TState>();
  state->Ebur.reset(ebur128_init(unsigned(channels), unsigned(rate), KMode));
  if (!state->Ebur) return Fail(AFileName, "out of memory");
  state->Peak = std::make_unique<TTruePeakMeter>(channels, rate);
  // The channel mask is known only once a buffer is decoded, so the map is set on the first one.
  bool mapped = false;

  // The fraction done goes by time where the length is known, else by bytes.
  int64_t length = AEnd >= 0                 ? AEnd
                   : info.DurationScaled > 0 ? info.DurationScaled
                                             : decoder.FileStreamInfo().Duration;
  // The length counts from the start: start 10 s and end 70 s give 60 s.
  length -= start;
  const int64_t size = decoder.FileSize();
  TProgressSteps progress(AProgress);

  // A buffer without a PTS is taken to follow the previous one; the first such buffer starts at 0.
  int64_t next = AV_NOPTS_VALUE; // where the last buffer ended, µs
  bool ended = false;
  while (!ended) {
    if (cancelled()) {
      FState.reset();
      FResult = TLoudness();
      FCancelled = true;
      SetLastErrMsgF("Measuring the loudness of '%s' was cancelled.", AFileName);
      return false;
    }
    if (!decoder.DecodeAudio()) {
      if (decoder.IsEOF()) break;
      return Fail(AFileName, decoder.LastErrMsg());
    }
    const TWaveInfo& wave = decoder.WaveInfo();
    // Bytes to frames: 8192 bytes of stereo float make 1024 frames.
    const int64_t frames = wave.Size / (int64_t(sizeof(float)) * channels);
    const int64_t time = wave.PTS != AV_NOPTS_VALUE ? wave.PTS : next != AV_NOPTS_VALUE ? next : 0;
    // 1024 frames at 48000 Hz move next on by 21333 µs.
    next = time + FF.av_rescale(frames, 1000000, rate);
    if (!mapped) {
      SetChannelMap(state->Ebur.get(), channels, wave.ChannelMask);
      mapped = true;
    }
    // Sample-accurate: nothing before the start, nothing at or after the end.
    int64_t first = 0, count = frames;
    // Example: start 1,000,000 µs, buffer at 990,000 µs, 48000 Hz: the first 480 frames are
    // skipped.
    if (time < start) first = std::min(frames, FF.av_rescale(start - time, rate, 1000000));
    if (AEnd >= 0) {
      // Frames from the buffer's time up to AEnd, clamped to the buffer; once a buffer reaches
      // AEnd, ended stops the loop without decoding further.
      count = std::clamp<int64_t>(FF.av_rescale(AEnd - time, rate, 1000000), 0, frames);
      ended = next >= AEnd;
    }
    if (count > first) {
      const float* samples = reinterpret_cast<const float*>(wave.Buffer) + first * channels;
      const size_t n = size_t(count - first);
      // When the peak meter's Add returns true, the library is fed a copy with non-finite samples
      // set to 0 instead of the decoder's buffer.
      if (state->Peak->Add(samples, n)) {
        state->Clean.assign(samples, samples + n * channels);
        for (float& v : state->Clean)
          if (!std::isfinite(v)) v = 0;
        samples = state->Clean.data();
      }
      if (ebur128_add_frames_float(state->Ebur.get(), samples, n) != EBUR128_SUCCESS)
        return Fail(AFileName, "out of memory");
      FResult.Frames += int64_t(n);
    }
    // Progress goes by time when the span has a length, else by byte position in the file; with
    // neither nothing is reported until Done.
    if (length > 0)
      progress.Report(double(next - start) / double(length));
    else if (size > 0)
      progress.Report(double(decoder.Position()) / double(size));
  }

  double integrated = -HUGE_VAL;
  ebur128_state* ebur = state->Ebur.get();
  // SetIntegrated turns a non-finite result into an absent one.
  ebur128_loudness_global(ebur, &integrated);
  SetIntegrated(FResult, integrated);
  // The single pointer's address serves as an array of one state.
  FResult.Range = Range(&ebur, 1);
  FResult.TruePeak = state->Peak->TruePeak();
  FResult.SamplePeak = state->Peak->SamplePeak();
  FResult.SampleRate = rate;
  FResult.Channels = channels;
  // Stored only on success; AlbumLoudness needs this state to gate the whole album together.
  FState = std::move(state);
  FMeasured = true;
  progress.Done();
  return true;
}

// Null, unmeasured or failed meters are skipped; with none left the default result is returned.
// Peaks take the maximum, frames add up, and integrated and range come from the library gating all
// states at once, not from averaging per-file values.
TLoudness AlbumLoudness(const std::vector<TLoudnessMeter*>& AMeters) {
  TLoudness album;
  std::vector<ebur128_state*> states;
  for (TLoudnessMeter* m : AMeters) {
    if (!m || !m->FMeasured || !m->FState) continue;
    const TLoudness& r = m->FResult;
    // Sample rate and channels stay only while every meter agrees: 44100 then 48000 give 0.
    album.SampleRate = states.empty() || album.SampleRate == r.SampleRate ? r.SampleRate : 0;
    album.Channels = states.empty() || album.Channels == r.Channels ? r.Channels : 0;
    album.TruePeak = std::max(album.TruePeak, r.TruePeak);
    album.SamplePeak = std::max(album.SamplePeak, r.SamplePeak);
    album.Frames += r.Frames;
    states.push_back(m->FState->Ebur.get());
  }
  if (states.empty()) return album;
  double integrated = -HUGE_VAL;
  ebur128_loudness_global_multiple(states.data(), states.size(), &integrated);
  SetIntegrated(album, integrated);
  album.Range = Range(states.data(), states.size());
  return album;
}
