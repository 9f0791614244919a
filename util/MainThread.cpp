/*
 * Routes calls to the main thread through the dispatcher held in one atomic pointer. When no
 * dispatcher is installed, or the caller is already on the main thread, a call runs at once;
 * otherwise it is queued. RunInMainThread blocks on a shared state until the posted call has run,
 * then rethrows any exception it raised. THeadlessDispatcher installs itself when constructed and
 * restores the previous dispatcher when destroyed, and it runs its queue whenever RunPending or
 * ProcessUntil is called on its thread.
 */
#include "util/MainThread.h"

#include <atomic>
#include <exception>
#include <memory>

namespace {
// Atomic so that any thread may read it while the main thread installs or removes a dispatcher.
std::atomic<IMainThreadDispatcher*> GDispatcher{nullptr};
}

IMainThreadDispatcher* MainThreadDispatcher() {
  return GDispatcher.load();
}
void SetMainThreadDispatcher(IMainThreadDispatcher* ADispatcher) {
  GDispatcher.store(ADispatcher);
}

bool IsMainThread() {
  auto d = GDispatcher.load();
  return !d || d->IsMainThread();
}

void RunInMainThread(const std::function<void()>& ACall) {
  auto d = GDispatcher.load();
  // The main thread must run the call directly, since waiting below would block the very queue it
  // waits on.
  if (!d || d->IsMainThread()) {
    ACall();
    return;
  }
  struct TState {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
    std::exception_ptr Error;
  };
  // Shared because the waiter may wake and return while the posted call still holds the lock and
  // notifies. Capturing ACall by reference holds up because this thread waits until the call has
  // finished.
  auto state = std::make_shared<TState>();
  d->Post([state, &ACall] {
    std::exception_ptr error;
    try {
      ACall();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(state->Lock);
    state->Error = std::move(error);
    state->Done = true;
    state->Cond.notify_all();
  });
  std::exception_ptr error;
  {
    std::unique_lock lock(state->Lock);
    state->Cond.wait(lock, [&] { return state->Done; });
    // Taken out under the lock: the exception then belongs to this thread alone.
    error = std::move(state->Error);
  }
  if (error) std::rethrow_exception(error);
}

void PostToMainThread(std::function<void()> ACall) {
  auto d = GDispatcher.load();
  if (!d) {
    ACall();
    return;
  }
  d->Post(std::move(ACall));
}

void PostToMainThreadNextTurn(std::function<void()> ACall) {
  auto d = GDispatcher.load();
  if (!d) {
    ACall();
    return;
  }
  d->PostNextTurn(std::move(ACall));
}

// On the main thread, queued calls run between checks; elsewhere this only sleeps in 2 ms steps.
// At the deadline APred is checked once more, so a condition met during the last sleep still
// counts.
bool WaitPumpingFor(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout) {
  auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!APred()) {
    if (std::chrono::steady_clock::now() >= deadline) return APred();
    auto d = GDispatcher.load();
    if (d && d->IsMainThread()) d->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WaitPumping(const std::function<bool()>& APred) {
  // Repeats hour-long waits, so this returns only once APred is true.
  while (!WaitPumpingFor(APred, std::chrono::hours(1))) {
  }
}

THeadlessDispatcher::THeadlessDispatcher() : FMainId(std::this_thread::get_id()) {
  // The exchange both installs this dispatcher and remembers the one it replaces.
  FPrevious = GDispatcher.exchange(this);
}

// Runs what is still queued, then restores the previous dispatcher only if this one is still
// installed; a dispatcher installed since then is left in place.
THeadlessDispatcher::~THeadlessDispatcher() {
  RunPending();
  IMainThreadDispatcher* self = this;
  GDispatcher.compare_exchange_strong(self, FPrevious);
}

void THeadlessDispatcher::Post(std::function<void()> ACall) {
  {
    std::lock_guard lock(FLock);
    FQueue.push_back(std::move(ACall));
  }
  FCond.notify_all();
}

// Each call is taken out under the lock and run without it, so a call may Post more work; that
// work runs in the same loop, which returns only when the queue is empty.
void THeadlessDispatcher::RunPending() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(FLock);
      if (FQueue.empty()) return;
      call = std::move(FQueue.front());
      FQueue.pop_front();
    }
    call();
  }
}

bool THeadlessDispatcher::IsMainThread() const {
  return std::this_thread::get_id() == FMainId;
}

void THeadlessDispatcher::ProcessFor(std::chrono::milliseconds ADuration) {
  ProcessUntil([] { return false; }, ADuration);
}

// Waits at most 5 ms between checks, less when something is posted. At the deadline it returns
// false without checking APred again.
bool THeadlessDispatcher::ProcessUntil(const std::function<bool()>& APred,
                                       std::chrono::milliseconds ATimeout) {
  auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    RunPending();
    if (APred()) return true;
    std::unique_lock lock(FLock);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    FCond.wait_until(lock,
                     std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                     [&] { return !FQueue.empty(); });
  }
}
