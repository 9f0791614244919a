// Two widgets of the trim window: a handle below its position slider that
// reports the mouse pressed, moved and released on it, and the panel that
// draws the waveform of a file without pictures, the chosen part and the
// playing position.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Waveform.h"

class TTrimHandle : public QLabel {
  Q_OBJECT
public:
  static constexpr int Size = 12;
  // AStart: the start handle (its point looks right), else the end handle.
  TTrimHandle(bool AStart, QWidget* AParent);
  // The handle's time within a file of ADuration (µs), as readers say it.
  void SetTime(int64_t ATime, int64_t ADuration);
  int64_t Time() const { return FTime; }
  int64_t Duration() const { return FDuration; }
  // How far the arrow keys move it: plain, and with Shift (µs).
  static constexpr int64_t KeyStep = 100000, ShiftKeyStep = 1000000;

signals:
  // A key asks for the handle at ATime (not yet checked against the file
  // or the other handle): the arrows step, Home and End go to the ends.
  void KeyMoved(int64_t ATime);
  // x within the handle.
  void MouseDown(int AX);
  void MouseMove(int AX);
  void MouseUp(int AX);

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

private:
  int64_t FTime = 0, FDuration = 0;
};

class TWaveformView : public QWidget {
  Q_OBJECT
public:
  // The columns are drawn from AColumnsLeft on, one per pixel.
  TWaveformView(int AColumns, int AColumnsLeft, QWidget* AParent);

  // Computes the waveform of AFileName (ADuration µs) and draws it as it
  // fills in; false when there is no duration to spread it over.
  bool Start(const std::string& AFileName, int64_t ADuration);
  // Ends the computation at once; what was computed stays drawn.
  void Cancel();
  // The chosen part and the playing position (µs; a negative position
  // draws no line).
  void SetPart(int64_t AStart, int64_t AEnd);
  void SetPosition(int64_t APosition);

  const TWaveform& Waveform() const { return FWaveform; }
  // The peaks as the panel draws them now.
  const std::vector<float>& Min() const { return FMin; }
  const std::vector<float>& Max() const { return FMax; }
  int ColumnsDone() const { return FDone; }
  // The x of a time within the panel.
  int TimeX(int64_t ATime) const;

  static QColor PartColor() { return QColor(60, 138, 191); }

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  void Poll();
  TWaveform FWaveform;
  QTimer FTimer;
  int FColumns, FLeft;
  std::vector<float> FMin, FMax;
  int FDone = 0;
  int64_t FDuration = 0;
  int64_t FStart = 0, FEnd = 0, FPosition = -1;
  QString FNote;
};
