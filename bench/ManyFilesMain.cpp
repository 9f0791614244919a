// A large folder in the window, scripted as a user does it: the folder is
// dropped onto the list, the profile titled is chosen, Start is pressed and
// the progress window closed when the run has ended. Prints the time until
// the list shows every row, the time from Start to the first finished output,
// the process's peak memory, and the longest stall of the event loop (the
// lateness of a 10 ms timer) while adding and while converting.
//   sondel-many-files FOLDER OUTPUT_FOLDER PROFILE_TITLE FIRST_OUTPUT
// FIRST_OUTPUT: the file name the first row's output gets.
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/qt/ConversionForm.h"
#include "app/qt/ConversionRun.h"
#include "app/qt/FileAdder.h"
#include "app/qt/FileListModel.h"
#include "app/qt/FileListPanel.h"
#include "bench/ScriptedWindow.h"
#include "tests/app/qt_main_controls.h"

namespace {

// The longest lateness of a 10 ms timer since the last Reset.
class TStallMeter : public QObject {
public:
  TStallMeter() {
    FTimer.setInterval(10);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      const qint64 now = FClock.elapsed();
      if (now - FLast - 10 > Worst) {
        Worst = now - FLast - 10;
        WorstAt = FLast - FStart;
      }
      FLast = now;
    });
    FClock.start();
    FTimer.start();
  }
  void Reset() {
    Worst = 0;
    WorstAt = 0;
    FLast = FStart = FClock.elapsed();
  }
  qint64 Worst = 0;
  qint64 WorstAt = 0; // when it began, in ms since the Reset

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0;
  qint64 FStart = 0;
};

double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FOLDER OUTPUT_FOLDER PROFILE_TITLE FIRST_OUTPUT\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  TScriptedWindow w;
  TMainForm& form = w.Form;
  TWorkflow& workflow = w.Workflow;
  const int profile = w.ProfileIndex(argv[3]);
  if (profile < 0) {
    std::fprintf(stderr, "no profile \"%s\"\n", argv[3]);
    return 2;
  }
  const std::filesystem::path first = std::filesystem::path(argv[2]) / argv[4];
  TStallMeter stall;

  // Adding: the folder dropped onto the list.
  QElapsedTimer t;
  t.start();
  stall.Reset();
  workflow.AddCommandLineFiles({QString::fromLocal8Bit(argv[1])});
  QEventLoop wait;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!workflow.Adder->Adding()) wait.quit();
  });
  poll.start();
  wait.exec();
  poll.stop();
  const double listed = t.elapsed() / 1000.0;
  const qint64 addStall = stall.Worst, addStallAt = stall.WorstAt;
  const int rows = workflow.List->Model()->rowCount();
  const double listedPeak = PeakMB();

  Ui(form).chApplyToAll->setChecked(true);
  workflow.List->SelectFile(0);
  form.SelectProfile(profile);
  Ui(form).edDestinationFolder->setText(QString::fromLocal8Bit(argv[2]));

  // Converting: the first output, then the end (the progress window is
  // closed as a user does once it shows the summary).
  double firstOutput = -1, ended = -1;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (firstOutput < 0 && std::filesystem::exists(first)) firstOutput = t.elapsed() / 1000.0;
    if (workflow.Run->Running() || !workflow.ConvForm->isVisible()) return;
    ended = t.elapsed() / 1000.0;
    watch.stop();
    workflow.ConvForm->CancelButton->click();
  });
  t.restart();
  stall.Reset();
  watch.start();
  Ui(form).StartButton->click(); // returns when the progress window is closed
  const qint64 runStall = stall.Worst, runStallAt = stall.WorstAt;
  int written = 0;
  for (const auto& e : std::filesystem::directory_iterator(argv[2])) written += e.is_regular_file();
  std::printf("rows listed: %d in %.2f s (longest stall %lld ms, at %.2f s)\n", rows, listed,
              static_cast<long long>(addStall), addStallAt / 1000.0);
  std::printf("first output %.3f s after Start; %d files in %.2f s (longest stall %lld ms, at %.2f s)\n",
              firstOutput, written, ended, static_cast<long long>(runStall), runStallAt / 1000.0);
  std::printf("peak memory: %.0f MB (%.0f MB once the list was complete)\n", PeakMB(), listedPeak);
  return written == rows ? 0 : 1;
}
