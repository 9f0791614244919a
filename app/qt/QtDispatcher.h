// The main-thread dispatcher of the windowed application: queued calls run on
// the GUI thread from its event loop, or earlier when a main-thread wait runs
// them through RunPending.
//
// A call that the queued calls queue on the GUI thread (work done a slice at
// a time, each slice queueing the next) waits for a turn of the event loop
// through a timer: the loop's timers, input and painting come in between.
// Qt delivers its posted events ahead of its timers, so a chain of posted
// wake-ups would hold every timer of the window back until the chain ends.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "util/MainThread.h"

class TQtDispatcher : public QObject, public IMainThreadDispatcher {
  Q_OBJECT
public:
  // Create on the GUI thread; installs itself and restores the previous
  // dispatcher when destroyed.
  TQtDispatcher();
  ~TQtDispatcher() override;
  void Post(std::function<void()> ACall) override;
  void RunPending() override;
  bool IsMainThread() const override;

private:
  std::mutex FLock;
  std::deque<std::pair<uint64_t, std::function<void()>>> FQueue; // with the number of its posting
  uint64_t FPosted = 0;
  int FRunning = 0;   // RunPending calls under way on the GUI thread
  QTimer FNextTurn;   // runs the calls queued by queued calls
  IMainThreadDispatcher* FPrevious = nullptr;
};
