/*
 * Builds the main window's collaborators around the encoder Vornel and the player DURivezu, hands
 * each the window, the file list and the reporter it needs, and connects the window's signals to
 * the file information, trim and tags windows. FForm is a QPointer to the window: the destructor
 * deletes the parts only while the window still exists, and EditTags checks it again after the
 * modal tags dialog returns.
 */
#include "app/qt/Workflow.h"

#include <QMessageBox>
#include <QObject>
#include <algorithm>

#include "app/qt/AlbumMenu.h"
#include "app/qt/ClipForm.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/ConversionRun.h"
#include "app/qt/FileAdder.h"
#include "app/qt/FileInfoForm.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Preview.h"
#include "app/qt/TagsForm.h"

TWorkflow::TWorkflow(TMainForm* AForm, TErrorReporter* AReporter, IShellOpener* AOpener, IShutdown* AShutdown)
    : FForm(AForm) {
  // Without a given shut-down, the workflow owns a system one in FOwnShutdown for as long as the
  // run may use it.
  if (!AShutdown) {
    FOwnShutdown = std::make_unique<TSystemShutdown>();
    AShutdown = FOwnShutdown.get();
  }
  ConvForm = new TConvForm(nullptr, AForm); // the run pauses its own encoders
  List = new TFileListPanel(AForm);
  Adder = new TFileAdder(AForm, List, AReporter, &Vornel, &DURivezu);
  AlbumMenu = new TAlbumMenu(AForm, List, Adder, AReporter, AForm->SettingsStore());
  Run = new TConversionRun(AForm, List, AReporter, &Vornel, ConvForm, AOpener, AShutdown);
  // The run asks through a QPointer, so once the adder is gone it reads as not adding.
  Run->AddingFiles = [adder = QPointer<TFileAdder>(Adder)] { return adder && adder->Adding(); };
  Preview = new TPreview(AForm, List, AReporter, &DURivezu);
  FileInfoForm = new TFileInfoForm(AForm);
  QObject::connect(AForm, &TMainForm::FileInformation1Click, FileInfoForm, [this, AReporter] {
    // Only a row that denotes a file.
    const TAudioFile* f = List->Model()->File(List->SelectedFile());
    if (f) FileInfoForm->FileInformation1Click(Vornel.Decoder(), AReporter, f->Source);
  });
  AForm->SetFeatureAvailable(TFeature::FileInformation, true);
  // After the preview's own handler: the preview stops before the window opens.
  ClipForm = new TClipForm(AForm, List, AReporter);
  QObject::connect(AForm, &TMainForm::ClipButtonClick, ClipForm, &TClipForm::ClipButtonClick);
  AForm->SetFeatureAvailable(TFeature::Trim, true);
  TagsForm = new TTagsForm(AForm);
  QObject::connect(AForm, &TMainForm::EditTagsClick, TagsForm, [this] { EditTags(); });
}

TWorkflow::~TWorkflow() {
  // Nothing of a run may outlive the window's handlers.
  Vornel.Stop(true);
  // The preview first: its handlers use the window.
  if (FForm) delete Preview;
  if (FForm) delete ClipForm;
  // The window may have deleted them already (they are its children).
  for (QObject* o : {static_cast<QObject*>(Run), static_cast<QObject*>(Adder), static_cast<QObject*>(List),
                     static_cast<QObject*>(ConvForm), static_cast<QObject*>(FileInfoForm), static_cast<QObject*>(TagsForm)})
    if (FForm) delete o;
}

void TWorkflow::AddCommandLineFiles(const QStringList& APaths) {
  if (!APaths.isEmpty()) Adder->AddDroppedFiles(APaths);
}

void TWorkflow::EditTags() {
  TFileListModel* model = List->Model();
  std::vector<int> files;
  // Only selected rows that denote files count. When none does, the current row is used if it is a
  // file, and with neither the method does nothing.
  for (const QModelIndex& i : FForm->ListView()->selectionModel()->selectedRows())
    if (model->File(i.row())) files.push_back(i.row());
  if (files.empty() && model->File(List->SelectedFile())) files.push_back(List->SelectedFile());
  if (files.empty()) return;
  // Rows go to the dialog in ascending order, and files keeps that same order so the edits can be
  // stored back.
  std::sort(files.begin(), files.end());
  std::vector<TTagsForm::TRow> rows;
  for (int i : files) {
    const TAudioFile* f = model->File(i);
    TTagPairs tags;
    TTagsForm::TRow row{f->Source, {}, {}, f->Edits};
    std::string error;
    // One unreadable file stops the whole edit with a warning, before the dialog opens.
    if (!ReadSourceTags(Vornel.Decoder(), f->Source, tags, row.SourceCover, error)) {
      QMessageBox::warning(FForm, "Tags", QString::fromStdString("The tags of " + f->Source +
                                                                 " cannot be read: " + error));
      return;
    }
    row.SourceFields = TagFieldsOf(tags);
    // A track's own tags are the sheet's, over the image's.
    for (const auto& [field, value] : f->Track.Fields) row.SourceFields[field] = value;
    rows.push_back(std::move(row));
  }
  TagsForm->Load(std::move(rows));
  // The window may be closed while the modal dialog runs; the QPointer then reads null and nothing
  // is stored.
  if (TagsForm->exec() != QDialog::Accepted || !FForm) return;
  // Rows()[k] is matched to files[k] by position, since the rows were loaded in that order.
  for (size_t k = 0; k < files.size(); ++k) model->SetTagEdits(files[k], TagsForm->Rows()[k].Edits);
  // Names made from tags follow the edited ones.
  model->ApplyNamePattern(FForm->NamePattern(), FForm->KeepTree());
}
