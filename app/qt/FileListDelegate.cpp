/*
 * Paints the file list's cells and header from three pixmaps that TFileListPictures::Get builds
 * once, on its first call. paint sends the status column to DrawStatusCell, which needs the model
 * for the row's state, progress and colour. Every other column goes to sgListDrawCell, which gets
 * only the text. Both clip to the cell, paint the background (the selected-row picture or white),
 * then draw the text through DrawCellText, which cuts it to one line with an ellipsis. sizeHint
 * fixes every row at 17 pixels.
 */
#include "app/qt/FileListDelegate.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/qt/FileListModel.h"

namespace {

// The 16x16 picture is a page outline whose two short lines at x 10.5 and y 4.5 close a folded
// corner, with a note drawn inside. The half-pixel coordinates put the antialiased one-pixel
// strokes on pixel centres.
QPixmap MakeFilePicture() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath page;
  page.moveTo(2.5, 0.5);
  page.lineTo(10.5, 0.5);
  page.lineTo(14.5, 4.5);
  page.lineTo(14.5, 15.5);
  page.lineTo(2.5, 15.5);
  page.closeSubpath();
  p.fillPath(page, QColor(0xF4, 0xF8, 0xFC));
  p.setPen(QColor(0x5A, 0x7D, 0xA6));
  p.drawPath(page);
  p.drawLine(QPointF(10.5, 0.5), QPointF(10.5, 4.5));
  p.drawLine(QPointF(10.5, 4.5), QPointF(14.5, 4.5));
  // A note.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3C, 0x8A, 0xBF));
  p.drawEllipse(QPointF(7, 12), 2, 1.6);
  p.fillRect(QRectF(8.4, 6, 1.2, 6), QColor(0x3C, 0x8A, 0xBF));
  p.fillRect(QRectF(8.4, 6, 3, 1.2), QColor(0x3C, 0x8A, 0xBF));
  return pm;
}

// An 8x20 vertical gradient with a one-pixel line across its bottom row (y 19). drawPixmap
// stretches it over the whole target rectangle, so the gradient scales with the cell or section
// height.
QPixmap MakeBar(QColor ATop, QColor ABottom, QColor ALine) {
  QPixmap pm(8, 20);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, 20);
  g.setColorAt(0, ATop);
  g.setColorAt(1, ABottom);
  p.fillRect(pm.rect(), g);
  p.setPen(ALine);
  p.drawLine(0, 19, 7, 19);
  return pm;
}

} // namespace

const TFileListPictures& TFileListPictures::Get() {
  // A function-local static, built on the first call and shared afterwards. The initialiser order
  // follows the struct's fields: file picture, header bar, selected row.
  static const TFileListPictures pictures{
      MakeFilePicture(),
      MakeBar(QColor(0xFB, 0xFB, 0xFB), QColor(0xE3, 0xE6, 0xEA), QColor(0xC8, 0xCC, 0xD2)),
      MakeBar(QColor(0xDC, 0xEB, 0xFA), QColor(0xB7, 0xD5, 0xF2), QColor(0x9B, 0xC2, 0xEA)),
  };
  return pictures;
}

void DrawCellText(QPainter* APainter, const QRect& ARect, int AFlags, const QString& AText) {
  // An empty text or an empty rectangle returns before anything is painted. elidedText measures
  // with the painter's current font, so callers set the font first; a text wider than the
  // rectangle becomes "Some lo…".
  if (AText.isEmpty() || ARect.width() <= 0 || ARect.height() <= 0) return;
  QString shown = APainter->fontMetrics().elidedText(AText, Qt::ElideRight, ARect.width());
  APainter->drawText(ARect, AFlags | Qt::TextSingleLine, shown);
}

void TFileListDelegate::sgListDrawCell(QPainter* APainter, int AColumn, const QRect& ARect, bool ASelected,
                                       const QString& AText, const QFont& AFont) {
  const TFileListPictures& pics = TFileListPictures::Get();
  APainter->save();
  // Clipping keeps the stretched picture and the text inside this cell. save and restore undo the
  // clip, font and pen for the next cell.
  APainter->setClipRect(ARect);
  if (ASelected)
    APainter->drawPixmap(ARect, pics.imgTableRow);
  else
    APainter->fillRect(ARect, Qt::white);
  APainter->setFont(AFont);
  APainter->setPen(Qt::black);
  APainter->setBackgroundMode(Qt::TransparentMode);
  switch (AColumn) {
  case TFileListModel::colSource:
    // The 16-pixel picture sits at (2,1). The text starts 23 pixels in so it clears the picture,
    // and it is top-aligned.
    APainter->drawPixmap(ARect.left() + 2, ARect.top() + 1, pics.Image3);
    DrawCellText(APainter, QRect(QPoint(ARect.left() + 23, ARect.top() + 2), ARect.bottomRight()),
                 Qt::AlignLeft | Qt::AlignTop, AText);
    break;
  case TFileListModel::colTrimmedLength:
  case TFileListModel::colEstimatedSize:
    DrawCellText(APainter, ARect, Qt::AlignCenter, AText);
    break;
  default:
    DrawCellText(APainter, QRect(QPoint(ARect.left() + 5, ARect.top()), ARect.bottomRight()),
                 Qt::AlignLeft | Qt::AlignVCenter, AText);
    break;
  }
  APainter->restore();
}

void TFileListDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                              const QModelIndex& AIndex) const {
  bool selected = AOption.state & QStyle::State_Selected;
  if (AIndex.column() == TFileListModel::colStatus) {
    DrawStatusCell(APainter, AOption.rect, selected, AIndex, AOption.font);
    return;
  }
  sgListDrawCell(APainter, AIndex.column(), AOption.rect, selected, AIndex.data(Qt::DisplayRole).toString(),
                 AOption.font);
}

void TFileListDelegate::DrawStatusCell(QPainter* APainter, const QRect& ARect, bool ASelected,
                                       const QModelIndex& AIndex, const QFont& AFont) {
  APainter->save();
  APainter->setClipRect(ARect);
  if (ASelected)
    APainter->drawPixmap(ARect, TFileListPictures::Get().imgTableRow);
  else
    APainter->fillRect(ARect, Qt::white);
  // The converting file's share done, as a bar behind its text.
  const auto* model = qobject_cast<const TFileListModel*>(AIndex.model());
  if (model && model->Status(AIndex.row()).State == TRowState::Converting) {
    QRect bar = ARect.adjusted(2, 3, -2, -3);
    APainter->fillRect(bar, QColor(0xE4, 0xEE, 0xF7));
    // The bar is filled in proportion to the percent, with the multiply done before the divide.
    // Example: a bar 200 pixels wide at 45% fills 200*45/100 = 90 pixels. The clamp keeps any
    // percent outside 0..100 within the bar.
    bar.setWidth(bar.width() * std::clamp(model->Status(AIndex.row()).Percent, 0, 100) / 100);
    APainter->fillRect(bar, QColor(0xA9, 0xCD, 0xEB));
  }
  QVariant colour = AIndex.data(Qt::ForegroundRole);
  APainter->setFont(AFont);
  // The model's foreground colour marks failed, done and skipped rows; with no colour given, the
  // text is black.
  APainter->setPen(colour.isValid() ? colour.value<QColor>() : QColor(Qt::black));
  DrawCellText(APainter, QRect(QPoint(ARect.left() + 5, ARect.top()), ARect.bottomRight()),
               Qt::AlignLeft | Qt::AlignVCenter, AIndex.data(Qt::DisplayRole).toString());
  APainter->restore();
}

QSize TFileListDelegate::sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
  QSize s = QStyledItemDelegate::sizeHint(AOption, AIndex);
  // Keeps the base class's width but forces a 17-pixel height whatever the font.
  return {s.width(), 17};
}

void TFileListHeader::paintSection(QPainter* APainter, const QRect& ARect, int ASection) const {
  if (!ARect.isValid()) return;
  APainter->save();
  APainter->drawPixmap(ARect, TFileListPictures::Get().imgTableColumnCaptionBar);
  APainter->setPen(QColor(0xE6, 0xE6, 0xE6));
  APainter->drawLine(ARect.topRight(), ARect.bottomRight());
  APainter->setPen(Qt::black);
  APainter->setFont(font());
  // Without a model the caption is empty, and DrawCellText then draws nothing over the bar.
  QString caption =
      model() ? model()->headerData(ASection, orientation(), Qt::DisplayRole).toString() : QString();
  DrawCellText(APainter, ARect, Qt::AlignCenter, caption);
  APainter->restore();
}
