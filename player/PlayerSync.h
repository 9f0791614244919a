// A manual-reset event: stays signalled until reset, wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class TManualEvent {
public:
  explicit TManualEvent(bool ASignalled = false) : FSignalled(ASignalled) {}

  void Set() {
    {
      std::lock_guard lock(FLock);
      FSignalled = true;
    }
    FCond.notify_all();
  }
  void Reset() {
    std::lock_guard lock(FLock);
    FSignalled = false;
  }
  bool IsSet() const {
    std::lock_guard lock(FLock);
    return FSignalled;
  }
  // True when signalled within ATimeout.
  bool WaitFor(std::chrono::milliseconds ATimeout) {
    std::unique_lock lock(FLock);
    return FCond.wait_for(lock, ATimeout, [this] { return FSignalled; });
  }

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled;
};
