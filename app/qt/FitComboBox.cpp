/*
 * Paints a non-editable drop-down's current item cut short with a trailing "…" so it fits the edit
 * field, and shows the whole item as a tooltip while it is cut. Fitted measures the room, and both
 * paintEvent and ShownText go through it, so Elided agrees with what is painted.
 */
#include "app/qt/FitComboBox.h"

#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

QString TFitComboBox::Fitted(const QStyleOptionComboBox& AOption) const {
  QRect field = style()->subControlRect(QStyle::CC_ComboBox, &AOption, QStyle::SC_ComboBoxEditField, this);
  // The style draws the item one pixel in from either side, after the icon.
  int room = field.width() - 2;
  if (!AOption.currentIcon.isNull()) room -= AOption.iconSize.width() + 4;
  return fontMetrics().elidedText(AOption.currentText, Qt::ElideRight, std::max(room, 0));
}

QString TFitComboBox::ShownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return Fitted(option);
}

void TFitComboBox::paintEvent(QPaintEvent* AEvent) {
  // Editable boxes and boxes with no current item keep Qt's own painting.
  if (isEditable() || currentIndex() < 0) {
    QComboBox::paintEvent(AEvent);
    return;
  }
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = Fitted(option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool TFitComboBox::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ToolTip && Elided()) {
    QString tip = currentText();
    // An existing tooltip that differs from the item goes on a second line.
    if (!toolTip().isEmpty() && toolTip() != tip) tip += "\n" + toolTip();
    QToolTip::showText(static_cast<QHelpEvent*>(AEvent)->globalPos(), tip, this);
    return true;
  }
  return QComboBox::event(AEvent);
}
