#include "app/qt/QtDispatcher.h"

#include <QMetaObject>
#include <QThread>

TQtDispatcher::TQtDispatcher() {
  FNextTurn.setSingleShot(true);
  FNextTurn.setInterval(0);
  connect(&FNextTurn, &QTimer::timeout, this, [this] { RunPending(); });
  FPrevious = MainThreadDispatcher();
  SetMainThreadDispatcher(this);
}

TQtDispatcher::~TQtDispatcher() {
  if (MainThreadDispatcher() == this) SetMainThreadDispatcher(FPrevious);
}

void TQtDispatcher::Post(std::function<void()> ACall) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.emplace_back(++FPosted, std::move(ACall));
  }
  if (IsMainThread() && FRunning > 0) {
    FNextTurn.start();
    return;
  }
  // One wake-up per call; a wake-up finding the queue already drained does nothing.
  QMetaObject::invokeMethod(
      this, [this] { RunPending(); }, Qt::QueuedConnection);
}

// Only the calls queued before it began; those queued meanwhile wait for
// their own wake-up.
void TQtDispatcher::RunPending() {
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(FLock);
    last = FPosted;
  }
  struct TRunning {
    int& Depth;
    explicit TRunning(int& ADepth) : Depth(ADepth) { ++Depth; }
    ~TRunning() { --Depth; }
  } running(FRunning);
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FQueue.empty() || FQueue.front().first > last) break;
      call = std::move(FQueue.front().second);
      FQueue.pop_front();
    }
    call();
  }
}

bool TQtDispatcher::IsMainThread() const {
  return QThread::currentThread() == thread();
}
