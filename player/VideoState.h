// The playback state of one opened file.
//
// One record per playback, created by Open and freed by the shutdown of the
// play thread. It owns the playback's threads (read, video, subtitle,
// refresh), which are joined before it is freed: the video and subtitle
// threads by the read thread when it closes their streams, the read and
// refresh threads by the shutdown.
//
// Who writes what:
//  - the read thread: the format context, the streams and their decoders
//    (opened and closed only there), the end-of-file flags;
//  - SDL's audio thread (the audio callback): the audio buffers and the audio
//    clock (under AudioClockLock, so that a reader sees a consistent triple);
//  - the video thread: the picture slots' contents (under PictLock), the video
//    clock, the frame timer;
//  - the play thread: the overlays and the display, under the player's
//    FDataLock;
//  - the caller's thread: the pause flag and the seek request.
// Flags read across threads are atomics.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/PacketQueue.h"
#include "player/PlayEvents.h"
#include "player/PlayerTypes.h"
#include "player/libsdl/SDLLoad.h"
#include "util/FFPtr.h"
#include "util/FFUtils.h"
#include "util/FormatConverter.h"

// An overlay of the player's SDL copy, freed through that copy.
struct TOverlayFree {
  void (*Free)(SDL_Overlay*) = nullptr;
  void operator()(SDL_Overlay* P) const {
    if (P && Free) Free(P);
  }
};
using TOverlayPtr = std::unique_ptr<SDL_Overlay, TOverlayFree>;

struct TPictureSlot {
  double pts = 0;            // seconds
  double target_clock = 0;   // when to show it (the frame timer), seconds
  int64_t pos = -1;          // byte position in the file
  TOverlayPtr bmp;           // created and freed by the play thread
  int width = 0, height = 0; // the overlay's size (even)
  AVRational sar{0, 1};
  int serial = 0; // the seek the picture follows
  bool allocated = false;
};

struct TSubPicture {
  double pts = 0;
  AVSubtitle sub{};
  bool valid = false;
};

// The audio length correction's running average.
struct TAudioSync {
  double diff_cum = 0;
  double diff_avg_coef = 0;
  double diff_threshold = 0;
  int diff_avg_count = 0;
};

// The read thread's answer to a stream selection.
struct TStreamSwitch {
  bool Pending = false;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  int Index = -1;
  bool Done = false;
  std::string Error; // the refusal's text, empty when done
};

struct TVideoState {
  TCustomPlayer* Player = nullptr;
  std::shared_ptr<TEventSession> Events;

  std::thread read_tid, refresh_tid, video_tid, subtitle_tid;
  std::atomic<bool> abort_request{false};
  // The opening phase: 0 running, 1 succeeded, -1 failed; read_done is set
  // as the read thread's last step.
  std::atomic<int> open_result{0};
  std::atomic<bool> read_done{false};
  std::atomic<bool> interrupt_logged{false};

  // The file.
  std::string filename;
  const AVInputFormat* iformat = nullptr;
  TInputFormatPtr ic;
  int64_t start_time = AV_NOPTS_VALUE; // µs, of the container
  int64_t duration = -1;               // µs
  bool is_image2 = false;
  bool is_live = false;
  int seek_by_bytes = 0;
  int64_t bit_rate = 0;

  // Pause, seek and stream selection requests.
  std::atomic<int> paused{0};
  int last_paused = 0;
  std::atomic<int> read_pause_return{0};
  std::mutex RequestLock; // seek and switch requests
  std::condition_variable RequestCond;
  std::atomic<bool> seek_req{false};
  // Counts the seeks done; the clocks carry the count their data follows.
  std::atomic<int> seek_serial{0};
  int seek_flags = 0;
  int64_t seek_pos = 0;
  int64_t seek_rel = 0;
  bool seek_exact = false;
  // The target of the last seek (µs, in the file's time), and the serial of
  // the exact seek in effect (-1: none): its data starts at the target, and
  // the decoders drop what comes before it.
  std::atomic<int64_t> seek_target{AV_NOPTS_VALUE};
  std::atomic<int> exact_serial{-1};
  TStreamSwitch stream_switch;

  // Audio.
  std::atomic<int> audio_stream{-1};
  AVStream* audio_st = nullptr;
  TCodecContextPtr audio_dec;
  int64_t audio_duration = -1; // µs
  TPacketQueue audioq;
  int audio_out_channels = 0;
  int audio_sample_rate = 0;
  int audio_hw_buf_size = 0;
  std::string audio_error; // why the audio device could not be opened (read thread)
  std::vector<uint8_t> audio_buf1, audio_buf2;
  uint8_t* audio_buf = nullptr;
  bool audio_buf_silent = false;
  std::mutex AudioClockLock; // audio_clock, audio_buf_size, audio_buf_index
  double audio_clock = 0;
  int audio_clock_serial = -1; // -1 before the first buffer
  int audio_buf_size = 0;
  int audio_buf_index = 0;
  // The decoder's side of the clock (audio thread only), published with the
  // buffer it belongs to.
  double audio_dec_clock = 0;
  int audio_dec_serial = 0;
  TAudioSync audio_sync;
  TSwrPtr swr;
  AVSampleFormat swr_src_fmt = AV_SAMPLE_FMT_NONE;
  AVChannelLayout swr_src_layout{};
  int swr_src_rate = 0;
  TFramePtr audio_frame;
  TPacketPtr audio_pkt; // sent to the decoder when it takes more input
  bool audio_pkt_pending = false;
  bool audio_dec_busy = false; // the decoder may have frames to give
  bool audio_dec_eof = false;  // the decoder gave its last frame (until a flush)
  int audio_exact_done = -1;   // the exact seek whose target the audio reached
  // When the device will have played the last buffer of the file (µs on
  // the monotonic clock); unset while there is more to play.
  std::atomic<int64_t> audio_end_time{AV_NOPTS_VALUE};
  std::atomic<int64_t> audio_callback_time{AV_NOPTS_VALUE};

  // Visualisation.
  std::atomic<int> show_audio{saNone};
  std::mutex SampleLock;
  std::vector<int16_t> sample_array;
  int sample_array_index = 0;
  int last_i_start = 0;
  TRDFTPtr rdft;
  int rdft_bits = 0;
  std::vector<float> rdft_data;
  int xpos = 0;

  // Clocks.
  std::atomic<double> external_clock{0};
  std::atomic<int64_t> external_clock_time{0};
  std::atomic<double> video_current_pts{0};
  std::atomic<double> video_current_pts_drift{0};
  std::atomic<int64_t> video_current_pos{-1};
  std::mutex FrameTimerLock; // frame_timer's read-modify-write steps
  std::atomic<double> frame_timer{0};
  double frame_last_pts = 0;
  double frame_last_delay = 0;
  std::atomic<double> video_clock{0};

  // Video.
  std::atomic<int> video_stream{-1};
  AVStream* video_st = nullptr;
  TCodecContextPtr video_dec;
  TPacketQueue videoq;
  double frame_duration = 0.04;
  std::array<TPictureSlot, playerlimits::PictureSlots> pictq;
  int pictq_size = 0, pictq_rindex = 0, pictq_windex = 0; // under PictLock
  std::mutex PictLock;
  std::condition_variable PictCond;
  // The filtered picture waiting for its slot's overlay (video thread).
  int out_width = 0, out_height = 0; // of the filter's output
  std::atomic<float> skip_frames{1};
  float skip_frames_index = 0;
  TPtsCorrectionContext pts_ctx;
  std::atomic<bool> refresh{false};
  std::atomic<bool> video_busy{false};    // the video thread holds a packet or picture
  int video_dec_serial = 0;               // video thread
  std::atomic<int> shown_serial{-1};      // of the picture on display
  std::atomic<int> picture_serial{-1};    // of the last picture queued
  std::atomic<int> video_end_serial{-1};  // the decoder drained after this seek
  std::atomic<bool> video_gave_up{false}; // the video thread ended on its own
  std::atomic<int> shown_index{-1};       // its slot; -1 before the first
  std::atomic<int64_t> read_pos{-1};      // byte position of the last packet read

  // The display area.
  int xleft = 0, ytop = 0, width = 0, height = 0;

  // Reading and the end of the file.
  std::atomic<bool> reading{false};
  std::atomic<bool> eof{false};
  std::atomic<bool> eof_reported{false};
  std::atomic<bool> error_reported{false};
  std::atomic<bool> reached_eof{false};
  std::atomic<bool> end_announced{false};
  std::atomic<bool> audio_drain_sent{false};
  std::atomic<bool> skip_old_pictures{false};
  std::atomic<bool> decoder_flushed{false};
  std::atomic<int> initial_pause{0};

  // Subtitles.
  std::atomic<int> subtitle_stream{-1};
  AVStream* subtitle_st = nullptr;
  TCodecContextPtr subtitle_dec;
  TPacketQueue subtitleq;
  std::array<TSubPicture, playerlimits::SubPictureQueueSize> subpq;
  int subpq_size = 0, subpq_rindex = 0, subpq_windex = 0; // under SubLock
  bool subtitle_stream_changed = false;
  std::mutex SubLock;
  std::condition_variable SubCond;

  TVideoState() { sample_array.assign(playerlimits::SampleArraySize, 0); }
  // True once the picture of the place seek ASerial went to has been made,
  // or the video ended after it. Until the latest seek has its picture, a
  // paused playback goes on decoding, however the pause and the seek came.
  bool PictureAfterSeek(int ASerial) const {
    return picture_serial >= ASerial || video_end_serial >= ASerial;
  }
  ~TVideoState();
  TVideoState(const TVideoState&) = delete;
  TVideoState& operator=(const TVideoState&) = delete;
};
