#include "player/PlayEvents.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "log/FFLog.h"
#include "player/Clocks.h"
#include "player/FFPlay.h"
#include "player/PlayerThreads.h"
#include "player/VideoState.h"
#include "util/MainThread.h"

void TPlayEventQueue::Push(int AKind, int64_t AValue) {
  {
    std::lock_guard lock(FLock);
    const bool empty = FHeader == FTailer;
    const int newest = (FTailer + Slots - 1) % Slots;
    if (empty || FEvents[newest].Kind != AKind) {
      FTailer = (FTailer + 1) % Slots;
      if (FTailer == FHeader) FHeader = (FHeader + 1) % Slots; // full: the oldest goes
    }
    FEvents[(FTailer + Slots - 1) % Slots] = TPlayEventItem{AKind, AValue};
    FEvent = true;
  }
  FCond.notify_all();
}

bool TPlayEventQueue::Pop(TPlayEventItem& AItem) {
  std::lock_guard lock(FLock);
  if (FHeader == FTailer) return false;
  AItem = FEvents[FHeader];
  FHeader = (FHeader + 1) % Slots;
  if (FHeader == FTailer) FEvent = false;
  return true;
}

bool TPlayEventQueue::WaitFor(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FLock);
  return FCond.wait_for(lock, ATimeout, [this] { return FEvent; });
}

void TPlayEventQueue::Wake() {
  FCond.notify_all();
}

int TPlayEventQueue::Count() const {
  std::lock_guard lock(FLock);
  return (FTailer - FHeader + Slots) % Slots;
}

// ---------------------------------------------------------------------------

namespace {
// The players whose handler this thread is running.
thread_local std::vector<const TCustomPlayer*> GDelivering;
} // namespace

bool TCustomPlayer::InOwnDelivery() const {
  return std::find(GDelivering.begin(), GDelivering.end(), this) != GDelivering.end();
}

void TCustomPlayer::SetState(TPlayState AState, TVideoState* AVideoState) {
  FState = AState;
  std::shared_ptr<TEventSession> session;
  if (AVideoState) {
    session = AVideoState->Events;
  } else {
    auto st = State();
    if (st) session = st->Events;
  }
  if (!session) return;
  if (OnState)
    session->Queue.Push(pekState, AState);
  else if (AState == psStop)
    session->Queue.Push(pekEndOfDelivery, 0);
}

void TCustomPlayer::StartEventSession() {
  FEvents = std::make_shared<TEventSession>();
}

void TCustomPlayer::EndEventSessions(bool AWait) {
  std::vector<std::shared_ptr<TEventSession>> sessions = std::move(FRetiredEvents);
  FRetiredEvents.clear();
  if (FEvents && FEvents->Thread.joinable()) sessions.push_back(FEvents);
  std::erase_if(sessions, [](const std::shared_ptr<TEventSession>& s) { return !s->Thread.joinable(); });
  for (auto& s : sessions) {
    if (!AWait) s->Terminated = true;
    s->Queue.Wake();
  }
  for (auto& s : sessions) {
    // A thread that is delivering to the main thread needs the main thread
    // to run its call.
    WaitPumping([&] { return s->Done.load(); });
    if (s->Thread.joinable()) s->Thread.join();
  }
}

void TCustomPlayer::Deliver(const TPlayEventItem& AItem) {
  if (FDestroying) return;
  auto call = [this, AItem] {
    GDelivering.push_back(this);
    try {
      if (AItem.Kind == pekPosition) {
        if (OnPosition) OnPosition(this, AItem.Value);
      } else if (OnState) {
        OnState(this, static_cast<TPlayState>(AItem.Value));
      }
    } catch (const std::exception& e) {
      Logger().Log(this, llError, std::string("Error in a player event handler: ") + e.what());
    }
    GDelivering.pop_back();
  };
  if (FTriggerEventInMainThread)
    RunInMainThread(call);
  else
    call();
}

void TCustomPlayer::EventThreadMain(std::shared_ptr<TEventSession> ASession) {
  NameThread("sondel-event");
  bool done = false;
  while (!done && !ASession->Terminated) {
    TPlayEventItem item;
    while (!ASession->Terminated && ASession->Queue.Pop(item)) {
      if (item.Kind == pekPosition) {
        Deliver(item);
      } else if (item.Kind == pekState) {
        Deliver(item);
        if (item.Value == psStop) {
          done = true;
          break;
        }
      } else {
        done = true;
        break;
      }
    }
    if (!done) ASession->Queue.WaitFor(std::chrono::milliseconds(100));
  }
  ASession->Done = true;
}

bool TCustomPlayer::PositionNow(TVideoState& AState, int64_t& APos, int& ASerial) {
  double clock;
  if (AState.video_stream >= 0) {
    clock = GetVideoClock(AState);
    ASerial = AState.shown_serial;
  } else if (AState.audio_stream >= 0) {
    clock = GetAudioClock(AState, &ASerial);
  } else {
    return false;
  }
  const int64_t start = AState.start_time != AV_NOPTS_VALUE ? AState.start_time : 0;
  APos = std::llround(clock * 1e6) - start;
  if (AState.video_stream < 0 && AState.audio_duration > 0 && APos >= AState.audio_duration &&
      APos < AState.duration)
    APos = AState.duration;
  // A seek is at its target until its data comes (which an exact seek
  // starts with, and a key-frame seek may start before); the pending target
  // counts as a place of its own.
  const int seekSerial = AState.seek_serial;
  const int64_t target = AState.seek_target;
  if (ASerial != seekSerial && target != AV_NOPTS_VALUE) {
    APos = target - start;
    ASerial = -2 - seekSerial;
  }
  if (AState.reached_eof && AState.duration > 0) APos = AState.duration;
  return true;
}

void TCustomPlayer::ReportPosition(TVideoState& AState) {
  if (AState.is_image2 || FState == psStop) return;
  int64_t pos;
  int serial;
  if (!PositionNow(AState, pos, serial)) return;
  FCurrentPTS = pos;

  if (AState.duration > 0 && pos >= AState.duration) {
    pos = AState.duration;
    if (FLastPTS != AState.duration) FLastPTS = 0;
  }
  // Once the clock shows data of a new seek, the next position counts in
  // any direction; until then it only moves forward (the video clock runs a
  // little ahead of a late picture and steps back when it is shown).
  if (FLastSerial.exchange(serial) != serial) FLastPTS = AV_NOPTS_VALUE;
  const int64_t last = FLastPTS;
  if (last == AV_NOPTS_VALUE || pos - last > 10000) {
    FLastPTS = pos;
    if (OnPosition && AState.Events) AState.Events->Queue.Push(pekPosition, pos);
  }

  // The end is announced once per end reached (a seek or a new picture
  // makes the next end count again).
  if (!AState.is_live && AState.reached_eof && !AState.end_announced.exchange(true)) SetState(psEnd, &AState);

  const int64_t playTime = FPlayTime;
  if (playTime != AV_NOPTS_VALUE) {
    const int64_t startTime = Fstart_time;
    const int64_t limit = startTime != AV_NOPTS_VALUE ? startTime + playTime : playTime;
    if (pos >= limit) {
      switch (FRepeatType.load()) {
      case rtStop:
        Stop(false);
        break;
      case rtLoop:
        if (startTime == AV_NOPTS_VALUE)
          Seek(int64_t(0), TSeekFlags{TSeekFlag::sfAny}, false);
        else
          Seek(startTime, TSeekFlags{}, false);
        break;
      case rtNone:
        break;
      }
    }
  }
}
