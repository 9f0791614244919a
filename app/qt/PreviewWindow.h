// The window in which a conversion task shows its output pictures: on top of
// the other windows, a tool-window frame with a close button only, centred
// on the screen, its picture area the size of the pictures. Dragging the
// picture with the left button moves the window.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>

#include "engine/video/Previewer.h"

class TPreviewWindow : public QWidget, public IPreviewWindow {
public:
  TPreviewWindow(int AWidth, int AHeight, std::function<void()> AOnClosed);
  void Paint(const TBitmap& ABitmap, const std::string& ACaption) override;
  // The picture last painted.
  const QImage& Picture() const { return FPicture; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
  std::function<void()> FOnClosed;
  QImage FPicture;
  bool FDragging = false;
  QPoint FDragOffset; // from the window's position to the pointer
};

// The picture of a bitmap (any of its pixel formats).
QImage BitmapImage(const TBitmap& ABitmap);

// Makes conversion tasks show their preview in a TPreviewWindow.
void InstallPreviewWindows();
