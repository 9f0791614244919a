/*
 * Shows a conversion task's pictures in a tool window. Paint turns each bitmap into a QImage, sets
 * the caption as title, shows the window on first use and asks for a repaint; paintEvent draws the
 * stored image at the top-left, or black before any. Closing runs the given callback, and a
 * left-button drag moves the window by keeping the pointer's offset from its position.
 * InstallPreviewWindows registers a factory that makes these windows.
 */
#include "app/qt/PreviewWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>

// Centred on the primary screen's available area; without a screen the window stays where Qt puts
// it.
TPreviewWindow::TPreviewWindow(int AWidth, int AHeight, std::function<void()> AOnClosed)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FOnClosed(std::move(AOnClosed)) {
  setObjectName("PreviewWindow");
  // Tells Qt not to erase the background before paintEvent runs.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(AWidth, AHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(AWidth / 2, AHeight / 2));
  }
}

void TPreviewWindow::Paint(const TBitmap& ABitmap, const std::string& ACaption) {
  FPicture = BitmapImage(ABitmap);
  setWindowTitle(QString::fromStdString(ACaption));
  if (!isVisible()) show();
  update();
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (FPicture.isNull())
    painter.fillRect(rect(), Qt::black);
  else
    painter.drawImage(QPoint(0, 0), FPicture);
}

void TPreviewWindow::closeEvent(QCloseEvent* AEvent) {
  if (FOnClosed) FOnClosed();
  AEvent->accept();
}

void TPreviewWindow::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(AEvent);
    return;
  }
  FDragging = true;
  // The offset from the window's top-left to the pointer, so the window follows the pointer
  // without jumping.
  FDragOffset = AEvent->globalPosition().toPoint() - pos();
  AEvent->accept();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* AEvent) {
  if (!FDragging || !(AEvent->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(AEvent);
    return;
  }
  move(AEvent->globalPosition().toPoint() - FDragOffset);
  AEvent->accept();
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) FDragging = false;
  QWidget::mouseReleaseEvent(AEvent);
}

// Rows are copied byte for byte, Width × bytes per line, so each pixel format maps to the QImage
// format with the same layout; 24-bit stays in the BGR888 default. A 640-pixel pf32bit row copies
// 2560 bytes.
QImage BitmapImage(const TBitmap& ABitmap) {
  QImage::Format format = QImage::Format_BGR888;
  int bytes = 3;
  switch (ABitmap.PixelFormat()) {
  case pf8bit:
    format = QImage::Format_Indexed8;
    bytes = 1;
    break;
  case pf15bit:
    format = QImage::Format_RGB555;
    bytes = 2;
    break;
  case pf16bit:
    format = QImage::Format_RGB16;
    bytes = 2;
    break;
  case pf24bit:
    break;
  case pf32bit:
    format = QImage::Format_RGB32;
    bytes = 4;
    break;
  }
  QImage image(ABitmap.Width(), ABitmap.Height(), format);
  // A null image, as for a zero size, is returned with nothing copied.
  if (image.isNull()) return image;
  if (format == QImage::Format_Indexed8) {
    QList<QRgb> colours;
    // An 8-bit bitmap indexes the fixed 256-entry table from Palette332.
    const TPaletteEntry* p = Palette332();
    for (int i = 0; i < 256; ++i) colours.append(qRgb(p[i].Red, p[i].Green, p[i].Blue));
    image.setColorTable(colours);
  }
  for (int y = 0; y < ABitmap.Height(); ++y)
    std::memcpy(image.scanLine(y), ABitmap.ScanLine(y), size_t(ABitmap.Width()) * size_t(bytes));
  return image;
}

void InstallPreviewWindows() {
  SetPreviewWindowFactory([](int AWidth, int AHeight, std::function<void()> AOnClosed) {
    return std::unique_ptr<IPreviewWindow>(new TPreviewWindow(AWidth, AHeight, std::move(AOnClosed)));
  });
}
