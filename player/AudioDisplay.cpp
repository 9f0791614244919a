// The visualisation of the played audio for files without video: the wave
// of each channel, or a scrolling spectrum. Drawn by the play thread.
#include <algorithm>
#include <climits>
#include <cmath>

#include "player/Clocks.h"
#include "player/FFPlay.h"
#include "player/VideoState.h"

namespace {

// Returns the remainder in [0, B) for a positive B, where % keeps the sign of A: Mod(-3, 10) is 7,
// so ring indices computed by subtracting wrap round to the end of the sample ring.
int Mod(int A, int B) {
  const int r = A % B;
  return r < 0 ? r + B : r;
}

} // namespace

// Paints the whole display area in one colour and shows it at once; before a screen surface exists
// it does nothing. The casts follow the field types of SDL_Rect.
void TCustomPlayer::FillDisplayArea(TVideoState& is, uint32_t AColour) {
  if (!Fscreen) return;
  SDL_Rect rect;
  rect.x = static_cast<Sint16>(is.xleft);
  rect.y = static_cast<Sint16>(is.ytop);
  rect.w = static_cast<Uint16>(is.width);
  rect.h = static_cast<Uint16>(is.height);
  SDL().SDL_FillRect(Fscreen, &rect, AColour);
  SDL().SDL_UpdateRect(Fscreen, is.xleft, is.ytop, is.width, is.height);
}

namespace {

// Fills without updating the screen; each drawing routine updates its area once when it has
// finished.
void FillRect(const TSDLEntryPoints& S, SDL_Surface* AScreen, int AX, int AY, int AW, int AH, Uint32 AColour) {
  SDL_Rect r;
  r.x = static_cast<Sint16>(AX);
  r.y = static_cast<Sint16>(AY);
  r.w = static_cast<Uint16>(AW);
  r.h = static_cast<Uint16>(AH);
  S.SDL_FillRect(AScreen, &r, AColour);
}

// Where the drawing starts in the sample ring (under SampleLock): the
// samples playing now, less what is drawn (AUsed); a wave starts at a rising
// zero crossing so that it stands still. While paused, where it started.
int DisplayStart(TVideoState& is, int AChannels, int AUsed, bool AWave) {
  // While paused, the start from the last drawing is reused, so the picture stands still.
  if (is.paused) return is.last_i_start;
  const int size = playerlimits::SampleArraySize;
  const auto& samples = is.sample_array;
  int pending;
  {
    std::lock_guard lock(is.AudioClockLock);
    // Bytes not yet handed to SDL; a block of silence counts as none.
    pending = is.audio_buf_silent ? 0 : is.audio_buf_size - is.audio_buf_index;
  }
  // Bytes to sample frames at 2 bytes per sample and channel: 4096 bytes of stereo are 1024
  // frames.
  int delay = pending / (2 * AChannels);
  const int64_t callbackTime = is.audio_callback_time;
  if (callbackTime != AV_NOPTS_VALUE) {
    const int64_t elapsed = static_cast<int64_t>(NowSeconds() * 1e6) - callbackTime;
    // Takes off what SDL has played since its last callback: 10 ms at 44100 Hz is 441 frames.
    delay -= static_cast<int>(elapsed * is.audio_sample_rate / 1000000);
  }
  // Steps back a further 2 × AUsed frames, and never less than AUsed in all, so the AUsed frames
  // drawn from the start lie in samples already written.
  delay += 2 * AUsed;
  if (delay < AUsed) delay = AUsed;
  int start = Mod(is.sample_array_index - delay * AChannels, size);
  if (AWave) {
    int best = INT_MIN;
    const int x = start;
    // Scans back up to 1000 slots, one frame at a time. A place counts only where b and c have
    // opposite signs ((b ^ c) < 0 on ints holds exactly when the signs differ), that is, where the
    // signal crosses zero between the 4th and 5th frame after it; the largest a - d wins.
    for (int i = 0; i < 1000; i += AChannels) {
      const int idx = Mod(x - i, size);
      const int a = samples[idx];
      const int b = samples[(idx + 4 * AChannels) % size];
      const int c = samples[(idx + 5 * AChannels) % size];
      const int d = samples[(idx + 9 * AChannels) % size];
      const int score = a - d;
      if (best < score && (b ^ c) < 0) {
        best = score;
        start = idx;
      }
    }
  }
  // Kept so that a paused display redraws from the same place.
  is.last_i_start = start;
  return start;
}

// The spectrum's intensity of bin AY of a transformed channel.
int SpectrumLevel(const float* AData, int AY, double ANorm) {
  // The real and imaginary parts of bin AY sit at 2·AY and 2·AY + 1. The square root of the
  // normalised magnitude compresses its range, and the result is capped at 255 for use as a colour
  // channel.
  const double magnitude = std::sqrt(AData[2 * AY] * AData[2 * AY] + AData[2 * AY + 1] * AData[2 * AY + 1]);
  return std::min(255, static_cast<int>(std::lrint(std::sqrt(ANorm * magnitude))));
}

} // namespace

void TCustomPlayer::VideoAudioDisplay(TVideoState& is) {
  if (!Fscreen || is.width <= 0 || is.height <= 0) return;
  // At least one channel, so that the divisions and strides below never use zero.
  const int channels = std::max(is.audio_out_channels, 1);
  int bits = 0;
  while ((1 << bits) < 2 * is.height) ++bits;
  const int freqs = 1 << (bits - 1);
  const bool wave = is.show_audio == saWave;
  // SampleLock is held across the choice of start and the drawing, so UpdateSampleDisplay cannot
  // overwrite the samples in use.
  std::lock_guard sampleLock(is.SampleLock);
  // The wave draws one frame per column; the spectrum transforms 2 × freqs frames.
  const int start = DisplayStart(is, channels, wave ? is.width : 2 * freqs, wave);
  if (wave)
    DrawWave(is, start, channels);
  else
    DrawSpectrumColumn(is, start, channels, bits);
}

// Gives each channel a horizontal band and draws, for each column, one bar from the band's middle
// to the sample's value, then separator lines between the bands.
void TCustomPlayer::DrawWave(TVideoState& is, int AStart, int AChannels) {
  const auto& S = SDL();
  const auto& samples = is.sample_array;
  const int size = playerlimits::SampleArraySize;
  const int width = is.width, height = is.height;
  const Uint32 white = S.SDL_MapRGB(Fscreen->format, 0xFF, 0xFF, 0xFF);
  FillRect(S, Fscreen, is.xleft, is.ytop, width, height, S.SDL_MapRGB(Fscreen->format, 0, 0, 0));
  const int band = height / AChannels;
  // 9/20 of the band: a full-scale sample (32767 × scale >> 15) comes to just under scale, so a
  // bar reaches less than half the band on either side.
  const int scale = (band * 9) / 20;
  for (int ch = 0; ch < AChannels; ++ch) {
    // Channel ch's samples are interleaved at offset ch and step by AChannels.
    int i = (AStart + ch) % size;
    const int middle = is.ytop + ch * band + band / 2;
    for (int x = 0; x < width; ++x) {
      // Shifting right by 15 maps the signed 16-bit range onto ±scale.
      int y = (samples[i] * scale) >> 15;
      int top = middle;
      // A negative value is drawn from above the middle down to it, a positive one from the middle
      // down.
      if (y < 0) {
        y = -y;
        top = middle - y;
      }
      if (y > 0) FillRect(S, Fscreen, is.xleft + x, top, 1, y, white);
      i = (i + AChannels) % size;
    }
  }
  for (int ch = 1; ch < AChannels; ++ch) FillRect(S, Fscreen, is.xleft, is.ytop + ch * band, width, 1, white);
  S.SDL_UpdateRect(Fscreen, is.xleft, is.ytop, width, height);
}

// Draws one column of the spectrum at xpos per call and then moves xpos on, wrapping at the area's
// right edge, so the spectrum scrolls.
void TCustomPlayer::DrawSpectrumColumn(TVideoState& is, int AStart, int AChannels, int ABits) {
  const auto& S = SDL();
  const auto& samples = is.sample_array;
  const int size = playerlimits::SampleArraySize;
  const int freqs = 1 << (ABits - 1);
  // At most two channels are transformed: the first drives red and the second green.
  const int shown = std::min(AChannels, 2);
  // The transform is rebuilt when the height changes bits. Its buffer holds two channels of 2 ×
  // freqs floats each and is zeroed.
  if (ABits != is.rdft_bits || !is.rdft) {
    is.rdft.reset(FF.av_rdft_init(ABits, DFT_R2C));
    is.rdft_bits = ABits;
    is.rdft_data.assign(static_cast<size_t>(4 * freqs), 0.0f);
  }
  // If the transform could not be created, nothing is drawn.
  if (!is.rdft) return;
  for (int ch = 0; ch < shown; ++ch) {
    float* data = is.rdft_data.data() + 2 * freqs * ch;
    int i = (AStart + ch) % size;
    for (int x = 0; x < 2 * freqs; ++x) {
      // With t running from -1 to just under 1, the weight 1 - t² is 0 at the first sample and 1
      // at the centre.
      const double t = static_cast<double>(x - freqs) / freqs;
      data[x] = static_cast<float>(samples[i] * (1.0 - t * t));
      i = (i + AChannels) % size;
    }
    // The transform works in place on this channel's part of the buffer.
    FF.av_rdft_calc(is.rdft.get(), data);
  }
  const double norm = 1.0 / std::sqrt(static_cast<double>(freqs));
  const float* first = is.rdft_data.data();
  // With one channel, both levels come from it, so each row is grey.
  const float* second = shown > 1 ? first + 2 * freqs : first;
  for (int y = 0; y < is.height && y < freqs; ++y) {
    const int a = SpectrumLevel(first, y, norm), b = SpectrumLevel(second, y, norm);
    FillRect(S, Fscreen, is.xpos, is.ytop + is.height - y, 1, 1, S.SDL_MapRGB(Fscreen->format, a, b, (a + b) / 2));
  }
  S.SDL_UpdateRect(Fscreen, is.xpos, is.ytop, 1, is.height);
  // Wraps back to the left edge after the last column.
  if (++is.xpos >= is.xleft + is.width) is.xpos = is.xleft;
}
