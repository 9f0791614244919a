// Runs an encoder's tasks on a headless main thread until its final notice,
// keeping every notice.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "engine/FFEncode.h"
#include "util/MainThread.h"

namespace encodertest {

struct TEncoderRun {
  THeadlessDispatcher Dispatcher; // before any encoder: the notices come to it
  std::vector<TTerminateInfo> Notices;
  std::atomic<bool> Final{false};

  // Starts AEncoder with AThreads workers; true when its final notice came
  // within ATimeout.
  bool Run(TFFEncoder& AEncoder, int AThreads = 1, std::chrono::seconds ATimeout = std::chrono::seconds(60)) {
    AEncoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
      Notices.push_back(AInfo);
      if (AInfo.TaskIndex < 0) Final = true;
    };
    AEncoder.Start(AThreads);
    return Dispatcher.ProcessUntil([this] { return Final.load(); }, ATimeout);
  }
};

} // namespace encodertest
