/*
 * Post is the path for any thread: the call joins FQueue under FLock and a queued invocation wakes
 * the GUI thread to run RunPending. PostNextTurn, for the GUI thread only, gathers calls behind a
 * zero-interval single-shot timer.
 */
#include "app/qt/QtDispatcher.h"

#include <QMetaObject>
#include <QThread>

TQtDispatcher::TQtDispatcher() {
  FNextTurn.setSingleShot(true);
  FNextTurn.setInterval(0);
  connect(&FNextTurn, &QTimer::timeout, this, [this] {
    // Those queued by these calls wait for the turn after.
    std::deque<std::function<void()>> calls;
    calls.swap(FNextTurnCalls);
    for (auto& call : calls) call();
  });
  FPrevious = MainThreadDispatcher();
  SetMainThreadDispatcher(this);
}

TQtDispatcher::~TQtDispatcher() {
  if (MainThreadDispatcher() == this) SetMainThreadDispatcher(FPrevious);
}

void TQtDispatcher::Post(std::function<void()> ACall) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(std::move(ACall));
  }
  // One wake-up per call; a wake-up finding the queue already drained does nothing.
  QMetaObject::invokeMethod(
      this, [this] { RunPending(); }, Qt::QueuedConnection);
}

void TQtDispatcher::PostNextTurn(std::function<void()> ACall) {
  FNextTurnCalls.push_back(std::move(ACall));
  FNextTurn.start();
}

// Each call runs outside the lock, so it may Post further calls, which this same loop then runs.
void TQtDispatcher::RunPending() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FQueue.empty()) return;
      call = std::move(FQueue.front());
      FQueue.pop_front();
    }
    call();
  }
}

bool TQtDispatcher::IsMainThread() const {
  return QThread::currentThread() == thread();
}
