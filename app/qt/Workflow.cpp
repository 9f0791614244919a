#include "app/qt/Workflow.h"

#include <QObject>

#include "app/qt/ClipForm.h"
#include "app/qt/ConversionForm.h"
#include "app/qt/ConversionRun.h"
#include "app/qt/FileAdder.h"
#include "app/qt/FileInfoForm.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "app/qt/MainForm.h"
#include "app/qt/Preview.h"

TWorkflow::TWorkflow(TMainForm* AForm, TErrorReporter* AReporter, IShellOpener* AOpener, IShutdown* AShutdown)
    : FForm(AForm) {
  if (!AShutdown) {
    FOwnShutdown = std::make_unique<TSystemShutdown>();
    AShutdown = FOwnShutdown.get();
  }
  ConvForm = new TConvForm(nullptr, AForm); // the run pauses its own encoders
  List = new TFileListPanel(AForm);
  Adder = new TFileAdder(AForm, List, AReporter, &Vornel, &DURivezu);
  Run = new TConversionRun(AForm, List, AReporter, &Vornel, ConvForm, AOpener, AShutdown);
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
}

TWorkflow::~TWorkflow() {
  // Nothing of a run may outlive the window's handlers.
  Vornel.Stop(true);
  // The preview first: its handlers use the window.
  if (FForm) delete Preview;
  if (FForm) delete ClipForm;
  // The window may have deleted them already (they are its children).
  for (QObject* o : {static_cast<QObject*>(Run), static_cast<QObject*>(Adder), static_cast<QObject*>(List),
                     static_cast<QObject*>(ConvForm), static_cast<QObject*>(FileInfoForm)})
    if (FForm) delete o;
}

void TWorkflow::AddCommandLineFiles(const QStringList& APaths) {
  if (!APaths.isEmpty()) Adder->AddDroppedFiles(APaths);
}
