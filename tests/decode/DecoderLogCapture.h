// Shared by the probe and decoder tests: the log lines of one sender (the
// probe's or the decoder's own, not the libraries').
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/FFLog.h"

class TLogCapture {
public:
  explicit TLogCapture(void* ASender) {
    Logger().TriggerEventInMainThread = false;
    Logger().OnLog = [this, ASender](void* s, uint32_t, TLogLevel l, const std::string& m) {
      if (s != ASender) return;
      std::lock_guard lock(FLock);
      FLines.emplace_back(l, m);
    };
  }
  ~TLogCapture() { Logger().OnLog = nullptr; }
  std::vector<std::pair<TLogLevel, std::string>> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FLines, {});
  }

private:
  std::mutex FLock;
  std::vector<std::pair<TLogLevel, std::string>> FLines;
};
