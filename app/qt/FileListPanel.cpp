/*
 * Connects the form's list view to the file-list model, the cell delegate, the custom header and
 * an inline line editor for destination titles. The panel is a child of the form. The event filter
 * on the viewport and on the getting-started page accepts drags of local files, and opens the
 * title editor on a left click in the destination column. Return in the editor stores the title.
 * FInSelection is raised around every selection change made in code, so currentRowChanged does not
 * run sgListClick in the middle of it. sgListClick applies the profile lock: FLAC sources keep
 * their own profile, other sources take the first FLAC profile, and rows whose profile changed are
 * reported to the form.
 */
#include "app/qt/FileListPanel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include "app/FileList.h"
#include "app/qt/FileListDelegate.h"
#include "app/qt/FileListModel.h"
#include "app/qt/MainForm.h"

namespace {

// Keeps only local file URLs with a non-empty path. Null data or data without URLs gives an empty
// list, which tells the filter to leave the drag alone.
QStringList LocalPaths(const QMimeData* AData) {
  QStringList paths;
  if (!AData || !AData->hasUrls()) return paths;
  for (const QUrl& u : AData->urls())
    if (u.isLocalFile() && !u.toLocalFile().isEmpty()) paths << u.toLocalFile();
  return paths;
}

} // namespace

TFileListPanel::TFileListPanel(TMainForm* AForm) : QObject(AForm), FForm(AForm) {
  FModel = new TFileListModel(&FForm->Profiles, this);
  FDelegate = new TFileListDelegate(this);
  TListView* view = FForm->ListView();

  // The header paints the list's header bar; it keeps the view's settings.
  QHeaderView* old = view->horizontalHeader();
  auto* header = new TFileListHeader(view);
  header->setObjectName("sgListHeader");
  header->setFixedHeight(20);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignCenter);
  // The new header takes the old one's font before it replaces it.
  header->setFont(old->font());
  view->setHorizontalHeader(header);

  // The model is installed before the selection model is fetched for the connection below.
  FForm->SetListModel(FModel);
  view->setItemDelegate(FDelegate);
  view->setMouseTracking(false);
  // Mouse presses and drops over the rows reach the viewport, not the view, so the filter is
  // installed there.
  view->viewport()->installEventFilter(this);
  view->viewport()->setAcceptDrops(true);
  view->setAcceptDrops(true);
  FForm->GettingStartedPage()->setAcceptDrops(true);
  FForm->GettingStartedPage()->installEventFilter(this);
  FForm->SetProfileUsers(this);

  // A child of the viewport, so its geometry uses the same coordinates as visualRect.
  FTitleEditor = new QLineEdit(view->viewport());
  FTitleEditor->setObjectName("edDestinationTitle");
  FTitleEditor->setFont(view->font());
  FTitleEditor->hide();
  FTitleEditor->installEventFilter(this);
  // editingFinished also fires when focus leaves the editor, so clicking away stores the title
  // too.
  connect(FTitleEditor, &QLineEdit::editingFinished, this, &TFileListPanel::edDestinationTitleExit);

  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (!FInSelection) sgListClick();
  });
  connect(FForm, &TMainForm::Remove1Click, this, &TFileListPanel::Remove1Click);
  connect(FForm, &TMainForm::MoveUp1Click, this, &TFileListPanel::MoveUp1Click);
  connect(FForm, &TMainForm::MoveDown1Click, this, &TFileListPanel::MoveDown1Click);
  connect(FForm, &TMainForm::Rename1Click, this, &TFileListPanel::Rename1Click);
  connect(FForm, &TMainForm::NamingChanged, this,
          [this] { FModel->ApplyNamePattern(FForm->NamePattern(), FForm->KeepTree()); });
  connect(FForm, &TMainForm::OutputsChanged, this, &TFileListPanel::ShowMergedTitle);
  connect(FForm, &TMainForm::ProfileSettingsChanged, FModel, &TFileListModel::ResetRunStateOfProfile);
  // Locked again: the lock holds for the selected file at once.
  connect(FForm, &TMainForm::ProfileLockChanged, this, [this](bool AOn) {
    if (AOn) sgListClick();
  });
  connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& AIndex) {
    // The title editor opens on the destination column.
    if (AIndex.isValid() && AIndex.column() != TFileListModel::colDestination)
      emit FileDoubleClicked(AIndex.row());
  });
}

TFileListPanel::~TFileListPanel() {
  if (FForm) FForm->SetProfileUsers(nullptr);
}

int TFileListPanel::FileCount() const {
  return FModel->Count();
}

int TFileListPanel::SelectedFile() const {
  QModelIndex cur = FForm->ListView()->selectionModel()->currentIndex();
  int row = cur.isValid() ? cur.row() : -1;
  // The current index is checked against Count, so a row index outside the list gives -1.
  return row >= 0 && row < FModel->Count() ? row : -1;
}

int TFileListPanel::FileProfile(int AFile) const {
  const TAudioFile* f = FModel->File(AFile);
  return f ? f->ProfileInd : -1;
}

void TFileListPanel::SetFileProfile(int AFile, int AProfile) {
  FModel->SetFileProfile(AFile, AProfile);
}

void TFileListPanel::SetFileProfiles(const std::vector<int>& AProfiles) {
  FModel->SetFileProfiles(AProfiles);
}

void TFileListPanel::UpdateEstimatedSizes() {
  FModel->UpdateEstimatedSizes();
  FForm->ListView()->viewport()->update();
}

void TFileListPanel::Clear() {
  // The editor is hidden before its row disappears with the rest.
  FTitleEditor->hide();
  FModel->ClearAll();
}

void TFileListPanel::SetCurrentRow(int AFile) {
  QItemSelectionModel* sel = FForm->ListView()->selectionModel();
  if (AFile < 0) {
    sel->clear();
    return;
  }
  QModelIndex idx = FModel->index(AFile, 0);
  // Makes the row current and selects the whole row, replacing any earlier selection.
  sel->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TFileListPanel::SelectFile(int AFile) {
  // The flag suppresses the signal handler, so sgListClick runs exactly once afterwards, even when
  // the row did not change.
  FInSelection = true;
  SetCurrentRow(AFile);
  FInSelection = false;
  sgListClick();
}

void TFileListPanel::sgListClick() {
  int i = SelectedFile();
  const TAudioFile* f = FModel->File(i);
  if (!f) return;
  const auto& profiles = FForm->Profiles;
  int count = static_cast<int>(profiles.size());
  // Unlocked, the box shows the file's profile and gives it to nobody.
  if (!FForm->ProfileLockOn()) {
    FForm->SetProfileLocked(false);
    FForm->ShowProfile(f->ProfileInd);
    return;
  }
  // A snapshot of every row's profile, so NoteLockChanges can tell which rows the selection calls
  // below changed.
  std::vector<int> before;
  for (const TAudioFile& a : FModel->AudioFiles()) before.push_back(a.ProfileInd);
  if (f->ProfileInd >= 0 && f->ProfileInd < count) {
    FForm->CurrentProfileInd = f->ProfileInd;
    FForm->SelectProfile(f->ProfileInd);
  }
  // Only FLAC inputs may choose their profile; any other input converts with
  // the first FLAC profile.
  f = FModel->File(i);
  if (f && IsFlacSource(f->SourceTitleExt)) {
    FForm->SetProfileLocked(false);
  } else {
    int flac = FirstFlacProfile(profiles);
    // With no FLAC profile in the set, the box is locked without a new selection.
    if (flac >= 0) FForm->SelectProfile(flac);
    FForm->SetProfileLocked(true);
  }
  NoteLockChanges(before);
}

void TFileListPanel::NoteLockChanges(const std::vector<int>& ABefore) {
  QStringList changed;
  const auto& files = FModel->AudioFiles();
  int profile = -1;
  // Example: if rows 2 and 4 changed to profile 1, both names are reported with profile 1's title.
  // The title comes from the last changed row. When nothing changed, profile stays -1 and no note
  // is made.
  for (size_t k = 0; k < files.size() && k < ABefore.size(); ++k)
    if (files[k].ProfileInd != ABefore[k]) {
      changed << QString::fromStdString(files[k].SourceTitleExt);
      profile = files[k].ProfileInd;
    }
  if (profile < 0 || profile >= static_cast<int>(FForm->Profiles.size())) return;
  FForm->NoteProfileLockChanges(changed, QString::fromStdString(FForm->Profiles[size_t(profile)].Title));
}

void TFileListPanel::ShowMergedTitle() {
  const TMainSettings settings = FForm->RunSettings();
  // An empty title turns merging off in the model.
  FModel->SetMergedTitle(settings.Merge ? QString::fromStdString(settings.MergedTitle) : QString());
}

void TFileListPanel::Remove1Click() {
  int sel = SelectedFile();
  if (FModel->Count() == 0 || sel < 0) return;
  // The last file goes through the form's clear-all instead of a row removal.
  if (FModel->Count() == 1) {
    FForm->ClearAll1Click();
    return;
  }
  FTitleEditor->hide();
  int now = -1;
  FInSelection = true;
  FModel->Remove(sel, now);
  SetCurrentRow(now);
  FInSelection = false;
  // The selection and the profile box stay as they were: removing a file
  // chooses no profile.
  FForm->ListView()->viewport()->update();
}

void TFileListPanel::MoveUp1Click() {
  int now = -1;
  FInSelection = true;
  // SelectedFile is read before the move. When the move is refused, the selection is left as it
  // was.
  if (FModel->MoveUp(SelectedFile(), now)) SetCurrentRow(now);
  FInSelection = false;
  FForm->ListView()->viewport()->update();
}

void TFileListPanel::MoveDown1Click() {
  int now = -1;
  FInSelection = true;
  if (FModel->MoveDown(SelectedFile(), now)) SetCurrentRow(now);
  FInSelection = false;
  FForm->ListView()->viewport()->update();
}

void TFileListPanel::Rename1Click() {
  int sel = SelectedFile();
  if (sel >= 0) OpenTitleEditor(sel);
}

void TFileListPanel::OpenTitleEditor(int AFile) {
  const TAudioFile* f = FModel->File(AFile);
  if (!f) return;
  TListView* view = FForm->ListView();
  QModelIndex idx = FModel->index(AFile, TFileListModel::colDestination);
  view->scrollTo(idx);
  QRect cell = view->visualRect(idx);
  // The persistent index follows the row through moves and removals, and becomes invalid when the
  // row is removed.
  FEditedRow = QPersistentModelIndex(idx);
  // As wide as the destination column, and one pixel taller than the cell above and below.
  FTitleEditor->setGeometry(cell.left(), cell.top() - 1, view->columnWidth(TFileListModel::colDestination),
                            cell.height() + 2);
  FTitleEditor->setText(QString::fromStdString(f->DestinationTitle));
  FTitleEditor->show();
  FTitleEditor->raise();
  FTitleEditor->setFocus(Qt::OtherFocusReason);
  FTitleEditor->selectAll();
}

void TFileListPanel::edDestinationTitleExit() {
  // A hidden editor stores nothing, so an editingFinished that follows the Return path does not
  // store the title twice.
  if (FTitleEditor->isHidden()) return;
  // The title belongs to the row the editor was opened on, wherever it went.
  if (FEditedRow.isValid()) FModel->SetDestinationTitle(FEditedRow.row(), FTitleEditor->text());
  FEditedRow = QPersistentModelIndex();
  FTitleEditor->hide();
  // Focus goes back to the list, and leaving the editor there fires editingFinished on the hidden
  // editor.
  FForm->ListView()->setFocus(Qt::OtherFocusReason);
}

void TFileListPanel::sgListMouseDown(Qt::MouseButton AButton, const QPoint& APos) {
  if (AButton != Qt::LeftButton) return;
  QModelIndex idx = FForm->ListView()->indexAt(APos);
  if (!idx.isValid() || idx.column() != TFileListModel::colDestination) return;
  QPersistentModelIndex row(idx);
  // After the view has selected the row.
  QTimer::singleShot(0, this, [this, row] {
    if (row.isValid()) OpenTitleEditor(row.row());
  });
}

bool TFileListPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FTitleEditor) {
    // Return stores the title and ends there: it does not reach the list,
    // where it would start a conversion.
    if (AEvent->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(AEvent);
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    edDestinationTitleExit();
    return true;
  }
  switch (AEvent->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto* e = static_cast<QDropEvent*>(AEvent);
    // Drags without local files are left to the watched widget's own handling.
    if (LocalPaths(e->mimeData()).isEmpty()) return false;
    e->setDropAction(Qt::CopyAction);
    e->accept();
    return true;
  }
  case QEvent::Drop: {
    auto* e = static_cast<QDropEvent*>(AEvent);
    QStringList paths = LocalPaths(e->mimeData());
    if (paths.isEmpty()) return false;
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // The drop ends before the files are probed (message boxes may follow).
    QTimer::singleShot(0, this, [this, paths] { emit FilesDropped(paths); });
    return true;
  }
  case QEvent::MouseButtonPress: {
    if (AWatched != FForm->ListView()->viewport()) return false;
    auto* e = static_cast<QMouseEvent*>(AEvent);
    // Returns false so the view still handles the press and selects the row.
    sgListMouseDown(e->button(), e->position().toPoint());
    return false;
  }
  default:
    return false;
  }
}
