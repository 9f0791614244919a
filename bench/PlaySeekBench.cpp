// The latency of the player's exact seek: from the call to the first sample
// of the asked time handed to the audio device, for each time named after
// the file (seconds). Prints one line per seek and the largest, for play.sh.
//
//   sondel-play-seek-bench FILE SECONDS...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "player/FFPlay.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE SECONDS...\n", argv[0]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  Logger().SetLogLevel(llQuiet);
  TDURivezu player;
  if (!player.LoadAVLib(LibraryFolderFor(ApplicationFolder()))) {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    return 1;
  }
  std::atomic<int64_t> target{-1};
  std::atomic<Clock::rep> reached{0};
  player.SetTriggerEventInMainThread(false);
  player.SetAudioHook(true);
  // The hook sees each buffer as it goes to the device; the first of an
  // exact seek starts at its target.
  player.OnAudioHook = [&](TCustomPlayer*, int64_t APTS, uint8_t*, int, int, int) {
    const int64_t t = target;
    if (t >= 0 && APTS >= t - 1000 && APTS < t + 30000 && reached == 0)
      reached = Clock::now().time_since_epoch().count();
  };
  if (!player.Open(argv[1])) {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    return 1;
  }
  double worst = 0;
  for (int i = 2; i < argc; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t at = std::llround(std::atof(argv[i]) * 1e6);
    reached = 0;
    target = at;
    const auto start = Clock::now();
    player.SeekExact(at, false);
    while (reached == 0 && Clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    target = -1;
    const double latency =
        std::chrono::duration<double>(Clock::duration(reached.load()) - start.time_since_epoch()).count();
    std::printf("exact seek to %.3f s: first sample after %.3f s\n", at / 1e6, reached ? latency : -1.0);
    worst = std::max(worst, reached ? latency : 1e9);
  }
  std::printf("largest exact seek latency: %.3f s\n", worst);
  player.Stop(true);
  return 0;
}
