// The packet queue between the read thread and a stream's decoder.
//
// Items are packets (owned by the queue while queued), the flush marker
// (put after every seek: the reader flushes its decoder) and the drain marker
// (put at the end of the file: the reader drains its decoder's delayed
// output). Size counts every item's data plus a fixed overhead, so that the
// read thread's limits hold whatever the packets are.
//
// Threads: one thread puts, any thread gets (blocking or not); Abort wakes
// every waiter and makes every later get fail, and every later put drop its
// item, until Start.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "util/FFPtr.h"

enum TQueueItemKind { qiPacket, qiFlush, qiDrain };

struct TQueueItem {
  TQueueItemKind Kind = qiPacket;
  TPacketPtr Packet; // set for qiPacket only
  int Serial = 0;    // of a flush marker: the seek it follows
};

class TPacketQueue {
public:
  TPacketQueue() = default;
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // Empties the queue, clears the abort request and puts the flush marker.
  void Start(int ASerial = 0);
  // Takes the packet's data over (making it reference-counted when needed).
  // -1 when the data cannot be kept or the queue is aborted; the packet is
  // then released.
  int Put(TPacketPtr APacket);
  void PutFlush(int ASerial);
  void PutDrain();
  // 1 with an item, 0 when none is queued and ABlock is false, -1 when
  // aborted.
  int Get(TQueueItem& AItem, bool ABlock);
  void Flush();
  void Abort();
  // Releases every queued packet when the stream closes.
  void End();

  int Size() const;
  int Count() const;
  bool Aborted() const;

  // Called (outside the queue's lock) after every item taken out: the
  // producer learns that there is room again. Set before the queue is used.
  std::function<void()> OnTaken;

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TQueueItem> FItems;
  int FCount = 0;
  int FSize = 0;
  bool FAbort = false;

  bool Append(TQueueItem AItem, int ASize);
};
