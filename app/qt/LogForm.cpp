/*
 * A modal dialog holding a read-only, unwrapped log of event lines, with helpers that stamp each
 * line with the locale's long time format minus the zone name. AddEventLine prefixes the current
 * time and passes the line to AddBareLine, which appends it and counts it. Lines relies on that
 * count to tell an empty log from a log of one empty line.
 */
#include "app/qt/LogForm.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/qt/Accessibility.h"

QString EventTimeFormat(const QLocale& ALocale) {
  QString f = ALocale.timeFormat(QLocale::LongFormat);
  // Drop every unquoted run of 't' (the zone name) with the spaces before it.
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < f.size(); ++i) {
    QChar c = f[i];
    // A quote toggles the quoted state and is itself kept, so a 't' inside quoted literal text
    // survives.
    if (c == '\'') quoted = !quoted;
    // Example: "HH:mm:ss t" loses " t" and becomes "HH:mm:ss"; a run such as "tttt" is skipped
    // whole.
    if (!quoted && c == 't') {
      while (!out.isEmpty() && out.back() == ' ') out.chop(1);
      while (i + 1 < f.size() && f[i + 1] == 't') ++i;
      continue;
    }
    out += c;
  }
  // Trimming removes spaces left at the start when the zone name came first.
  return out.trimmed();
}

QString EventLineText(const QLocale& ALocale, const QTime& ATime, const QString& AText) {
  return ALocale.toString(ATime, EventTimeFormat(ALocale)) + "-> " + AText;
}

TLogForm::TLogForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("LogForm");
  setWindowTitle(tr("Events Log"));
  setModal(true);
  setSizeGripEnabled(true);
  resize(520, 360);
  mmoLog = new QPlainTextEdit(this);
  mmoLog->setObjectName("mmoLog");
  mmoLog->setReadOnly(true);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  OKButton = new QPushButton(tr("OK"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(mmoLog, 1);
  lay->addLayout(buttons);
  MakeLogFormAccessible(this);
}

void TLogForm::AddEventLine(const QString& AText) {
  AddBareLine(EventLineText(QLocale(), QTime::currentTime(), AText));
}

void TLogForm::AddBareLine(const QString& AText) {
  mmoLog->appendPlainText(AText);
  ++FLineCount;
}

QStringList TLogForm::Lines() const {
  // Splitting an empty text would give one empty string, so an empty log returns no lines.
  if (FLineCount == 0) return {};
  return mmoLog->toPlainText().split('\n');
}

void TLogForm::showEvent(QShowEvent* AEvent) {
  // Centred on the screen the dialog is on, before Qt shows it.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(AEvent);
}
