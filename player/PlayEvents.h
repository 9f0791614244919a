// The queue of position and state events of one playback, and the thread
// that delivers them to the application.
//
// The queue is a ring of 10 slots holding at most 9 items. A new item of the
// same kind as the newest queued one replaces it (a slow handler sees the
// latest position, not a backlog); when the ring is full the oldest item is
// dropped. Each playback has its own queue and delivery thread, so nothing of
// an old playback reaches the application after the next one opened.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

enum TPlayEventKind { pekPosition = 1, pekState = 2, pekEndOfDelivery = 3 };

struct TPlayEventItem {
  int Kind = 0;
  int64_t Value = 0;
};

class TPlayEventQueue {
public:
  static constexpr int Slots = 10;

  void Push(int AKind, int64_t AValue);
  // False when empty.
  bool Pop(TPlayEventItem& AItem);
  // True when items are queued within ATimeout.
  bool WaitFor(std::chrono::milliseconds ATimeout);
  // Wakes a waiter without queueing anything.
  void Wake();
  int Count() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FEvent = false; // signalled while items are queued
  int FHeader = 0;     // the oldest item
  int FTailer = 0;     // one past the newest item
  TPlayEventItem FEvents[Slots];
};

// One playback's delivery: its queue and its thread (owned and joined by the
// player).
struct TEventSession {
  TPlayEventQueue Queue;
  std::thread Thread;
  // Set to end the delivery early (a newer playback replaced this one).
  std::atomic<bool> Terminated{false};
  // Set by the thread as its last step.
  std::atomic<bool> Done{false};
};
