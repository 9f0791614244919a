/*
 * Reads the player's clocks from the shared video state and does the arithmetic that keeps sound
 * and pictures together. The audio clock is read under AudioClockLock, which the audio callback
 * also takes each time it moves its buffer, so the clock and the unplayed remainder always match.
 * SynchronizeAudio, called from the audio callback, compares the audio clock with the master and
 * stretches or trims the buffer through AudioLengthCorrection and ResizeAudioBuffer.
 * StreamTogglePause moves the picture timer and the video clock on by the time spent paused when
 * it resumes.
 */
#include "player/Clocks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "player/FFPlay.h"
#include "player/VideoState.h"

double NowSeconds() {
  using namespace std::chrono;
  // A steady clock is not moved by changes to the wall clock. Its epoch is arbitrary, so only
  // differences mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double GetAudioClock(TVideoState& AState, int* ASerial) {
  std::lock_guard lock(AState.AudioClockLock);
  double pts = AState.audio_clock;
  if (ASerial) *ASerial = AState.audio_clock_serial;
  const int bytesPerSec = AState.audio_sample_rate * 2 * AState.audio_out_channels;
  // A block of silence played for want of data is no part of the stream.
  const int pending = AState.audio_buf_silent ? 0 : AState.audio_buf_size - AState.audio_buf_index;
  // Takes off the part not yet played: a clock of 12.0 s with 8820 bytes left at 176400 bytes/s
  // reads 11.95 s.
  if (bytesPerSec != 0) pts -= static_cast<double>(pending) / bytesPerSec;
  return pts;
}

double GetVideoClock(const TVideoState& AState) {
  if (AState.paused) return AState.video_current_pts;
  const double drift = AState.video_current_pts_drift;
  // drift is the picture's pts minus the wall time; a drift of exactly 0 counts as unset and falls
  // back to the start time.
  if (drift != 0) return NowSeconds() + drift;
  return AState.start_time != AV_NOPTS_VALUE ? AState.start_time / 1e6 : 0.0;
}

double GetExternalClock(const TVideoState& AState) {
  const int64_t now = static_cast<int64_t>(NowSeconds() * 1e6);
  // The microseconds since the base, converted to seconds and added to it.
  return AState.external_clock + (now - AState.external_clock_time) * 0.000001;
}

double GetMasterClock(TVideoState& AState, Tav_sync_type ASyncType) {
  switch (ASyncType) {
  case AV_SYNC_VIDEO_MASTER:
    // Each master falls back to the other clock when its own stream is missing.
    return AState.video_stream >= 0 ? GetVideoClock(AState) : GetAudioClock(AState);
  case AV_SYNC_AUDIO_MASTER:
    return AState.audio_stream >= 0 ? GetAudioClock(AState) : GetVideoClock(AState);
  case AV_SYNC_EXTERNAL_CLOCK:
    break;
  }
  return GetExternalClock(AState);
}

int AudioLengthCorrection(TAudioSync& ASync, double ADiff, int ASize, int AFrameBytes, int ASampleRate) {
  if (ADiff >= playerlimits::NoSyncThreshold) {
    // Too far apart to correct: start averaging again.
    ASync.diff_avg_count = 0;
    ASync.diff_cum = 0;
    return ASize;
  }
  // An exponentially weighted sum: cum = diff + coef × cum. Multiplying by (1 - coef) below turns
  // it into an average.
  ASync.diff_cum = ADiff + ASync.diff_avg_coef * ASync.diff_cum;
  // The first AudioDiffAvgCount calls only accumulate.
  if (ASync.diff_avg_count < playerlimits::AudioDiffAvgCount) {
    ++ASync.diff_avg_count;
    return ASize;
  }
  const double avg = ASync.diff_cum * (1.0 - ASync.diff_avg_coef);
  if (std::fabs(avg) < ASync.diff_threshold) return ASize;
  // nearbyint rounds halves to even in the default rounding mode.
  int wanted = ASize + AFrameBytes * static_cast<int>(std::nearbyint(ADiff * ASampleRate));
  const int frames = ASize / AFrameBytes;
  // The result is held to 90–110% of the frames: 1024 frames allow 921 to 1126.
  const int minSize = (frames * 90 / 100) * AFrameBytes;
  const int maxSize = (frames * 110 / 100) * AFrameBytes;
  return std::clamp(wanted, minSize, maxSize);
}

void ResizeAudioBuffer(uint8_t* ABuffer, int ASize, int AWanted, int AFrameBytes) {
  // Shortening needs no work, since the caller uses only the first AWanted bytes. A buffer shorter
  // than one frame has no last frame to repeat.
  if (AWanted <= ASize || ASize < AFrameBytes) return;
  const uint8_t* last = ABuffer + ASize - AFrameBytes;
  for (uint8_t* p = ABuffer + ASize; p < ABuffer + AWanted; p += AFrameBytes)
    std::memcpy(p, last, AFrameBytes);
}

double SyncedFrameDelay(double ADelay, double ADiff, bool AFollowMaster) {
  if (!AFollowMaster) return ADelay;
  // The threshold is SyncThreshold, or the picture's own delay when that is longer.
  const double threshold = std::max(ADelay, playerlimits::SyncThreshold);
  if (std::fabs(ADiff) < playerlimits::NoSyncThreshold) {
    if (ADiff <= -threshold) return 0;
    if (ADiff >= threshold) return 2 * ADelay;
  }
  return ADelay;
}

void SeekBounds(int64_t ATarget, int64_t ARel, int64_t& AMin, int64_t& AMax) {
  // The ±2 keeps a margin from the starting point: a target of 10000000 with ARel 5000000 gives a
  // minimum of 5000002 and no maximum.
  AMin = ARel > 0 ? ATarget - ARel + 2 : std::numeric_limits<int64_t>::min();
  AMax = ARel < 0 ? ATarget - ARel - 2 : std::numeric_limits<int64_t>::max();
}

// ---------------------------------------------------------------------------

void TCustomPlayer::StreamTogglePause(TVideoState& AState) {
  // A waiting seek must not hang on a paused playback.
  if (!FSeekEvent.WaitFor(std::chrono::milliseconds(250))) FSeekEvent.Set();
  if (!State()) return;
  if (AState.paused) {
    const double now = NowSeconds();
    {
      std::lock_guard lock(AState.FrameTimerLock);
      // Adds the paused time to the frame timer: drift was pts minus the wall time at the pause,
      // so now + drift - pts is the time since then; after 3 s paused it grows by 3.
      AState.frame_timer = AState.frame_timer + now + AState.video_current_pts_drift - AState.video_current_pts;
    }
    // Unless pausing the read returned ENOSYS, pts becomes its pause-time value plus the time
    // paused. The drift is then taken again, so the video clock runs on from pts.
    if (AState.read_pause_return != AVERROR(ENOSYS))
      AState.video_current_pts = AState.video_current_pts_drift + now;
    AState.video_current_pts_drift = AState.video_current_pts - now;
    AState.paused = 0;
  } else {
    if (AState.video_stream >= 0) {
      // Pausing with video waits up to 250 ms for the picture event, then sets it. The state is
      // checked again, since the playback may have ended meanwhile.
      if (!FPictEvent.WaitFor(std::chrono::milliseconds(250))) FPictEvent.Set();
      if (!State()) return;
    }
    AState.paused = 1;
  }
  // The read thread pauses or resumes the reading of network streams.
  { std::lock_guard lock(AState.RequestLock); }
  AState.RequestCond.notify_all();
}

// Only when video (with a video stream) or the external clock is the master; with the audio clock
// as master, every buffer keeps its size.
int TCustomPlayer::SynchronizeAudio(TVideoState& AState, uint8_t* ASamples, int ASize) {
  const Tav_sync_type sync = Fav_sync_type;
  if (!((sync == AV_SYNC_VIDEO_MASTER && AState.video_stream >= 0) || sync == AV_SYNC_EXTERNAL_CLOCK))
    return ASize;
  const int frameBytes = 2 * AState.audio_out_channels;
  const double diff = GetAudioClock(AState) - GetMasterClock(AState, sync);
  const int wanted =
      AudioLengthCorrection(AState.audio_sync, diff, ASize, frameBytes, AState.audio_sample_rate);
  if (wanted != ASize) ResizeAudioBuffer(ASamples, ASize, wanted, frameBytes);
  return wanted;
}
