/*
 * Builds the modal error-report dialog. BuildFields and BuildButtons create every widget as a
 * member first, because TopRows, FieldRows and ButtonRow only place those existing widgets into
 * layouts. Send accepts the dialog and Cancel rejects it. Save, Copy, Previous and Next only emit
 * signals, so the caller handles them while the dialog stays open. After construction, SetCanSend
 * and SetFailurePage change what is visible, and showEvent fixes the height again and centres the
 * window each time it is shown.
 */
#include "app/qt/ErrorForm.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "app/qt/Accessibility.h"
#include "app/qt/Theme.h"

namespace {
// A button of the window that Return does not press (Send is the default).
QPushButton* NewButton(QWidget* AParent, const char* AName, const QString& AText, const QString& ATip = {}) {
  // Every button made here has auto-default off, so having focus does not turn it into the default
  // button; the only default is the one BuildButtons sets on Send.
  auto* b = new QPushButton(AText, AParent);
  b->setObjectName(AName);
  b->setAutoDefault(false);
  if (!ATip.isEmpty()) b->setToolTip(ATip);
  return b;
}
} // namespace

TErrorForm::TErrorForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("ErrorForm");
  setWindowTitle(tr("Error!"));
  setModal(true);
  // These two must run before TopRows, FieldRows and ButtonRow, which dereference the member
  // pointers (Picture, lblErrorText, the buttons) that these calls fill.
  BuildFields();
  BuildButtons();
  auto* info = new QLabel(tr("Error report is generated. Please send it to developers to fix the problem.\n"
                             "If you want to be notified when the problem is fixed,  you can leave\n"
                             "your contact information. You can also provide details of the problem. "),
                          this);
  info->setObjectName("lblInfo");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(10, 8, 10, 8);
  lay->setSpacing(5);
  lay->addLayout(TopRows());
  lay->addWidget(info);
  // Stretch factor 1 gives any spare height to the field grid, and within it to memDetails, rather
  // than to the heading or the button row.
  lay->addLayout(FieldRows(), 1);
  lay->addLayout(ButtonRow());
  // Width and height are both fixed here; showEvent applies the same height again at every
  // showing.
  setFixedSize(520, 245);
  MakeErrorFormAccessible(this);
}

void TErrorForm::BuildFields() {
  lblErrorText = new QLabel(this);
  lblErrorText->setObjectName("lblErrorText");
  lblErrorText->setWordWrap(true);
  lblErrorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The fixed red is passed through ReadableColour before it becomes the style sheet's text
  // colour.
  lblErrorText->setStyleSheet("color: " + ReadableColour(QColor(0xB3, 0x26, 0x1E)).name() + ";");
  Picture = new QLabel(this);
  Picture->setObjectName("Picture");
  Picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  Picture->setFixedSize(36, 36);
  edName = new QLineEdit(this);
  edName->setObjectName("edName");
  edEmail = new QLineEdit(this);
  edEmail->setObjectName("edEmail");
  memDetails = new QPlainTextEdit(this);
  memDetails->setObjectName("memDetails");
  memDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memDetails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  // An ignored horizontal policy stops a long status text from widening the row or pushing the
  // buttons aside; the label gets only the width its stretch of 1 in ButtonRow leaves it.
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblFailureCount = new QLabel(this);
  lblFailureCount->setObjectName("lblFailureCount");
}

void TErrorForm::BuildButtons() {
  SendButton = new QPushButton(tr("Send"), this);
  SendButton->setObjectName("SendButton");
  SendButton->setDefault(true);
  SaveButton = NewButton(this, "SaveButton", tr("&Save report…"), tr("Save the whole report as a text file"));
  CopyButton = NewButton(this, "CopyButton", tr("&Copy to clipboard"),
                         tr("Copy the whole report, to paste it into a mail or a bug report"));
  CancelButton = NewButton(this, "CancelButton", tr("Cancel"));
  PreviousButton = NewButton(this, "PreviousButton", tr("&Previous"));
  NextButton = NewButton(this, "NextButton", tr("&Next"));
  connect(PreviousButton, &QPushButton::clicked, this, &TErrorForm::PreviousRequested);
  connect(NextButton, &QPushButton::clicked, this, &TErrorForm::NextRequested);
  // Called only after lblFailureCount (made in BuildFields) and both pager buttons exist, since it
  // touches all three; with a count of 1 the pager starts hidden.
  SetFailurePage(0, 1);
  connect(SendButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(SaveButton, &QPushButton::clicked, this, &TErrorForm::SaveRequested);
  connect(CopyButton, &QPushButton::clicked, this, &TErrorForm::CopyRequested);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The picture, the heading and the error, with the failure pager beside.
QLayout* TErrorForm::TopRows() {
  auto* heading = new QLabel(tr("The following error occured:"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  auto* top = new QGridLayout;
  // The picture spans two rows in column 0, beside both the heading and the error text.
  top->addWidget(Picture, 0, 0, 2, 1, Qt::AlignTop);
  top->addWidget(heading, 0, 1);
  top->addWidget(lblErrorText, 1, 1);
  auto* pager = new QHBoxLayout;
  pager->addWidget(lblFailureCount);
  pager->addWidget(PreviousButton);
  pager->addWidget(NextButton);
  // The pager sits in column 2 of the heading row; column 1 has stretch 1, so it takes the
  // remaining width and pushes the pager to the right edge.
  top->addLayout(pager, 0, 2, Qt::AlignTop);
  top->setColumnStretch(1, 1);
  return top;
}

QLayout* TErrorForm::FieldRows() {
  auto* form = new QGridLayout;
  form->addWidget(new QLabel(tr("Your Na&me:"), this), 0, 0);
  form->addWidget(edName, 0, 1);
  form->addWidget(new QLabel(tr("Your &E-Mail:"), this), 1, 0);
  form->addWidget(edEmail, 1, 1);
  form->addWidget(new QLabel(tr("&Details:"), this), 2, 0, Qt::AlignTop);
  form->addWidget(memDetails, 2, 1);
  form->setVerticalSpacing(3);
  return form;
}

QLayout* TErrorForm::ButtonRow() {
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  buttons->addWidget(lblStatus, 1);
  buttons->addWidget(SendButton);
  buttons->addWidget(SaveButton);
  buttons->addWidget(CopyButton);
  buttons->addWidget(CancelButton);
  return buttons;
}

void TErrorForm::SetCanSend(bool ACanSend) {
  // Hiding Send also drops its default status, and no other button is default or auto-default, so
  // Return then presses nothing rather than a hidden button.
  SendButton->setVisible(ACanSend);
  SendButton->setDefault(ACanSend);
}

void TErrorForm::SetFailurePage(int AIndex, int ACount) {
  // With ACount of 1 or less the pager is hidden and its text is left as it was. Example: AIndex
  // 0, ACount 3 gives "Failure 1 of 3" with Previous disabled; AIndex 2 gives "Failure 3 of 3"
  // with Next disabled (2+1 is not below 3).
  const bool several = ACount > 1;
  lblFailureCount->setVisible(several);
  PreviousButton->setVisible(several);
  NextButton->setVisible(several);
  if (!several) return;
  lblFailureCount->setText(tr("Failure %1 of %2").arg(AIndex + 1).arg(ACount));
  PreviousButton->setEnabled(AIndex > 0);
  NextButton->setEnabled(AIndex + 1 < ACount);
}

void TErrorForm::showEvent(QShowEvent* AEvent) {
  setFixedHeight(245);
  // Centres the window on the available area of its own screen; when it has no screen, the
  // position is left unchanged.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(AEvent);
}
