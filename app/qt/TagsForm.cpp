/*
 * A modal dialog for editing the tags and cover of one or more files before they are converted.
 * Load fills three vectors with one entry per file: FPending holds the field values as edited,
 * FChanged the fields touched in this session, and FCovers the cover edits. Typing and the tool
 * buttons all write through SetPending, and ShowFields then redraws every field from CommonFields
 * as one text or the several-values hint. OkClick copies only the changed fields and the covers
 * into each row's Edits, while Cancel leaves the rows as loaded. Cover files, whether picked or
 * dropped, pass through PreparedCover, which refuses bad pictures or scales large ones into a
 * temporary folder.
 */
#include "app/qt/TagsForm.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/ConversionPlan.h"
#include "app/CoverFiles.h"
#include "app/qt/Accessibility.h"
#include "app/qt/Theme.h"

namespace {

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

// A width of 0 leaves the edit free to stretch with the form; the number fields pass 110 so that a
// number, "of" and a total fit on one row.
QLineEdit* FieldEdit(QWidget* AParent, const char* AName, int AWidth = 0) {
  auto* e = new QLineEdit(AParent);
  e->setObjectName(AName);
  if (AWidth > 0) e->setFixedWidth(AWidth);
  return e;
}

// Indexed by TTagField value in BuildFields, so the order of these names must follow the order of
// the TTagField enumerators.
const char* const FieldNames[TagFieldCount] = {
    "edTitle",     "edArtist", "edAlbum",      "edAlbumArtist", "edComposer", "edTrack",  "edTrackTotal",
    "edDisc",      "edDiscTotal", "edDate",    "cmbGenre",      "edComment",  "edLyrics"};

} // namespace

TTagsForm::TTagsForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("TagsForm");
  setWindowTitle(tr("Tags"));
  setModal(true);
  setAcceptDrops(true);
  AskScaleDown = [this](QSize ASize) {
    return QMessageBox::question(this, "Tags",
                                 tr("The picture is %1 \u00d7 %2 pixels. Scale it down to %3 pixels?")
                                     .arg(ASize.width())
                                     .arg(ASize.height())
                                     .arg(LargeCoverPixels)) == QMessageBox::Yes;
  };
  ShowRefusal = [this](const QString& AText) { QMessageBox::warning(this, "Tags", AText); };

  auto* top = new QHBoxLayout;
  top->addWidget(BuildFields(), 1);
  top->addWidget(BuildCoverColumn(), 0, Qt::AlignTop);

  OkButton = new QPushButton(tr("OK"), this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CancelButton = new QPushButton(tr("Cancel"), this);
  CancelButton->setObjectName("CancelButton");
  // OK goes through OkClick, which calls accept only when the number fields pass. Cancel rejects
  // at once, so no pending edit ever reaches Rows.
  connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);

  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addLayout(buttons);
  MakeTagsFormAccessible(this);
}

QWidget* TTagsForm::BuildFields() {
  auto* box = new QWidget(this);
  auto* form = new QFormLayout(box);
  form->setContentsMargins(0, 0, 0, 0);
  for (int f = 0; f < TagFieldCount; ++f) {
    auto field = TTagField(f);
    // NoInsert keeps typed genres out of the list. Both user signals count as typing: textEdited
    // covers keyboard input and activated covers picking from the list. Neither fires for
    // setEditText, so filling the combo from code is not counted.
    if (field == tfGenre) {
      auto* genre = new QComboBox(box);
      genre->setEditable(true);
      genre->setInsertPolicy(QComboBox::NoInsert);
      for (const std::string& g : CommonGenres()) genre->addItem(Q(g));
      connect(genre->lineEdit(), &QLineEdit::textEdited, this, [this] { FieldTyped(tfGenre); });
      connect(genre, &QComboBox::activated, this, [this] { FieldTyped(tfGenre); });
      Fields[f] = genre;
    } else if (field == tfLyrics) {
      // QPlainTextEdit has no user-only edit signal, and textChanged also fires on setPlainText,
      // so the FFilling check is what stops SetFieldText's own fill from marking lyrics as
      // changed.
      auto* lyrics = new QPlainTextEdit(box);
      lyrics->setFixedHeight(70);
      connect(lyrics, &QPlainTextEdit::textChanged, this, [this] {
        if (!FFilling) FieldTyped(tfLyrics);
      });
      Fields[f] = lyrics;
    } else {
      auto* e = FieldEdit(box, FieldNames[f], IsNumberField(field) ? 110 : 0);
      connect(e, &QLineEdit::textEdited, this, [this, field] { FieldTyped(field); });
      Fields[f] = e;
    }
    // Applied to all three widget kinds here, because the combo and the lyrics box are not built
    // by FieldEdit, which is the only place that names the line edits.
    Fields[f]->setObjectName(FieldNames[f]);
    // A picture dropped anywhere is the cover, not text for a field.
    Fields[f]->setAcceptDrops(false);
    // The combo's inner line edit takes drops on its own, so it is switched off as well; otherwise
    // a dropped picture's path would land in the genre text.
    if (auto* c = qobject_cast<QComboBox*>(Fields[f])) c->lineEdit()->setAcceptDrops(false);
  }
  // Puts a number field and its total side by side, as in "3 of 12", on one form row.
  auto pair = [&](TTagField ANumber, TTagField ATotal) {
    auto* row = new QHBoxLayout;
    row->addWidget(Fields[ANumber]);
    row->addWidget(new QLabel(tr("of"), box));
    row->addWidget(Fields[ATotal]);
    row->addStretch();
    return row;
  };
  form->addRow(tr("&Title:"), Fields[tfTitle]);
  form->addRow(tr("A&rtist:"), Fields[tfArtist]);
  form->addRow(tr("Al&bum:"), Fields[tfAlbum]);
  form->addRow(tr("Album art&ist:"), Fields[tfAlbumArtist]);
  form->addRow(tr("Com&poser:"), Fields[tfComposer]);
  form->addRow(tr("Trac&k:"), pair(tfTrack, tfTrackTotal));
  form->addRow(tr("&Disc:"), pair(tfDisc, tfDiscTotal));
  form->addRow(tr("&Year/date:"), Fields[tfDate]);
  form->addRow(tr("&Genre:"), Fields[tfGenre]);
  form->addRow(tr("Co&mment:"), Fields[tfComment]);
  form->addRow(tr("&Lyrics:"), Fields[tfLyrics]);

  NumberTracksButton = new QPushButton(tr("&Number tracks"), box);
  NumberTracksButton->setObjectName("NumberTracksButton");
  NumberTracksButton->setToolTip(tr("Numbers the files 1 to N in the order of the list"));
  connect(NumberTracksButton, &QPushButton::clicked, this, &TTagsForm::NumberTracksClick);
  CapitaliseButton = new QPushButton(tr("&Capitalise"), box);
  CapitaliseButton->setObjectName("CapitaliseButton");
  CapitaliseButton->setToolTip(tr("Begins every word of the titles, artists, album and composer with a capital"));
  connect(CapitaliseButton, &QPushButton::clicked, this, &TTagsForm::CapitaliseClick);
  TitleFromNameButton = new QPushButton(tr("Title from file n&ame"), box);
  TitleFromNameButton->setObjectName("TitleFromNameButton");
  connect(TitleFromNameButton, &QPushButton::clicked, this, [this] { TitleFromFileNameClick(); });
  edTitlePattern = FieldEdit(box, "edTitlePattern");
  edTitlePattern->setText(DefaultTitlePattern);
  edTitlePattern->setToolTip(tr("How the file names read: {track}, {title}, {artist}, {album} ..."));
  auto* tools = new QHBoxLayout;
  tools->addWidget(NumberTracksButton);
  tools->addWidget(CapitaliseButton);
  tools->addStretch();
  auto* fromName = new QHBoxLayout;
  fromName->addWidget(TitleFromNameButton);
  fromName->addWidget(edTitlePattern, 1);
  form->addRow(tools);
  form->addRow(fromName);
  return box;
}

QWidget* TTagsForm::BuildCoverColumn() {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  Cover = new QLabel(box);
  Cover->setObjectName("Cover");
  Cover->setFixedSize(CoverSize, CoverSize);
  Cover->setAlignment(Qt::AlignCenter);
  Cover->setFrameShape(QFrame::StyledPanel);
  Cover->setToolTip(tr("The cover: drop a JPEG or PNG picture here to replace it"));
  CoverInfo = new QLabel(box);
  CoverInfo->setObjectName("CoverInfo");
  CoverInfo->setAlignment(Qt::AlignCenter);
  CoverFileButton = new QPushButton(tr("R&eplace\u2026"), box);
  CoverFileButton->setObjectName("CoverFileButton");
  connect(CoverFileButton, &QPushButton::clicked, this, [this] {
    QString file = QFileDialog::getOpenFileName(this, "Cover picture", QString(),
                                                "Pictures (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)");
    if (!file.isEmpty()) SetCoverFile(file);
  });
  CoverFolderButton = new QPushButton(tr("&From folder"), box);
  CoverFolderButton->setObjectName("CoverFolderButton");
  CoverFolderButton->setToolTip(tr("Each file takes the cover picture of its folder (cover.jpg, folder.jpg ...)"));
  connect(CoverFolderButton, &QPushButton::clicked, this, [this] { CoverFromFolder(); });
  CoverRemoveButton = new QPushButton(tr("Remo&ve"), box);
  CoverRemoveButton->setObjectName("CoverRemoveButton");
  connect(CoverRemoveButton, &QPushButton::clicked, this, &TTagsForm::RemoveCover);
  column->addWidget(Cover);
  column->addWidget(CoverInfo);
  for (QPushButton* b : {CoverFileButton, CoverFolderButton, CoverRemoveButton}) column->addWidget(b);
  column->addStretch();
  return box;
}

// FPending starts from EditedFields of each row's source fields and earlier edits, so a reopened
// window shows the earlier edits. FChanged starts empty, so OkClick writes only fields touched in
// this session and leaves earlier edits in Edits untouched.
void TTagsForm::Load(std::vector<TRow> ARows) {
  FRows = std::move(ARows);
  FPending.clear();
  FCovers.clear();
  FChanged.assign(FRows.size(), {});
  for (const TRow& r : FRows) {
    FPending.push_back(EditedFields(r.SourceFields, r.Edits));
    FCovers.push_back(r.Edits.Cover);
  }
  setWindowTitle(FRows.size() == 1 ? "Tags of " + QFileInfo(Q(FRows[0].Source)).fileName()
                                   : tr("Tags of %1 files").arg(FRows.size()));
  ShowFields();
  ShowCover();
}

// ---------------------------------------------------------------------------
// Fields.

QString TTagsForm::FieldText(TTagField AField) const {
  // The cast is unchecked, so any widget that is neither a line edit nor a combo is taken to be
  // the lyrics QPlainTextEdit.
  QWidget* w = Fields[AField];
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return static_cast<QPlainTextEdit*>(w)->toPlainText();
}

bool TTagsForm::FieldShowsSeveral(TTagField AField) const {
  return FSeveral[AField];
}

// A number field showing several values is never invalid, because its own text does not stand for
// the files' values. Otherwise the trimmed text goes to IsTagNumber.
bool TTagsForm::FieldInvalid(TTagField AField) const {
  return IsNumberField(AField) && !FSeveral[AField] &&
         !IsTagNumber(FieldText(AField).trimmed().toStdString());
}

// FFilling stays true for the whole fill so that change signals reach FieldTyped as no-ops.
// setCurrentIndex(-1) drops any earlier list selection before the edit text is set. Clearing the
// style sheet removes the warning colour of a bad number.
void TTagsForm::SetFieldText(TTagField AField, const QString& AText, bool ASeveral) {
  FFilling = true;
  QString hint = ASeveral ? SeveralValues : QString();
  QWidget* w = Fields[AField];
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(AText);
    e->setPlaceholderText(hint);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setCurrentIndex(-1);
    c->setEditText(AText);
    c->lineEdit()->setPlaceholderText(hint);
  } else {
    auto* p = static_cast<QPlainTextEdit*>(w);
    p->setPlainText(AText);
    p->setPlaceholderText(hint);
  }
  FSeveral[AField] = ASeveral;
  w->setStyleSheet(QString());
  FFilling = false;
}

// The field's text is applied to every file, including files whose values differed. For example,
// typing "Rock" into the genre with three files loaded sets all three pending genres and marks
// them changed. The warning colour is updated on each keystroke.
void TTagsForm::FieldTyped(TTagField AField) {
  if (FFilling) return;
  FSeveral[AField] = false;
  std::string value = FieldText(AField).toStdString();
  for (size_t r = 0; r < FRows.size(); ++r) SetPending(r, AField, value);
  Fields[AField]->setStyleSheet(FieldInvalid(AField) ? "background-color: " + WarningGround().name() + ";"
                                                     : "");
}

// The single write path for edits. FChanged is a set, so editing the same field again still
// records it once.
void TTagsForm::SetPending(size_t ARow, TTagField AField, const std::string& AValue) {
  FPending[ARow][AField] = AValue;
  FChanged[ARow].insert(AField);
}

// Overwrites every widget from FPending, which is why the tool buttons call it after writing
// per-file values.
void TTagsForm::ShowFields() {
  auto view = CommonFields(FPending);
  for (int f = 0; f < TagFieldCount; ++f) SetFieldText(TTagField(f), Q(view[f].Value), view[f].Several);
}

// Checks all four fields without stopping at the first failure, so every invalid field turns the
// warning colour before OK is refused.
bool TTagsForm::CheckNumbers() {
  bool ok = true;
  for (TTagField f : {tfTrack, tfTrackTotal, tfDisc, tfDiscTotal})
    if (FieldInvalid(f)) {
      Fields[f]->setStyleSheet("background-color: " + WarningGround().name() + ";");
      ok = false;
    }
  return ok;
}

// Follows FRows order. With three files, the tracks become 1, 2 and 3 and each total becomes 3, so
// the track field then shows several values and the total field shows 3.
void TTagsForm::NumberTracksClick() {
  for (size_t r = 0; r < FRows.size(); ++r) {
    SetPending(r, tfTrack, std::to_string(r + 1));
    SetPending(r, tfTrackTotal, std::to_string(FRows.size()));
  }
  ShowFields();
}

// The pattern is matched against the file name without its extension. Files that do not match keep
// their values, and a match may set any fields the pattern names. The refusal appears only when no
// file matches, but the fields are redrawn either way.
bool TTagsForm::TitleFromFileNameClick() {
  std::string pattern = edTitlePattern->text().toStdString();
  bool any = false;
  for (size_t r = 0; r < FRows.size(); ++r) {
    std::map<TTagField, std::string> fields;
    std::string name = TitleWithoutExt(std::filesystem::path(FRows[r].Source).filename().string());
    if (!FieldsFromFileName(name, pattern, fields)) continue;
    any = true;
    for (auto& [field, value] : fields) SetPending(r, field, value);
  }
  if (!any)
    ShowRefusal(tr("No file name reads as \"%1\".").arg(Q(pattern)));
  ShowFields();
  return any;
}

// Only letters at the start of a word are raised, and the rest is never lowered: "the END" becomes
// "The END" and "rock-n-roll" becomes "Rock-N-Roll". The apostrophe is not a word break, so
// "don't" becomes "Don't". Letters stored as surrogate pairs are left as they are, and a low
// surrogate does not update wordStart, so each pair counts as one character.
QString TTagsForm::Capitalised(const QString& AText) {
  QString out = AText;
  bool wordStart = true;
  for (qsizetype i = 0; i < out.size(); ++i) {
    QChar c = out[i];
    if (wordStart && c.isLetter() && !c.isSurrogate()) out[i] = c.toUpper();
    if (!c.isSurrogate() || c.isHighSurrogate())
      wordStart = c.isSpace() || QString("([{\"-/\u201c\u00ab").contains(c);
  }
  return out;
}

void TTagsForm::CapitaliseClick() {
  for (size_t r = 0; r < FRows.size(); ++r)
    for (TTagField f : {tfTitle, tfArtist, tfAlbum, tfAlbumArtist, tfComposer}) {
      // Compared first so that a value capitalisation does not change is not marked in FChanged
      // and later written back as an edit.
      std::string v = Capitalised(Q(FPending[r][f])).toStdString();
      if (v != FPending[r][f]) SetPending(r, f, v);
    }
  ShowFields();
}

// SetEditedField receives the source fields along with each changed value. Fields not in FChanged
// keep whatever Edits already held. On refusal the window stays open with the bad fields coloured.
bool TTagsForm::OkClick() {
  if (!CheckNumbers()) {
    ShowRefusal("The track and disc fields take whole numbers (or nothing).");
    return false;
  }
  for (size_t r = 0; r < FRows.size(); ++r) {
    TTagEdits& e = FRows[r].Edits;
    for (TTagField f : FChanged[r]) SetEditedField(e, FRows[r].SourceFields, f, FPending[r][f]);
    e.Cover = FCovers[r];
  }
  accept();
  return true;
}

// ---------------------------------------------------------------------------
// Cover.

std::string TTagsForm::CoverBytes(size_t ARow) const {
  // Remove yields empty bytes, the same as a file without a cover. A replacement file is read on
  // each call, and one that cannot be opened also yields empty bytes. Any other change kind falls
  // back to the source cover.
  switch (FCovers[ARow].Change) {
  case TCoverChange::Remove:
    return {};
  case TCoverChange::Replace: {
    QFile f(Q(FCovers[ARow].File));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }
  default:
    return FRows[ARow].SourceCover;
  }
}

// Files are compared by their picture bytes, so the same picture reached through different paths
// still shows as one cover. The pixmap is cleared first so that an early return does not leave the
// previous picture showing.
void TTagsForm::ShowCover() {
  Cover->clear();
  if (FRows.empty()) return;
  std::string first = CoverBytes(0);
  for (size_t r = 1; r < FRows.size(); ++r)
    if (CoverBytes(r) != first) {
      CoverInfo->setText(tr("(several covers)"));
      return;
    }
  if (first.empty()) {
    CoverInfo->setText(tr("No cover"));
    return;
  }
  QImage image = QImage::fromData(QByteArray::fromStdString(first));
  if (image.isNull()) {
    CoverInfo->setText(tr("A cover that cannot be shown"));
    return;
  }
  // Scaled into 156 pixels square, which is CoverSize minus 4, to leave room for the frame. The
  // info line shows the picture's own size, not the shown size.
  Cover->setPixmap(QPixmap::fromImage(
      image.scaled(CoverSize - 4, CoverSize - 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  CoverInfo->setText(tr("%1 \u00d7 %2 pixels").arg(image.width()).arg(image.height()));
}

// CoverFileProblem's message takes precedence. QImageReader then checks the format and reads the
// size from the header without decoding the picture. The question is asked only when the longest
// side exceeds LargeCoverPixels, and declining keeps the original file.
QString TTagsForm::PreparedCover(const QString& AFile) {
  std::string problem = CoverFileProblem(AFile.toStdString());
  QImageReader reader(AFile);
  QSize size = reader.size();
  if (problem.empty() && (!reader.canRead() || !size.isValid()))
    problem = AFile.toStdString() + " is not a JPEG or PNG picture.";
  if (!problem.empty()) {
    ShowRefusal(Q(problem));
    return {};
  }
  if (std::max(size.width(), size.height()) <= LargeCoverPixels || !AskScaleDown(size)) return AFile;
  QImage image(AFile);
  bool png = reader.format() == "png";
  // The number increases with every scaled copy, so each copy gets its own name in the temporary
  // folder. A PNG stays PNG, and any other format is saved as JPG at quality 92.
  QString scaled = FScaledCovers.filePath(tr("cover-%1.%2").arg(++FScaledCount).arg(png ? "png" : "jpg"));
  if (image.isNull() ||
      !image.scaled(LargeCoverPixels, LargeCoverPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
           .save(scaled, png ? "PNG" : "JPG", 92)) {
    ShowRefusal("The picture could not be scaled down: " + AFile);
    return {};
  }
  return scaled;
}

bool TTagsForm::SetCoverFile(const QString& AFile) {
  QString file = PreparedCover(AFile);
  if (file.isEmpty()) return false;
  // Every file gets the same path, which replaces any covers the files had of their own.
  for (TCoverEdit& c : FCovers) c = {TCoverChange::Replace, file.toStdString()};
  ShowCover();
  return true;
}

// For each file, only the first candidate without a CoverFileProblem is tried. The loop breaks
// even when PreparedCover refuses that candidate, so later candidates are not tried. Files in the
// same folder are each prepared separately and may each be asked about scaling. Files without a
// candidate keep their cover.
bool TTagsForm::CoverFromFolder() {
  bool any = false;
  for (size_t r = 0; r < FRows.size(); ++r) {
    std::string folder = std::filesystem::path(FRows[r].Source).parent_path().string();
    for (const std::string& f : CoverFilesIn(folder)) {
      if (!CoverFileProblem(f).empty()) continue;
      QString file = PreparedCover(Q(f));
      if (!file.isEmpty()) FCovers[r] = {TCoverChange::Replace, file.toStdString()};
      any = any || !file.isEmpty();
      break;
    }
  }
  if (!any) ShowRefusal("No cover picture (cover.jpg, folder.jpg, *.png) lies beside the files.");
  ShowCover();
  return any;
}

void TTagsForm::RemoveCover() {
  // Marks every file; OkClick then copies the Remove into each row's Edits.
  for (TCoverEdit& c : FCovers) c = {TCoverChange::Remove, {}};
  ShowCover();
}

// Only checks that the first URL is a local file. A wrong file type is refused later by
// PreparedCover when the drop arrives.
void TTagsForm::dragEnterEvent(QDragEnterEvent* AEvent) {
  const QMimeData* data = AEvent->mimeData();
  if (data && data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile())
    AEvent->acceptProposedAction();
}

// Only the first dropped URL is used; any others are ignored.
void TTagsForm::dropEvent(QDropEvent* AEvent) {
  const QMimeData* data = AEvent->mimeData();
  if (!data || !data->hasUrls() || data->urls().isEmpty()) return;
  AEvent->acceptProposedAction();
  SetCoverFile(data->urls().first().toLocalFile());
}
