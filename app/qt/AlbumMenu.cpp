/*
 * Adds the album-image choices to the main window's Edit menu and a chapter split to its List
 * menu, and keeps those choices in step with the file adder and the settings store. The
 * constructor calls Load before it builds the checkable actions, so the actions start checked as
 * stored. It then calls Changed once, so the adder gets the choices even if nothing is toggled.
 * Changed is the one path from the menu to FSplit, FOptions.Gaps, the adder and the stored group.
 * ReReadSheet and SplitByChapters rebuild list-model rows from a cue sheet or from a file's
 * chapters and log what they did; the click handlers wrap them with message boxes.
 */
#include "app/qt/AlbumMenu.h"

#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <fmt/format.h>

#include "app/Settings.h"
#include "app/qt/FileAdder.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"
#include "decode/FFDecode.h"

namespace {

const char* const SplitKey = "cuesplit";
// The stored gaps value indexes GapModes, and each Gaps action's position indexes it too, so these
// three orders must stay the same: a stored 1 checks the second action and selects Prepend.
const char* const GapsKey = "cuegaps"; // 0 append, 1 prepend, 2 drop
const TGapMode GapModes[3] = {TGapMode::Append, TGapMode::Prepend, TGapMode::Drop};

// Uses the window's menu named EditMenu if there is one, and otherwise adds a new &Edit menu to
// the menu bar, so the actions always have a place.
QMenu* EditMenu(TMainForm* AForm) {
  if (auto* edit = AForm->findChild<QMenu*>("EditMenu")) return edit;
  return AForm->menuBar()->addMenu(TAlbumMenu::tr("&Edit"));
}

} // namespace

TAlbumMenu::TAlbumMenu(TMainForm* AForm, TFileListPanel* AList, TFileAdder* AAdder, TErrorReporter* AReporter,
                       ISettingsStore* ASettings)
    : QObject(AForm), FForm(AForm), FList(AList), FAdder(AAdder), FReporter(AReporter), FSettings(ASettings) {
  // This is the default chooser, a non-editable list dialog. indexOf gives -1 when ACurrent is
  // absent, and max turns that into 0, so the first choice is preselected. Cancel returns an empty
  // string, which callers read as no choice.
  ChooseEncoding = [this](const QStringList& AChoices, const QString& ACurrent) {
    bool ok = false;
    QString picked = QInputDialog::getItem(FForm, tr("Cue sheet encoding"), tr("Read the cue sheet as:"), AChoices,
                                           std::max<int>(0, int(AChoices.indexOf(ACurrent))), false, &ok);
    return ok ? picked : QString();
  };
  // Runs before the actions exist so that setChecked below starts them from the stored values.
  // With no store or no group, FSplit and FOptions keep their defaults.
  Load();
  QMenu* edit = EditMenu(AForm);
  edit->addSeparator();
  FSplitAction = edit->addAction(tr("&Split album images by their cue sheets"));
  FSplitAction->setObjectName("SplitAlbums1");
  FSplitAction->setCheckable(true);
  FSplitAction->setChecked(FSplit);
  FSplitAction->setToolTip(tr("An image with a cue sheet (beside it or inside it) becomes a row per track"));
  QMenu* gaps = edit->addMenu(tr("&Gaps:"));
  gaps->menuAction()->setObjectName("Gaps1");
  // The group is exclusive, so checking one gap action unchecks the others.
  auto* group = new QActionGroup(gaps);
  const char* texts[3] = {QT_TR_NOOP("At the &end of the previous track"),
                          QT_TR_NOOP("At the &start of their own track"), QT_TR_NOOP("&Left out")};
  const char* names[3] = {"GapsAppend1", "GapsPrepend1", "GapsDrop1"};
  for (int i = 0; i < 3; ++i) {
    FGapActions[i] = gaps->addAction(tr(texts[i]));
    FGapActions[i]->setObjectName(names[i]);
    FGapActions[i]->setCheckable(true);
    FGapActions[i]->setChecked(FOptions.Gaps == GapModes[i]);
    group->addAction(FGapActions[i]);
  }
  QAction* encoding = edit->addAction(tr("Cue s&heet encoding\u2026"));
  encoding->setObjectName("CueEncoding1");
  encoding->setToolTip(tr("Reads the selected track's cue sheet again in another encoding"));
  connect(encoding, &QAction::triggered, this, &TAlbumMenu::CueEncodingClick);
  // The chapter split gets a menu entry only when the window has a ListMenu. SplitByChapters stays
  // callable either way.
  if (auto* list = AForm->findChild<QMenu*>("ListMenu")) {
    list->addSeparator();
    QAction* chapters = list->addAction(tr("Split &by chapters"));
    chapters->setObjectName("SplitChapters1");
    chapters->setToolTip(tr("A row per chapter of the selected file, each converted to a file of its own"));
    connect(chapters, &QAction::triggered, this, &TAlbumMenu::SplitChaptersClick);
  }
  // These are connected only after every initial check state is set, so building the menu triggers
  // no Changed. The explicit call below sends the initial choices once.
  connect(FSplitAction, &QAction::toggled, this, &TAlbumMenu::Changed);
  for (QAction* a : FGapActions) connect(a, &QAction::toggled, this, &TAlbumMenu::Changed);
  Changed();
}

void TAlbumMenu::Load() {
  TSettingsGroup g;
  if (!FSettings || !FSettings->ReadGroup(SettingsGroupName, g)) return;
  // A missing split key counts as on. A gaps value outside 0..2 is ignored, and FOptions.Gaps
  // keeps what it had.
  FSplit = g.Integer(SplitKey).value_or(1) != 0;
  int gaps = g.Integer(GapsKey).value_or(0);
  if (gaps >= 0 && gaps < 3) FOptions.Gaps = GapModes[gaps];
}

// Reads the state of every action rather than the signal's argument, so one slot serves all of
// them. In the exclusive group, one click toggles two actions, so this can run twice with the same
// result. If no gap action is checked, gaps stays 0 (Append).
void TAlbumMenu::Changed() {
  FSplit = FSplitAction->isChecked();
  int gaps = 0;
  for (int i = 0; i < 3; ++i)
    if (FGapActions[i]->isChecked()) gaps = i;
  FOptions.Gaps = GapModes[gaps];
  FAdder->SetAlbumOptions(FSplit, FOptions);
  // The adder is updated even without a store. The write's error text is not used.
  if (!FSettings) return;
  TSettingsGroup g;
  g.SetInteger(SplitKey, FSplit ? 1 : 0);
  g.SetInteger(GapsKey, gaps);
  std::string err;
  FSettings->WriteGroup(SettingsGroupName, g, err);
}

// Expands the selected row's sheet again with AEncoding. Each list row from the same sheet whose
// track number and source match a new row is replaced by it. The replacement keeps the old row's
// profile, edits and base folder, so only the sheet's texts change. Tracks of the sheet that are
// not in the list are not added back.
bool TAlbumMenu::ReReadSheet(int AIndex, const std::string& AEncoding, std::string& AError) {
  TFileListModel* model = FList->Model();
  const TAudioFile* row = model->File(AIndex);
  if (!row || !row->Track.Active() || row->Track.Sheet.empty() || row->Track.Chapter ||
      !IsCueSheetName(row->Track.Sheet)) {
    AError = "The selected row is no track of a cue sheet file.";
    return false;
  }
  // Copied so that the comparison below does not read through row after the model's rows have been
  // replaced.
  const std::string sheet = row->Track.Sheet;
  TAlbumOptions options = FOptions;
  options.Encoding = AEncoding;
  TFFDecoder probe;
  auto open = [&](const std::string& APath, TAlbumAudio& AAudio, std::string& AErr) {
    return ProbeAlbumAudio(probe, APath, AAudio, AErr);
  };
  std::vector<TAudioFile> rows;
  if (!ExpandSheetFile(sheet, options, MediaExtensions(), open, row->ProfileInd, rows, AError)) return false;
  // Every row of the model is checked, not only AIndex, so all tracks of the sheet take the new
  // texts.
  for (int i = 0; i < model->Count(); ++i) {
    const TAudioFile* f = model->File(i);
    if (!f->Track.Active() || f->Track.Sheet != sheet) continue;
    for (TAudioFile& r : rows)
      if (r.Track.Number == f->Track.Number && r.Source == f->Source) {
        r.ProfileInd = f->ProfileInd;
        r.Edits = f->Edits;
        r.BaseFolder = f->BaseFolder;
        model->ReplaceFile(i, r);
      }
  }
  // Names are recomputed with the window's pattern, so output names follow the re-read texts.
  model->ApplyNamePattern(FForm->NamePattern(), FForm->KeepTree());
  FReporter->AddEventLine(QString::fromStdString("Read the cue sheet " + sheet + " as " + AEncoding));
  return true;
}

void TAlbumMenu::CueEncodingClick() {
  const int index = FList->SelectedFile();
  const TAudioFile* row = FList->Model()->File(index);
  QStringList choices;
  for (const std::string& e : CueEncodings()) choices << QString::fromStdString(e);
  QString current = row ? QString::fromStdString(row->Track.Encoding) : QString();
  // If the row's current encoding is not a known choice, it is put first so the dialog can still
  // preselect it.
  if (!current.isEmpty() && !choices.contains(current)) choices.prepend(current);
  std::string error;
  if (!row || !row->Track.Active() || !IsCueSheetName(row->Track.Sheet)) {
    QMessageBox::information(FForm, "Cue sheet encoding", "Select a track of a cue sheet file first.");
    return;
  }
  QString picked = ChooseEncoding(choices, current);
  if (picked.isEmpty()) return;
  if (!ReReadSheet(index, picked.toStdString(), error))
    QMessageBox::warning(FForm, "Cue sheet encoding", QString::fromStdString(error));
}

// Replaces row AIndex (a whole file, not a track) with the first chapter row and inserts the rest
// right after it, so row AIndex+k holds chapter k. Each chapter row takes the file's base folder
// and edits and is named by the window's pattern.
bool TAlbumMenu::SplitByChapters(int AIndex, std::string& AError) {
  TFileListModel* model = FList->Model();
  const TAudioFile* row = model->File(AIndex);
  if (!row || row->Track.Active()) {
    AError = "Select a whole file to split it by its chapters.";
    return false;
  }
  TAlbumAudio audio{row->Source, row->Duration, row->Audio, row->Tags, {}};
  TFFDecoder probe;
  std::vector<TAudioFile> rows;
  if (!ChapterRows(probe, audio, row->ProfileInd, rows)) {
    AError = row->Source + " has no chapters to split it by.";
    return false;
  }
  // Copied before ReplaceFile replaces the row, for the log line.
  const std::string source = row->Source;
  for (TAudioFile& r : rows) {
    r.BaseFolder = row->BaseFolder;
    r.Edits = row->Edits;
    ApplyNamePattern(r, FForm->NamePattern(), FForm->KeepTree());
  }
  model->ReplaceFile(AIndex, rows[0]);
  // The others follow it in order: appended, then moved up into place.
  for (size_t k = 1; k < rows.size(); ++k) {
    model->AppendFile(rows[k]);
    // Example with AIndex 2 in a 5-row list. For k 1 the row is appended at 5, then moved up while
    // above 3: 5 to 4 to 3. MoveUp reports the new index in moved, and a false return leaves the
    // row where it is.
    int at = model->Count() - 1, moved = at;
    while (at > AIndex + int(k) && model->MoveUp(at, moved)) at = moved;
  }
  FReporter->AddEventLine(QString::fromStdString(fmt::format("Split {} into {} chapters", source, rows.size())));
  return true;
}

void TAlbumMenu::SplitChaptersClick() {
  std::string error;
  // SplitByChapters rejects an index for which the model has no file, so an empty selection only
  // shows the message.
  if (!SplitByChapters(FList->SelectedFile(), error))
    QMessageBox::information(FForm, "Split by chapters", QString::fromStdString(error));
}
