// The main window's choices for a merged output: its chapters (one per
// file, the files' own, both or none), the pattern of the per-file chapters'
// titles, a cue sheet beside it and whether trimmed files join with their
// trimmed part only. In effect while "Merge" is checked.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QFormLayout>
#include <QMenu>
#include <QWidgetAction>

#include "app/MergeChapters.h"
#include "app/Settings.h"
#include "app/qt/MainForm.h"

namespace {

// The choices in the order the box lists them.
const std::pair<const char*, TJoinChapters> KChapterChoices[] = {
    {"One per file", jcFiles},
    {"The files' own", jcOwn},
    {"Both", jcBoth},
    {"None", jcNone},
};

} // namespace

// In the Tools menu: the settings panel has no room for them.
void TMainForm::BuildMergeChapterControls(QMenu* ATools) {
  auto* box = new QWidget(ATools);
  box->setObjectName("MergeChaptersBox");
  auto* rows = new QFormLayout(box);
  rows->setContentsMargins(28, 2, 8, 2);
  cmbChapters = new QComboBox(box);
  cmbChapters->setObjectName("cmbChapters");
  for (auto& [caption, mode] : KChapterChoices) cmbChapters->addItem(tr(caption), int(mode));
  cmbChapters->setToolTip(tr("The merged file's chapters: one per merged file (starting where its sound "
                             "begins), the chapters the files have themselves, both, or none"));
  lblChapters = new QLabel(tr("Chapters:"), box);
  lblChapters->setObjectName("lblChapters");
  lblChapters->setBuddy(cmbChapters);
  edChapterTitle = new QLineEdit(box);
  edChapterTitle->setObjectName("edChapterTitle");
  edChapterTitle->setToolTip(tr("The chapters' titles from the fields of output names, e.g. \"{track}. {title}\"; "
                                "empty: the title tag, else the file name"));
  lblChapterTitle = new QLabel(tr("Chapter titles:"), box);
  lblChapterTitle->setObjectName("lblChapterTitle");
  lblChapterTitle->setBuddy(edChapterTitle);
  chWriteCue = new QCheckBox(tr("Write a cue sheet"), box);
  chWriteCue->setObjectName("chWriteCue");
  chWriteCue->setToolTip(tr("A cue sheet beside the merged file, one track per merged file"));
  rows->addRow(lblChapters, cmbChapters);
  rows->addRow(lblChapterTitle, edChapterTitle);
  chMergeTrims = new QCheckBox(tr("Join only the trimmed parts"), box);
  chMergeTrims->setObjectName("chMergeTrims");
  chMergeTrims->setToolTip(tr("A trimmed file joins the merged file with its trimmed part only, and its "
                              "chapter covers that part; unchecked, every file joins whole"));
  rows->addRow(chWriteCue);
  rows->addRow(chMergeTrims);
  auto* action = new QWidgetAction(ATools);
  action->setObjectName("MergeChapters1");
  action->setText(tr("Merged file's &chapters"));
  action->setDefaultWidget(box);
  ATools->addSection(tr("Merged file"));
  ATools->addAction(action);
  box->setEnabled(false);
}

// The merged file's choices apply while "Merge" is checked.
void TMainForm::ShowMergeChapterControls(bool AMerge) {
  if (QWidget* box = cmbChapters->parentWidget()) box->setEnabled(AMerge);
}

void TMainForm::ReadMergeChapterControls(TMainSettings& ASettings) const {
  ASettings.Chapters = TJoinChapters(cmbChapters->currentData().toInt());
  ASettings.ChapterTitle = edChapterTitle->text().trimmed().toStdString();
  ASettings.WriteCue = chWriteCue->isChecked();
  ASettings.MergeTrims = chMergeTrims->isChecked();
}

void TMainForm::RestoreMergeChapterControls(const TStoredSettings& AStored) {
  if (AStored.Chapters) {
    int i = cmbChapters->findData(int(*AStored.Chapters));
    if (i >= 0) cmbChapters->setCurrentIndex(i);
  }
  if (AStored.ChapterTitle) edChapterTitle->setText(QString::fromStdString(*AStored.ChapterTitle));
  if (AStored.WriteCue) chWriteCue->setChecked(*AStored.WriteCue);
  if (AStored.MergeTrims) chMergeTrims->setChecked(*AStored.MergeTrims);
}
