// The main window's choices for a merged output: its chapters (one per
// file, the files' own, both or none), the pattern of the per-file chapters'
// titles and a cue sheet beside it. Shown while "Merge" is checked.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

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

void TMainForm::BuildMergeChapterControls(QVBoxLayout* APanel) {
  cmbChapters = new QComboBox(OutputSettings);
  cmbChapters->setObjectName("cmbChapters");
  for (auto& [caption, mode] : KChapterChoices) cmbChapters->addItem(caption, int(mode));
  cmbChapters->setToolTip("The merged file's chapters: one per merged file (starting where its sound "
                          "begins), the chapters the files have themselves, both, or none");
  lblChapters = new QLabel("Chapters:", OutputSettings);
  lblChapters->setObjectName("lblChapters");
  lblChapters->setBuddy(cmbChapters);
  edChapterTitle = new QLineEdit(OutputSettings);
  edChapterTitle->setObjectName("edChapterTitle");
  edChapterTitle->setPlaceholderText("{title}");
  edChapterTitle->setToolTip("The chapters' titles from the fields of output names, e.g. \"{track}. {title}\"; "
                             "empty: the title tag, else the file name");
  lblChapterTitle = new QLabel("Chapter titles:", OutputSettings);
  lblChapterTitle->setObjectName("lblChapterTitle");
  lblChapterTitle->setBuddy(edChapterTitle);
  chWriteCue = new QCheckBox("Write a cue sheet", OutputSettings);
  chWriteCue->setObjectName("chWriteCue");
  chWriteCue->setToolTip("A cue sheet beside the merged file, one track per merged file");
  for (QWidget* w : std::initializer_list<QWidget*>{lblChapters, cmbChapters, lblChapterTitle, edChapterTitle,
                                                    chWriteCue}) {
    APanel->addWidget(w);
    w->hide();
  }
}

void TMainForm::ShowMergeChapterControls(bool AMerge) {
  for (QWidget* w : std::initializer_list<QWidget*>{lblChapters, cmbChapters, lblChapterTitle, edChapterTitle,
                                                    chWriteCue})
    w->setVisible(AMerge);
}

void TMainForm::ReadMergeChapterControls(TMainSettings& ASettings) const {
  ASettings.Chapters = TJoinChapters(cmbChapters->currentData().toInt());
  ASettings.ChapterTitle = edChapterTitle->text().trimmed().toStdString();
  ASettings.WriteCue = chWriteCue->isChecked();
}

void TMainForm::RestoreMergeChapterControls(const TStoredSettings& AStored) {
  if (AStored.Chapters) {
    int i = cmbChapters->findData(int(*AStored.Chapters));
    if (i >= 0) cmbChapters->setCurrentIndex(i);
  }
  if (AStored.ChapterTitle) edChapterTitle->setText(QString::fromStdString(*AStored.ChapterTitle));
  if (AStored.WriteCue) chWriteCue->setChecked(*AStored.WriteCue);
}
