// A drop-down whose item may be longer than the box is wide (a narrow panel,
// a large font, a long translation): the item is cut short with "…" rather
// than clipped, and while it is, its tooltip says it whole.
#pragma once

#include <QComboBox>

class TFitComboBox : public QComboBox {
  Q_OBJECT
public:
  using QComboBox::QComboBox;
  // The current item as the box shows it.
  QString ShownText() const;
  bool Elided() const { return ShownText() != currentText(); }

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  bool event(QEvent* AEvent) override;

private:
  QString Fitted(const QStyleOptionComboBox& AOption) const;
};
