// The play thread: the event loop that owns SDL's video (display, overlays)
// for a playback, and the shutdown of the playback.
#include <pthread.h>

#include <algorithm>
#include <exception>

#include "log/FFLog.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"

namespace {
// The player whose worker this thread is, or nullptr on a thread outside any TWorkerScope.
thread_local const TCustomPlayer* GWorkerOf = nullptr;
} // namespace

// Keeps the previous value so scopes can nest; the destructor restores it.
TWorkerScope::TWorkerScope(const TCustomPlayer* APlayer) : FPrevious(GWorkerOf) {
  GWorkerOf = APlayer;
}

TWorkerScope::~TWorkerScope() {
  GWorkerOf = FPrevious;
}

bool IsWorkerOf(const TCustomPlayer* APlayer) {
  return GWorkerOf == APlayer;
}

// This is the two-argument glibc form, which rejects names longer than 15 characters.
void NameThread(const char* AName) {
  pthread_setname_np(pthread_self(), AName);
}

void TLoopEventQueue::Push(const TLoopEvent& AEvent) {
  {
    std::lock_guard lock(FLock);
    FEvents.push_back(AEvent);
  }
  FCond.notify_one();
}

bool TLoopEventQueue::Wait(TLoopEvent& AEvent, std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FLock);
  // The predicate absorbs spurious wakeups, so false means the timeout passed with the queue still
  // empty.
  if (!FCond.wait_for(lock, ATimeout, [this] { return !FEvents.empty(); })) return false;
  AEvent = FEvents.front();
  FEvents.erase(FEvents.begin());
  return true;
}

void TLoopEventQueue::Clear() {
  std::lock_guard lock(FLock);
  FEvents.clear();
}

// ---------------------------------------------------------------------------

void TCustomPlayer::PushLoopEvent(int AType, int AWidth, int AHeight) {
  FLoopQueue.Push(TLoopEvent{AType, AWidth, AHeight});
}

void TCustomPlayer::PumpSDLEvents() {
  const auto& S = SDL();
  if (!FVideoEvents || !S.SDL_PollEvent) return;
  SDL_Event event;
  // Drains every pending SDL event. Quit, resize and expose are queued so that EventLoop handles
  // them under FDataLock, while keys reach OnKey directly on this thread.
  while (S.SDL_PollEvent(&event)) {
    switch (event.type) {
    case SDL_QUIT:
      PushLoopEvent(playerevents::Quit);
      break;
    case SDL_VIDEORESIZE:
      PushLoopEvent(playerevents::Resize, event.resize.w, event.resize.h);
      break;
    case SDL_VIDEOEXPOSE:
      PushLoopEvent(playerevents::Expose);
      break;
    case SDL_KEYDOWN:
      if (OnKey && !FDestroying) OnKey(this, event.key.keysym.sym);
      break;
    default:
      break;
    }
  }
}

void TCustomPlayer::PlayThreadMain(std::shared_ptr<TEventSession> ASession) {
  TWorkerScope worker(this);
  NameThread("sondel-play");
  auto first = State();
  SetState(psPlay, first.get());
  // Opened paused without pictures to wait for: it is paused now.
  if (first && first->paused && first->video_stream < 0) {
    first->initial_pause = 0;
    SetState(psPause, first.get());
  }
  // Drops this thread's reference so that the reset in ShutdownPlayback is not held up by this
  // frame.
  first.reset();
  try {
    EventLoop();
  } catch (const std::exception& e) {
    Logger().Log(this, llFatal, std::string("PlayThread Exception: ") + e.what());
    // Unwinding has already released the loop's FDataLock, so it is taken again here before
    // shutting down.
    std::lock_guard lock(FDataLock);
    ShutdownPlayback();
  }
  // The final event is pushed straight to ASession, because FVideoState may already be reset and
  // SetState would then find no session.
  FState = psStop;
  if (OnState)
    ASession->Queue.Push(pekState, psStop);
  else
    ASession->Queue.Push(pekEndOfDelivery, 0);
  // Set last, after the final event is queued.
  FPlayDone = true;
}

void TCustomPlayer::EventLoop() {
  for (;;) {
    TLoopEvent event;
    // SDL's own window events (a window of its own, on X11) are polled;
    // everything else wakes the loop at once.
    const bool got = FLoopQueue.Wait(event, std::chrono::milliseconds(FVideoEvents ? 10 : 500));
    PumpSDLEvents();
    if (!got) continue;
    std::lock_guard lock(FDataLock);
    auto state = State();
    if (!state) {
      QuitSDL();
      return;
    }
    if (event.Type == playerevents::Quit || event.Type == playerevents::QuitPlayer) {
      // The local reference is released before ShutdownPlayback resets FVideoState.
      state.reset();
      ShutdownPlayback();
      return;
    }
    HandleLoopEvent(*state, event);
  }
}

void TCustomPlayer::HandleLoopEvent(TVideoState& is, const TLoopEvent& AEvent) {
  switch (AEvent.Type) {
  case playerevents::Resize:
    if (FVideoStarted && AEvent.Width > 0 && AEvent.Height > 0) {
      SDL_Surface* screen = SDL().SDL_SetVideoMode(AEvent.Width, AEvent.Height,
                                                   Fscreen ? Fscreen->format->BitsPerPixel : 0, 277);
      // On failure the old screen and sizes stay as they were.
      if (screen) {
        Fscreen = screen;
        FScreenWidth = screen->w;
        FScreenHeight = screen->h;
        is.width = screen->w;
        is.height = screen->h;
      }
      // While paused nothing else redraws, so the picture is refreshed here.
      if (is.paused) VideoRefresh(is, true);
    }
    break;
  case playerevents::Expose:
    if (is.paused)
      VideoRefresh(is, true);
    else
      VideoDisplay(is);
    break;
  case playerevents::Alloc:
    AllocPicture(is);
    break;
  case playerevents::Refresh:
    VideoRefresh(is, false);
    is.refresh = false;
    break;
  case playerevents::Aspect:
    if (VideoOpen(is, true)) VideoDisplay(is);
    break;
  case playerevents::ToggleDisplay:
    if (Fscreen) FillDisplayArea(is, SDL().SDL_MapRGB(Fscreen->format, 0, 0, 0));
    break;
  default:
    break;
  }
}

void TCustomPlayer::ShutdownPlayback() {
  auto state = State();
  if (state) {
    TVideoState& is = *state;
    // Aborting the queues makes every Get return -1 and wakes blocked readers.
    is.abort_request = true;
    is.audioq.Abort();
    is.videoq.Abort();
    is.subtitleq.Abort();
    { std::lock_guard lock(is.PictLock); }
    is.PictCond.notify_all();
    is.SubCond.notify_all();
    { std::lock_guard lock(is.RequestLock); }
    is.RequestCond.notify_all();
    // The threads are joined only after every wait they could block on has been woken.
    if (is.read_tid.joinable()) is.read_tid.join();
    if (is.refresh_tid.joinable()) is.refresh_tid.join();
    for (auto& slot : is.pictq) slot.bmp.reset();
    {
      // Under FStateLock, callers of State() see either the whole state or none.
      std::lock_guard lock(FStateLock);
      FVideoState.reset();
      FVideoStateCB.reset();
    }
  }
  // SDL is quit whether or not a state existed.
  QuitSDL();
}
