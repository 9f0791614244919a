// The play thread's side of the video: the video display, the overlays of
// the picture slots, the refresh step that shows pictures on time (and drops
// late ones), and the refresh thread that paces it.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "log/FFLog.h"
#include "player/Clocks.h"
#include "player/Display.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"

bool TCustomPlayer::VideoOpen(TVideoState& is, bool AForce) {
  if (!FVideoStarted) return false;
  int width, height;
  const bool fullScreen = Fis_full_screen;
  if (fullScreen && Ffs_screen_width > 0) {
    width = Ffs_screen_width;
    height = Ffs_screen_height;
  } else if (fullScreen || FScreenWidth <= 0 || FScreenHeight <= 0) {
    std::lock_guard lock(is.PictLock);
    if (is.out_width > 0) {
      width = is.out_width & ~1;
      height = is.out_height & ~1;
    } else {
      width = 640;
      height = 480;
    }
  } else {
    width = FScreenWidth;
    height = FScreenHeight;
  }
  if (!AForce && Fscreen && is.width == Fscreen->w && Fscreen->w == width && is.height == Fscreen->h &&
      Fscreen->h == height)
    return true;
  const Uint32 flags = fullScreen ? 0x80000105u : 277u;
  // Overlays need a display of 16 bits or more (SDL's dummy driver starts
  // with 8): the display's own depth otherwise.
  const SDL_VideoInfo* info = SDL().SDL_GetVideoInfo();
  const int depth = info && info->vfmt && info->vfmt->BitsPerPixel < 16 ? 32 : 0;
  SDL_Surface* screen = SDL().SDL_SetVideoMode(width, height, depth, flags);
  if (!screen) {
    ReportPlayerError("SDL: could not set video mode.", false);
    return false;
  }
  Fscreen = screen;
  if (FScreenHandle == 0) SDL().SDL_WM_SetCaption("DURivezu", "DURivezu");
  is.width = screen->w;
  is.height = screen->h;
  return true;
}

void TCustomPlayer::AllocPicture(TVideoState& is) {
  TPictureSlot* slot;
  int width, height;
  {
    std::lock_guard lock(is.PictLock);
    slot = &is.pictq[is.pictq_windex];
    width = is.out_width & ~1;
    height = is.out_height & ~1;
  }
  slot->bmp.reset();
  VideoOpen(is, false);
  SDL_Overlay* bmp = Fscreen && width > 0 && height > 0
                         ? SDL().SDL_CreateYUVOverlay(width, height, SDL_YV12_OVERLAY, Fscreen)
                         : nullptr;
  if (!bmp) {
    Logger().Log(
        this, llFatal,
        fmt::sprintf("Error: the video system does not support an image size of %dx%d pixels. Try using "
                     "-lowres or -vf \"scale=w:h\" to reduce the image size.",
                     width, height));
    // The video thread gives up, and the playback ends.
    is.videoq.Abort();
    PushLoopEvent(playerevents::QuitPlayer);
  } else {
    slot->bmp = TOverlayPtr(bmp, TOverlayFree{SDL().SDL_FreeYUVOverlay});
  }
  {
    std::lock_guard lock(is.PictLock);
    slot->width = width;
    slot->height = height;
    slot->allocated = true;
  }
  is.PictCond.notify_all();
}

void TCustomPlayer::VideoImageDisplay(TVideoState& is) {
  const int shown = is.shown_index;
  if (shown < 0) return;
  TPictureSlot& slot = is.pictq[shown];
  SDL_Overlay* bmp = slot.bmp.get();
  if (!bmp || !Fscreen) return;
  const double aspect = DisplayAspect(FAspectRatio, is.width, is.height, slot.width, slot.height, slot.sar);

  if (is.subtitle_stream >= 0) {
    std::lock_guard lock(is.SubLock);
    if (is.subpq_size > 0) {
      TSubPicture& sp = is.subpq[is.subpq_rindex];
      if (slot.pts >= sp.pts + sp.sub.start_display_time / 1000.0) {
        SDL().SDL_LockYUVOverlay(bmp);
        uint8_t* const planes[3] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1]};
        const int pitches[3] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1]};
        for (unsigned i = 0; i < sp.sub.num_rects; ++i)
          BlendSubtitleRect(planes, pitches, bmp->w, bmp->h, *sp.sub.rects[i]);
        SDL().SDL_UnlockYUVOverlay(bmp);
      }
    }
  }

  const TDisplayRect r = CalculateDisplayRect(is.xleft, is.ytop, is.width, is.height, aspect);
  SDL_Rect rect;
  rect.x = static_cast<Sint16>(r.x);
  rect.y = static_cast<Sint16>(r.y);
  rect.w = static_cast<Uint16>(r.w);
  rect.h = static_cast<Uint16>(r.h);
  SDL().SDL_DisplayYUVOverlay(bmp, &rect);
}

void TCustomPlayer::VideoDisplay(TVideoState& is) {
  if (!Fscreen) VideoOpen(is, false);
  if (!Fscreen) return;
  if (is.audio_stream >= 0 && is.show_audio != saNone)
    VideoAudioDisplay(is);
  else if (is.video_stream >= 0)
    VideoImageDisplay(is);
}

namespace {

void FreeSubPicture(TSubPicture& ASub) {
  if (ASub.valid) FF.avsubtitle_free(&ASub.sub);
  ASub.valid = false;
}

// Drops the subtitles that ended before the picture on display (or all of
// them after a stream change).
void ExpireSubtitles(TVideoState& is) {
  std::lock_guard lock(is.SubLock);
  if (is.subtitle_stream_changed) {
    while (is.subpq_size > 0) {
      FreeSubPicture(is.subpq[is.subpq_rindex]);
      is.subpq_rindex = (is.subpq_rindex + 1) % playerlimits::SubPictureQueueSize;
      --is.subpq_size;
    }
    is.subtitle_stream_changed = false;
  } else if (is.subpq_size > 0) {
    TSubPicture& sp = is.subpq[is.subpq_rindex];
    const double current = is.video_current_pts;
    bool expired = current > sp.pts + sp.sub.end_display_time / 1000.0;
    if (!expired && is.subpq_size > 1) {
      const TSubPicture& next = is.subpq[(is.subpq_rindex + 1) % playerlimits::SubPictureQueueSize];
      expired = current > next.pts + next.sub.start_display_time / 1000.0;
    }
    if (expired) {
      FreeSubPicture(sp);
      is.subpq_rindex = (is.subpq_rindex + 1) % playerlimits::SubPictureQueueSize;
      --is.subpq_size;
    }
  }
  is.SubCond.notify_all();
}

} // namespace

void TCustomPlayer::VideoRefresh(TVideoState& is, bool ARedraw) {
  bool dropped = false;
  if (is.video_st) {
    for (;;) {
      int rindex = 0;
      double target = 0, nextTarget = 0;
      bool empty;
      {
        std::lock_guard lock(is.PictLock);
        empty = is.pictq_size == 0;
        if (!empty) {
          rindex = is.pictq_rindex;
          target = is.pictq[rindex].target_clock;
          // The next picture is never due before this one.
          nextTarget =
              is.pictq_size > 1
                  ? std::max(target, is.pictq[(rindex + 1) % playerlimits::PictureSlots].target_clock)
                  : target + is.video_clock - is.pictq[rindex].pts;
        }
      }
      const double now = NowSeconds();
      if (empty || now < target) {
        // A redraw shows the current picture again.
        if (ARedraw) VideoDisplay(is);
        if (empty) break;
        return; // not due yet: nothing to show or report
      }
      TPictureSlot& slot = is.pictq[rindex];
      is.video_current_pts = slot.pts;
      is.video_current_pts_drift = slot.pts - now;
      is.video_current_pos = slot.pos;
      const bool late = Fframedrop != 0 && now > nextTarget && !is.is_live;
      if (late || is.skip_old_pictures) {
        if (late) is.skip_frames = is.skip_frames * 1.05f;
        bool drop;
        {
          std::lock_guard lock(is.PictLock);
          drop = is.pictq_size > 1 || now > nextTarget + 0.5 || is.skip_old_pictures;
          if (drop) {
            is.pictq_rindex = (rindex + 1) % playerlimits::PictureSlots;
            --is.pictq_size;
          }
        }
        if (drop) {
          is.PictCond.notify_all();
          dropped = true;
          continue;
        }
      }
      if (is.subtitle_st) ExpireSubtitles(is);
      is.shown_index = rindex;
      is.shown_serial = slot.serial;
      VideoDisplay(is);
      if (!ARedraw) {
        {
          std::lock_guard lock(is.PictLock);
          is.pictq_rindex = (rindex + 1) % playerlimits::PictureSlots;
          --is.pictq_size;
        }
        is.PictCond.notify_all();
      }
      break;
    }
  } else if (is.audio_st) {
    VideoDisplay(is);
  }
  if (!dropped) ReportPosition(is);
}

void TCustomPlayer::RefreshThreadMain(TVideoState* AState) {
  TWorkerScope worker(this);
  NameThread("sondel-refresh");
  TVideoState& is = *AState;
  bool first = true;
  while (!is.abort_request) {
    const bool visualised = is.audio_stream >= 0 && is.show_audio != saNone;
    // With nothing to draw (no video, no visualisation) only the position
    // and the end are reported: that needs no trip through the play thread,
    // once the display has been opened by the first refresh.
    const bool draws = first || is.video_stream >= 0 || visualised;
    if (draws) {
      if (!is.refresh.exchange(true)) PushLoopEvent(playerevents::Refresh);
      first = false;
    } else {
      ReportPosition(is);
    }
    // Positions are reported when they moved by more than 10 ms: without
    // anything to draw, that is the pace.
    const int ms = visualised ? Frdftspeed : draws ? playerlimits::RefreshIntervalMs : 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 1)));
  }
}
