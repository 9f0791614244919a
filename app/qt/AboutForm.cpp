/*
 * Builds the modal About dialog: a logo when its picture loads, the program's name in a larger
 * bold font, the version and a one-line description beside it, and a default OK button that
 * accepts the dialog.
 */
#include "app/qt/AboutForm.h"

#include "app/qt/Theme.h"
#include "util/FFBaseComponent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

TAboutForm::TAboutForm(const QString& ALogoFile, QWidget* AParent) : QDialog(AParent) {
  setObjectName("AboutForm");
  setWindowTitle(tr("About Tavrik Sondel"));
  setModal(true);
  Logo = new QLabel(this);
  Logo->setObjectName("Logo");
  QPixmap logo = SharpPicture(ALogoFile);
  // A null pixmap from SharpPicture leaves the label empty and hidden.
  if (!logo.isNull()) Logo->setPixmap(logo);
  Logo->setVisible(!logo.isNull());
  auto* title = new QLabel(QString("Tavrik Sondel"), this);
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.5);
  f.setBold(true);
  title->setFont(f);
  lblVersion = new QLabel(tr("Version %1").arg(SONDEL_VERSION_TEXT), this);
  lblVersion->setObjectName("lblVersion");
  auto* blurb = new QLabel(tr("Converts audio files between formats."), this);
  OKButton = new QPushButton(tr("OK"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(lblVersion);
  text->addWidget(blurb);
  text->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(Logo, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(16, 16, 16, 12);
  lay->addLayout(top);
  lay->addLayout(buttons);
  // Fixed to the layout's preferred size, grown to at least 340 x 150 pixels.
  setFixedSize(sizeHint().expandedTo(QSize(340, 150)));
}
