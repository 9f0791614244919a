/*
 * A thread-shared FIFO of packets and flush/drain markers. Put, PutFlush and PutDrain all go
 * through Append, which counts each item, adds its data size plus a fixed overhead to the byte
 * total, and wakes waiters. Get takes items from the front, blocking on the condition variable if
 * asked, and then calls OnTaken. Abort makes Get fail and Append drop items until Start clears the
 * flag, empties the queue and queues a flush marker with the given serial.
 */
#include "player/PacketQueue.h"

#include "player/PlayerTypes.h"

void TPacketQueue::Start(int ASerial) {
  {
    std::lock_guard lock(FLock);
    FItems.clear();
    FCount = 0;
    FSize = 0;
    FAbort = false;
  }
  // Called after the block ends because Append takes FLock itself, and std::mutex would deadlock
  // if locked twice.
  PutFlush(ASerial);
}

bool TPacketQueue::Append(TQueueItem AItem, int ASize) {
  {
    std::lock_guard lock(FLock);
    // Nobody takes from an aborted queue: what comes is dropped at once.
    if (FAbort) return false;
    FItems.push_back(std::move(AItem));
    ++FCount;
    // Get subtracts Packet->size plus the same overhead, so ASize must be the packet's size, or 0
    // for markers. For example, a 1000-byte packet adds 1000 + PacketOverhead.
    FSize += ASize + playerlimits::PacketOverhead;
  }
  FCond.notify_all();
  return true;
}

int TPacketQueue::Put(TPacketPtr APacket) {
  if (!APacket) return -1;
  if (FF.av_packet_make_refcounted(APacket.get()) < 0) return -1;
  // The size is read here because the packet is moved into the item on the next lines.
  int size = APacket->size;
  TQueueItem item;
  item.Kind = qiPacket;
  item.Packet = std::move(APacket);
  return Append(std::move(item), size) ? 0 : -1;
}

void TPacketQueue::PutFlush(int ASerial) {
  TQueueItem item;
  item.Kind = qiFlush;
  item.Serial = ASerial;
  Append(std::move(item), 0);
}

void TPacketQueue::PutDrain() {
  TQueueItem item;
  item.Kind = qiDrain;
  Append(std::move(item), 0);
}

int TPacketQueue::Get(TQueueItem& AItem, bool ABlock) {
  {
    std::unique_lock lock(FLock);
    for (;;) {
      if (FAbort) return -1;
      if (!FItems.empty()) break;
      if (!ABlock) return 0;
      FCond.wait(lock);
    }
    AItem = std::move(FItems.front());
    FItems.pop_front();
    --FCount;
    FSize -= (AItem.Packet ? AItem.Packet->size : 0) + playerlimits::PacketOverhead;
  }
  // Runs after the lock is released, so the callback can call Size or Count without deadlocking.
  if (OnTaken) OnTaken();
  return 1;
}

void TPacketQueue::Flush() {
  std::deque<TQueueItem> old;
  {
    std::lock_guard lock(FLock);
    // Flush leaves FAbort as it is and wakes no one, since waiters only wait for items.
    old.swap(FItems);
    FCount = 0;
    FSize = 0;
  }
  // The packets are released outside the lock.
}

void TPacketQueue::Abort() {
  {
    std::lock_guard lock(FLock);
    FAbort = true;
  }
  FCond.notify_all();
}

void TPacketQueue::End() {
  Flush();
}

int TPacketQueue::Size() const {
  std::lock_guard lock(FLock);
  return FSize;
}

int TPacketQueue::Count() const {
  std::lock_guard lock(FLock);
  return FCount;
}

bool TPacketQueue::Aborted() const {
  std::lock_guard lock(FLock);
  return FAbort;
}
