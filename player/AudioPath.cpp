// The audio stream: SDL's audio device, decoding into signed 16-bit
// interleaved buffers, the audio callback with volume and mute, and the hook.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "log/FFLog.h"
#include "player/Clocks.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"
#include "util/AudioUtils.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Scales AData (ABytes of signed 16-bit samples) by AVolume / 128.
void ScaleSamples(uint8_t* AData, int ABytes, int AVolume) {
  // Presents the raw bytes as one mono S16 frame of ABytes / 2 samples, so ApplyVolume can scale
  // them; a per-sample gain does not depend on the channel count.
  AVFrame frame{};
  uint8_t* planes[1] = {AData};
  frame.format = AV_SAMPLE_FMT_S16;
  frame.nb_samples = ABytes / 2;
  frame.ch_layout.nb_channels = 1;
  frame.extended_data = planes;
  ApplyVolume(&frame, AVolume * 2);
}

// Room for a buffer of ASize bytes grown by the length correction.
void Reserve(std::vector<uint8_t>& ABuffer, int ASize, int AFrameBytes) {
  // The 11/10 matches the 110% ceiling of AudioLengthCorrection, plus two frames of slack: 4096
  // bytes in 4-byte frames need 4505 + 8 = 4513. The buffer only ever grows.
  const size_t needed = static_cast<size_t>(ASize) * 11 / 10 + 2 * static_cast<size_t>(AFrameBytes);
  if (ABuffer.size() < needed) ABuffer.resize(needed);
}

// After an exact seek, drops what comes before its target from the buffer
// just decoded (AStart: its time, ASize: its bytes); false when all of it
// comes before.
bool TrimToExactTarget(TVideoState& AState, double& AStart, int& ASize) {
  // Acts once per exact seek: only while exact_serial is set (not negative), matches the decoder's
  // serial and has not yet been marked done.
  const int serial = AState.exact_serial;
  if (serial < 0 || serial != AState.audio_dec_serial || AState.audio_exact_done == serial) return true;
  const int frameBytes = 2 * AState.audio_out_channels;
  const int frames = ASize / frameBytes;
  // seek_target is in microseconds. For a target of 10.5 s, a buffer starting at 10.4 s and 48000
  // Hz, 4800 frames are skipped.
  const int64_t skip = std::llround((AState.seek_target / 1e6 - AStart) * AState.audio_sample_rate);
  // The whole buffer lies before the target: the caller drops it and decodes on. The seek is not
  // marked done, so the next buffer is checked too.
  if (skip >= frames) return false;
  // Marked done as soon as a buffer reaches the target, also when it starts at or after it (skip ≤
  // 0).
  AState.audio_exact_done = serial;
  if (skip > 0) {
    const int bytes = static_cast<int>(skip) * frameBytes;
    std::memmove(AState.audio_buf, AState.audio_buf + bytes, static_cast<size_t>(ASize - bytes));
    ASize -= bytes;
    // The start moves with the dropped frames, so APts is the time of the first sample kept.
    AStart += static_cast<double>(skip) / AState.audio_sample_rate;
  }
  return true;
}

} // namespace

int TCustomPlayer::OpenAudio(TVideoState& AState) {
  // SDL was started without audio; the reason StartSDL kept becomes this stream's error.
  if (!FAudioAvailable) {
    AState.audio_error = FAudioError;
    return -1;
  }
  AVCodecContext* ctx = AState.audio_dec.get();
  const int channels = ctx->ch_layout.nb_channels;
  // SDL plays mono and stereo; more channels are mixed down to stereo.
  const int outChannels = channels == 1 ? 1 : 2;
  SDL_AudioSpec wanted{};
  wanted.freq = ctx->sample_rate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = static_cast<Uint8>(outChannels);
  wanted.silence = 0;
  // The state goes to SDL as userdata, and SDLAudioCallback casts it back.
  wanted.samples = playerlimits::AudioDeviceSamples;
  wanted.callback = &TCustomPlayer::SDLAudioCallback;
  wanted.userdata = &AState;
  // The output format the rest of the path assumes: S16 in outChannels at the source's rate.
  AState.audio_out_channels = outChannels;
  AState.audio_sample_rate = ctx->sample_rate;
  int opened;
  {
#if defined(__SANITIZE_ADDRESS__)
    // SDL creates a lock with its first thread and keeps it for the life of
    // the library; a copy unloaded later leaves it behind (40 bytes).
    __lsan::ScopedDisabler keptBySDL;
#endif
    // Without an "obtained" record SDL converts to whatever the device takes.
    opened = SDL().SDL_OpenAudio(&wanted, nullptr);
  }
  if (opened < 0) {
    AState.audio_error = SDL().SDL_GetError();
    ReportPlayerError("SDL_OpenAudio() failed: " + AState.audio_error, false);
    return -1;
  }
  // SDL fills wanted.size with the device buffer's bytes; the audio callback uses it to estimate
  // when the last sound ends.
  AState.audio_hw_buf_size = static_cast<int>(wanted.size);
  return 0;
}

void TCustomPlayer::CloseAudio(TVideoState& AState) {
  // The queue is aborted before the device is closed, so a callback busy decoding returns at its
  // next check (AudioDecodeFrame checks Aborted on every pass).
  AState.audioq.Abort();
  SDL().SDL_CloseAudio();
  AState.audioq.End();
  AState.swr.reset();
  AState.swr_src_fmt = AV_SAMPLE_FMT_NONE;
  FF.av_channel_layout_uninit(&AState.swr_src_layout);
  AState.audio_frame.reset();
  AState.audio_pkt.reset();
  // The decoder flags go back to their starting values, so a later open starts with nothing
  // pending.
  AState.audio_pkt_pending = false;
  AState.audio_dec_busy = false;
  AState.audio_dec_eof = false;
  {
    std::lock_guard lock(AState.AudioClockLock);
    AState.audio_buf_size = 0;
    AState.audio_buf_index = 0;
  }
}

// Returns the bytes of S16 audio for the frame and points audio_buf at them: a plain copy when the
// format, channel count and rate already match, otherwise a conversion through the cached
// resampler. Returns -1 when the frame cannot be converted.
int TCustomPlayer::ConvertAudioFrame(TVideoState& AState, AVFrame* AFrame) {
  const int outChannels = AState.audio_out_channels;
  const int rate = AState.audio_sample_rate;
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  // A frame with no sample rate is taken to be at the output rate.
  const int inRate = AFrame->sample_rate > 0 ? AFrame->sample_rate : rate;
  const int frameBytes = 2 * outChannels;
  if (fmt == AV_SAMPLE_FMT_S16 && AFrame->ch_layout.nb_channels == outChannels && inRate == rate) {
    const int size = AFrame->nb_samples * frameBytes;
    Reserve(AState.audio_buf1, size, frameBytes);
    // For packed S16, data[0] holds all channels interleaved.
    std::memcpy(AState.audio_buf1.data(), AFrame->data[0], size);
    AState.audio_buf = AState.audio_buf1.data();
    return size;
  }
  // The resampler is kept while the source's format, rate and layout stay the same; any change
  // rebuilds it.
  const bool sameSource = AState.swr_src_fmt == fmt && AState.swr_src_rate == inRate &&
                          FF.av_channel_layout_compare(&AState.swr_src_layout, &AFrame->ch_layout) == 0;
  if (!sameSource) {
    AState.swr.reset();
    AVChannelLayout outLayout{};
    FF.av_channel_layout_default(&outLayout, outChannels);
    AState.swr = MakeResampler(outLayout, AV_SAMPLE_FMT_S16, rate, AFrame->ch_layout, fmt, inRate);
    FF.av_channel_layout_uninit(&outLayout);
    // The source is recorded even when the resampler could not be made, so the same source is not
    // tried, and reported, again for every frame.
    AState.swr_src_fmt = fmt;
    AState.swr_src_rate = inRate;
    FF.av_channel_layout_uninit(&AState.swr_src_layout);
    FF.av_channel_layout_copy(&AState.swr_src_layout, &AFrame->ch_layout);
    if (!AState.swr) {
      const char* in = FF.av_get_sample_fmt_name(fmt);
      ReportPlayerErrorF(false, "Cannot convert %s sample format to %s sample format", in ? in : "unknown",
                         FF.av_get_sample_fmt_name(AV_SAMPLE_FMT_S16));
    }
  }
  // A source the resampler refused is dropped (reported once).
  if (!AState.swr) return -1;
  // An upper bound on the output for this many input samples; the buffer is reserved for it plus
  // the length correction's growth.
  const int outCount = FF.swr_get_out_samples(AState.swr.get(), AFrame->nb_samples);
  if (outCount < 0) return -1;
  Reserve(AState.audio_buf2, outCount * frameBytes, frameBytes);
  uint8_t* out = AState.audio_buf2.data();
  const int got = FF.swr_convert(AState.swr.get(), &out, outCount,
                                 const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
  if (got < 0) {
    ReportPlayerError("av_audio_convert() failed", false);
    return -1;
  }
  AState.audio_buf = AState.audio_buf2.data();
  // swr_convert counts sample frames; the result is in bytes.
  return got * frameBytes;
}

// A loop over three states: a decoder with frames to give (audio_dec_busy), a packet waiting to be
// sent, and the queue. It returns a buffer's bytes with APts set to its first sample's time, or -1
// when paused, aborted or when the queue has nothing now (Get does not block).
int TCustomPlayer::AudioDecodeFrame(TVideoState& AState, double& APts) {
  AVCodecContext* dec = AState.audio_dec.get();
  if (!AState.audio_frame) AState.audio_frame = MakeFrame();
  if (!AState.audio_pkt) AState.audio_pkt = MakePacket();
  AVFrame* frame = AState.audio_frame.get();
  for (;;) {
    // Checked before every buffer: nothing is decoded (and the clock stands
    // still) while paused.
    if (AState.paused || AState.audioq.Aborted()) return -1;
    if (AState.audio_dec_busy) {
      const int ret = FF.avcodec_receive_frame(dec, frame);
      if (ret >= 0) {
        const int64_t ts = frame->best_effort_timestamp;
        // Without a timestamp, the clock goes on from the end of the previous buffer (the addition
        // below).
        if (ts != AV_NOPTS_VALUE) AState.audio_dec_clock = ts * av_q2d(AState.audio_st->time_base);
        int size = ConvertAudioFrame(AState, frame);
        FF.av_frame_unref(frame);
        // A frame that gives no bytes, whether empty or not convertible, is skipped.
        if (size <= 0) continue;
        APts = AState.audio_dec_clock;
        // Moves on by the buffer's length: 4096 bytes of stereo at 44100 Hz last 4096 / 176400 ≈
        // 0.0232 s.
        AState.audio_dec_clock +=
            static_cast<double>(size) / (2.0 * AState.audio_out_channels * AState.audio_sample_rate);
        if (!TrimToExactTarget(AState, APts, size)) continue;
        return size;
      }
      // EAGAIN means the decoder wants input; EOF means it has been drained.
      AState.audio_dec_busy = false;
      if (ret == AVERROR_EOF) AState.audio_dec_eof = true;
      if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        Logger().Log(this, llInfo, "avcodec_decode_audio2() failed");
        // The rest of the packet is dropped.
        FF.av_packet_unref(AState.audio_pkt.get());
        AState.audio_pkt_pending = false;
      }
    }
    if (AState.audio_pkt_pending) {
      const int ret = FF.avcodec_send_packet(dec, AState.audio_pkt.get());
      // The decoder is full: it is emptied first, and the same packet is sent again on a later
      // pass.
      if (ret == AVERROR(EAGAIN)) {
        AState.audio_dec_busy = true;
        continue;
      }
      FF.av_packet_unref(AState.audio_pkt.get());
      AState.audio_pkt_pending = false;
      if (ret < 0 && ret != AVERROR_EOF) Logger().Log(this, llInfo, "avcodec_decode_audio2() failed");
      // Whether or not the send worked, the decoder may now have frames to give.
      AState.audio_dec_busy = true;
      continue;
    }
    TQueueItem item;
    if (AState.audioq.Get(item, false) <= 0) return -1;
    switch (item.Kind) {
    case qiFlush:
      // The serial set here tells apart buffers decoded after the flush, which GetAudioClock and
      // the seek checks compare against.
      FF.avcodec_flush_buffers(dec);
      AState.audio_dec_busy = false;
      AState.audio_dec_eof = false;
      AState.audio_dec_serial = item.Serial;
      break;
    case qiDrain:
      // An empty packet starts draining: the next receives give the remaining frames, then EOF.
      FF.avcodec_send_packet(dec, nullptr);
      AState.audio_dec_busy = true;
      break;
    case qiPacket:
      // The move leaves item.Packet empty.
      FF.av_packet_move_ref(AState.audio_pkt.get(), item.Packet.get());
      AState.audio_pkt_pending = true;
      break;
    }
  }
}

// SDL calls this static function on its audio thread. It takes the state back from userdata and
// runs the member callback within a TWorkerScope for its player.
void TCustomPlayer::SDLAudioCallback(void* AUserData, uint8_t* AStream, int ALen) {
  auto* state = static_cast<TVideoState*>(AUserData);
  TWorkerScope worker(state->Player);
  state->Player->AudioCallback(*state, AStream, ALen);
}

void TCustomPlayer::AudioCallback(TVideoState& AState, uint8_t* AStream, int ALen) {
  // DisplayStart uses this time to estimate how much of the device buffer has been played since.
  AState.audio_callback_time = static_cast<int64_t>(NowSeconds() * 1e6);
  // Fills all ALen bytes, decoding a new buffer each time the current one has been used up.
  while (ALen > 0) {
    int index, size;
    bool silent;
    {
      // Index, size and the silent flag are read together under the lock that GetAudioClock and
      // DisplayStart also take.
      std::lock_guard lock(AState.AudioClockLock);
      index = AState.audio_buf_index;
      size = AState.audio_buf_size;
      silent = AState.audio_buf_silent;
    }
    if (index >= size) {
      double pts = 0;
      int got = AudioDecodeFrame(AState, pts);
      // On abort, the rest of the device buffer is zeroed and decoding stops.
      if (AState.audioq.Aborted()) {
        std::memset(AStream, 0, ALen);
        return;
      }
      if (got < 0) {
        // Without data, a block of silence plays. It is marked silent, so neither the clock nor
        // the pending counts include it.
        got = playerlimits::SilenceBlockSize;
        silent = true;
        // Set once, at the decoder's end: now plus two device buffers. A 4096-byte buffer of
        // stereo at 44100 Hz gives 2 × 4096 × 1000000 / 176400 = 46439 µs. A rate of zero adds
        // nothing.
        if (AState.audio_dec_eof && AState.audio_end_time == AV_NOPTS_VALUE) {
          // The last sound is on its way: the device's buffer and this one.
          const int bytesPerSec = 2 * AState.audio_out_channels * AState.audio_sample_rate;
          AState.audio_end_time = AState.audio_callback_time + (bytesPerSec > 0
                                                                    ? int64_t(2) * AState.audio_hw_buf_size *
                                                                          1000000 / bytesPerSec
                                                                    : 0);
        }
      } else {
        silent = false;
        if (FAudioHook && OnAudioHook && !FDestroying) {
          const int64_t start = AState.start_time != AV_NOPTS_VALUE ? AState.start_time : 0;
          // The hook gets the time in microseconds from the stream's start and the buffer as
          // decoded, before any length correction.
          OnAudioHook(this, std::llround(pts * 1e6) - start, AState.audio_buf, got, AState.audio_sample_rate,
                      AState.audio_out_channels);
        }
        if (AState.show_audio != saNone)
          UpdateSampleDisplay(AState, reinterpret_cast<const int16_t*>(AState.audio_buf), got);
        // May shorten or lengthen the buffer; Reserve left room for up to 110%.
        got = SynchronizeAudio(AState, AState.audio_buf, got);
      }
      std::lock_guard lock(AState.AudioClockLock);
      AState.audio_buf_size = got;
      AState.audio_buf_index = 0;
      AState.audio_buf_silent = silent;
      if (!silent) {
        // Only real data moves the audio clock: it becomes the end of this buffer, since
        // audio_dec_clock was already advanced past it.
        AState.audio_clock = AState.audio_dec_clock;
        AState.audio_clock_serial = AState.audio_dec_serial;
      }
      index = 0;
      size = got;
    }
    const int n = std::min(size - index, ALen);
    const int volume = FAudioVolume;
    // The volume is applied to the copy in the device buffer; audio_buf keeps its full level.
    if (silent || FMute || volume == 0) {
      std::memset(AStream, 0, n);
    } else {
      std::memcpy(AStream, AState.audio_buf + index, n);
      if (volume != MaxAudioVolume) ScaleSamples(AStream, n, volume);
    }
    {
      std::lock_guard lock(AState.AudioClockLock);
      // Moving the index under the lock makes GetAudioClock's pending bytes fall as data goes to
      // the device.
      AState.audio_buf_index = index + n;
    }
    AStream += n;
    ALen -= n;
  }
}

// Copies the buffer into the sample ring in one piece, or in two where it wraps: 30 samples
// written 10 before the end go as 10, then 20 from index 0.
void TCustomPlayer::UpdateSampleDisplay(TVideoState& AState, const int16_t* ASamples, int ASize) {
  std::lock_guard lock(AState.SampleLock);
  // Bytes to 16-bit samples, with all channels interleaved.
  int count = ASize / 2;
  while (count > 0) {
    const int len = std::min(count, playerlimits::SampleArraySize - AState.sample_array_index);
    std::memcpy(AState.sample_array.data() + AState.sample_array_index, ASamples, len * sizeof(int16_t));
    ASamples += len;
    AState.sample_array_index += len;
    if (AState.sample_array_index >= playerlimits::SampleArraySize) AState.sample_array_index = 0;
    count -= len;
  }
}
