/*
 * Runs one media player: it loads the decoding and SDL libraries, starts SDL with the chosen
 * drivers, opens a file by starting a read thread and waiting for its verdict, then hands playback
 * to an event thread and a play thread. The shared TVideoState is published under FStateLock.
 * Public calls such as Pause, Seek and SelectStream take a snapshot through State() and pass
 * requests either under RequestLock with RequestCond or as loop events. Waits made on the
 * application's thread pump through WaitPumping, and a call made on one of the player's own
 * threads never waits. Stop, the destructor and the unload calls end playback before anything it
 * uses goes away.
 */
#include "player/FFPlay.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "log/FFLog.h"
#include "player/Clocks.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"
#include "util/MainThread.h"

namespace {
// Numbers the players in order of construction; LoadSDLCopy prepares each one's SDL file under its
// number.
std::atomic<int> GPlayerCount{0};

// A null name leaves SDL_AUDIODRIVER as the environment has it, since TScopedEnv sets nothing for
// null.
const char* AudioDriverName(TAudioDriver ADriver) {
  switch (ADriver) {
  case adDirectSound:
    return "pulse";
  case adWaveOut:
    return "alsa";
  default:
    return nullptr;
  }
}

const char* VideoDriverName(TVideoDriver ADriver) {
  return ADriver == vdDefault ? nullptr : "x11";
}

// Sets an environment variable for the scope and puts the old value back.
class TScopedEnv {
public:
  // With a null value nothing is set, and the destructor restores nothing.
  TScopedEnv(const char* AName, const char* AValue) : FName(AName) {
    if (!AValue) return;
    const char* old = std::getenv(AName);
    FHadOld = old != nullptr;
    // The old value is copied, because setenv may invalidate the pointer getenv returned.
    if (old) FOld = old;
    setenv(AName, AValue, 1);
    FSet = true;
  }
  ~TScopedEnv() {
    if (!FSet) return;
    if (FHadOld)
      setenv(FName, FOld.c_str(), 1);
    else
      unsetenv(FName);
  }
  // A copy would restore the variable twice.
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  const char* FName;
  std::string FOld;
  bool FHadOld = false;
  bool FSet = false;
};

bool HasText(const char* AValue) {
  return AValue && *AValue;
}

} // namespace

// Frees the resampler's source layout and every valid subtitle. Each library call is made only
// when its entry point is loaded.
TVideoState::~TVideoState() {
  if (FF.av_channel_layout_uninit) FF.av_channel_layout_uninit(&swr_src_layout);
  if (FF.avsubtitle_free)
    for (auto& sp : subpq)
      if (sp.valid) FF.avsubtitle_free(&sp.sub);
}

TCustomPlayer::TCustomPlayer(TFFBaseComponent* AOwner)
    : TFFBaseComponent(AOwner), FPlayerNumber(GPlayerCount++),
      FRGBConverter(std::make_unique<TFormatConverter>()),
      FHookConverter(std::make_unique<TFormatConverter>()) {
  // -1 for every kind of stream: none wanted.
  for (auto& w : Fwanted_stream) w = -1;
}

TCustomPlayer::~TCustomPlayer() {
  // Nothing reaches the application from here on.
  FDestroying = true;
  // Playback is stopped and its thread joined, then events and SDL end; the file handle and the
  // libraries go last, because the steps before them call into them.
  Stop(true);
  if (FPlayThread.joinable()) FPlayThread.join();
  EndEventSessions(true);
  QuitSDL();
  FDecoder.SetFileHandle(nullptr);
  FSDL.Unload();
  UnloadAVLib();
}

// ---------------------------------------------------------------------------
// Libraries

bool TCustomPlayer::LoadAVLib(const std::string& APath, bool AAutoLoadSDL) {
  // The libraries are loaded once; later calls only load SDL when asked.
  if (!FAVLoaded) {
    FFLoader().SetLibraryPath(APath);
    if (!FFLoader().Load(PlayerLibraries)) {
      SetLastErrMsg(FFLoader().LastErrMsg());
      return false;
    }
    FAVLoaded = true;
  }
  // An SDL copy is prepared only when no SDL is loaded yet.
  if (AAutoLoadSDL && !SDLLibLoaded()) return LoadSDLCopy(APath);
  return true;
}

bool TCustomPlayer::AVLibLoaded() const {
  return FFLoader().Loaded(PlayerLibraries);
}

void TCustomPlayer::UnloadAVLib() {
  if (!FAVLoaded) return;
  Stop(true);
  // The converters' scaler contexts go while their library is there.
  const int bits = FHookConverter->BitsPixel();
  FRGBConverter = std::make_unique<TFormatConverter>();
  FHookConverter = std::make_unique<TFormatConverter>();
  FRGBConverter->SetBitsPixel(bits);
  FHookConverter->SetBitsPixel(bits);
  FFLoader().Unload(PlayerLibraries);
  FAVLoaded = false;
}

bool TCustomPlayer::LoadSDLLib(const std::string& APath, const std::string& AFile) {
  // A running playback uses SDL, so it is stopped before SDL is replaced.
  Stop(true);
  if (!FSDL.Load(APath, AFile)) {
    SetLastErrMsg(FSDL.LastErrMsg());
    return false;
  }
  return true;
}

bool TCustomPlayer::LoadSDLCopy(const std::string& APath) {
  std::string source;
  if (!APath.empty()) {
    // A library shipped under APath is the source when it exists; otherwise the source stays empty
    // for PrepareSDLCopy.
    std::string shipped = APath + "/" + SDLLibrarySoname;
    struct stat sb {};
    if (stat(shipped.c_str(), &sb) == 0) source = shipped;
  }
  std::string file, err;
  // The copy is made per player number and loaded by its full path.
  if (!PrepareSDLCopy(FPlayerNumber, file, err, source)) {
    SetLastErrMsg(err);
    return false;
  }
  return LoadSDLLib("", file);
}

bool TCustomPlayer::SDLLibLoaded() const {
  return FSDL.Loaded();
}

void TCustomPlayer::UnloadSDLLib() {
  Stop(true);
  FSDL.Unload();
}

// ---------------------------------------------------------------------------
// Helpers

void TCustomPlayer::ReportPlayerError(const std::string& AText, bool AStore) {
  // Always logged; kept as the last error only when AStore.
  Logger().Log(this, llError, AText);
  if (AStore) SetLastErrMsg(AText);
}

// Returns a copy of the shared pointer, which keeps the state alive for the caller even after it
// is replaced.
std::shared_ptr<TVideoState> TCustomPlayer::State() const {
  std::lock_guard lock(FStateLock);
  return FVideoState;
}

bool TCustomPlayer::OnPlayerThread() const {
  return IsWorkerOf(this);
}

// Clears the per-playback settings and sets both events, so no one is left waiting on them.
void TCustomPlayer::PerPlayReset() {
  Fscreen = nullptr;
  FLastPTS = AV_NOPTS_VALUE;
  FLastSerial = -1;
  FCurrentPTS = -1;
  Fstep = false;
  for (auto& w : Fwanted_stream) w = -1;
  Fseek_by_bytes = -1;
  Fstart_time = AV_NOPTS_VALUE;
  FPlayTime = AV_NOPTS_VALUE;
  FRepeatType = rtStop;
  FVerticalFlip = false;
  FSeekEvent.Set();
  FPictEvent.Set();
  FSeeking = false;
}

bool TCustomPlayer::InitSDL(uint64_t AHandle) {
  const auto& S = SDL();
  // SDL starts under the SDL lock. The environment is process-wide, so the variables are set and
  // put back inside the lock.
  std::lock_guard lock(SDLLock());
  // A driver named by the component is set for SDL_Init only; the default
  // leaves the environment (and so SDL's own choice) alone.
  TScopedEnv audioDriver("SDL_AUDIODRIVER", AudioDriverName(FAudioDriver));
  TScopedEnv videoDriver("SDL_VIDEODRIVER", VideoDriverName(FVideoDriver));
  // Video needs a window system: an X11 display, or a driver named in the
  // environment (e.g. "dummy"). Without one SDL would fall back to drivers
  // that take over the terminal.
  bool video = HasText(std::getenv("SDL_VIDEODRIVER")) || HasText(std::getenv("DISPLAY"));
  std::string windowId;
  // The window handle goes to SDL as decimal text, only with video and a non-zero handle.
  if (AHandle != 0 && video) windowId = std::to_string(AHandle);
  TScopedEnv window("SDL_WINDOWID", windowId.empty() ? nullptr : windowId.c_str());

  // SDL installs handlers for SIGINT and SIGTERM that turn them into its own
  // quit event: the process's signals stay the application's.
  struct sigaction oldInt {
  }, oldTerm{};
  // The current handlers are saved and put back after SDL_Init, which undoes SDL's own.
  sigaction(SIGINT, nullptr, &oldInt);
  sigaction(SIGTERM, nullptr, &oldTerm);
  const bool started = StartSDL(video);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (!started) return false;

  // Recorded only on success; QuitSDL quits only when this is set.
  FSDLInitialised = true;
  FVideoStarted = video;
  FVideoAvailable = video;
  char name[64];
  if (S.SDL_AudioDriverName(name, sizeof name))
    FF.av_log(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", name);
  FVideoEvents = false;
  if (video && S.SDL_VideoDriverName(name, sizeof name)) {
    FF.av_log(nullptr, AV_LOG_DEBUG, "using video driver: %s\n", name);
    // SDL's dummy display has no window to report on.
    FVideoEvents = std::string(name) != "dummy";
  }
  return true;
}

// Tries audio with video, then video alone, then audio alone, then neither. AVideo becomes false
// when video could not start. Without an audio device, the first attempt fails and video alone
// succeeds, leaving FAudioAvailable false with the first error.
bool TCustomPlayer::StartSDL(bool& AVideo) {
  const auto& S = SDL();
  std::string error;
  auto start = [&](Uint32 AFlags) {
    if (S.SDL_Init(SDL_INIT_NOPARACHUTE | AFlags) >= 0) return true;
    error = S.SDL_GetError();
    // SDL_Quit after each failure gives the next attempt a fresh start.
    S.SDL_Quit();
    return false;
  };
  // Sound and pictures each go without the other when only one of them
  // has a device; the reasons are kept for the opening of the streams.
  FAudioError.clear();
  FVideoError.clear();
  FAudioAvailable = true;
  if (start(SDL_INIT_AUDIO | (AVideo ? SDL_INIT_VIDEO : 0))) return true;
  const std::string both = error;
  if (AVideo && start(SDL_INIT_VIDEO)) {
    FAudioAvailable = false;
    FAudioError = both;
    return true;
  }
  if (AVideo) FVideoError = error;
  AVideo = false;
  if (start(SDL_INIT_AUDIO)) return true;
  FAudioAvailable = false;
  FAudioError = error;
  // SDL is started with no subsystem at all, and that result decides.
  return start(0);
}

void TCustomPlayer::QuitSDL() {
  // The exchange makes the quit happen once when two paths call it; the per-play reset happens
  // every time.
  if (FSDLInitialised.exchange(false)) {
    FVideoStarted = false;
    Fscreen = nullptr;
    SDL().SDL_Quit();
  }
  PerPlayReset();
}

// ---------------------------------------------------------------------------
// Opening and stopping

bool TCustomPlayer::Open(const std::string& AFileName, uint64_t AScreenHandle, bool APaused) {
  if (!AVLibLoaded()) {
    ReportPlayerError("libav not loaded.", true);
    return false;
  }
  if (!SDLLibLoaded()) {
    ReportPlayerError("sdl not loaded.", true);
    return false;
  }
  // The exchange turns away a second Open while one is running; the guard clears the flag on every
  // return.
  if (FStopping > 0 || FOpening.exchange(true)) {
    ReportPlayerError("Cannot open a file while another one is being opened.", true);
    return false;
  }
  struct TOpeningGuard {
    std::atomic<bool>& Flag;
    ~TOpeningGuard() { Flag = false; }
  } guard{FOpening};

  // The previous playback is stopped and waited for.
  Stop(true);
  // Stop from inside this player's own event could not wait for the old
  // delivery: it ends on its own and delivers nothing more.
  if (FEvents) {
    FEvents->Terminated = true;
    FEvents->Queue.Wake();
    FRetiredEvents.push_back(std::move(FEvents));
  }
  if (FPlayThread.joinable()) FPlayThread.join();
  // Loop events left from the old playback are dropped.
  FLoopQueue.Clear();

  if (!InitSDL(AScreenHandle)) {
    ReportPlayerErrorF(true, "Could not initialize SDL with ScreenHandle(%u): %s", AScreenHandle,
                       SDL().SDL_GetError());
    // On failure the per-play settings are reset, so nothing of this attempt remains.
    PerPlayReset();
    return false;
  }
  // With the display disabled, video is disabled too.
  if (FDisableDisplay) {
    FDisableVideo = true;
  } else if (FVideoStarted) {
    const SDL_VideoInfo* info = SDL().SDL_GetVideoInfo();
    if (!info) {
      ReportPlayerError("SDL_GetVideoInfo() failed", true);
      QuitSDL();
      return false;
    }
    Ffs_screen_width = info->current_w;
    Ffs_screen_height = info->current_h;
  }
  // These event types are ignored, so SDL's queue does not fill with them.
  if (FVideoStarted)
    for (Uint8 type : {SDL_ACTIVEEVENT, SDL_MOUSEMOTION, SDL_SYSWMEVENT, SDL_USEREVENT})
      SDL().SDL_EventState(type, SDL_IGNORE);

  // The session is made before OpenStream, because the new state takes FEvents.
  StartEventSession();
  if (!OpenStream(AFileName, APaused)) {
    // On failure the session is dropped and SDL quits.
    FEvents.reset();
    QuitSDL();
    return false;
  }
  {
    std::lock_guard lock(FTextLock);
    Finput_filename = AFileName;
  }
  FScreenHandle = AScreenHandle;
  auto state = State();
  // A Stop called by the handler is done by the play thread once it runs.
  FStarting = true;
  // FStarting is set around this call, and the screen size the handler leaves is kept.
  AnnounceFileOpen(*state);
  FStarting = false;

  // Cleared before the threads start, so WaitForPlayThread does not see an earlier run's done.
  // Both threads hold the session's shared pointer.
  FPlayDone = false;
  FEvents->Thread = std::thread(&TCustomPlayer::EventThreadMain, this, FEvents);
  FPlayThread = std::thread(&TCustomPlayer::PlayThreadMain, this, FEvents);
  return true;
}

// The state is published as FVideoStateCB first, so Stop can abort the read during the open. The
// read thread sets open_result (> 0 for success), and only then does the state become FVideoState.
bool TCustomPlayer::OpenStream(const std::string& AFileName, bool APaused) {
  auto is = std::make_shared<TVideoState>();
  is->Player = this;
  is->Events = FEvents;
  if (APaused) {
    is->paused = 1;
    is->initial_pause = 1;
    Fstep = false;
  }
  is->filename = AFileName;
  is->iformat = Ffile_iformat;
  {
    std::lock_guard lock(FStateLock);
    FVideoStateCB = is;
  }
  is->read_tid = std::thread(&TCustomPlayer::ReadThreadMain, this, is.get());
  // Pumps the caller's messages until the read thread gives its result.
  WaitPumping([&] { return is->open_result.load() != 0; });
  if (is->open_result > 0) {
    // A file without video shows the audio as chosen by FShowAudio.
    if (is->video_stream < 0 && !FDisableDisplay) is->show_audio = FShowAudio.load();
    {
      std::lock_guard lock(FStateLock);
      FVideoState = is;
    }
    is->refresh_tid = std::thread(&TCustomPlayer::RefreshThreadMain, this, is.get());
    return true;
  }
  // On failure the read thread has finished or is finishing, and is joined.
  is->read_tid.join();
  {
    std::lock_guard lock(FStateLock);
    FVideoStateCB.reset();
  }
  return false;
}

void TCustomPlayer::AnnounceFileOpen(TVideoState& AState) {
  if (!OnFileOpen) return;
  // Images report a duration of 0; the frame size is -1 when unknown.
  const int64_t duration = AState.is_image2 ? 0 : AState.duration;
  int frameWidth = -1, frameHeight = -1;
  if (AState.video_st && AState.video_st->codecpar->width > 0) {
    frameWidth = AState.video_st->codecpar->width;
    frameHeight = AState.video_st->codecpar->height;
  }
  int screenWidth = FScreenWidth, screenHeight = FScreenHeight;
  auto call = [&] { OnFileOpen(this, duration, frameWidth, frameHeight, screenWidth, screenHeight); };
  // The handler runs on the main thread when asked, otherwise on the calling thread.
  if (FTriggerEventInMainThread)
    RunInMainThread(call);
  else
    call();
  // The screen size the handler leaves in these variables becomes the player's.
  FScreenWidth = screenWidth;
  FScreenHeight = screenHeight;
}

void TCustomPlayer::Stop(bool AWaitForStop) {
  auto state = State();
  if (state) {
    if (state->paused) {
      StreamTogglePause(*state);
      Fstep = false;
    }
    PushLoopEvent(playerevents::QuitPlayer);
  } else {
    // An Open may be in its opening phase: cancel its blocking step.
    FLastRead = 0;
    std::lock_guard lock(FStateLock);
    if (FVideoStateCB) FVideoStateCB->abort_request = true;
  }
  // The player's own threads cannot wait for themselves.
  if (!AWaitForStop || OnPlayerThread() || FStarting) return;
  // While FStopping is above zero, Open refuses to start.
  ++FStopping;
  WaitForPlayThread();
  {
    std::unique_lock join(FJoinLock, std::defer_lock);
    // FJoinLock is taken by a pumped try_lock, so the caller's messages keep flowing while another
    // stopper holds it. SDL quits only when there was a playback, and event sessions end unless
    // the caller is inside its own delivery.
    WaitPumping([&] { return join.try_lock(); });
    if (state) QuitSDL();
    if (!InOwnDelivery()) EndEventSessions(true);
  }
  --FStopping;
}

void TCustomPlayer::WaitForPlayThread() {
  // One caller joins; another one waits its turn and finds it done.
  std::unique_lock join(FJoinLock, std::defer_lock);
  // Only one caller joins at a time; the next one finds the thread already joined.
  WaitPumping([&] { return join.try_lock(); });
  int rounds = 0;
  // Waits in 100 ms rounds and pushes the quit event again each round. From the tenth round on
  // (about 1 s), it aborts the queues and wakes every wait.
  while (FPlayThread.joinable() &&
         !WaitPumpingFor([this] { return FPlayDone.load(); }, std::chrono::milliseconds(100))) {
    PushLoopEvent(playerevents::QuitPlayer);
    // A playback that does not answer has every blocking wait broken off.
    if (++rounds >= 10) {
      auto state = State();
      if (state) {
        state->abort_request = true;
        state->audioq.Abort();
        state->videoq.Abort();
        state->subtitleq.Abort();
        state->PictCond.notify_all();
        state->RequestCond.notify_all();
      }
    }
  }
  if (FPlayThread.joinable()) FPlayThread.join();
}

// ---------------------------------------------------------------------------
// Pause, step, seek

void TCustomPlayer::Pause() {
  auto state = State();
  if (!state || state->paused) return;
  StreamTogglePause(*state);
  Fstep = false;
  SetState(psPause, state.get());
}

void TCustomPlayer::Resume() {
  auto state = State();
  if (!state || !state->paused) return;
  StreamTogglePause(*state);
  Fstep = false;
  SetState(psResume, state.get());
}

void TCustomPlayer::TogglePause() {
  auto state = State();
  if (!state) return;
  StreamTogglePause(*state);
  Fstep = false;
  // Read after the toggle, so the new state is reported.
  SetState(state->paused ? psPause : psResume, state.get());
}

void TCustomPlayer::StepToNextFrame() {
  auto state = State();
  if (!state) return;
  if (state->paused) StreamTogglePause(*state);
  // The exchange reports psStep only when no step was already pending.
  if (!Fstep.exchange(true)) SetState(psStep, state.get());
}

bool TCustomPlayer::Paused() const {
  auto state = State();
  // No playback counts as paused.
  return !state || state->paused;
}

void TCustomPlayer::ToggleAudioDisplay() {
  auto state = State();
  if (!state) return;
  // Cycles through the three display modes 0, 1 and 2.
  state->show_audio = (state->show_audio + 1) % 3;
  PushLoopEvent(playerevents::ToggleDisplay);
}

void TCustomPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  auto state = State();
  if (!state) return;
  if (ASeekFlags.Has(TSeekFlag::sfByte)) {
    RequestSeek(*state, APTS, 0, ASeekFlags, AWaitForSeekEnd, false);
    return;
  }
  // The end is a place of its own: nothing before it is played again.
  const bool toEnd = state->duration > 0 && APTS >= state->duration;
  int64_t target = toEnd ? state->duration : APTS;
  if (state->start_time != AV_NOPTS_VALUE) target += state->start_time;
  // APTS ≤ 0 is passed with a relative distance of 1, which SeekBounds treats as a forward seek.
  RequestSeek(*state, target, APTS <= 0 ? 1 : 0, ASeekFlags, AWaitForSeekEnd, toEnd);
}

void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  auto state = State();
  if (!state) return;
  if (ASeekFlags.Has(TSeekFlag::sfByte)) {
    const int64_t pos = std::max<int64_t>(state->read_pos, 0);
    // Seconds to bytes at the bit rate; without one, 180000 bytes a second are taken. 10 s at
    // 1600000 bit/s is 2000000 bytes.
    const double distance = state->bit_rate > 0 ? ADelta * state->bit_rate / 8.0 : ADelta * 180000.0;
    RequestSeek(*state, std::llround(pos + distance), std::llround(distance), ASeekFlags, AWaitForSeekEnd,
                false);
    return;
  }
  const int64_t start = state->start_time != AV_NOPTS_VALUE ? state->start_time : 0;
  // The relative seek starts from the playback position, in microseconds.
  int64_t target = PlaybackClock(*state) + std::llround(ADelta * 1e6);
  const bool toEnd = state->duration > 0 && target - start >= state->duration;
  if (toEnd) target = state->duration + start;
  RequestSeek(*state, target, std::llround(ADelta * 1e6), ASeekFlags, AWaitForSeekEnd, toEnd);
}

void TCustomPlayer::SeekExact(int64_t APTS, bool AWaitForSeekEnd) {
  auto state = State();
  if (!state) return;
  // Held to 0..duration, then shifted by the start time.
  int64_t target = std::max<int64_t>(APTS, 0);
  if (state->duration > 0) target = std::min(target, state->duration);
  if (state->start_time != AV_NOPTS_VALUE) target += state->start_time;
  RequestSeek(*state, target, 0, TSeekFlags{}, AWaitForSeekEnd, true);
}

// The position in microseconds: at the end, duration plus start; while a seek is still pending
// (the serial has not reached it), its target; otherwise the master clock.
int64_t TCustomPlayer::PlaybackClock(TVideoState& AState) {
  const int64_t start = AState.start_time != AV_NOPTS_VALUE ? AState.start_time : 0;
  if (AState.reached_eof && AState.duration > 0) return AState.duration + start;
  int serial = AState.shown_serial;
  // With audio, the audio clock's serial replaces the shown picture's.
  if (AState.audio_stream >= 0) GetAudioClock(AState, &serial);
  const int64_t target = AState.seek_target;
  if (target != AV_NOPTS_VALUE && serial != AState.seek_serial) return target;
  return std::llround(GetMasterClock(AState, Fav_sync_type) * 1e6);
}

void TCustomPlayer::RequestSeek(TVideoState& AState, int64_t APos, int64_t ARel, TSeekFlags AFlags,
                                bool AWait, bool AExact) {
  int expected;
  {
    std::lock_guard lock(AState.RequestLock);
    if (AState.seek_req) return; // one seek at a time
    FSeeking = true;
    AState.seek_pos = APos;
    AState.seek_rel = ARel;
    AState.seek_flags = static_cast<int>(AFlags.Bits);
    AState.seek_exact = AExact;
    // The serial the read thread gives this seek when it carries it out.
    expected = AState.seek_serial + 1;
    // The event is reset under the same lock that sets seek_req, so the read thread can only set
    // it after this request.
    FSeekEvent.Reset();
    AState.seek_req = true;
  }
  AState.RequestCond.notify_all();
  // The player's own threads do not wait.
  if (!AWait || OnPlayerThread()) return;
  // The wait also ends when the playback is replaced or aborted.
  auto gone = [&] { return State().get() != &AState || AState.abort_request; };
  WaitPumping([&] { return FSeekEvent.IsSet() || gone(); });
  // A seek that failed leaves the playback where it was.
  if (AState.seek_serial < expected) return;
  // Then waits until something from the new serial is shown or heard.
  WaitPumping([&] { return gone() || SeekLanded(AState, expected); });
}

bool TCustomPlayer::SeekLanded(TVideoState& AState, int ASerial) {
  if (AState.video_stream >= 0) return AState.PictureAfterSeek(ASerial);
  // Without video and audio, or while paused or at the end, nothing more will play, so the seek
  // counts as landed.
  if (AState.audio_stream < 0 || AState.paused || AState.reached_eof) return true;
  int serial;
  GetAudioClock(AState, &serial);
  return serial >= ASerial;
}

// ---------------------------------------------------------------------------
// Streams

int TCustomPlayer::AudioStreamIndex() const {
  auto state = State();
  return state ? state->audio_stream.load() : -1;
}

int TCustomPlayer::VideoStreamIndex() const {
  auto state = State();
  return state ? state->video_stream.load() : -1;
}

int TCustomPlayer::SubtitleStreamIndex() const {
  auto state = State();
  return state ? state->subtitle_stream.load() : -1;
}

void TCustomPlayer::SetAudioStreamIndex(int AValue) {
  SelectStream(AVMEDIA_TYPE_AUDIO, AValue);
}

void TCustomPlayer::SetVideoStreamIndex(int AValue) {
  SelectStream(AVMEDIA_TYPE_VIDEO, AValue);
}

void TCustomPlayer::SetSubtitleStreamIndex(int AValue) {
  SelectStream(AVMEDIA_TYPE_SUBTITLE, AValue);
}

void TCustomPlayer::SelectStream(AVMediaType AType, int AIndex) {
  auto state = State();
  if (!state) return;
  const int current = AType == AVMEDIA_TYPE_AUDIO   ? state->audio_stream.load()
                      : AType == AVMEDIA_TYPE_VIDEO ? state->video_stream.load()
                                                    : state->subtitle_stream.load();
  if (AIndex == current) return;
  // A subtitle index may be -1 (none); audio and video indices must be 0 or more.
  const int lowest = AType == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  if (current < lowest) {
    ReportPlayerError("the current stream is not valid.", true);
    return;
  }
  if (AIndex < lowest) {
    ReportPlayerError("the stream index is not valid.", true);
    return;
  }
  // The read thread owns the streams: it checks the index against the file
  // and switches between two reads.
  {
    std::lock_guard lock(state->RequestLock);
    // One switch at a time: a request made while one is pending is ignored.
    if (state->stream_switch.Pending) return;
    state->stream_switch = TStreamSwitch{true, AType, AIndex, false, {}};
  }
  state->RequestCond.notify_all();
  if (OnPlayerThread()) return;
  std::string error;
  WaitPumping([&] {
    std::lock_guard lock(state->RequestLock);
    if (state->stream_switch.Done) error = state->stream_switch.Error;
    // The wait also ends if the read thread has finished.
    return state->stream_switch.Done || state->read_done.load();
  });
  if (!error.empty()) ReportPlayerError(error, true);
}

// ---------------------------------------------------------------------------
// Pictures and the screen

const TBitmap& TCustomPlayer::CurrentFrame() {
  int64_t pts;
  return CurrentFrame(pts);
}

// Converts the overlay of the shown picture to RGB under FDataLock into the RGB converter's
// bitmap, which is returned by reference and rewritten by the next call.
const TBitmap& TCustomPlayer::CurrentFrame(int64_t& APTS) {
  std::lock_guard lock(FDataLock);
  TBitmap& bitmap = FRGBConverter->Bitmap();
  auto state = State();
  if (!state || state->video_stream < 0 || !state->video_st) {
    bitmap.SetSize(0, 0);
    APTS = -1;
    return bitmap;
  }
  const int width = state->video_st->codecpar->width, height = state->video_st->codecpar->height;
  const int shown = state->shown_index;
  if (shown < 0) {
    // Nothing shown yet: black.
    bitmap.SetSize(width, height);
    bitmap.FillBlack();
    APTS = -1;
    return bitmap;
  }
  TPictureSlot& slot = state->pictq[shown];
  const int64_t start = state->start_time != AV_NOPTS_VALUE ? state->start_time : 0;
  // In microseconds from the stream's start.
  APTS = std::llround(slot.pts * 1e6) - start;
  SDL_Overlay* bmp = slot.bmp.get();
  bool converted = false;
  if (bmp) {
    SDL().SDL_LockYUVOverlay(bmp);
    TPicture picture;
    picture.data[0] = bmp->pixels[0];
    // Planes 1 and 2 are taken crosswise, so the overlay's chroma planes arrive in the order
    // AV_PIX_FMT_YUV420P uses.
    picture.data[1] = bmp->pixels[2];
    picture.data[2] = bmp->pixels[1];
    picture.linesize[0] = bmp->pitches[0];
    picture.linesize[1] = bmp->pitches[2];
    picture.linesize[2] = bmp->pitches[1];
    converted = FRGBConverter->PictureToRGB(picture, AV_PIX_FMT_YUV420P, slot.width, slot.height, false);
    SDL().SDL_UnlockYUVOverlay(bmp);
  }
  // The picture at its own size, black where the even-sized overlay does not
  // reach.
  bitmap.SetSize(width, height);
  bitmap.FillBlack();
  if (converted)
    FRGBConverter->RGBToBitmap();
  else if (bmp)
    bitmap.SetSize(0, 0);
  return bitmap;
}

void TCustomPlayer::UpdateScreenPosition() {
  // Redrawing is asked for only while playing into a given window.
  if (State() && FScreenHandle != 0) PushLoopEvent(playerevents::Expose);
}

void TCustomPlayer::ScreenResized(int AWidth, int AHeight) {
  if (State()) PushLoopEvent(playerevents::Resize, AWidth, AHeight);
}

// ---------------------------------------------------------------------------
// Properties with behaviour

std::string TCustomPlayer::ForceFormat() const {
  return Ffile_iformat && Ffile_iformat->name ? Ffile_iformat->name : "";
}

void TCustomPlayer::SetForceFormat(const std::string& AValue) {
  if (!AVLibLoaded()) {
    ReportPlayerError("libav not loaded.", true);
    return;
  }
  if (AValue.empty()) {
    Ffile_iformat = nullptr;
    return;
  }
  const AVInputFormat* format = FF.av_find_input_format(AValue.c_str());
  // An unknown name throws and leaves the previous format in place.
  if (!format) throw std::runtime_error(fmt::sprintf("Unknown input format: %s", AValue));
  Ffile_iformat = format;
}

std::string TCustomPlayer::FileName() const {
  std::lock_guard lock(FTextLock);
  return Finput_filename;
}

std::string TCustomPlayer::ForceFrameRate() const {
  std::lock_guard lock(FTextLock);
  return FForceFrameRate;
}

void TCustomPlayer::SetForceFrameRate(const std::string& AValue) {
  // Checked only when the value changes and is not empty; an empty value clears the forced rate.
  if (AValue != ForceFrameRate() && !AValue.empty()) {
    if (!FF.av_parse_video_rate) {
      ReportPlayerError("libav not loaded.", true);
      return;
    }
    AVRational rate;
    if (FF.av_parse_video_rate(&rate, AValue.c_str()) < 0) throw std::runtime_error("Incorrect frame rate");
  }
  std::lock_guard lock(FTextLock);
  FForceFrameRate = AValue;
}

std::string TCustomPlayer::VideoFilters() const {
  std::lock_guard lock(FTextLock);
  return Fvfilters;
}

void TCustomPlayer::SetVideoFilters(const std::string& AValue) {
  std::lock_guard lock(FTextLock);
  Fvfilters = AValue;
}

void TCustomPlayer::SetAspectRatio(float AValue) {
  // The exchange sends the event only when the value changed while something plays.
  if (FAspectRatio.exchange(AValue) != AValue && State()) PushLoopEvent(playerevents::Aspect);
}

void TCustomPlayer::SetAudioVolume(TAudioVolume AValue) {
  // Held to 0..MaxAudioVolume.
  FAudioVolume = std::clamp(AValue, 0, MaxAudioVolume);
}

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
  FShowAudio = AValue;
  auto state = State();
  // Applied to the running playback only when it has audio and the display is enabled.
  if (state && state->audio_stream >= 0 && !FDisableDisplay) state->show_audio = AValue;
}

int TCustomPlayer::VideoHookBitsPixel() const {
  return FHookConverter->BitsPixel();
}

void TCustomPlayer::SetVideoHookBitsPixel(int AValue) {
  // Both converters are kept at the same depth.
  FRGBConverter->SetBitsPixel(AValue);
  FHookConverter->SetBitsPixel(AValue);
}
