// The media player component.
//
// A player opens one media file, plays its audio through its own copy of the
// audio-output library (SDL 1.2) and shows its video as an overlay in a
// window the caller names by its X11 window id (0: SDL's own window). It
// reports the file's duration and frame size when the file opens, the
// position while it plays and every change of its play state; it pauses,
// resumes, steps, seeks, stops, switches streams, sets the volume and mute,
// and hands every audio buffer and video frame to the application (hooks).
//
// Without a window system (no X11 display and no SDL_VIDEODRIVER named in the
// environment), or when SDL's video cannot start, a playback is audio only:
// the log says so and video streams are not opened.
//
// Threads of a playback: the read thread (opening phase, then demultiplexing
// into the packet queues), the video and subtitle decoding threads, the
// refresh thread (paces the display and the position reports), SDL's audio thread (the audio
// callback), the play thread (the event loop: display, picture allocation,
// shutdown) and the event thread (delivers positions and states). Every one of
// them is a std::thread owned and joined by the player or the playback state,
// except SDL's audio thread, which SDL_CloseAudio ends.
//
// Events:
//  - OnFileOpen runs once per successful Open, before Open returns (on the
//    main thread when TriggerEventInMainThread, else on the caller's thread);
//  - OnPosition and OnState come from the playback's event thread, moved to
//    the main thread (which that thread waits for) when
//    TriggerEventInMainThread; psStop is the last state of a playback;
//  - OnAudioHook runs on SDL's audio thread, OnVideoHook on the video thread,
//    OnBeforeFindStreamInfo on the read thread, OnKey on the play thread.
// Assign the handlers while nothing plays.
//
// Waits on the main thread (Open's opening phase, Stop(true), a waiting Seek,
// a stream switch) keep running queued main-thread calls. Stop(true) returns
// once every thread of the playback has ended, its event thread included
// (unless called from inside this player's own event delivery, which then
// ends after the handler returns). The player must not be destroyed from
// inside its own events.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/FFDecode.h"
#include "medialib/FFLoad.h"
#include "player/PlayEvents.h"
#include "player/PlayerSync.h"
#include "player/PlayerTypes.h"
#include "player/libsdl/SDLLoad.h"
#include "util/FFBaseComponent.h"
#include "util/FFUtils.h"
#include "util/FormatConverter.h"

struct TVideoState;

// The libraries a player needs.
constexpr TLibraries PlayerLibraries{avCodec, avCore, avFormat,   avUtil,
                                     swScale, myUtil, swResample, avFilter};

// An event for the play thread's loop.
struct TLoopEvent {
  int Type = 0;
  int Width = 0, Height = 0;
};

class TLoopEventQueue {
public:
  void Push(const TLoopEvent& AEvent);
  // False when nothing arrived within ATimeout.
  bool Wait(TLoopEvent& AEvent, std::chrono::milliseconds ATimeout);
  void Clear();

private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::vector<TLoopEvent> FEvents;
};

class TCustomPlayer : public TFFBaseComponent {
public:
  explicit TCustomPlayer(TFFBaseComponent* AOwner = nullptr);
  ~TCustomPlayer() override;

  // Sets the loader's library folder and loads the player's libraries; with
  // AAutoLoadSDL also the player's copy of the audio-output library (made
  // from APath's copy when the folder holds one, else from the system's).
  bool LoadAVLib(const std::string& APath, bool AAutoLoadSDL = true);
  bool AVLibLoaded() const;
  void UnloadAVLib();

  // Loads AFile from APath (or through the system's search) as this
  // player's audio-output library.
  bool LoadSDLLib(const std::string& APath, const std::string& AFile);
  // Makes this player's private copy of the audio-output library (the one
  // in APath when there is one, else the system's) and loads it.
  bool LoadSDLCopy(const std::string& APath);
  bool SDLLibLoaded() const;
  void UnloadSDLLib();
  const TSDLEntryPoints& SDL() const { return FSDL.EntryPoints(); }

  // The number of this player among the players of the process (names its
  // library copy).
  int PlayerNumber() const { return FPlayerNumber; }

  // Opens AFileName (UTF-8) and starts playing it into the X11 window
  // AScreenHandle (0: none); paused from the start when APaused.
  bool Open(const std::string& AFileName, uint64_t AScreenHandle = 0, bool APaused = false);
  // With AWaitForStop, returns when every thread of the playback has ended.
  void Stop(bool AWaitForStop);
  void Pause();
  void Resume();
  void TogglePause();
  void StepToNextFrame();
  void ToggleAudioDisplay();
  // Seeks land where the file's key frames let them. A seek to or past the
  // end (not by bytes) goes to the end: nothing more plays, and the position
  // is the duration. A waiting seek returns when the picture of the new
  // place is ready (audio only: its first buffer).
  // Absolute seek to APTS (µs, or bytes with sfByte).
  void Seek(int64_t APTS, TSeekFlags ASeekFlags = {}, bool AWaitForSeekEnd = false);
  // Relative seek by ADelta seconds (or ADelta × the bit rate with sfByte),
  // from where the playback is (a seek's target until its data comes).
  void Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
  // Exact seek to APTS (µs): decodes forward from the key frame before it
  // and plays nothing of before it: the first picture shown is the one on
  // screen at APTS, the first sample the one at APTS.
  void SeekExact(int64_t APTS, bool AWaitForSeekEnd = false);
  // The picture on display (an empty bitmap without video), owned by the
  // player and reused by the next call.
  const TBitmap& CurrentFrame();
  const TBitmap& CurrentFrame(int64_t& APTS);
  // The screen window moved or needs a redraw.
  void UpdateScreenPosition();
  // The screen window's size changed (device pixels). SDL does not watch a
  // foreign window on X11, so its owner reports the new size here.
  void ScreenResized(int AWidth, int AHeight);

  // Properties.
  bool DisableAudio() const { return FDisableAudio; }
  void SetDisableAudio(bool AValue) { FDisableAudio = AValue; }
  bool DisableVideo() const { return FDisableVideo; }
  void SetDisableVideo(bool AValue) { FDisableVideo = AValue; }
  bool DisableDisplay() const { return FDisableDisplay; }
  void SetDisableDisplay(bool AValue) { FDisableDisplay = AValue; }
  std::string ForceFormat() const;
  void SetForceFormat(const std::string& AValue);
  int FrameWidth() const { return FFrameWidth; }
  void SetFrameWidth(int AValue) { FFrameWidth = AValue; }
  int FrameHeight() const { return FFrameHeight; }
  void SetFrameHeight(int AValue) { FFrameHeight = AValue; }
  int ScreenWidth() const { return FScreenWidth; }
  void SetScreenWidth(int AValue) { FScreenWidth = AValue; }
  int ScreenHeight() const { return FScreenHeight; }
  void SetScreenHeight(int AValue) { FScreenHeight = AValue; }
  std::string FileName() const;
  uint64_t ScreenHandle() const { return FScreenHandle; }
  // Kept for the application's window glue: on X11 SDL watches nothing of a
  // foreign window, so its owner forwards resizes (ScreenResized) and
  // exposes (UpdateScreenPosition) itself.
  bool HijackWndProc() const { return FHijackWndProc; }
  void SetHijackWndProc(bool AValue) { FHijackWndProc = AValue; }
  int AudioStreamIndex() const;
  void SetAudioStreamIndex(int AValue);
  int VideoStreamIndex() const;
  void SetVideoStreamIndex(int AValue);
  int SubtitleStreamIndex() const;
  void SetSubtitleStreamIndex(int AValue);
  TFFDecoder& Decoder() { return FDecoder; }
  float AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(float AValue);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver AValue) { FAudioDriver = AValue; }
  TVideoDriver VideoDriver() const { return FVideoDriver; }
  void SetVideoDriver(TVideoDriver AValue) { FVideoDriver = AValue; }
  bool AudioHook() const { return FAudioHook; }
  void SetAudioHook(bool AValue) { FAudioHook = AValue; }
  bool VideoHook() const { return FVideoHook; }
  void SetVideoHook(bool AValue) { FVideoHook = AValue; }
  TAudioVolume AudioVolume() const { return FAudioVolume; }
  void SetAudioVolume(TAudioVolume AValue);
  bool Mute() const { return FMute; }
  void SetMute(bool AValue) { FMute = AValue; }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  bool AutoAdjustFrameRate() const { return FAutoAdjustFrameRate; }
  void SetAutoAdjustFrameRate(bool AValue) { FAutoAdjustFrameRate = AValue; }
  std::string ForceFrameRate() const;
  void SetForceFrameRate(const std::string& AValue);
  bool CheckIOEOF() const { return FCheckIOEOF; }
  void SetCheckIOEOF(bool AValue) { FCheckIOEOF = AValue; }
  bool CheckIOERR() const { return FCheckIOERR; }
  void SetCheckIOERR(bool AValue) { FCheckIOERR = AValue; }
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool AValue) { FDeinterlace = AValue; }
  bool Paused() const;
  TPlayState PlayState() const { return FState; }
  int64_t PlayTime() const { return FPlayTime; }
  void SetPlayTime(int64_t AValue) { FPlayTime = AValue; }
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int AValue) { FReadTimeout = AValue; }
  TRepeatType RepeatType() const { return FRepeatType; }
  void SetRepeatType(TRepeatType AValue) { FRepeatType = AValue; }
  bool Seeking() const { return FSeeking; }
  TShowAudio ShowAudio() const { return FShowAudio; }
  void SetShowAudio(TShowAudio AValue);
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  bool VerticalFlip() const { return FVerticalFlip; }
  void SetVerticalFlip(bool AValue) { FVerticalFlip = AValue; }
  std::string VideoFilters() const;
  void SetVideoFilters(const std::string& AValue);
  int VideoHookBitsPixel() const;
  void SetVideoHookBitsPixel(int AValue);
  bool is_full_screen() const { return Fis_full_screen; }
  void set_is_full_screen(bool AValue) { Fis_full_screen = AValue; }
  int wanted_video_stream() const { return Fwanted_stream[AVMEDIA_TYPE_VIDEO]; }
  void set_wanted_video_stream(int AValue) { Fwanted_stream[AVMEDIA_TYPE_VIDEO] = AValue; }
  int wanted_audio_stream() const { return Fwanted_stream[AVMEDIA_TYPE_AUDIO]; }
  void set_wanted_audio_stream(int AValue) { Fwanted_stream[AVMEDIA_TYPE_AUDIO] = AValue; }
  int wanted_subtitle_stream() const { return Fwanted_stream[AVMEDIA_TYPE_SUBTITLE]; }
  void set_wanted_subtitle_stream(int AValue) { Fwanted_stream[AVMEDIA_TYPE_SUBTITLE] = AValue; }
  int seek_by_bytes() const { return Fseek_by_bytes; }
  void set_seek_by_bytes(int AValue) { Fseek_by_bytes = AValue; }
  int64_t start_time() const { return Fstart_time; }
  void set_start_time(int64_t AValue) { Fstart_time = AValue; }
  int workaround_bugs() const { return Fworkaround_bugs; }
  void set_workaround_bugs(int AValue) { Fworkaround_bugs = AValue; }
  // Motion vector display is gone from the decoders: stored only.
  int debug_mv() const { return Fdebug_mv; }
  void set_debug_mv(int AValue) { Fdebug_mv = AValue; }
  bool fast() const { return Ffast; }
  void set_fast(bool AValue) { Ffast = AValue; }
  bool genpts() const { return Fgenpts; }
  void set_genpts(bool AValue) { Fgenpts = AValue; }
  int decoder_reorder_pts() const { return Fdecoder_reorder_pts; }
  void set_decoder_reorder_pts(int AValue) { Fdecoder_reorder_pts = AValue; }
  int framedrop() const { return Fframedrop; }
  void set_framedrop(int AValue) { Fframedrop = AValue; }
  int rdftspeed() const { return Frdftspeed; }
  void set_rdftspeed(int AValue) { Frdftspeed = AValue; }
  int lowres() const { return Flowres; }
  void set_lowres(int AValue) { Flowres = AValue; }
  int idct_algo() const { return Fidct_algo; }
  void set_idct_algo(int AValue) { Fidct_algo = AValue; }
  int error_recognition() const { return Ferror_recognition; }
  void set_error_recognition(int AValue) { Ferror_recognition = AValue; }
  int error_concealment() const { return Ferror_concealment; }
  void set_error_concealment(int AValue) { Ferror_concealment = AValue; }
  Tav_sync_type av_sync_type() const { return Fav_sync_type; }
  void set_av_sync_type(Tav_sync_type AValue) { Fav_sync_type = AValue; }

  // True while the current playback has no video output (no window system,
  // or SDL's video could not start).
  bool AudioOnly() const { return !FVideoAvailable; }

  TFileOpenEvent OnFileOpen;
  TPositionEvent OnPosition;
  TPlayStateEvent OnState;
  TAudioHookEvent OnAudioHook;
  TVideoHookEvent OnVideoHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
  // A key pressed in the player's own video window (a window system that
  // reports keys), on the play thread.
  TKeyEvent OnKey;

private:
  friend class TVideoWorker;

  // ---- library binding
  TSDLLoader FSDL;
  int FPlayerNumber;
  bool FAVLoaded = false;

  // ---- options
  int Fsws_flags = 4;
  const AVInputFormat* Ffile_iformat = nullptr;
  std::string Finput_filename;
  int Ffs_screen_width = 0, Ffs_screen_height = 0;
  std::atomic<int> FScreenWidth{0}, FScreenHeight{0};
  int FFrameWidth = 0, FFrameHeight = 0;
  AVPixelFormat Fframe_pix_fmt = AV_PIX_FMT_NONE;
  bool FDisableAudio = false, FDisableVideo = false, FDisableDisplay = false;
  std::atomic<int> Fwanted_stream[AVMEDIA_TYPE_NB];
  std::atomic<int> Fseek_by_bytes{-1};
  std::atomic<Tav_sync_type> Fav_sync_type{AV_SYNC_AUDIO_MASTER};
  std::atomic<int64_t> Fstart_time{AV_NOPTS_VALUE};
  int Fdebug = 0, Fdebug_mv = 0;
  std::atomic<bool> Fstep{false};
  int Fworkaround_bugs = 1;
  bool Ffast = false, Fgenpts = false;
  int Flowres = 0, Fidct_algo = 0;
  int Fskip_frame = 0, Fskip_idct = 0, Fskip_loop_filter = 0;
  int Ferror_recognition = 1, Ferror_concealment = 3;
  int Fdecoder_reorder_pts = -1;
  int Fframedrop = 0;
  int Frdftspeed = 20;
  std::string Fvfilters;
  bool Fis_full_screen = false;
  mutable std::mutex FTextLock; // file name, filters, forced rate
  std::atomic<bool> FHijackWndProc{true};
  uint64_t FScreenHandle = 0;
  int FReadTimeout = 10000;
  std::atomic<float> FAspectRatio{0};
  std::atomic<int> FAudioVolume{MaxAudioVolume};
  std::atomic<bool> FAutoAdjustFrameRate{true};
  std::string FForceFrameRate;
  std::atomic<TShowAudio> FShowAudio{saWave};
  std::atomic<bool> FCheckIOEOF{true}, FCheckIOERR{true};
  std::atomic<bool> FDeinterlace{false};
  std::atomic<bool> FMute{false};
  std::atomic<int64_t> FPlayTime{AV_NOPTS_VALUE};
  std::atomic<TRepeatType> FRepeatType{rtStop};
  std::atomic<bool> FVerticalFlip{false};
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;
  std::atomic<bool> FAudioHook{false}, FVideoHook{false};
  std::atomic<bool> FTriggerEventInMainThread{true};

  // ---- component state
  TFFDecoder FDecoder;
  // Picture to bitmap converters for CurrentFrame and the video hook; they
  // hold scaler contexts, so they are made again whenever the libraries go.
  std::unique_ptr<TFormatConverter> FRGBConverter, FHookConverter;
  std::atomic<bool> FSDLInitialised{false};
  std::atomic<bool> FVideoAvailable{false};
  std::atomic<bool> FAudioAvailable{false};
  std::string FAudioError, FVideoError; // why SDL's audio or video did not start
  std::atomic<bool> FVideoStarted{false}; // SDL's video is up for this playback
  std::atomic<bool> FVideoEvents{false};  // ... with a window system that sends events
  SDL_Surface* Fscreen = nullptr;         // SDL's, valid while its video runs
  std::mutex FDataLock;                   // held by the play thread per event
  mutable std::mutex FStateLock;          // FVideoState, FVideoStateCB
  std::shared_ptr<TVideoState> FVideoState;
  std::shared_ptr<TVideoState> FVideoStateCB; // the state being opened or playing
  std::atomic<int64_t> FLastRead{INT64_MAX};
  std::atomic<bool> FOpening{false};
  std::atomic<bool> FStarting{false}; // between the opening and the play thread's start
  std::atomic<int> FStopping{0};      // waiting Stop calls
  std::atomic<int64_t> FLastPTS{AV_NOPTS_VALUE};
  std::atomic<int> FLastSerial{-1};
  std::atomic<int64_t> FCurrentPTS{-1};
  TManualEvent FSeekEvent{true}, FPictEvent{true};
  std::atomic<bool> FSeeking{false};
  std::atomic<TPlayState> FState{psStop};
  TLoopEventQueue FLoopQueue;
  std::thread FPlayThread;
  // Held by the caller that joins the playback's threads (Stop may come
  // from two threads at once, and again from inside an event it waits for).
  std::recursive_mutex FJoinLock;
  std::atomic<bool> FPlayDone{true};
  std::shared_ptr<TEventSession> FEvents;
  std::vector<std::shared_ptr<TEventSession>> FRetiredEvents;
  std::atomic<bool> FDestroying{false};

  // ---- FFPlay.cpp: the facade
  void ReportPlayerError(const std::string& AText, bool AStore);
  template <typename... Args>
  void ReportPlayerErrorF(bool AStore, const char* AFormat, const Args&... AArgs) {
    ReportPlayerError(fmt::sprintf(AFormat, AArgs...), AStore);
  }
  std::shared_ptr<TVideoState> State() const;
  bool InitSDL(uint64_t AHandle);
  // SDL_Init with video when AVideo (cleared when video cannot start) and
  // with audio when a device is there; false when SDL cannot start at all.
  bool StartSDL(bool& AVideo);
  void QuitSDL();
  void PerPlayReset();
  bool OpenStream(const std::string& AFileName, bool APaused);
  void AnnounceFileOpen(TVideoState& AState);
  void RequestSeek(TVideoState& AState, int64_t APos, int64_t ARel, TSeekFlags AFlags, bool AWait,
                   bool AExact);
  bool SeekLanded(TVideoState& AState, int ASerial);
  // Where the playback is (µs, in the file's time): the end once reached,
  // the target of a seek whose data has not come yet, else the master clock.
  int64_t PlaybackClock(TVideoState& AState);
  void SelectStream(AVMediaType AType, int AIndex);
  bool OnPlayerThread() const;
  void WaitForPlayThread();

  // ---- PlayEvents.cpp: state and position events
  void SetState(TPlayState AState, TVideoState* AVideoState = nullptr);
  void StartEventSession();
  void EndEventSessions(bool AWait);
  void EventThreadMain(std::shared_ptr<TEventSession> ASession);
  void Deliver(const TPlayEventItem& AItem);
  bool InOwnDelivery() const;
  void ReportPosition(TVideoState& AState);
  // The position to report (µs) and the seek its data follows; false
  // without an audio or video stream.
  bool PositionNow(TVideoState& AState, int64_t& APos, int& ASerial);

  // ---- PlayThread.cpp: the event loop
  void PlayThreadMain(std::shared_ptr<TEventSession> ASession);
  void EventLoop();
  void HandleLoopEvent(TVideoState& AState, const TLoopEvent& AEvent);
  void ShutdownPlayback();
  void PushLoopEvent(int AType, int AWidth = 0, int AHeight = 0);
  void PumpSDLEvents();

  // ---- ReadThread.cpp: opening, the read loop, opening and closing streams
  void ReadThreadMain(TVideoState* AState);
  bool OpeningPhase(TVideoState& AState);
  bool OpenInputFile(TVideoState& AState);
  // The stream of each media type to open (-1: none), by AWanted's type.
  void ChooseStreams(TVideoState& AState, int* AWanted);
  // Why a file opens no stream: no audio device, no window, or no decoder.
  std::string NothingToPlay(TVideoState& AState);
  void InitialSeek(TVideoState& AState, int64_t AStartTime);
  void ReadLoop(TVideoState& AState);
  void DoSeek(TVideoState& AState);
  // Seeks the file and restarts the streams' queues; false when it failed.
  bool SeekTo(TVideoState& AState, int64_t ATarget, int64_t ARel, int AFlags, bool AExact);
  void DoStreamSwitch(TVideoState& AState);
  // Why stream AIndex cannot become the AType stream; empty when it can.
  std::string SwitchRefusal(TVideoState& AState, AVMediaType AType, int AIndex);
  void HandleReadError(TVideoState& AState, int AError);
  void WaitAtEndOfFile(TVideoState& AState);
  bool EndReached(TVideoState& AState);
  int StreamComponentOpen(TVideoState& AState, int AStreamIndex);
  void StreamComponentClose(TVideoState& AState, int AStreamIndex);
  static bool ReadInterrupt(void* ASender);

  // ---- AudioPath.cpp: the audio stream, the callback and the hook
  int OpenAudio(TVideoState& AState);
  void CloseAudio(TVideoState& AState);
  int AudioDecodeFrame(TVideoState& AState, double& APts);
  int ConvertAudioFrame(TVideoState& AState, AVFrame* AFrame);
  void AudioCallback(TVideoState& AState, uint8_t* AStream, int ALen);
  static void SDLAudioCallback(void* AUserData, uint8_t* AStream, int ALen);
  void UpdateSampleDisplay(TVideoState& AState, const int16_t* ASamples, int ASize);

  // ---- AudioDisplay.cpp: the visualisation
  void VideoAudioDisplay(TVideoState& AState);
  void DrawWave(TVideoState& AState, int AStart, int AChannels);
  void DrawSpectrumColumn(TVideoState& AState, int AStart, int AChannels, int ABits);
  void FillDisplayArea(TVideoState& AState, uint32_t AColour);

  // ---- Clocks.cpp
  void StreamTogglePause(TVideoState& AState);
  int SynchronizeAudio(TVideoState& AState, uint8_t* ASamples, int ASize);

  // ---- VideoPath.cpp: the video stream, its thread and its pictures
  int OpenVideo(TVideoState& AState);
  void CloseVideo(TVideoState& AState);
  void VideoThreadMain(TVideoState* AState);
  int QueuePicture(TVideoState& AState, AVFrame* AFrame, double APts, int64_t APos);
  void RunVideoHook(TVideoState& AState, SDL_Overlay* AOverlay, int AWidth, int AHeight, double APts);
  void FlushVideo(TVideoState& AState);

  // ---- VideoDisplay.cpp: allocation, refresh and display (play thread)
  void AllocPicture(TVideoState& AState);
  bool VideoOpen(TVideoState& AState, bool AForce);
  void VideoRefresh(TVideoState& AState, bool ARedraw);
  void VideoDisplay(TVideoState& AState);
  void VideoImageDisplay(TVideoState& AState);
  void RefreshThreadMain(TVideoState* AState);

  // ---- Subtitles.cpp
  int OpenSubtitle(TVideoState& AState);
  void CloseSubtitle(TVideoState& AState);
  void SubtitleThreadMain(TVideoState* AState);
};

class TDURivezu : public TCustomPlayer {
public:
  using TCustomPlayer::TCustomPlayer;
};
