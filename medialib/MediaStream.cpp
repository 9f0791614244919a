/*
 * Holds caller-supplied byte streams and a process-wide registry that maps numbers to them.
 * TMemoryStream keeps its bytes and position behind one mutex, so each read, write or seek happens
 * as one step. RegisterMediaStream stores a weak pointer under a fresh number, and MediaStreamName
 * builds the name from it. FindMediaStream parses that name back and locks the weak pointer, which
 * yields null once the owner has released the stream.
 */
#include "medialib/MediaStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "util/FFApi.h"

int TMemoryStream::Read(uint8_t* ABuf, int ASize) {
  std::lock_guard lock(FLock);
  if (ASize < 0) return AVERROR(EINVAL);
  // A position past the end, reached by seeking, reads as the end: 0 bytes, not an error.
  int64_t left = int64_t(FData.size()) - FPos;
  if (left <= 0) return 0;
  int n = int(std::min<int64_t>(left, ASize));
  memcpy(ABuf, FData.data() + FPos, size_t(n));
  FPos += n;
  return n;
}

int TMemoryStream::Write(const uint8_t* ABuf, int ASize) {
  std::lock_guard lock(FLock);
  if (ASize < 0) return AVERROR(EINVAL);
  size_t end = size_t(FPos) + size_t(ASize);
  // Writing after a seek beyond the end grows the vector, so the gap reads back as zero bytes.
  if (end > FData.size()) FData.resize(end);
  memcpy(FData.data() + FPos, ABuf, size_t(ASize));
  FPos = int64_t(end);
  return ASize;
}

int64_t TMemoryStream::Seek(int64_t AOffset, int AWhence) {
  std::lock_guard lock(FLock);
  int64_t base = AWhence == SEEK_SET   ? 0
                 : AWhence == SEEK_CUR ? FPos
                 : AWhence == SEEK_END ? int64_t(FData.size())
                                       : -1;
  // An unknown AWhence gives base -1 and is refused; seeking past the end is allowed.
  if (base < 0 || base + AOffset < 0) return AVERROR(EINVAL);
  FPos = base + AOffset;
  return FPos;
}

int64_t TMemoryStream::Size() {
  std::lock_guard lock(FLock);
  return int64_t(FData.size());
}

std::vector<uint8_t> TMemoryStream::Data() const {
  std::lock_guard lock(FLock);
  return FData;
}

namespace {

const std::string KPrefix = "stream:";

std::mutex GRegistryLock;
std::map<int, std::weak_ptr<TMediaStream>> GRegistry;
int GNextNumber = 1;

// The number of a "stream:<number>:" name, or 0.
int NumberOf(const std::string& AName) {
  if (AName.compare(0, KPrefix.size(), KPrefix) != 0) return 0;
  size_t p = KPrefix.size(), end = AName.find(':', p);
  // At most nine digits, so n cannot overflow an int. "stream:3:clip.mkv" gives 3; "stream::x" and
  // "stream:3" (no second colon) give 0, as does "stream:0:", which IsMediaStreamName therefore
  // rejects.
  if (end == std::string::npos || end == p || end - p > 9) return 0;
  int n = 0;
  for (size_t i = p; i < end; ++i) {
    if (AName[i] < '0' || AName[i] > '9') return 0;
    n = n * 10 + (AName[i] - '0');
  }
  return n;
}

} // namespace

int RegisterMediaStream(const std::shared_ptr<TMediaStream>& AStream) {
  std::lock_guard lock(GRegistryLock);
  // Expired entries are dropped on each registration. Numbers are never reused because GNextNumber
  // only grows, so an old name cannot reach a newer stream.
  for (auto it = GRegistry.begin(); it != GRegistry.end();)
    it = it->second.expired() ? GRegistry.erase(it) : std::next(it);
  int n = GNextNumber++;
  GRegistry[n] = AStream;
  return n;
}

std::string MediaStreamName(int ANumber, const std::string& APrivateData) {
  return KPrefix + std::to_string(ANumber) + ":" + APrivateData;
}

bool IsMediaStreamName(const std::string& AName) {
  return NumberOf(AName) > 0;
}

std::shared_ptr<TMediaStream> FindMediaStream(const std::string& AName) {
  int n = NumberOf(AName);
  if (n <= 0) return nullptr;
  std::lock_guard lock(GRegistryLock);
  auto it = GRegistry.find(n);
  return it == GRegistry.end() ? nullptr : it->second.lock();
}
