// The live preview window of a task: the task's output pictures, at most one
// every PreviewInterval, in a small window of their own.
//
// The media layer has no windows, so the window is an interface: the
// program that has windows registers a factory at start-up (the application
// does; the command line does not). The previewer creates, paints and frees
// the window on the main thread through synchronous calls; the task's thread
// waits for each paint.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/BitmapFile.h"

// A window showing one picture and a caption. Every call comes on the main
// thread.
class IPreviewWindow {
public:
  virtual ~IPreviewWindow() = default;
  // Shows the window (if hidden), draws ABitmap at (0, 0) and sets the
  // caption. The bitmap is valid during the call only.
  virtual void Paint(const TBitmap& ABitmap, const std::string& ACaption) = 0;
};

// Creates a window whose picture area is AWidth x AHeight: on top of other
// windows, with a tool-window frame, centred on the screen. The window
// calls AOnClosed (on the main thread) when the user closes it; it is
// destroyed by its previewer, never by itself. Runs on the main thread.
using TPreviewWindowFactory =
    std::function<std::unique_ptr<IPreviewWindow>(int AWidth, int AHeight, std::function<void()> AOnClosed)>;

// The factory in force (empty: none). Set it before tasks run.
void SetPreviewWindowFactory(TPreviewWindowFactory AFactory);
bool PreviewWindowAvailable();

class TPreviewer {
public:
  TPreviewer();
  // Frees the window on the main thread (waiting for it).
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Paints the picture on the main thread (the caption is APTS as media
  // time) and returns once it is painted. False once the user has closed
  // the window: nothing is painted then.
  bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS);
  bool Closed() const { return FClosed->load(); }

private:
  std::unique_ptr<IPreviewWindow> FForm; // main thread only
  // Shared with the window's close callback.
  std::shared_ptr<std::atomic<bool>> FClosed;
  const TBitmap* FBitmap = nullptr; // not owned; valid during PaintFrame
  int FFrameNumber = 0;
  int64_t FPTS = 0;

  void PaintStep();
};
