/*
 * Computes a file's waveform peaks on a worker thread. Start launches Run, which decodes the audio
 * to interleaved floats at its own rate and feeds each buffer to a TPeakColumns. Finished columns
 * come back through Publish into the FMin/FMax arrays shared under FLock, which Peaks copies for a
 * reader while the worker goes on. Cancel sets FCancel and joins the thread; Start and the
 * destructor call it first, so only one worker writes the arrays at a time.
 */
#include "app/Waveform.h"

#include <algorithm>
#include <exception>

#include "decode/FFDecode.h"
#include "util/FFApi.h"

// FColumnEnd starts as the first frame of column 1, that is the end of column 0.
TPeakColumns::TPeakColumns(int AColumns, int64_t ADuration, int ASampleRate)
    : FColumns(AColumns), FDuration(ADuration), FRate(ASampleRate) {
  FColumnEnd = ColumnStart(1);
}

// Rounds up, so a frame exactly on a boundary belongs to the later column: 10 columns over 2 s at
// 48000 Hz put column 3's start at 3 x 2e6 x 48000 / 1e7 = 28800.
int64_t TPeakColumns::ColumnStart(int AColumn) const {
  // ceil(column x duration x rate / (columns x 1e6)); the product needs
  // more than 64 bits for long files at high rates.
  __extension__ using TWide = __int128;
  const TWide num = static_cast<TWide>(AColumn) * FDuration * FRate;
  const TWide den = static_cast<TWide>(FColumns) * 1000000;
  return static_cast<int64_t>((num + den - 1) / den);
}

void TPeakColumns::Add(const float* ASamples, int64_t AFrames, int AChannels, int64_t AFirstFrame,
                       const std::function<void(int, float, float)>& APublish) {
  int64_t frame = AFirstFrame;
  const int64_t end = AFirstFrame + AFrames;
  // Audio before the start (a negative time stamp) is not drawn.
  if (frame < 0) {
    // Skips the frames before 0; when the whole buffer lies before 0, frame becomes end and
    // nothing is added.
    ASamples += (std::min(-frame, AFrames)) * AChannels;
    frame = std::min<int64_t>(0, end);
  }
  while (frame < end) {
    // Audio that goes on past the stated duration lands in the last column.
    while (frame >= FColumnEnd && FColumn < FColumns - 1) {
      // A column is published only once a frame past its end arrives, so its peaks are final; the
      // last column is never published here, only by Finish.
      APublish(FColumn, FMin, FMax);
      FMin = FMax = 0;
      FAny = false;
      ++FColumn;
      FColumnEnd = ColumnStart(FColumn + 1);
    }
    // The last column takes everything to the buffer's end, whatever the stated duration.
    const int64_t stop = FColumn == FColumns - 1 ? end : std::min(end, FColumnEnd);
    const int64_t count = (stop - frame) * AChannels;
    // A fresh column starts from its first sample rather than 0, so an all-positive column keeps a
    // positive minimum; a column continued from the previous buffer carries on from its peaks.
    // count spans every channel, so the channels are folded together.
    float mn = FAny ? FMin : ASamples[0], mx = FAny ? FMax : ASamples[0];
    for (int64_t i = 0; i < count; ++i) {
      const float v = ASamples[i];
      mn = v < mn ? v : mn;
      mx = v > mx ? v : mx;
    }
    FMin = std::clamp(mn, -1.0f, 1.0f);
    FMax = std::clamp(mx, -1.0f, 1.0f);
    FAny = true;
    ASamples += count;
    frame = stop;
  }
}

void TPeakColumns::Finish(const std::function<void(int, float, float)>& APublish) {
  // The columns the audio did not reach stay silent.
  for (; FColumn < FColumns; ++FColumn) {
    // The first column published here is the one being filled, with its peaks; each later one gets
    // the zeros set below.
    APublish(FColumn, FMin, FMax);
    FMin = FMax = 0;
  }
}

TWaveform::~TWaveform() {
  // Joins the worker so it never outlives the object whose fields it writes.
  Cancel();
}

bool TWaveform::Start(const std::string& AFileName, int AColumns, int64_t ADuration) {
  // The old worker must have stopped before the fields and arrays below are replaced.
  Cancel();
  if (AColumns <= 0 || ADuration <= 0) return false;
  FFileName = AFileName;
  FColumns = AColumns;
  FDuration = ADuration;
  {
    // Under the lock because a reader may call Peaks or ErrorText from another thread.
    std::lock_guard lock(FLock);
    FMin.assign(static_cast<size_t>(AColumns), 0);
    FMax.assign(static_cast<size_t>(AColumns), 0);
    FDone = 0;
    FError.clear();
  }
  // Set before the thread starts, so Running() is already true when Start returns and a leftover
  // FCancel cannot stop the new worker.
  FCancel = false;
  FFinished = false;
  FRunning = true;
  FThread = std::thread(&TWaveform::Run, this, AFileName);
  return true;
}

void TWaveform::Cancel() {
  FCancel = true;
  Wait();
}

void TWaveform::Wait() {
  // The joinable check lets Wait and Cancel be called when nothing runs or more than once.
  if (FThread.joinable()) FThread.join();
  FRunning = false;
}

void TWaveform::Peaks(std::vector<float>& AMin, std::vector<float>& AMax, int& ADone) const {
  std::lock_guard lock(FLock);
  AMin = FMin;
  AMax = FMax;
  ADone = FDone;
}

std::string TWaveform::ErrorText() const {
  std::lock_guard lock(FLock);
  return FError;
}

void TWaveform::Publish(int AColumn, float AMin, float AMax) {
  {
    std::lock_guard lock(FLock);
    FMin[static_cast<size_t>(AColumn)] = AMin;
    FMax[static_cast<size_t>(AColumn)] = AMax;
    // Columns are published in order, so the latest column + 1 is the count done from the first.
    FDone = AColumn + 1;
  }
  // Called outside the lock, so the callback may call Peaks without deadlocking on the
  // non-recursive mutex.
  if (OnColumn) OnColumn(AColumn);
}

void TWaveform::Fail(const std::string& AText) {
  std::lock_guard lock(FLock);
  FError = AText;
}

void TWaveform::Run(std::string AFileName) {
  try {
    TFFDecoder decoder;
    TAudioStreamInfo info;
    if (!decoder.LoadFile(AFileName) || !decoder.GetAudioStreamInfo(-1, info)) {
      Fail(decoder.LastErrMsg());
    } else if (info.Channels <= 0 || info.SampleRate <= 0) {
      Fail("the audio stream has no sample rate or no channels");
    } else {
      // The stream's own rate and channels: nothing is resampled.
      const int channels = info.Channels;
      const int rate = info.SampleRate;
      decoder.SetDesireAudioChannels(channels);
      decoder.SetDesireAudioSampleRate(rate);
      // Float samples match the reinterpret_cast of the buffer below.
      decoder.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLT);
      TPeakColumns columns(FColumns, FDuration, rate);
      auto publish = [this](int AColumn, float AMin, float AMax) { Publish(AColumn, AMin, AMax); };
      int64_t next = 0; // the frame after the last buffer
      bool ok = true;
      while (!FCancel) {
        if (!decoder.DecodeAudio()) {
          if (!decoder.IsEOF()) {
            Fail(decoder.LastErrMsg());
            ok = false;
          }
          break;
        }
        const TWaveInfo& wave = decoder.WaveInfo();
        // Frames are bytes over (4 bytes x channels): 8192 bytes of stereo floats give 1024
        // frames.
        const int64_t frames = wave.Size / (static_cast<int64_t>(sizeof(float)) * channels);
        // The time stamp is read as microseconds and turned into a frame index: 500,000 at 44100
        // Hz gives 22050. Without one, the buffer follows the previous one.
        const int64_t first = wave.PTS != AV_NOPTS_VALUE ? FF.av_rescale(wave.PTS, rate, 1000000) : next;
        columns.Add(reinterpret_cast<const float*>(wave.Buffer), frames, channels, first, publish);
        next = first + frames;
      }
      // Only a decode that reached the end without error or cancel publishes the rest; otherwise
      // the later columns stay unpublished and Finished() false.
      if (ok && !FCancel) {
        columns.Finish(publish);
        FFinished = true;
      }
    }
  } catch (const std::exception& e) {
    // An exception becomes the error text, so FRunning below is still cleared.
    Fail(e.what());
  }
  FRunning = false;
}
