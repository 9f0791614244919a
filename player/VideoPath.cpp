// The video stream: its decoding thread, the filter graph that turns every
// picture into planar YUV 4:2:0 (with the user's filters between), and the
// two-slot picture queue timed against the master clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "log/FFLog.h"
#include "player/Clocks.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"

namespace {

// The filter graph of the video thread: "src" (the decoded pictures) ->
// [the user's filters] -> "out" (planar YUV 4:2:0).
struct TVideoFilter {
  TFilterGraphPtr Graph;
  AVFilterContext* Src = nullptr; // owned by Graph
  AVFilterContext* Sink = nullptr;
  int Width = -1, Height = -1, Format = -1;
};

bool LinkFilters(AVFilterGraph* AGraph, AVFilterContext* ASrc, AVFilterContext* ASink,
                 const std::string& AFilters) {
  if (AFilters.empty()) return FF.avfilter_link(ASrc, 0, ASink, 0) >= 0;
  AVFilterInOut* outputs = FF.avfilter_inout_alloc();
  AVFilterInOut* inputs = FF.avfilter_inout_alloc();
  bool ok = false;
  if (outputs && inputs) {
    outputs->name = FF.av_strdup("in");
    outputs->filter_ctx = ASrc;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = FF.av_strdup("out");
    inputs->filter_ctx = ASink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    ok = FF.avfilter_graph_parse_ptr(AGraph, AFilters.c_str(), &inputs, &outputs, nullptr) >= 0;
  }
  FF.avfilter_inout_free(&outputs);
  FF.avfilter_inout_free(&inputs);
  return ok;
}

bool BuildFilter(TVideoFilter& AFilter, const AVFrame* AFrame, AVRational ATimeBase, AVRational ASar,
                 int ASwsFlags, const std::string& AFilters) {
  AFilter = TVideoFilter{};
  AFilter.Graph.reset(FF.avfilter_graph_alloc());
  if (!AFilter.Graph) return false;
  AVFilterGraph* graph = AFilter.Graph.get();
  graph->nb_threads = 1;
  graph->scale_sws_opts = FF.av_strdup(fmt::format("flags={}", ASwsFlags).c_str());
  if (ASar.num <= 0 || ASar.den <= 0) ASar = AVRational{1, 1};
  const std::string args =
      fmt::format("video_size={}x{}:pix_fmt={}:time_base={}/{}:pixel_aspect={}/{}", AFrame->width,
                  AFrame->height, AFrame->format, ATimeBase.num, ATimeBase.den, ASar.num, ASar.den);
  if (FF.avfilter_graph_create_filter(&AFilter.Src, FF.avfilter_get_by_name("buffer"), "src", args.c_str(),
                                      nullptr, graph) < 0)
    return false;
  if (FF.avfilter_graph_create_filter(&AFilter.Sink, FF.avfilter_get_by_name("buffersink"), "out", nullptr,
                                      nullptr, graph) < 0)
    return false;
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
  if (FF.av_opt_set_bin(AFilter.Sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof(formats),
                        AV_OPT_SEARCH_CHILDREN) < 0)
    return false;
  if (!LinkFilters(graph, AFilter.Src, AFilter.Sink, AFilters)) return false;
  if (FF.avfilter_graph_config(graph, nullptr) < 0) return false;
  AFilter.Width = AFrame->width;
  AFilter.Height = AFrame->height;
  AFilter.Format = AFrame->format;
  return true;
}

} // namespace

int TCustomPlayer::OpenVideo(TVideoState& is) {
  AVStream* st = is.video_st;
  AVCodecContext* ctx = is.video_dec.get();
  const int index = st->index;
  AVRational codecRate = ctx->framerate;
  if (codecRate.num <= 0 || codecRate.den <= 0) codecRate = FF.av_guess_frame_rate(is.ic.get(), st, nullptr);
  const AVRational realRate = st->r_frame_rate;
  auto fps = [](AVRational r) { return r.den > 0 ? static_cast<double>(r.num) / r.den : 0.0; };
  const std::string forced = ForceFrameRate();
  AVRational forcedRate{0, 0};
  if (!forced.empty() && FF.av_parse_video_rate(&forcedRate, forced.c_str()) >= 0 && forcedRate.num > 0) {
    Logger().Log(this, llInfo,
                 fmt::sprintf("Force stream %d frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)", index,
                              fps(codecRate), codecRate.num, codecRate.den, fps(forcedRate), forcedRate.num,
                              forcedRate.den));
    is.frame_duration = static_cast<double>(forcedRate.den) / forcedRate.num;
  } else if (!FAutoAdjustFrameRate ||
             (int64_t(codecRate.num) * realRate.den == int64_t(realRate.num) * codecRate.den)) {
    is.frame_duration = codecRate.num > 0 ? static_cast<double>(codecRate.den) / codecRate.num : 0.04;
  } else {
    Logger().Log(
        this, llInfo,
        fmt::sprintf("Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                     "%2.2f (%d/%d)",
                     index, fps(codecRate), codecRate.num, codecRate.den, fps(realRate), realRate.num,
                     realRate.den));
    is.frame_duration = realRate.num > 0 ? static_cast<double>(realRate.den) / realRate.num : 0.04;
  }
  is.videoq.Start(is.seek_serial);
  is.video_gave_up = false;
  is.video_end_serial = -1;
  is.video_stream = index;
  is.video_tid = std::thread(&TCustomPlayer::VideoThreadMain, this, &is);
  return 0;
}

void TCustomPlayer::CloseVideo(TVideoState& is) {
  is.videoq.Abort();
  { std::lock_guard lock(is.PictLock); }
  is.PictCond.notify_all();
  if (is.video_tid.joinable()) is.video_tid.join();
  is.videoq.End();
}

void TCustomPlayer::FlushVideo(TVideoState& is) {
  FF.avcodec_flush_buffers(is.video_dec.get());
  {
    std::unique_lock lock(is.PictLock);
    for (auto& slot : is.pictq) slot.target_clock = 0;
    is.PictCond.wait(lock, [&] { return is.pictq_size == 0 || is.videoq.Aborted(); });
    is.video_current_pos = -1;
  }
  ResetPtsCorrection(is.pts_ctx);
  is.frame_last_pts = static_cast<double>(AV_NOPTS_VALUE);
  is.frame_last_delay = 0;
  {
    std::lock_guard lock(is.FrameTimerLock);
    is.frame_timer = NowSeconds();
  }
  is.skip_frames = 1;
  is.skip_frames_index = 0;
  is.decoder_flushed = true;
}

namespace {

// The time (on the frame timer) at which a picture of APts is due.
double TargetTime(TVideoState& AState, double APts, Tav_sync_type ASync) {
  double delay = APts - AState.frame_last_pts;
  if (delay <= 0 || delay >= playerlimits::NoSyncThreshold)
    delay = AState.frame_last_delay;
  else
    AState.frame_last_delay = delay;
  AState.frame_last_pts = APts;
  const bool follow =
      (ASync == AV_SYNC_AUDIO_MASTER && AState.audio_stream >= 0) || ASync == AV_SYNC_EXTERNAL_CLOCK;
  const double diff = follow ? GetVideoClock(AState) - GetMasterClock(AState, ASync) : 0;
  delay = SyncedFrameDelay(delay, diff, follow);
  std::lock_guard lock(AState.FrameTimerLock);
  AState.frame_timer = AState.frame_timer + delay;
  return AState.frame_timer;
}

} // namespace

int TCustomPlayer::QueuePicture(TVideoState& is, AVFrame* AFrame, double APts, int64_t APos) {
  double pts = APts;
  if (!std::isnan(pts))
    is.video_clock = pts;
  else
    pts = is.video_clock;
  is.video_clock = is.video_clock + is.frame_duration + AFrame->repeat_pict * is.frame_duration * 0.5;

  const int width = AFrame->width & ~1, height = AFrame->height & ~1;
  TPictureSlot* slot;
  {
    std::unique_lock lock(is.PictLock);
    if (is.pictq_size >= playerlimits::PictureQueueSize && !is.refresh)
      is.skip_frames = std::max(0.95f, is.skip_frames * 0.95f);
    is.PictCond.wait(lock,
                     [&] { return is.pictq_size < playerlimits::PictureQueueSize || is.videoq.Aborted(); });
    if (is.videoq.Aborted()) return -1;
    slot = &is.pictq[is.pictq_windex];
    if (!slot->bmp || slot->width != width || slot->height != height) {
      slot->allocated = false;
      is.out_width = AFrame->width;
      is.out_height = AFrame->height;
      lock.unlock();
      PushLoopEvent(playerevents::Alloc);
      lock.lock();
      is.PictCond.wait(lock, [&] { return slot->allocated || is.videoq.Aborted(); });
      if (is.videoq.Aborted()) return -1;
    }
  }
  SDL_Overlay* bmp = slot->bmp.get();
  if (bmp) {
    SDL().SDL_LockYUVOverlay(bmp);
    uint8_t* src[4] = {AFrame->data[0], AFrame->data[1], AFrame->data[2], nullptr};
    int srcLines[4] = {AFrame->linesize[0], AFrame->linesize[1], AFrame->linesize[2], 0};
    if (FVerticalFlip) {
      // Each plane starts at its last row and goes up.
      src[0] += srcLines[0] * (AFrame->height - 1);
      src[1] += srcLines[1] * (AFrame->height / 2 - 1);
      src[2] += srcLines[2] * (AFrame->height / 2 - 1);
      for (int i = 0; i < 3; ++i) srcLines[i] = -srcLines[i];
    }
    uint8_t* dst[4] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1], nullptr};
    int dstLines[4] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1], 0};
    FF.av_image_copy(dst, dstLines, const_cast<const uint8_t**>(src), srcLines, AV_PIX_FMT_YUV420P, width,
                     height);
    RunVideoHook(is, bmp, width, height, pts);
    SDL().SDL_UnlockYUVOverlay(bmp);
  }
  slot->pts = pts;
  slot->pos = APos;
  slot->sar = AFrame->sample_aspect_ratio;
  slot->serial = is.video_dec_serial;
  const double target = TargetTime(is, pts, Fav_sync_type);
  {
    std::lock_guard lock(is.PictLock);
    slot->target_clock = target;
    is.pictq_windex = (is.pictq_windex + 1) % playerlimits::PictureSlots;
    ++is.pictq_size;
  }
  return 0;
}

void TCustomPlayer::RunVideoHook(TVideoState& is, SDL_Overlay* AOverlay, int AWidth, int AHeight,
                                 double APts) {
  if (!FVideoHook || !OnVideoHook || FDestroying) return;
  TPicture picture;
  picture.data[0] = AOverlay->pixels[0];
  picture.data[1] = AOverlay->pixels[2];
  picture.data[2] = AOverlay->pixels[1];
  picture.linesize[0] = AOverlay->pitches[0];
  picture.linesize[1] = AOverlay->pitches[2];
  picture.linesize[2] = AOverlay->pitches[1];
  if (!FHookConverter->PictureToRGB(picture, AV_PIX_FMT_YUV420P, AWidth, AHeight)) {
    Logger().Log(this, llError, FHookConverter->LastErrMsg());
    return;
  }
  bool update = true;
  const int64_t start = is.start_time != AV_NOPTS_VALUE ? is.start_time : 0;
  try {
    OnVideoHook(this, FHookConverter->Bitmap(), std::llround(APts * 1e6) - start, update);
  } catch (const std::exception& e) {
    Logger().Log(this, llError, std::string("Error occurs OnVideoHook: ") + e.what());
    return;
  }
  if (update) {
    FHookConverter->BitmapToRGB();
    if (!FHookConverter->RGBToPicture(picture, AV_PIX_FMT_YUV420P, AWidth, AHeight))
      Logger().Log(this, llError, FHookConverter->LastErrMsg());
  }
}

// The video thread's work: decoding the packets, dropping what an exact
// seek skips, filtering and queuing the pictures.
class TVideoWorker {
public:
  TVideoWorker(TCustomPlayer& APlayer, TVideoState& AState)
      : P(APlayer), is(AState), dec(AState.video_dec.get()), st(AState.video_st), frame(MakeFrame()),
        filtered(MakeFrame()), held(MakeFrame()) {}
  void Run();

private:
  TCustomPlayer& P;
  TVideoState& is;
  AVCodecContext* dec;
  AVStream* st;
  TFramePtr frame, filtered;
  TFramePtr held; // the last picture an exact seek skipped
  bool heldValid = false;
  TVideoFilter filter;
  bool rebuild = true; // the graph is made again for the next picture
  bool drained = false;
  int exactDone = -1; // the exact seek whose target the pictures reached
  std::string error;  // why the thread gives up before the playback ends

  bool EnsureFilter(const AVFrame* APicture);
  bool Filter(AVFrame* APicture);
  bool PullFiltered();
  void AfterPicture();
  bool SkippedByExactSeek(AVFrame* APicture);
  bool ReceivePictures();
  bool Drain();
  bool Decode(TQueueItem& AItem);
  bool WaitWhilePaused();
  void GiveUp();
};

bool TVideoWorker::EnsureFilter(const AVFrame* APicture) {
  if (!rebuild && filter.Width == APicture->width && filter.Height == APicture->height &&
      filter.Format == APicture->format)
    return true;
  const AVRational sar = FF.av_guess_sample_aspect_ratio(is.ic.get(), st, const_cast<AVFrame*>(APicture));
  std::string filters = P.VideoFilters();
  if (P.FDeinterlace) {
    const std::string withDeinterlace = filters.empty() ? "yadif" : "yadif," + filters;
    if (BuildFilter(filter, APicture, st->time_base, sar, P.Fsws_flags, withDeinterlace)) {
      rebuild = false;
      return true;
    }
    Logger().Log(&P, llError, "deinterlacing failed.");
    P.FDeinterlace = false;
  }
  if (!BuildFilter(filter, APicture, st->time_base, sar, P.Fsws_flags, filters)) {
    error = filters.empty() ? std::string("Could not build the video filter graph")
                            : "Could not build the video filters: " + filters;
    return false;
  }
  rebuild = false;
  return true;
}

// Passes one decoded picture (nullptr: the end) through the filters into
// the picture queue; false ends the thread.
bool TVideoWorker::Filter(AVFrame* APicture) {
  if (APicture) {
    if (!EnsureFilter(APicture)) return false;
  } else if (rebuild || !filter.Src) {
    return true; // nothing in the graph
  }
  if (FF.av_buffersrc_add_frame_flags(filter.Src, APicture, 0) < 0) {
    if (APicture) error = "Error while filtering the video";
    return !APicture;
  }
  // A graph told of the end gives what it holds back and is done.
  if (!APicture) rebuild = true;
  return PullFiltered();
}

bool TVideoWorker::PullFiltered() {
  for (;;) {
    const int ret = FF.av_buffersink_get_frame(filter.Sink, filtered.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      error = "Error while filtering the video";
      return false;
    }
    const AVRational tb = FF.av_buffersink_get_time_base(filter.Sink);
    int64_t time = filtered->pts;
    if (time != AV_NOPTS_VALUE && (tb.num != st->time_base.num || tb.den != st->time_base.den)) {
      const int64_t converted = FF.av_rescale_q(time, tb, st->time_base);
      FF.av_log(nullptr, AV_LOG_DEBUG, "video frame pts %lld (%d/%d) -> %lld (%d/%d)\n",
                static_cast<long long>(time), tb.num, tb.den, static_cast<long long>(converted),
                st->time_base.num, st->time_base.den);
      time = converted;
    }
    if (is.skip_old_pictures && is.decoder_flushed) is.skip_old_pictures = false;
    // A picture without a time takes the video clock's.
    const double pts = time != AV_NOPTS_VALUE ? time * av_q2d(st->time_base) : std::nan("");
    const int queued = P.QueuePicture(is, filtered.get(), pts, filtered->pkt_pos);
    FF.av_frame_unref(filtered.get());
    if (queued < 0) return false;
    AfterPicture();
  }
}

void TVideoWorker::AfterPicture() {
  is.picture_serial = is.video_dec_serial;
  P.FPictEvent.Set();
  is.end_announced = false;
  if (P.FSeeking && !is.seek_req) P.FSeeking = false;
  const int initialPause = is.initial_pause;
  if (initialPause != 0) {
    if (initialPause > 1) {
      is.initial_pause = 0;
      P.SetState(psPause, &is);
    } else {
      is.initial_pause = initialPause + 1;
    }
  }
  if (P.Fstep && !is.paused) P.StreamTogglePause(is);
}

// After an exact seek, the pictures that end before its target are not
// shown; the last of them is kept for a target past the last picture.
bool TVideoWorker::SkippedByExactSeek(AVFrame* APicture) {
  const int serial = is.exact_serial;
  if (serial < 0 || serial != is.video_dec_serial || exactDone == serial) return false;
  if (APicture->pts != AV_NOPTS_VALUE) {
    const double tb = av_q2d(st->time_base);
    const double duration = APicture->pkt_duration > 0 ? APicture->pkt_duration * tb : is.frame_duration;
    const double target = is.seek_target / 1e6;
    if (APicture->pts * tb + duration <= target + 1e-6) {
      FF.av_frame_unref(held.get());
      FF.av_frame_move_ref(held.get(), APicture);
      heldValid = true;
      return true;
    }
  }
  exactDone = serial;
  FF.av_frame_unref(held.get());
  heldValid = false;
  return false;
}

// Takes every picture the decoder has ready; false ends the thread.
bool TVideoWorker::ReceivePictures() {
  for (;;) {
    const int ret = FF.avcodec_receive_frame(dec, frame.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return true; // a broken picture: go on with the next packet
    switch (P.Fdecoder_reorder_pts) {
    case 1:
      break;
    case 0:
      frame->pts = frame->pkt_dts;
      break;
    default:
      frame->pts = frame->best_effort_timestamp;
      break;
    }
    if (SkippedByExactSeek(frame.get())) continue;
    // Frame skipping: pass one picture in skip_frames.
    is.skip_frames_index += 1;
    const float ratio = is.skip_frames;
    bool keep = false;
    if (is.skip_frames_index >= ratio) {
      is.skip_frames_index -= std::max(ratio, 1.0f);
      keep = true;
    }
    const bool ok = !keep || Filter(frame.get());
    FF.av_frame_unref(frame.get());
    if (!ok) return false;
  }
}

// The end of the stream: the decoder's and the filters' delayed pictures,
// or the last picture when an exact seek went past them all.
bool TVideoWorker::Drain() {
  if (!drained) {
    FF.avcodec_send_packet(dec, nullptr);
    drained = true;
    if (!ReceivePictures()) return false;
    if (heldValid && is.exact_serial == is.video_dec_serial && exactDone != is.video_dec_serial) {
      exactDone = is.video_dec_serial;
      heldValid = false;
      const bool ok = Filter(held.get());
      FF.av_frame_unref(held.get());
      if (!ok) return false;
    }
    if (!Filter(nullptr)) return false;
    is.video_end_serial = is.video_dec_serial;
  }
  if (!is.end_announced) P.ReportPosition(is);
  return true;
}

bool TVideoWorker::Decode(TQueueItem& AItem) {
  if (drained) {
    // New data after the end (a seek back came without a flush): start
    // the decoder again.
    FF.avcodec_flush_buffers(dec);
    drained = false;
  }
  int ret = FF.avcodec_send_packet(dec, AItem.Packet.get());
  while (ret == AVERROR(EAGAIN)) {
    if (!ReceivePictures()) return false;
    ret = FF.avcodec_send_packet(dec, AItem.Packet.get());
  }
  return ReceivePictures();
}

// False when the queue was aborted meanwhile. A paused playback still makes
// the first pictures of an opening paused and the picture of a seek's place.
bool TVideoWorker::WaitWhilePaused() {
  while (is.paused && !is.videoq.Aborted() && is.PictureAfterSeek(is.seek_serial) && is.initial_pause == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !is.videoq.Aborted();
}

void TVideoWorker::Run() {
  for (;;) {
    WaitWhilePaused();
    TQueueItem item;
    is.video_busy = false;
    if (is.videoq.Get(item, true) < 0) break;
    is.video_busy = true;
    bool ok = true;
    switch (item.Kind) {
    case qiFlush:
      P.FlushVideo(is);
      is.video_dec_serial = item.Serial;
      drained = false;
      rebuild = true;
      FF.av_frame_unref(held.get());
      heldValid = false;
      break;
    case qiDrain:
      ok = Drain();
      break;
    case qiPacket:
      ok = Decode(item);
      break;
    }
    if (!ok) break;
  }
  is.video_busy = false;
  // Not stopped: the thread gave up on its own.
  if (!is.videoq.Aborted()) GiveUp();
  // The graph, the frames and the overlay copies go with this thread.
}

// Nothing takes the video's packets any more: the video counts as ended,
// so that a waiting seek returns, the end of the playback comes (with the
// sound's, when there is sound) and the read thread stops keeping pictures.
void TVideoWorker::GiveUp() {
  P.ReportPlayerError(error.empty() ? std::string("The video decoding stopped") : error, true);
  is.video_gave_up = true;
  is.videoq.Abort();
  is.videoq.Flush();
  is.video_end_serial = std::numeric_limits<int>::max();
  if (P.FSeeking && !is.seek_req) P.FSeeking = false;
  P.FPictEvent.Set();
  { std::lock_guard lock(is.RequestLock); }
  is.RequestCond.notify_all();
}

void TCustomPlayer::VideoThreadMain(TVideoState* AState) {
  TWorkerScope worker(this);
  NameThread("sondel-video");
  TVideoWorker(*this, *AState).Run();
}
