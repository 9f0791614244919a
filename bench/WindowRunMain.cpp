// The window converting files as a user does, scripted: adds the files named,
// chooses the profile titled, sets the output folder, presses Start and
// returns when the run has ended. run.sh times it against the ffmpeg CLI.
//   sondel-window-run OUTPUT_FOLDER PROFILE_TITLE FILE...
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "app/qt/ConversionForm.h"
#include "app/qt/ConversionRun.h"
#include "app/qt/FileAdder.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "bench/ScriptedWindow.h"
#include "tests/app/qt_main_controls.h"

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER PROFILE_TITLE FILE...\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  TScriptedWindow w;
  TMainForm& form = w.Form;
  TWorkflow& workflow = w.Workflow;
  const int profile = w.ProfileIndex(argv[2]);
  if (profile < 0) {
    std::fprintf(stderr, "no profile \"%s\"\n", argv[2]);
    return 2;
  }
  QStringList files;
  for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  workflow.AddCommandLineFiles(files);
  while (workflow.Adder->Adding()) {
    QApplication::processEvents();
    QThread::msleep(2);
  }
  if (workflow.List->Model()->rowCount() != files.size()) {
    std::fprintf(stderr, "%d of %d files were added\n", workflow.List->Model()->rowCount(),
                 static_cast<int>(files.size()));
    return 1;
  }
  // The profile for every file, as a user picks it with a row selected.
  Ui(form).chApplyToAll->setChecked(true);
  workflow.List->SelectFile(0);
  form.SelectProfile(profile);
  Ui(form).edDestinationFolder->setText(QString::fromLocal8Bit(argv[1]));

  // The progress window stays open after the run with its summary: the time
  // is taken when the run ends, then the window is closed as a user does.
  QElapsedTimer t;
  double seconds = -1;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (workflow.Run->Running() || !workflow.ConvForm->isVisible()) return;
    seconds = t.elapsed() / 1000.0;
    watch.stop();
    workflow.ConvForm->CancelButton->click();
  });
  t.start();
  watch.start();
  Ui(form).StartButton->click(); // returns when the progress window is closed
  int written = 0;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) written += e.is_regular_file();
  std::printf("%d files in %.2f s with %d at once\n", written, seconds, Ui(form).edFilesAtOnce->value());
  return written == files.size() ? 0 : 1;
}
