// Marks the threads that work for a player, so that a call the player cannot
// wait for on them (Stop(true), a waiting seek) does not wait for itself.
#pragma once

class TCustomPlayer;

class TWorkerScope {
public:
  explicit TWorkerScope(const TCustomPlayer* APlayer);
  ~TWorkerScope();
  TWorkerScope(const TWorkerScope&) = delete;
  TWorkerScope& operator=(const TWorkerScope&) = delete;

private:
  const TCustomPlayer* FPrevious;
};

// True on a thread inside a TWorkerScope of APlayer.
bool IsWorkerOf(const TCustomPlayer* APlayer);

// Names the calling thread ("sondel-read", ...; at most 15 characters), as
// system tools show it. Threads it starts (SDL's audio thread) inherit it.
void NameThread(const char* AName);
