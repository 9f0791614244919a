// The read thread: opening the file and its streams, then reading packets
// into the streams' queues, seeking, switching streams and finding the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "log/FFLog.h"
#include "medialib/UnicodeProtocol.h"
#include "player/Clocks.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"

namespace {

// Converts NowSeconds to whole microseconds, the unit in which FLastRead, external_clock_time and
// audio_end_time are compared in this file.
int64_t NowMicros() {
  return static_cast<int64_t>(NowSeconds() * 1e6);
}

// Sleeps up to AMs, waking early for a request (seek, switch, pause) or the
// end.
void WaitForRequest(TVideoState& AState, int AMs) {
  // The predicate is tested under RequestLock, the lock notifiers hold before notify_all, so a
  // request posted between a test and the wait still wakes the thread; a timeout just returns.
  std::unique_lock lock(AState.RequestLock);
  AState.RequestCond.wait_for(lock, std::chrono::milliseconds(AMs), [&] {
    return AState.abort_request.load() || AState.seek_req.load() || AState.stream_switch.Pending ||
           AState.paused != AState.last_paused;
  });
}

// Enough is queued: more than 15 MiB in all, or enough of every open stream.
bool QueuesFull(const TVideoState& AState) {
  // Audio is measured in bytes against 320 KiB, while video and subtitles are measured in packets:
  // 400 KiB of audio, six video packets and no subtitle stream count as full. A stream that is not
  // open never holds reading back, and neither does a video that gave up.
  const int audioSize = AState.audioq.Size(), videoSize = AState.videoq.Size(),
            subSize = AState.subtitleq.Size();
  return audioSize + videoSize + subSize > playerlimits::MaxQueueSize ||
         ((audioSize > playerlimits::MinAudioQueueSize || AState.audio_stream < 0) &&
          (AState.videoq.Count() > playerlimits::MinFrames || AState.video_stream < 0 ||
           AState.video_gave_up) &&
          (AState.subtitleq.Count() > playerlimits::MinFrames || AState.subtitle_stream < 0));
}

// Waits until the queues are empty (after the end of the file), a request
// comes or the playback ends.
void WaitForDrain(TVideoState& AState) {
  // Besides the requests, all three queues being empty also ends the wait; the 100 ms bound makes
  // the caller re-test the end in steps.
  std::unique_lock lock(AState.RequestLock);
  AState.RequestCond.wait_for(lock, std::chrono::milliseconds(100), [&] {
    return AState.abort_request.load() || AState.seek_req.load() || AState.stream_switch.Pending ||
           AState.paused != AState.last_paused ||
           (AState.audioq.Count() == 0 && AState.videoq.Count() == 0 && AState.subtitleq.Count() == 0);
  });
}

// Waits while the queues are full, until a decoder takes a packet, a request
// comes or the playback ends.
void WaitForRoom(TVideoState& AState) {
  // Each OnTaken notification re-runs QueuesFull, so reading resumes as soon as a decoder has
  // taken enough.
  std::unique_lock lock(AState.RequestLock);
  AState.RequestCond.wait_for(lock, std::chrono::milliseconds(100), [&] {
    return AState.abort_request.load() || AState.seek_req.load() || AState.stream_switch.Pending ||
           AState.paused != AState.last_paused || !QueuesFull(AState);
  });
}

// A missing context or an out-of-range index gives AVMEDIA_TYPE_UNKNOWN, so callers need no bounds
// check first.
AVMediaType TypeOf(const AVFormatContext* AContext, int AIndex) {
  if (!AContext || AIndex < 0 || AIndex >= static_cast<int>(AContext->nb_streams))
    return AVMEDIA_TYPE_UNKNOWN;
  return AContext->streams[AIndex]->codecpar->codec_type;
}

// The best video stream that is not a still picture attached to the file
// (cover art); -1 when there is none.
int FindVideoStream(AVFormatContext* AContext, int AWanted) {
  // av_find_best_stream returns an index or a negative error code; both no stream and an error
  // become -1.
  int best = FF.av_find_best_stream(AContext, AVMEDIA_TYPE_VIDEO, AWanted, -1, nullptr, 0);
  if (best < 0) return -1;
  if (!(AContext->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return best;
  // The fallback takes the first non-attached video stream in file order, whatever AWanted asked
  // for.
  for (unsigned i = 0; i < AContext->nb_streams; ++i) {
    const AVStream* st = AContext->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

// Each level adds one flag to those below it: level 2 gives AV_EF_CAREFUL | AV_EF_COMPLIANT, and 0
// or less gives none.
int ErrorRecognitionFlags(int ALevel) {
  int flags = 0;
  if (ALevel >= 1) flags |= AV_EF_CAREFUL;
  if (ALevel >= 2) flags |= AV_EF_COMPLIANT;
  if (ALevel >= 3) flags |= AV_EF_AGGRESSIVE;
  return flags;
}

} // namespace

// Returning true makes the blocking FFmpeg call give up. FLastRead holds the µs at which the
// current blocking step began: 0 cancels at once, the int64_t maximum (set by OpeningPhase) turns
// the timeout off, and any other value expires after FReadTimeout ms, e.g. 5000 gives 5,000,000
// µs. interrupt_logged keeps each message to one.
bool TCustomPlayer::ReadInterrupt(void* ASender) {
  auto& state = *static_cast<TVideoState*>(ASender);
  TCustomPlayer* self = state.Player;
  if (state.abort_request) {
    // open_result is 0 only while the file is being opened, so an abort during playback is not
    // logged as a cancelled connection.
    if (state.open_result == 0 && !state.interrupt_logged.exchange(true))
      Logger().Log(self, llInfo, "connecting/reading canceled");
    return true;
  }
  const int64_t last = self->FLastRead;
  if (last == std::numeric_limits<int64_t>::max()) return false;
  if (last == 0 || (self->FReadTimeout > 0 && NowMicros() - last > int64_t(self->FReadTimeout) * 1000)) {
    if (!state.interrupt_logged.exchange(true))
      Logger().Log(self, llInfo, last == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    return true;
  }
  return false;
}

void TCustomPlayer::ReadThreadMain(TVideoState* AState) {
  TWorkerScope worker(this);
  NameThread("sondel-read");
  TVideoState& is = *AState;
  const uint32_t tid = CurrentThreadID();
  // Registered under this thread's id and state; Remove at the end passes the same three values.
  InterruptCB().Add(tid, AState, &TCustomPlayer::ReadInterrupt);
  // A decoder taking a packet may make room for the next read.
  auto taken = [&is] {
    { std::lock_guard lock(is.RequestLock); }
    // Because RequestLock was held and released first, a waiter that has just found its predicate
    // false is already waiting and receives this wakeup.
    is.RequestCond.notify_all();
  };
  // The hooks are set before OpeningPhase opens any stream, so the first packet a decoder takes
  // can already wake a waiting read.
  is.audioq.OnTaken = taken;
  is.videoq.OnTaken = taken;
  is.subtitleq.OnTaken = taken;
  // open_result goes from 0 to 1 on a successful opening and to -1 on a failed one.
  if (OpeningPhase(is)) {
    is.open_result = 1;
    ReadLoop(is);
  } else {
    is.open_result = -1;
  }
  // The probe lets go of the context before it closes.
  if (FDecoder.FileHandle() && FDecoder.FileHandle() == is.ic.get()) {
    try {
      FDecoder.SetFileHandle(nullptr);
    } catch (const std::exception& e) {
      Logger().Log(this, llError, e.what());
    }
  }
  // Each stream's decoder and thread are closed while the format context still exists;
  // is.ic.reset() frees the context after them.
  if (is.audio_stream >= 0) StreamComponentClose(is, is.audio_stream);
  if (is.video_stream >= 0) StreamComponentClose(is, is.video_stream);
  if (is.subtitle_stream >= 0) StreamComponentClose(is, is.subtitle_stream);
  is.ic.reset();
  InterruptCB().Remove(tid, AState, &TCustomPlayer::ReadInterrupt);
  // read_done is set only after every resource of the read has been released.
  is.read_done = true;
}

bool TCustomPlayer::OpeningPhase(TVideoState& is) {
  if (!OpenInputFile(is)) return false;
  AVFormatContext* ic = is.ic.get();
  // A given start time is sought before the streams are chosen and opened, so their decoders begin
  // at that position.
  const int64_t startTime = Fstart_time;
  if (startTime != AV_NOPTS_VALUE) InitialSeek(is, startTime);
  int wanted[AVMEDIA_TYPE_NB];
  ChooseStreams(is, wanted);

  // From here on only the playback's abort request breaks a blocking read.
  FLastRead = std::numeric_limits<int64_t>::max();

  // Each open may fail on its own; the outcome shows only in audio_stream and video_stream, tested
  // below.
  if (wanted[AVMEDIA_TYPE_AUDIO] >= 0) StreamComponentOpen(is, wanted[AVMEDIA_TYPE_AUDIO]);
  if (wanted[AVMEDIA_TYPE_VIDEO] >= 0) StreamComponentOpen(is, wanted[AVMEDIA_TYPE_VIDEO]);
  if (wanted[AVMEDIA_TYPE_SUBTITLE] >= 0) StreamComponentOpen(is, wanted[AVMEDIA_TYPE_SUBTITLE]);

  // A file with only subtitles, or whose audio and video both failed to open, cannot play;
  // NothingToPlay gives the reason.
  if (is.audio_stream < 0 && is.video_stream < 0) {
    SetLastErrMsg(NothingToPlay(is));
    return false;
  }
  // Audio that was chosen but failed with a recorded device error only warns, because video is
  // playing.
  if (wanted[AVMEDIA_TYPE_AUDIO] >= 0 && is.audio_stream < 0 && !is.audio_error.empty())
    Logger().Log(this, llWarning, "no audio device: " + is.audio_error + ": playing the pictures only");
  // An abort during opening fails it although the streams are open; ReadThreadMain closes them.
  if (is.abort_request) return false;
  try {
    // The probe gets the playback's own context; ReadThreadMain takes it back before freeing the
    // context. Its errors are logged and do not stop playback.
    FDecoder.SetFileHandle(ic);
  } catch (const std::exception& e) {
    Logger().Log(this, llError, e.what());
  }
  return true;
}

bool TCustomPlayer::OpenInputFile(TVideoState& is) {
  // Starts the timeout window for opening; it is restarted before the stream probe, so each
  // blocking step gets the full FReadTimeout.
  FLastRead = NowMicros();
  AVDictionary* opts = nullptr;
  // A frame size set on the player is passed as "video_size": 640 and 480 give "640x480".
  if (FFrameWidth > 0 && FFrameHeight > 0)
    FF.av_dict_set(&opts, "video_size", fmt::format("{}x{}", FFrameWidth, FFrameHeight).c_str(), 0);
  if (Fframe_pix_fmt != AV_PIX_FMT_NONE) {
    const char* name = FF.av_get_pix_fmt_name(Fframe_pix_fmt);
    if (name) FF.av_dict_set(&opts, "pixel_format", name, 0);
  }
  AVFormatContext* raw = nullptr;
  // Options the input uses are taken out of opts; what remains is freed by TDictPtr on every path.
  int err = FFOpenInput(&raw, is.filename, is.iformat, &opts);
  TDictPtr options(opts);
  if (err < 0) {
    SetLastErrMsg(MediaErrorText(is.filename, err));
    return false;
  }
  // From here is.ic owns the context, so each later failure leaves it for ReadThreadMain to free.
  is.ic.reset(raw);
  AVFormatContext* ic = raw;
  if (Fgenpts) ic->flags |= AVFMT_FLAG_GENPTS;
  if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(this, ic);

  FLastRead = NowMicros();
  // An abort during the probe counts as failure even when the call itself succeeded.
  err = FF.avformat_find_stream_info(ic, nullptr);
  if (err < 0 || is.abort_request) {
    SetLastErrMsgF("%s: could not find codec parameters", is.filename);
    return false;
  }
  // The probe may have left the end or error flag set; clearing both lets av_read_frame start
  // afresh.
  if (ic->pb) {
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
  }
  // -1 means decide now: formats flagged AVFMT_TS_DISCONT, whose timestamps may jump, seek by
  // bytes. The choice is stored back in Fseek_by_bytes.
  int seekByBytes = Fseek_by_bytes;
  if (seekByBytes == -1) {
    seekByBytes = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 1 : 0;
    Fseek_by_bytes = seekByBytes;
  }
  is.seek_by_bytes = seekByBytes;
  const std::string formatName = ic->iformat->name ? ic->iformat->name : "";
  // is_image2 keeps HandleReadError from reporting the end of the file or generic read errors.
  is.is_image2 = formatName == "image2";
  is.is_live = formatName == "vfwcap" || formatName == "vfwcapture";
  is.start_time = ic->start_time;
  // An unknown duration becomes -1; InitialSeek tests duration > 0 before treating a start as past
  // the end.
  is.duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
  is.bit_rate = ic->bit_rate;
  // external_clock is in seconds and start_time in µs: a start_time of 1,400,000 gives 1.4.
  is.external_clock = is.start_time != AV_NOPTS_VALUE ? is.start_time / 1e6 : 0;
  is.external_clock_time = NowMicros();
  return true;
}

void TCustomPlayer::ChooseStreams(TVideoState& is, int* AWanted) {
  AVFormatContext* ic = is.ic.get();
  // Every stream is discarded first; StreamComponentOpen resets discard only on the streams it
  // opens.
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  std::fill(AWanted, AWanted + AVMEDIA_TYPE_NB, -1);
  // With video disabled or no window, neither video nor subtitles are chosen, since subtitles are
  // drawn over the pictures.
  const bool noVideo = FDisableVideo || !FVideoAvailable;
  if (!noVideo) AWanted[AVMEDIA_TYPE_VIDEO] = FindVideoStream(ic, Fwanted_stream[AVMEDIA_TYPE_VIDEO]);
  // The chosen video index is passed as the related stream, so audio of the same program is
  // preferred; std::max turns error codes into -1.
  if (!FDisableAudio)
    AWanted[AVMEDIA_TYPE_AUDIO] =
        std::max(-1, FF.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, Fwanted_stream[AVMEDIA_TYPE_AUDIO],
                                            AWanted[AVMEDIA_TYPE_VIDEO], nullptr, 0));
  if (!noVideo) {
    // Subtitles are related to the chosen audio stream if there is one, otherwise to the video
    // stream.
    const int related =
        AWanted[AVMEDIA_TYPE_AUDIO] >= 0 ? AWanted[AVMEDIA_TYPE_AUDIO] : AWanted[AVMEDIA_TYPE_VIDEO];
    AWanted[AVMEDIA_TYPE_SUBTITLE] =
        std::max(-1, FF.av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, Fwanted_stream[AVMEDIA_TYPE_SUBTITLE],
                                            related, nullptr, 0));
  }
  // Pictures the file has but no window can show.
  if (!FDisableVideo && !FVideoAvailable && FindVideoStream(ic, -1) >= 0 && AWanted[AVMEDIA_TYPE_AUDIO] >= 0)
    Logger().Log(this, llWarning,
                 FVideoError.empty() ? std::string("no window system: playing the sound only")
                                     : "no video output (" + FVideoError + "): playing the sound only");
}

// The most specific reason wins: first an audio device error when audio exists and is allowed,
// then a missing video output for a file with pictures, otherwise the generic message.
std::string TCustomPlayer::NothingToPlay(TVideoState& is) {
  AVFormatContext* ic = is.ic.get();
  const bool hasAudio = FF.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  if (!FDisableAudio && hasAudio && !is.audio_error.empty()) return "no audio device: " + is.audio_error;
  if (!FDisableVideo && !FVideoAvailable && FindVideoStream(ic, -1) >= 0)
    return FVideoError.empty() ? std::string("no window system to show the pictures")
                               : "no video output: " + FVideoError;
  return fmt::sprintf("%s: could not open codecs, no stream to play.", is.filename);
}

void TCustomPlayer::InitialSeek(TVideoState& is, int64_t AStartTime) {
  AVFormatContext* ic = is.ic.get();
  // A start at or past the end is the end: nothing of before it plays.
  const bool toEnd = is.duration > 0 && AStartTime >= is.duration;
  // Duration 60 s and start 90 s give a target of 60,000,000 µs, and max_ts equal to the target,
  // so the seek cannot land later; other starts take the nearest point in either direction.
  int64_t target = toEnd ? is.duration : AStartTime;
  // The player's start is relative to the file's first timestamp: with start_time 2,000,000, a
  // start of 5 s seeks to 7,000,000.
  if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
  FLastRead = NowMicros();
  if (FF.avformat_seek_file(ic, -1, std::numeric_limits<int64_t>::min(), target,
                            toEnd ? target : std::numeric_limits<int64_t>::max(), 0) < 0) {
    // A failed initial seek is reported as not fatal, and the opening goes on.
    ReportPlayerErrorF(false, "%s: could not seek to position %0.3f", is.filename, target / 1e6);
    return;
  }
  is.external_clock = target / 1e6;
  is.seek_target = target;
  // A start at the end marks the current serial as exact, the same field SeekTo sets for an exact
  // seek.
  if (toEnd) is.exact_serial = is.seek_serial.load();
}

// On each pass a stream switch, a pause change and a seek are handled before any packet is read,
// so the next packet already belongs to the new state.
void TCustomPlayer::ReadLoop(TVideoState& is) {
  AVFormatContext* ic = is.ic.get();
  while (!is.abort_request) {
    bool switchPending;
    {
      // Pending is read under RequestLock, the lock under which requests are written.
      std::lock_guard lock(is.RequestLock);
      switchPending = is.stream_switch.Pending;
    }
    if (switchPending) DoStreamSwitch(is);
    const int paused = is.paused;
    // Each pause change is acted on once, since last_paused then matches; av_read_pause only
    // matters to formats that implement it.
    if (paused != is.last_paused) {
      is.last_paused = paused;
      if (paused)
        is.read_pause_return = FF.av_read_pause(ic);
      else
        FF.av_read_play(ic);
    }
    if (is.seek_req) DoSeek(is);
    // A video that gave up, with no sound beside it: nothing is left to
    // read, the end is reached once the pictures made before are shown.
    if (is.video_gave_up && is.audio_stream < 0) {
      is.eof = true;
      WaitAtEndOfFile(is);
      continue;
    }

    // The full check comes before the end check, so while packets remain queued the loop waits for
    // room.
    if (QueuesFull(is)) {
      WaitForRoom(is);
      continue;
    }
    if (is.eof) {
      WaitAtEndOfFile(is);
      continue;
    }

    TPacketPtr pkt = MakePacket();
    is.reading = true;
    const int ret = FF.av_read_frame(ic, pkt.get());
    is.reading = false;
    // An abort makes ReadInterrupt break av_read_frame; the packet is then dropped without a look
    // at ret.
    if (is.abort_request) break;
    if (ret < 0) {
      HandleReadError(is, ret);
      continue;
    }
    // pos is -1 when unknown, so read_pos keeps the last known byte position.
    if (pkt->pos >= 0) is.read_pos = pkt->pos;
    const int index = pkt->stream_index;
    // A packet of a stream that is not open matches none of the three indices and is freed along
    // with pkt.
    if (index == is.audio_stream)
      is.audioq.Put(std::move(pkt));
    else if (index == is.video_stream)
      is.videoq.Put(std::move(pkt));
    else if (index == is.subtitle_stream)
      is.subtitleq.Put(std::move(pkt));
  }
}

void TCustomPlayer::WaitAtEndOfFile(TVideoState& is) {
  if (is.video_stream >= 0) {
    // Drains the decoder's delayed pictures (one marker at a time).
    if (is.videoq.Count() == 0) is.videoq.PutDrain();
    FPictEvent.Set();
  }
  // The audio drain marker is sent once per end; SeekTo clears audio_drain_sent, so a later end
  // sends it again.
  if (is.audio_stream >= 0 && !is.audio_drain_sent.exchange(true)) is.audioq.PutDrain();
  const bool queued = is.audioq.Count() != 0 || is.videoq.Count() != 0 || is.subtitleq.Count() != 0;
  // Without video, the audio decoder taking the last packets wakes this
  // thread; pictures and the device's last buffer are waited for in short
  // steps.
  if (is.video_stream >= 0 || !queued)
    WaitForRequest(is, 10);
  else
    WaitForDrain(is);
  // Once everything has played out, reached_eof is set and FSeeking cleared, so a seek to the end
  // counts as finished.
  if (EndReached(is)) {
    is.reached_eof = true;
    FSeeking = false;
  }
}

// audio_end_time is the NowMicros time of the last sample: an end 200 ms ahead keeps this false
// for 200 ms, and AV_NOPTS_VALUE (set by a seek) keeps it false until audio sets a new one. The
// picture queue is read under PictLock.
bool TCustomPlayer::EndReached(TVideoState& is) {
  // Everything read has been decoded, every picture shown and every sample
  // played.
  if (is.audioq.Count() != 0 || is.videoq.Count() != 0 || is.subtitleq.Count() != 0 || is.video_busy ||
      is.seek_req)
    return false;
  if (is.audio_stream >= 0) {
    const int64_t end = is.audio_end_time;
    if (end == AV_NOPTS_VALUE || NowMicros() < end) return false;
  }
  if (is.video_stream < 0) return true;
  std::lock_guard lock(is.PictLock);
  return is.pictq_size == 0;
}

void TCustomPlayer::HandleReadError(TVideoState& is, int AError) {
  // pb is null for inputs without byte I/O, so every branch tests it.
  AVIOContext* pb = is.ic->pb;
  auto clearIndicators = [pb] {
    if (pb) {
      pb->eof_reached = 0;
      pb->error = 0;
    }
  };
  auto reportEOF = [&] {
    is.eof = true;
    if (!is.is_image2 && !is.eof_reported.exchange(true))
      Logger().Log(this, llInfo, fmt::sprintf("reach end of file: %s", is.filename));
  };
  // Every read error, the end included, sets FPictEvent.
  if (is.video_stream >= 0) FPictEvent.Set();
  // EAGAIN means no data yet: the flags are cleared and the read is retried after the wait below.
  if (AError == AVERROR(EAGAIN)) {
    clearIndicators();
  } else if (AError == AVERROR_EOF) {
    reportEOF();
  } else if (pb && pb->error && pb->error != AVERROR(EAGAIN)) {
    // The byte stream failed (a broken connection, an I/O error): reported
    // once; with CheckIOERR the reading ends here, and the playback plays out
    // what was read and announces its end.
    if (!is.error_reported.exchange(true))
      ReportPlayerErrorF(false, "error #%d while reading file: %s", AError, is.filename);
    if (FCheckIOERR)
      is.eof = true;
    else
      clearIndicators();
  } else if (pb && pb->error == AVERROR(EAGAIN)) {
    // A byte-stream error flag holding EAGAIN is also only cleared and retried.
    clearIndicators();
  } else if (pb && pb->eof_reached) {
    // A byte stream at its end without AVERROR_EOF from the demuxer ends reading only with
    // FCheckIOEOF; otherwise reading tries again.
    if (FCheckIOEOF)
      reportEOF();
    else
      clearIndicators();
  } else if (!is.is_image2 && !is.error_reported.exchange(true)) {
    // Any other error is reported once per seek (SeekTo clears error_reported), never for image2,
    // and reading is retried.
    ReportPlayerErrorF(false, "error #%d while reading file: %s", AError, is.filename);
  }
  // Every branch waits up to 100 ms, or until a request, so repeated failing reads do not spin.
  WaitForRequest(is, 100);
}

void TCustomPlayer::DoSeek(TVideoState& is) {
  int64_t target, rel;
  int flags;
  bool exact;
  {
    std::lock_guard lock(is.RequestLock);
    // The request is copied whole under RequestLock, so a new request written meanwhile cannot mix
    // with this one.
    target = is.seek_pos;
    rel = is.seek_rel;
    flags = is.seek_flags;
    exact = is.seek_exact;
  }
  SeekTo(is, target, rel, flags, exact);
  {
    // Signalled with the request's end, so that the next request's reset
    // cannot come between the two and be undone.
    std::lock_guard lock(is.RequestLock);
    is.seek_req = false;
    FSeekEvent.Set();
  }
  // With no video being decoded, the seek counts as finished here.
  if (is.video_stream < 0 || is.video_gave_up) FSeeking = false;
}

bool TCustomPlayer::SeekTo(TVideoState& is, int64_t ATarget, int64_t ARel, int AFlags, bool AExact) {
  AVFormatContext* ic = is.ic.get();
  int64_t minTs, maxTs;
  // SeekBounds derives min_ts and max_ts from the target and the relative amount.
  SeekBounds(ATarget, ARel, minTs, maxTs);
  if (AExact) {
    // From a key frame a little before the target: the packets of the other
    // streams that reach over the target may be stored before it.
    minTs = std::numeric_limits<int64_t>::min();
    const int64_t first = is.start_time != AV_NOPTS_VALUE ? is.start_time : 0;
    // Target 10,000,000 µs with start 0 gives maxTs 9,700,000. Target 1,100,000 with start_time
    // 1,000,000 gives max(1,000,000, 800,000) = 1,000,000, so the margin never reaches before the
    // file's start unless the target already does.
    maxTs = std::max(std::min(ATarget, first), ATarget - playerlimits::ExactSeekMargin);
    AFlags |= AVSEEK_FLAG_BACKWARD;
  }
  // Keeps ts within max_ts, as avformat_seek_file requires.
  const int64_t seekTo = std::min(ATarget, maxTs);
  int ret = FF.avformat_seek_file(ic, -1, minTs, seekTo, maxTs, AFlags);
  // The fallbacks are av_seek_frame, then the same call with the BACKWARD flag flipped, e.g.
  // searching forward when no earlier key frame exists.
  if (ret < 0) ret = FF.av_seek_frame(ic, -1, seekTo, AFlags);
  if (ret < 0) ret = FF.av_seek_frame(ic, -1, seekTo, AFlags ^ AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    // A failed seek flushes nothing; the end and error state below is still reset, so reading goes
    // on from wherever the context stands.
    ReportPlayerErrorF(false, "%s: error while seeking", is.filename);
    if (is.video_stream >= 0) FPictEvent.Set();
  } else {
    // What follows the seek is known by its serial: the target first, then
    // the serial that makes it current.
    const int serial = is.seek_serial + 1;
    const bool byBytes = (AFlags & AVSEEK_FLAG_BYTE) != 0;
    is.seek_target = byBytes ? AV_NOPTS_VALUE : ATarget;
    is.exact_serial = AExact && !byBytes ? serial : -1;
    is.seek_serial = serial;
    // The audio end time belonged to the old position; EndReached waits until audio sets a new
    // one.
    is.audio_end_time = AV_NOPTS_VALUE;
    if (is.audio_stream >= 0) {
      // Flush drops the old packets, and PutFlush queues a marker carrying the new serial
      // (seek_serial 4 becomes 5), by which decoders tell new data from old.
      is.audioq.Flush();
      is.audioq.PutFlush(serial);
    }
    if (is.subtitle_stream >= 0) {
      is.subtitleq.Flush();
      is.subtitleq.PutFlush(serial);
    }
    if (is.video_stream >= 0 && !is.video_gave_up) {
      is.decoder_flushed = false;
      is.videoq.Flush();
      is.videoq.PutFlush(serial);
      FPictEvent.Reset();
    }
    if (!byBytes) {
      // A byte seek has no time target, so the external clock keeps its value.
      is.external_clock = ATarget / 1e6;
      is.external_clock_time = NowMicros();
    }
  }
  // These are reset whether or not the seek succeeded: messages may appear once more, the end is
  // looked for again, and pictures decoded before the seek are skipped.
  is.eof_reported = false;
  is.error_reported = false;
  is.reached_eof = false;
  is.end_announced = false;
  is.audio_drain_sent = false;
  if (ic->pb) {
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
  }
  is.skip_old_pictures = true;
  is.eof = false;
  return ret >= 0;
}

std::string TCustomPlayer::SwitchRefusal(TVideoState& is, AVMediaType AType, int AIndex) {
  AVFormatContext* ic = is.ic.get();
  // An empty result allows the switch. An index of -1 passes every check and turns that stream
  // type off.
  if (AIndex >= static_cast<int>(ic->nb_streams)) return "the stream index is not valid.";
  if (AIndex >= 0 && TypeOf(ic, AIndex) != AType) return "the stream type is not matched.";
  // Audio without a sample rate or channel count is refused before the current stream is closed.
  if (AIndex >= 0 && AType == AVMEDIA_TYPE_AUDIO &&
      (ic->streams[AIndex]->codecpar->sample_rate == 0 ||
       ic->streams[AIndex]->codecpar->ch_layout.nb_channels == 0))
    return "the audio stream is not invalid.";
  return {};
}

void TCustomPlayer::DoStreamSwitch(TVideoState& is) {
  AVMediaType type;
  int index;
  {
    std::lock_guard lock(is.RequestLock);
    type = is.stream_switch.Type;
    index = is.stream_switch.Index;
  }
  const std::string error = SwitchRefusal(is, type, index);
  if (error.empty()) {
    // The play thread shows pictures and subtitles of the streams: it must
    // not run meanwhile. It may be waiting for this thread to end (it then
    // sets the abort request).
    std::unique_lock data(FDataLock, std::defer_lock);
    // The play thread may hold FDataLock while waiting for this thread to end, having set
    // abort_request; polling try_lock every 1 ms lets this thread see the abort and give up
    // instead of blocking for good.
    while (!data.try_lock()) {
      if (is.abort_request) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (data.owns_lock()) {
      // The new stream starts where the playback is: the file is read again
      // from there, so that every stream goes on together.
      const int64_t position = PlaybackClock(is);
      const int current = type == AVMEDIA_TYPE_AUDIO   ? is.audio_stream.load()
                          : type == AVMEDIA_TYPE_VIDEO ? is.video_stream.load()
                                                       : is.subtitle_stream.load();
      // The current stream of the type is closed before the new one opens; an index of -1 only
      // closes.
      if (current >= 0) StreamComponentClose(is, current);
      if (index >= 0) StreamComponentOpen(is, index);
      data.unlock();
      // A seek already requested is left to the loop and replaces this one; the exact seek runs
      // after FDataLock is released.
      if (!is.seek_req) SeekTo(is, position, 0, 0, true);
    }
  }
  {
    // Done and Error are published together under RequestLock before notify_all; Error stays empty
    // for an allowed switch.
    std::lock_guard lock(is.RequestLock);
    is.stream_switch.Pending = false;
    is.stream_switch.Done = true;
    is.stream_switch.Error = error;
  }
  is.RequestCond.notify_all();
}

int TCustomPlayer::StreamComponentOpen(TVideoState& is, int AStreamIndex) {
  AVFormatContext* ic = is.ic.get();
  if (AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[AStreamIndex];
  // The context is filled from the stream's parameters; pkt_timebase tells the decoder the unit of
  // packet timestamps.
  TCodecContextPtr ctx(FF.avcodec_alloc_context3(nullptr));
  if (!ctx || FF.avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
    ReportPlayerError("avcodec_open() failed.", false);
    return -1;
  }
  ctx->pkt_timebase = st->time_base;
  const AVCodec* codec = FF.avcodec_find_decoder(st->codecpar->codec_id);
  ctx->workaround_bugs = Fworkaround_bugs;
  ctx->debug = Fdebug;
  // lowres is capped at the codec's maximum: Flowres 3 with max_lowres 2 gives 2. Without a
  // decoder the open below fails.
  if (codec) ctx->lowres = std::min(Flowres, static_cast<int>(codec->max_lowres));
  ctx->idct_algo = Fidct_algo;
  if (Ffast) ctx->flags2 |= AV_CODEC_FLAG2_FAST;
  // These are set only when non-zero, so the codec's defaults stay otherwise.
  if (Fskip_frame) ctx->skip_frame = static_cast<AVDiscard>(Fskip_frame);
  if (Fskip_idct) ctx->skip_idct = static_cast<AVDiscard>(Fskip_idct);
  if (Fskip_loop_filter) ctx->skip_loop_filter = static_cast<AVDiscard>(Fskip_loop_filter);
  ctx->err_recognition = ErrorRecognitionFlags(Ferror_recognition);
  ctx->error_concealment = Ferror_concealment;
  // The codec decodes on a single thread.
  ctx->thread_count = 1;
  if (!codec || FF.avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    ReportPlayerError("avcodec_open() failed.", false);
    return -1;
  }
  switch (st->codecpar->codec_type) {
  case AVMEDIA_TYPE_AUDIO: {
    is.audio_dec = std::move(ctx);
    // If the audio device cannot be opened, the decoder is released and the stream stays
    // discarded.
    if (OpenAudio(is) < 0) {
      is.audio_dec.reset();
      return -1;
    }
    st->discard = AVDISCARD_DEFAULT;
    is.audio_st = st;
    // Rescaled to µs: 441,000 in a 1/44100 time base gives 10,000,000; an unknown duration gives
    // -1.
    is.audio_duration =
        st->duration != AV_NOPTS_VALUE ? FF.av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q) : -1;
    {
      // The buffer position is shared with the audio device's callback, hence AudioClockLock.
      std::lock_guard lock(is.AudioClockLock);
      is.audio_buf_size = 0;
      is.audio_buf_index = 0;
    }
    is.audio_sync = TAudioSync{};
    // exp(log10(0.01)/20) = exp(-0.1) ≈ 0.905. The threshold is 2048 samples in seconds, about
    // 0.046 at 44100 Hz.
    is.audio_sync.diff_avg_coef = std::exp(std::log10(0.01) / playerlimits::AudioDiffAvgCount);
    is.audio_sync.diff_threshold = 2048.0 / is.audio_sample_rate;
    is.audio_pkt_pending = false;
    is.audio_dec_busy = false;
    // The queue is started and audio_stream set before the device is unpaused, so the callback
    // finds them ready.
    is.audioq.Start(is.seek_serial);
    is.audio_stream = AStreamIndex;
    // Unpausing the SDL device starts its callback.
    SDL().SDL_PauseAudio(0);
    return 0;
  }
  case AVMEDIA_TYPE_VIDEO:
    is.video_dec = std::move(ctx);
    // The stream is marked for reading before OpenVideo, and OpenVideo's result is returned.
    st->discard = AVDISCARD_DEFAULT;
    is.video_st = st;
    return OpenVideo(is);
  case AVMEDIA_TYPE_SUBTITLE:
    is.subtitle_dec = std::move(ctx);
    st->discard = AVDISCARD_DEFAULT;
    is.subtitle_st = st;
    return OpenSubtitle(is);
  default:
    return -1;
  }
}

void TCustomPlayer::StreamComponentClose(TVideoState& is, int AStreamIndex) {
  AVFormatContext* ic = is.ic.get();
  // Returns quietly for a freed context or an out-of-range index.
  if (!ic || AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams)) return;
  AVStream* st = ic->streams[AStreamIndex];
  switch (st->codecpar->codec_type) {
  case AVMEDIA_TYPE_AUDIO:
    // The stream's thread or device stops before its decoder is freed; the -1 index makes ReadLoop
    // drop the stream's packets.
    CloseAudio(is);
    st->discard = AVDISCARD_ALL;
    is.audio_dec.reset();
    is.audio_st = nullptr;
    is.audio_stream = -1;
    is.audio_duration = -1;
    break;
  case AVMEDIA_TYPE_VIDEO:
    CloseVideo(is);
    st->discard = AVDISCARD_ALL;
    is.video_dec.reset();
    is.video_st = nullptr;
    is.video_stream = -1;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    CloseSubtitle(is);
    st->discard = AVDISCARD_ALL;
    is.subtitle_dec.reset();
    is.subtitle_st = nullptr;
    is.subtitle_stream = -1;
    break;
  default:
    break;
  }
}
