/*
 * Keeps one program-wide window factory behind a lock and drives a task's preview window from it.
 * PaintFrame parks the picture in fields, runs PaintStep synchronously on the main thread, then
 * clears the pointer. PaintStep creates the window on first use, and a missing factory or window
 * marks the previewer closed, so PaintFrame returns false. The close flag reaches the window's
 * callback by weak pointer, so a callback after destruction does nothing.
 */
#include "engine/video/Previewer.h"

#include <mutex>

#include "util/FFUtils.h"
#include "util/MainThread.h"

namespace {

std::mutex GFactoryLock;
TPreviewWindowFactory& Factory() {
  static TPreviewWindowFactory f;
  return f;
}

} // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory AFactory) {
  std::lock_guard lock(GFactoryLock);
  Factory() = std::move(AFactory);
}

bool PreviewWindowAvailable() {
  std::lock_guard lock(GFactoryLock);
  return bool(Factory());
}

TPreviewer::TPreviewer() : FClosed(std::make_shared<std::atomic<bool>>(false)) {}

TPreviewer::~TPreviewer() {
  if (!FForm) return;
  // The window belongs to the main thread; a throwing window must not end
  // the program from a destructor.
  try {
    RunInMainThread([this] { FForm.reset(); });
  } catch (...) {
  }
}

bool TPreviewer::PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
  if (Closed()) return false;
  FBitmap = &ABitmap;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  RunInMainThread([this] { PaintStep(); });
  FBitmap = nullptr;
  return !Closed();
}

void TPreviewer::PaintStep() {
  if (Closed() || !FBitmap || FBitmap->Empty()) return;
  if (!FForm) {
    TPreviewWindowFactory factory;
    {
      std::lock_guard lock(GFactoryLock);
      // Copied out so the factory runs without the lock held.
      factory = Factory();
    }
    if (!factory) {
      FClosed->store(true); // nowhere to show it: as if closed
      return;
    }
    std::weak_ptr<std::atomic<bool>> closed = FClosed;
    FForm = factory(FBitmap->Width(), FBitmap->Height(), [closed] {
      if (auto c = closed.lock()) c->store(true);
    });
    if (!FForm) {
      FClosed->store(true);
      return;
    }
  }
  FForm->Paint(*FBitmap, FormatMediaTime(FPTS));
}
