// Helpers of the player's tests: a headless SDL set-up whose audio lands in a
// file (SDL's "disk" driver), generated fixtures, the captured samples, and a
// recorder of the player's events.
//
// Every test case runs in its own process (ctest runs them one by one), so
// the environment and SDL's state are the test's own.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <dirent.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/FFLog.h"
#include "player/FFPlay.h"
#include "tests/support/TestSupport.h"

namespace playertest {

using namespace std::chrono_literals;

// SDL's disk audio driver writes what the player plays into ACapture;
// ADelayMs is its pause between two buffers (the pace of playback).
inline void SetAudioCapture(const std::string& ACapture, int ADelayMs) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", ACapture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", std::to_string(ADelayMs).c_str(), 1);
}

// A temporary folder, the headless drivers and the library copies in a
// cache of the test's own.
struct TPlayEnv {
  testsupport::TTempDir Dir;
  std::string Capture;
  explicit TPlayEnv(int ADelayMs = 4) : Capture(Dir / "capture.raw") {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("XDG_CACHE_HOME", (Dir / "cache").c_str(), 1);
    SetAudioCapture(Capture, ADelayMs);
  }
  std::string operator/(const std::string& AName) const { return Dir / AName; }
};

// Loads the media libraries and the player's own SDL copy.
inline void LoadPlayer(TCustomPlayer& APlayer) {
  ASSERT_TRUE(APlayer.LoadAVLib("")) << APlayer.LastErrMsg();
}

// ---------------------------------------------------------------------------
// Fixtures

inline void WriteWav(const std::string& AFile, int ARate, int AChannels,
                     const std::vector<int16_t>& ASamples) {
  std::ofstream f(AFile, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(ASamples.size() * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(AChannels));
  u32(static_cast<uint32_t>(ARate));
  u32(static_cast<uint32_t>(ARate * AChannels * 2));
  u16(static_cast<uint16_t>(AChannels * 2));
  u16(16);
  f.write("data", 4);
  u32(data);
  f.write(reinterpret_cast<const char*>(ASamples.data()), data);
}

// Stereo frames that carry their own index: L = 1 + (i & 0x3FFF),
// R = 1 + ((i >> 14) & 0x3FFF); never zero.
inline std::vector<int16_t> Watermark(int AFrames, int AFirst = 0) {
  std::vector<int16_t> s;
  s.reserve(static_cast<size_t>(AFrames) * 2);
  for (int i = AFirst; i < AFirst + AFrames; ++i) {
    s.push_back(static_cast<int16_t>(1 + (i & 0x3FFF)));
    s.push_back(static_cast<int16_t>(1 + ((i >> 14) & 0x3FFF)));
  }
  return s;
}

inline int WatermarkIndex(int16_t ALeft, int16_t ARight) {
  if (ALeft < 1 || ARight < 1) return -1;
  return (ALeft - 1) | ((ARight - 1) << 14);
}

// ---------------------------------------------------------------------------
// The captured samples

inline std::vector<int16_t> ReadSamples(const std::string& AFile) {
  std::string data = testsupport::ReadFile(AFile);
  std::vector<int16_t> s(data.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * 2);
  return s;
}

// The samples without the frames that are all zero (the silence SDL plays
// before the first buffer, while paused, on underruns and after the end).
inline std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& ASamples, int AChannels) {
  std::vector<int16_t> out;
  out.reserve(ASamples.size());
  for (size_t i = 0; i + AChannels <= ASamples.size(); i += AChannels) {
    bool zero = true;
    for (int c = 0; c < AChannels; ++c) zero = zero && ASamples[i + c] == 0;
    if (!zero) out.insert(out.end(), ASamples.begin() + i, ASamples.begin() + i + AChannels);
  }
  return out;
}

inline std::vector<int> WatermarkIndices(const std::vector<int16_t>& AStereo) {
  std::vector<int> idx;
  for (size_t i = 0; i + 1 < AStereo.size(); i += 2)
    idx.push_back(WatermarkIndex(AStereo[i], AStereo[i + 1]));
  return idx;
}

inline double Rms(const std::vector<int16_t>& ASamples) {
  if (ASamples.empty()) return 0;
  double sum = 0;
  for (int16_t v : ASamples) sum += double(v) * v;
  return std::sqrt(sum / ASamples.size());
}

// The frequency of a tone in channel AChannel, from its rising zero crossings.
inline double ToneFrequency(const std::vector<int16_t>& ASamples, int AChannels, int AChannel, int ARate) {
  int first = -1, last = -1, crossings = 0;
  const size_t frames = ASamples.size() / AChannels;
  for (size_t i = 1; i < frames; ++i) {
    const int16_t a = ASamples[(i - 1) * AChannels + AChannel], b = ASamples[i * AChannels + AChannel];
    if (a < 0 && b >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * ARate / (last - first);
}

// Threads of this process that work for a player (they are named
// "sondel-...", and SDL's audio thread inherits the name of the thread that
// opened the audio).
inline int PlayerThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name.rfind("sondel-", 0) == 0;
    }
    closedir(d);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Events

struct TRecord {
  char Kind; // 'o' file open, 'p' position, 's' state
  int64_t Value;
  bool MainThread;
  std::chrono::steady_clock::time_point Time;
};

class TRecorder {
public:
  std::thread::id Main = std::this_thread::get_id();

  void Attach(TCustomPlayer& APlayer) {
    APlayer.OnFileOpen = [this](TCustomPlayer*, int64_t ADuration, int AW, int AH, int&, int&) {
      Add('o', ADuration);
      std::lock_guard lock(FLock);
      FrameWidth = AW;
      FrameHeight = AH;
    };
    APlayer.OnPosition = [this](TCustomPlayer*, int64_t APTS) { Add('p', APTS); };
    APlayer.OnState = [this](TCustomPlayer* ASender, TPlayState AState) {
      Add('s', AState);
      if (OnStateExtra) OnStateExtra(ASender, AState);
    };
  }
  void Add(char AKind, int64_t AValue) {
    {
      std::lock_guard lock(FLock);
      FRecords.push_back(
          {AKind, AValue, std::this_thread::get_id() == Main, std::chrono::steady_clock::now()});
    }
    FCond.notify_all();
  }
  std::vector<TRecord> Records() const {
    std::lock_guard lock(FLock);
    return FRecords;
  }
  std::vector<TPlayState> States() const {
    std::vector<TPlayState> s;
    for (auto& r : Records())
      if (r.Kind == 's') s.push_back(static_cast<TPlayState>(r.Value));
    return s;
  }
  int Count(char AKind, int64_t AValue) const {
    int n = 0;
    for (auto& r : Records()) n += r.Kind == AKind && r.Value == AValue;
    return n;
  }
  bool HasState(TPlayState AState) const { return Count('s', AState) > 0; }
  // Waits (off the main thread's queue) until APred holds.
  bool WaitFor(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout = 20s) {
    std::unique_lock lock(FLock);
    return FCond.wait_for(lock, ATimeout, [&] {
      lock.unlock();
      bool ok = APred();
      lock.lock();
      return ok;
    });
  }
  std::function<void(TCustomPlayer*, TPlayState)> OnStateExtra;
  int FrameWidth = 0, FrameHeight = 0;

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::vector<TRecord> FRecords;
};

// Polls APred every few milliseconds (for conditions no event signals).
inline bool Eventually(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  while (!APred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The log lines of the process (delivered on the logging thread).
class TLogLines {
public:
  TLogLines() {
    Logger().TriggerEventInMainThread = false;
    Logger().OnLog = [this](void*, uint32_t, TLogLevel, const std::string& AMsg) {
      std::lock_guard lock(FLock);
      FLines.push_back(AMsg);
    };
  }
  ~TLogLines() { Logger().OnLog = nullptr; }
  bool Has(const std::string& APart) const {
    std::lock_guard lock(FLock);
    for (auto& l : FLines)
      if (l.find(APart) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::lock_guard lock(FLock);
    std::string s;
    for (auto& l : FLines) s += l + "\n";
    return s;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

} // namespace playertest
