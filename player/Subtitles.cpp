// The subtitle stream: its decoding thread and queue, and the arithmetic of
// showing bitmap subtitles over the picture.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "player/Display.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"

// A negative AForced fills the area and a positive one is used as given; otherwise width × sample
// aspect / height, so 720×576 at 16/15 gives 768/576 ≈ 1.333. An invalid sample aspect counts as
// square, and a zero height gives 1.
double DisplayAspect(float AForced, int AAreaWidth, int AAreaHeight, int APictureWidth, int APictureHeight,
                     AVRational ASampleAspect) {
  if (AForced < 0 && AAreaWidth > 0 && AAreaHeight > 0) return static_cast<double>(AAreaWidth) / AAreaHeight;
  if (AForced > 0) return AForced;
  double sar = ASampleAspect.den != 0 ? static_cast<double>(ASampleAspect.num) / ASampleAspect.den : 0;
  if (sar <= 0) sar = 1;
  if (APictureHeight <= 0) return 1;
  return APictureWidth * sar / APictureHeight;
}

// Fits the largest even-sized rectangle of the aspect into the area and centres it: 1280×720 at
// 4/3 gives 960×720 at x + 160; at 2.35 a width of 1692 is too wide, so the result is 1280×544 at
// y + 88.
TDisplayRect CalculateDisplayRect(int ALeft, int ATop, int AAreaWidth, int AAreaHeight, double AAspect) {
  if (AAspect <= 0) AAspect = 1;
  int height = AAreaHeight;
  int width = static_cast<int>(std::lrint(height * AAspect)) & ~1;
  if (width > AAreaWidth) {
    width = AAreaWidth;
    height = static_cast<int>(std::lrint(width / AAspect)) & ~1;
  }
  TDisplayRect r;
  r.x = ALeft + (AAreaWidth - width) / 2;
  r.y = ATop + (AAreaHeight - height) / 2;
  r.w = std::max(width, 1);
  r.h = std::max(height, 1);
  return r;
}

// Rewrites ARGB entries in place as A, Y, U, V in the same byte positions, with coefficients
// scaled by 1024: white gives Y 235 and U = V = 128, and alpha is kept.
void PaletteToAYUV(uint32_t* APalette, int ACount) {
  for (int i = 0; i < ACount; ++i) {
    const uint32_t c = APalette[i];
    const int a = static_cast<int>(c >> 24), r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // >> on a negative value rounds towards minus infinity.
    const int y = (263 * r + 517 * g + 101 * b + 16896) >> 10;
    const int u = ((450 * b - 152 * r - 298 * g + 511) >> 10) + 128;
    const int v = ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128;
    APalette[i] = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(y & 0xFF) << 16 |
                  static_cast<uint32_t>(u & 0xFF) << 8 | static_cast<uint32_t>(v & 0xFF);
  }
}

void BlendSubtitleRect(uint8_t* const APlanes[3], const int APitches[3], int AWidth, int AHeight,
                       const AVSubtitleRect& ARect) {
  if (!ARect.data[0] || !ARect.data[1]) return;
  // Clipping: a rectangle at x = -10 of width 50 gives x0 = 0 and w = 40; one wholly outside the
  // picture gives 0 and draws nothing.
  const int x0 = std::clamp(ARect.x, 0, AWidth);
  const int y0 = std::clamp(ARect.y, 0, AHeight);
  const int w = std::max(0, std::min(ARect.w - (x0 - ARect.x), AWidth - x0));
  const int h = std::max(0, std::min(ARect.h - (y0 - ARect.y), AHeight - y0));
  if (w <= 0 || h <= 0) return;
  // data[1] holds the palette PaletteToAYUV has already converted, so each entry gives alpha and
  // YUV.
  const auto* palette = reinterpret_cast<const uint32_t*>(ARect.data[1]);
  auto entry = [&](int AX, int AY) {
    // AX, AY in picture coordinates, inside the clipped rectangle.
    const uint8_t index = ARect.data[0][(AY - ARect.y) * ARect.linesize[0] + (AX - ARect.x)];
    return palette[index];
  };
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const uint32_t e = entry(x, y);
      const int a = static_cast<int>(e >> 24), luma = (e >> 16) & 0xFF;
      // Luma is blended per pixel by that pixel's alpha: 255 gives the subtitle's luma, 0 keeps
      // the picture's.
      uint8_t& Y = APlanes[0][y * APitches[0] + x];
      Y = static_cast<uint8_t>((Y * (255 - a) + luma * a) / 255);
    }
  // The chroma planes have half resolution both ways: sample (cx, cy) covers pixels 2cx..2cx+1 and
  // 2cy..2cy+1, and n counts those inside the clipped rectangle.
  for (int cy = y0 / 2; cy <= (y0 + h - 1) / 2; ++cy)
    for (int cx = x0 / 2; cx <= (x0 + w - 1) / 2; ++cx) {
      int n = 0, alphaSum = 0, uSum = 0, vSum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int x = 2 * cx + dx, y = 2 * cy + dy;
          if (x < x0 || x >= x0 + w || y < y0 || y >= y0 + h) continue;
          const uint32_t e = entry(x, y);
          ++n;
          alphaSum += static_cast<int>(e >> 24);
          uSum += (e >> 8) & 0xFF;
          vSum += e & 0xFF;
        }
      if (n == 0) continue;
      const int A = alphaSum >> 2;
      uint8_t& U = APlanes[1][cy * APitches[1] + cx];
      uint8_t& V = APlanes[2][cy * APitches[2] + cx];
      // uSum / n is the mean U of the covered pixels, mixed with the picture's U by A.
      U = static_cast<uint8_t>((U * n * (255 - A) + uSum * A) / (255 * n));
      V = static_cast<uint8_t>((V * n * (255 - A) + vSum * A) / (255 * n));
    }
}

// ---------------------------------------------------------------------------

int TCustomPlayer::OpenSubtitle(TVideoState& is) {
  // The queue is started at the current serial and subtitle_stream is set before the thread begins
  // taking packets.
  is.subtitleq.Start(is.seek_serial);
  is.subtitle_stream = is.subtitle_st->index;
  is.subtitle_tid = std::thread(&TCustomPlayer::SubtitleThreadMain, this, &is);
  return 0;
}

void TCustomPlayer::CloseSubtitle(TVideoState& is) {
  // Aborting wakes a Get blocked in the thread, and the flag with notify_all wakes its wait for a
  // slot; only then is the thread joined and the queue ended.
  is.subtitleq.Abort();
  {
    std::lock_guard lock(is.SubLock);
    is.subtitle_stream_changed = true;
  }
  is.SubCond.notify_all();
  if (is.subtitle_tid.joinable()) is.subtitle_tid.join();
  is.subtitleq.End();
}

void TCustomPlayer::SubtitleThreadMain(TVideoState* AState) {
  TWorkerScope worker(this);
  NameThread("sondel-subtitle");
  TVideoState& is = *AState;
  AVCodecContext* dec = is.subtitle_dec.get();
  const AVRational tb = is.subtitle_st->time_base;
  for (;;) {
    // While paused, the thread polls every 10 ms instead of decoding ahead, for as long as
    // PictureAfterSeek holds for the current serial.
    while (is.paused && !is.subtitleq.Aborted() && is.PictureAfterSeek(is.seek_serial))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TQueueItem item;
    // A negative result from the blocking Get ends the thread.
    if (is.subtitleq.Get(item, true) < 0) break;
    if (item.Kind == qiFlush) {
      // A flush marker after a seek resets the decoder, so nothing from before the seek carries
      // over.
      FF.avcodec_flush_buffers(dec);
      continue;
    }
    if (item.Kind != qiPacket) continue;
    int windex;
    {
      std::unique_lock lock(is.SubLock);
      // At most four decoded subtitles wait; the thread blocks until a slot frees or the queue
      // aborts. The slot index is read under the lock, and the slot is then filled outside it.
      is.SubCond.wait(
          lock, [&] { return is.subpq_size < playerlimits::SubPictureQueueSize || is.subtitleq.Aborted(); });
      if (is.subtitleq.Aborted()) break;
      windex = is.subpq_windex;
    }
    TSubPicture& sp = is.subpq[windex];
    int got = 0;
    if (FF.avcodec_decode_subtitle2(dec, &sp.sub, &got, item.Packet.get()) < 0 || !got) continue;
    // Only bitmap subtitles (format 0) are kept; any other is freed and dropped.
    if (sp.sub.format != 0) {
      FF.avsubtitle_free(&sp.sub);
      continue;
    }
    // pts in seconds: 90,000 in a 1/90000 time base gives 1.0, and an unknown pts gives 0.
    sp.pts = item.Packet->pts != AV_NOPTS_VALUE ? item.Packet->pts * av_q2d(tb) : 0;
    for (unsigned i = 0; i < sp.sub.num_rects; ++i) {
      AVSubtitleRect* rect = sp.sub.rects[i];
      // Palettes are converted once here, so blending reads YUV directly.
      if (rect->data[1]) PaletteToAYUV(reinterpret_cast<uint32_t*>(rect->data[1]), rect->nb_colors);
    }
    // The slot is published under SubLock; the write index wraps modulo four, so after slot 3 it
    // returns to 0.
    std::lock_guard lock(is.SubLock);
    sp.valid = true;
    is.subpq_windex = (is.subpq_windex + 1) % playerlimits::SubPictureQueueSize;
    ++is.subpq_size;
  }
}
