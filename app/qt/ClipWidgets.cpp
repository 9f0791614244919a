/*
 * Implements the trim window's two widgets. The handle is a small triangle label that turns
 * left-button presses and releases, every mouse move, and the arrow, Home and End keys into
 * signals that carry either an x within the handle or a requested time. It also keeps its
 * accessible description and value in step with its time. The waveform panel starts a TWaveform
 * computation and polls its peaks every 100 ms until the computation stops running. Its paint
 * draws, over black, the chosen part's band, one peak line per computed column, the position line
 * and a note.
 */
#include "app/qt/ClipWidgets.h"

#include "app/qt/Accessibility.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

TTrimHandle::TTrimHandle(bool AStart, QWidget* AParent) : QLabel(AParent) {
  setFixedSize(Size, Size);
  setCursor(Qt::SizeHorCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Drawn at the screen's resolution, so it stays sharp when scaled.
  const qreal ratio = AParent ? AParent->devicePixelRatioF() : 1.0;
  // The pixmap is at least twice the logical size: on a screen of ratio 1 it holds 24×24 pixels
  // that show as 12×12.
  QPixmap pic(QSize(Size, Size) * std::max<qreal>(ratio, 2.0));
  pic.setDevicePixelRatio(std::max<qreal>(ratio, 2.0));
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.setRenderHint(QPainter::Antialiasing);
  // A triangle pointing up at the slider, with its straight side towards
  // the chosen part.
  QPainterPath path;
  // With Size 12 the start triangle is (6,0), (12,12), (3,12) and the end triangle is (6,0),
  // (9,12), (0,12).
  if (AStart) {
    path.moveTo(Size / 2.0, 0);
    path.lineTo(Size, Size);
    path.lineTo(Size / 2.0 - 3, Size);
  } else {
    path.moveTo(Size / 2.0, 0);
    path.lineTo(Size / 2.0 + 3, Size);
    path.lineTo(0, Size);
  }
  path.closeSubpath();
  p.fillPath(path, TWaveformView::PartColor());
  p.setPen(QColor(30, 70, 100));
  p.drawPath(path);
  p.end();
  setPixmap(pic);
}

void TTrimHandle::SetTime(int64_t ATime, int64_t ADuration) {
  // Returning on an unchanged time and duration keeps repeated calls from raising accessibility
  // events.
  if (ATime == FTime && ADuration == FDuration) return;
  FTime = ATime;
  FDuration = ADuration;
  setAccessibleDescription(SpokenPosition(ATime, ADuration));
  // The value sent is whole milliseconds by integer division: 1 234 567 µs reports 1234.
  QAccessibleValueChangeEvent changed(this, double(ATime / 1000));
  QAccessible::updateAccessibility(&changed);
}

void TTrimHandle::keyPressEvent(QKeyEvent* AEvent) {
  const bool shift = AEvent->modifiers() & Qt::ShiftModifier;
  const int64_t step = shift ? ShiftKeyStep : KeyStep;
  switch (AEvent->key()) {
  case Qt::Key_Left:
  case Qt::Key_Down:
    // The result is not clamped here: at 50 000 µs, Left asks for -50 000.
    emit KeyMoved(FTime - step);
    break;
  case Qt::Key_Right:
  case Qt::Key_Up:
    emit KeyMoved(FTime + step);
    break;
  case Qt::Key_Home:
    emit KeyMoved(0);
    break;
  case Qt::Key_End:
    emit KeyMoved(FDuration);
    break;
  default:
    // Returning before accept leaves it to the base class whether the key goes on to the parent.
    QLabel::keyPressEvent(AEvent);
    return;
  }
  AEvent->accept();
}

void TTrimHandle::paintEvent(QPaintEvent* AEvent) {
  QLabel::paintEvent(AEvent);
  if (!hasFocus()) return;
  // The keyboard's handle is outlined.
  QPainter p(this);
  p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
  // The rectangle is shrunk by one pixel so that the 1-pixel pen stays inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TTrimHandle::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) emit MouseDown(AEvent->position().toPoint().x());
}

void TTrimHandle::mouseMoveEvent(QMouseEvent* AEvent) {
  // Moves are reported whether or not a button is down, so the receiver must track the press
  // itself.
  emit MouseMove(AEvent->position().toPoint().x());
}

void TTrimHandle::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) emit MouseUp(AEvent->position().toPoint().x());
}

TWaveformView::TWaveformView(int AColumns, int AColumnsLeft, QWidget* AParent)
    : QWidget(AParent), FColumns(AColumns), FLeft(AColumnsLeft) {
  // paintEvent fills the whole rectangle black, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FTimer.setInterval(100);
  connect(&FTimer, &QTimer::timeout, this, &TWaveformView::Poll);
}

bool TWaveformView::Start(const std::string& AFileName, int64_t ADuration) {
  // Cancel comes first so that an earlier computation and its timer stop before the arrays are
  // reset; its final Poll may copy old peaks, and the assigns below clear them.
  Cancel();
  FMin.assign(static_cast<size_t>(FColumns), 0);
  FMax.assign(static_cast<size_t>(FColumns), 0);
  FDone = 0;
  FDuration = ADuration;
  FNote.clear();
  // On failure FDone stays 0, so only the note is drawn.
  if (!FWaveform.Start(AFileName, FColumns, ADuration)) {
    FNote = "No waveform: the file's length is not known.";
    update();
    return false;
  }
  FTimer.start();
  update();
  return true;
}

void TWaveformView::Cancel() {
  FWaveform.Cancel();
  FTimer.stop();
  // This last Poll picks up the peaks reached before the cancel.
  Poll();
}

void TWaveformView::Poll() {
  // Peaks are copied only when the computation was started with this panel's column count;
  // otherwise nothing is copied or redrawn.
  if (FWaveform.Columns() != FColumns) return;
  FWaveform.Peaks(FMin, FMax, FDone);
  // While the computation runs the timer keeps polling; once it stops, any error text becomes the
  // note.
  if (!FWaveform.Running()) {
    FTimer.stop();
    std::string error = FWaveform.ErrorText();
    if (!error.empty()) FNote = QString::fromStdString("No waveform: " + error);
  }
  update();
}

void TWaveformView::SetPart(int64_t AStart, int64_t AEnd) {
  FStart = AStart;
  FEnd = AEnd;
  update();
}

void TWaveformView::SetPosition(int64_t APosition) {
  if (APosition == FPosition) return;
  FPosition = APosition;
  update();
}

int TWaveformView::TimeX(int64_t ATime) const {
  if (FDuration <= 0) return FLeft;
  const int64_t t = std::clamp<int64_t>(ATime, 0, FDuration);
  // The multiplication happens in 64 bits before the division: 456 columns, 60 000 000 µs and time
  // 30 000 000 give FLeft + 228. Clamping keeps x within FLeft to FLeft + FColumns.
  return FLeft + static_cast<int>(t * FColumns / FDuration);
}

void TWaveformView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const int mid = height() / 2;
  // Peaks are scaled to half the height less a 4-pixel margin: a height of 100 gives 46, so a peak
  // of 0.5 sits 23 pixels from the middle.
  const double scale = (height() / 2 - 4);
  const int partLeft = TimeX(FStart), partRight = TimeX(FEnd);
  if (FDuration > 0 && partRight > partLeft) {
    QColor band = PartColor();
    band.setAlpha(90);
    p.fillRect(QRect(partLeft, 0, partRight - partLeft, height()), band);
  }
  const QColor outside(120, 120, 120), inside(150, 210, 245);
  // Only the columns computed so far are drawn, and never more than the vectors hold.
  for (int c = 0; c < FDone && c < static_cast<int>(FMax.size()); ++c) {
    const int x = FLeft + c;
    // Screen y grows downwards, so the maximum gives the top of the line.
    const int top = mid - static_cast<int>(std::lround(FMax[static_cast<size_t>(c)] * scale));
    const int bottom = mid - static_cast<int>(std::lround(FMin[static_cast<size_t>(c)] * scale));
    // Columns inside the part, both ends included, are drawn lighter.
    p.setPen(x >= partLeft && x <= partRight ? inside : outside);
    p.drawLine(x, top, x, bottom);
  }
  if (FDuration > 0 && FPosition >= 0) {
    p.setPen(QColor(255, 255, 255));
    const int x = TimeX(FPosition);
    p.drawLine(x, 0, x, height());
  }
  if (!FNote.isEmpty() || FWaveform.Running()) {
    p.setPen(QColor(170, 170, 170));
    p.drawText(rect().adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop,
               FNote.isEmpty() ? tr("Reading the waveform...") : FNote);
  }
}
