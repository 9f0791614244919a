/*
 * Shows a modal file-information dialog. FileInformation1Click calls Fill, which loads the source
 * through a TFFDecoder and writes the name, length and audio values into fixed-size labels, the
 * decoder's info text into Details, and any attached picture into Cover. The dialog is shown with
 * exec only when Fill succeeds; a load failure is logged and reported instead. showEvent fixes the
 * height and centres the window at each showing.
 */
#include "app/qt/FileInfoForm.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstring>
#include <stdexcept>

#include "app/FileList.h"
#include "app/qt/Accessibility.h"
#include "app/qt/Reporting.h"
#include "decode/FFDecode.h"

namespace {

// A sunken 240 x 22 box whose text can be selected with the mouse, used for every value row.
QLabel* ValueLabel(QWidget* AParent, const char* AName) {
  auto* l = new QLabel(AParent);
  l->setObjectName(AName);
  l->setFrameShape(QFrame::StyledPanel);
  l->setFrameShadow(QFrame::Sunken);
  l->setFixedSize(240, 22);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

std::string FileNameOnly(const std::string& APath) {
  // Returns the text after the last '/', for example "/music/a.flac" gives "a.flac"; a path with
  // no '/' comes back unchanged.
  size_t slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

} // namespace

TFileInfoForm::TFileInfoForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("FileInfoForm");
  setWindowTitle(tr("File Information"));
  setModal(true);

  spSkinLabel2 = ValueLabel(this, "spSkinLabel2");
  spSkinLabel3 = ValueLabel(this, "spSkinLabel3");
  auto* file = new QFormLayout;
  file->addRow(tr("File name:"), spSkinLabel2);
  file->addRow(tr("Media Length:"), spSkinLabel3);

  AudioGroup = new QGroupBox(tr("Audio"), this);
  AudioGroup->setObjectName("AudioGroup");
  spSkinLabel6 = ValueLabel(AudioGroup, "spSkinLabel6");
  spSkinLabel7 = ValueLabel(AudioGroup, "spSkinLabel7");
  spSkinLabel8 = ValueLabel(AudioGroup, "spSkinLabel8");
  auto* audio = new QFormLayout(AudioGroup);
  audio->addRow(tr("Sample Rate:"), spSkinLabel6);
  audio->addRow(tr("Channels:"), spSkinLabel7);
  audio->addRow(tr("Bit Rate:"), spSkinLabel8);

  Cover = new QLabel(this);
  Cover->setObjectName("Cover");
  Cover->setFixedSize(CoverSize, CoverSize);
  Cover->setAlignment(Qt::AlignCenter);
  Cover->setToolTip(tr("The file's cover picture"));
  // The cover stays hidden until ShowCover finds a picture.
  Cover->hide();

  auto* labels = new QVBoxLayout;
  labels->addLayout(file);
  labels->addWidget(AudioGroup);
  labels->addStretch();
  auto* top = new QHBoxLayout;
  top->addLayout(labels, 1);
  top->addWidget(Cover, 0, Qt::AlignTop);

  auto* detailsTitle = new QLabel(tr("Details:"), this);
  Details = new QPlainTextEdit(this);
  Details->setObjectName("Details");
  Details->setReadOnly(true);
  Details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Details->setLineWrapMode(QPlainTextEdit::NoWrap);
  Details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Details->setFixedHeight(DetailsHeight - 40);

  OkButton = new QPushButton(tr("OK"), this);
  OkButton->setObjectName("spSkinButton1");
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, &TFileInfoForm::spSkinButton1Click);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(12, 12, 12, 12);
  lay->addLayout(top);
  lay->addWidget(detailsTitle);
  lay->addWidget(Details);
  lay->addLayout(buttons);
  setFixedWidth(560);
  MakeFileInfoFormAccessible(this);
}

QString TFileInfoForm::BitRateText(int64_t ABitRate) {
  // Integer division: 128000 gives "128 Kb" and 999 gives "0 Kb"; zero or negative rates give the
  // fallback text.
  if (ABitRate > 0) return QString::number(ABitRate / 1000) + " Kb";
  return "is not preseted";
}

void TFileInfoForm::showEvent(QShowEvent* AEvent) {
  // A fixed height at each showing, centred on the screen.
  setFixedHeight(LabelsHeight + DetailsHeight);
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(AEvent);
}

bool TFileInfoForm::Fill(TFFDecoder& AProbe, TErrorReporter* AReporter, const std::string& ASource) {
  bool loaded = false;
  std::string error;
  // Both a false return and an exception count as a failed load; the error text comes from
  // LastErrMsg or from what().
  try {
    loaded = AProbe.LoadFile(ASource);
    if (!loaded) error = AProbe.LastErrMsg();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!loaded) {
    AReporter->AddBareLine("");
    AReporter->AddEventLine(QString::fromStdString("File load error: " + error));
    AReporter->AddBareLine("");
    // Besides logging, the report gets the source path as its third argument.
    AReporter->ShowErrorReport(QString::fromStdString("Error getting file info! " + error),
                               "CLM_ProbeLoadFile", QString::fromStdString(ASource));
    return false;
  }

  spSkinLabel2->setText(QString::fromStdString(FileNameOnly(ASource)));
  spSkinLabel3->setText(QString::fromStdString(FormatDuration(AProbe.FileStreamInfo().Duration)));
  // A file without audio shows no audio values (not the previous file's).
  for (QLabel* l : {spSkinLabel6, spSkinLabel7, spSkinLabel8}) l->clear();
  bool written = true;
  // Only audio streams that are not also video are shown; each one overwrites the labels, so with
  // several audio streams the last readable one wins.
  for (int i = 0; i < AProbe.StreamCount(); ++i) {
    if (!AProbe.IsAudioStream(i) || AProbe.IsVideoStream(i)) continue;
    TAudioStreamInfo info;
    // A stream whose info cannot be read brings one error report after the dialog is filled; Fill
    // still returns true, and the dialog opens.
    if (!AProbe.GetAudioStreamInfo(i, info)) {
      written = false;
      continue;
    }
    spSkinLabel7->setText(QString::number(info.Channels) + " channel");
    spSkinLabel6->setText(QString::number(info.SampleRate) + " Hz");
    spSkinLabel8->setText(BitRateText(info.BitRate));
  }
  QString details = QString::fromStdString(AProbe.FileInfoText());
  // CRLF line endings become plain LF before the text goes into the editor.
  details.replace("\r\n", "\n");
  Details->setPlainText(details);
  ShowCover(AProbe);
  if (!written) AReporter->ShowErrorReport("Error writing file info", "CLM_WriteFileInfo");
  return true;
}

void TFileInfoForm::ShowCover(TFFDecoder& AProbe) {
  // Reset first, so a file without a picture never shows the previous file's cover.
  CoverImage = QImage();
  // The decoder's bit depth is saved and restored around the decode; 32 bits is forced so that
  // each row is exactly Width*4 bytes, matching Format_RGB32.
  const int oldBits = AProbe.BitmapBitsPixel();
  TBitmap bitmap;
  if (AProbe.AttachedPictureIndex() >= 0) {
    AProbe.SetBitmapBitsPixel(32);
    if (AProbe.DecodeAttachedPicture() && AProbe.CopyToBitmap(bitmap) && !bitmap.Empty()) {
      // Top row first; 32-bit bitmap pixels are B, G, R, unused in memory.
      QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
      for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(image.scanLine(y), bitmap.ScanLine(y), static_cast<size_t>(bitmap.Width()) * 4);
      CoverImage = image;
    }
    AProbe.SetBitmapBitsPixel(oldBits);
  }
  if (CoverImage.isNull()) {
    Cover->clear();
    Cover->hide();
    return;
  }
  // The picture is scaled to fit the CoverSize square, keeping its aspect ratio, while the tooltip
  // reports the original size.
  Cover->setPixmap(QPixmap::fromImage(
      CoverImage.scaled(CoverSize, CoverSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  Cover->setToolTip(
      tr("The file's cover picture (%1 x %2)").arg(CoverImage.width()).arg(CoverImage.height()));
  Cover->show();
}

void TFileInfoForm::FileInformation1Click(TFFDecoder& AProbe, TErrorReporter* AReporter,
                                          const std::string& ASource) {
  // The dialog opens only after Fill succeeds; on failure, Fill has already reported the error.
  if (!Fill(AProbe, AReporter, ASource)) return;
  exec();
}
