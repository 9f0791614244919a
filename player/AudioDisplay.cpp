// The visualisation of the played audio for files without video: the wave
// of each channel, or a scrolling spectrum. Drawn by the play thread.
#include <algorithm>
#include <climits>
#include <cmath>

#include "player/Clocks.h"
#include "player/FFPlay.h"
#include "player/VideoState.h"

namespace {

int Mod(int A, int B) {
  const int r = A % B;
  return r < 0 ? r + B : r;
}

} // namespace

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

void TCustomPlayer::VideoAudioDisplay(TVideoState& is) {
  if (!Fscreen || is.width <= 0 || is.height <= 0) return;
  const auto& S = SDL();
  const int channels = std::max(is.audio_out_channels, 1);
  const int width = is.width, height = is.height;
  int bits = 0;
  while ((1 << bits) < 2 * height) ++bits;
  const int freqs = 1 << (bits - 1);
  const int mode = is.show_audio;

  std::lock_guard sampleLock(is.SampleLock);
  const auto& samples = is.sample_array;
  const int size = playerlimits::SampleArraySize;
  int start;
  if (is.paused) {
    start = is.last_i_start;
  } else {
    int pending;
    {
      std::lock_guard lock(is.AudioClockLock);
      pending = is.audio_buf_silent ? 0 : is.audio_buf_size - is.audio_buf_index;
    }
    int delay = pending / (2 * channels);
    const int64_t callbackTime = is.audio_callback_time;
    if (callbackTime != AV_NOPTS_VALUE) {
      const int64_t elapsed = static_cast<int64_t>(NowSeconds() * 1e6) - callbackTime;
      delay -= static_cast<int>(elapsed * is.audio_sample_rate / 1000000);
    }
    const int used = mode == saWave ? width : 2 * freqs;
    delay += 2 * used;
    if (delay < used) delay = used;
    start = Mod(is.sample_array_index - delay * channels, size);
    if (mode == saWave) {
      // Start at a rising zero crossing so that the wave stands still.
      int best = INT_MIN;
      const int x = start;
      for (int i = 0; i < 1000; i += channels) {
        const int idx = Mod(x - i, size);
        const int a = samples[idx];
        const int b = samples[(idx + 4 * channels) % size];
        const int c = samples[(idx + 5 * channels) % size];
        const int d = samples[(idx + 9 * channels) % size];
        const int score = a - d;
        if (best < score && (b ^ c) < 0) {
          best = score;
          start = idx;
        }
      }
    }
    is.last_i_start = start;
  }

  const Uint32 white = S.SDL_MapRGB(Fscreen->format, 0xFF, 0xFF, 0xFF);
  auto fill = [&](int AX, int AY, int AW, int AH, Uint32 AColour) {
    SDL_Rect r;
    r.x = static_cast<Sint16>(AX);
    r.y = static_cast<Sint16>(AY);
    r.w = static_cast<Uint16>(AW);
    r.h = static_cast<Uint16>(AH);
    S.SDL_FillRect(Fscreen, &r, AColour);
  };

  if (mode == saWave) {
    fill(is.xleft, is.ytop, width, height, S.SDL_MapRGB(Fscreen->format, 0, 0, 0));
    const int band = height / channels;
    const int scale = (band * 9) / 20;
    for (int ch = 0; ch < channels; ++ch) {
      int i = (start + ch) % size;
      const int middle = is.ytop + ch * band + band / 2;
      for (int x = 0; x < width; ++x) {
        int y = (samples[i] * scale) >> 15;
        int top;
        if (y < 0) {
          y = -y;
          top = middle - y;
        } else {
          top = middle;
        }
        if (y > 0) fill(is.xleft + x, top, 1, y, white);
        i = (i + channels) % size;
      }
    }
    for (int ch = 1; ch < channels; ++ch) fill(is.xleft, is.ytop + ch * band, width, 1, white);
    S.SDL_UpdateRect(Fscreen, is.xleft, is.ytop, width, height);
    return;
  }

  // The spectrum: one column per call, scrolling right.
  const int shown = std::min(channels, 2);
  if (bits != is.rdft_bits || !is.rdft) {
    is.rdft.reset(FF.av_rdft_init(bits, DFT_R2C));
    is.rdft_bits = bits;
    is.rdft_data.assign(static_cast<size_t>(4 * freqs), 0.0f);
  }
  if (!is.rdft) return;
  for (int ch = 0; ch < shown; ++ch) {
    float* data = is.rdft_data.data() + 2 * freqs * ch;
    int i = (start + ch) % size;
    for (int x = 0; x < 2 * freqs; ++x) {
      const double t = static_cast<double>(x - freqs) / freqs;
      data[x] = static_cast<float>(samples[i] * (1.0 - t * t));
      i = (i + channels) % size;
    }
    FF.av_rdft_calc(is.rdft.get(), data);
  }
  const double norm = 1.0 / std::sqrt(static_cast<double>(freqs));
  const float* first = is.rdft_data.data();
  const float* second = shown > 1 ? first + 2 * freqs : first;
  for (int y = 0; y < height && y < freqs; ++y) {
    const int a = std::min(
        255, static_cast<int>(std::lrint(std::sqrt(
                 norm * std::sqrt(first[2 * y] * first[2 * y] + first[2 * y + 1] * first[2 * y + 1])))));
    const int b = std::min(
        255, static_cast<int>(std::lrint(std::sqrt(
                 norm * std::sqrt(second[2 * y] * second[2 * y] + second[2 * y + 1] * second[2 * y + 1])))));
    fill(is.xpos, is.ytop + height - y, 1, 1, S.SDL_MapRGB(Fscreen->format, a, b, (a + b) / 2));
  }
  S.SDL_UpdateRect(Fscreen, is.xpos, is.ytop, 1, height);
  if (++is.xpos >= is.xleft + width) is.xpos = is.xleft;
}
