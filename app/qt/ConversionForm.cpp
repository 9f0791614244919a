/*
 * Shows a modal progress window for a conversion run. BeginRun resets the state and starts a
 * one-second ticker that redraws the elapsed and remaining time; during the run the caller feeds
 * SetGauges, SetFileCount and SetDone. EndRun freezes the time and shows the summary, then either
 * turns Cancel into Close or starts a countdown that emits ShutdownRequested when it runs out.
 * Pausing goes through SetPaused, which pauses or resumes the encoder and adds up the paused time
 * so that elapsed time leaves it out. Cancel asks first while files remain, then emits
 * CancelRequested. Escape and the title bar's close are sent down the same cancel path during a
 * run or countdown.
 */
#include "app/qt/ConversionForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/ConversionProgress.h"
#include "app/FileList.h"
#include "app/qt/Accessibility.h"
#include "engine/FFEncode.h"

TConvForm::TConvForm(TCustomEncoder* AEncoder, QWidget* AParent) : QDialog(AParent), FEncoder(AEncoder) {
  setObjectName("ConvForm");
  setWindowTitle(tr("Conversion"));
  // These flags give a title bar with only a close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  BuildControls();
  LayOutControls();
  MakeConvFormAccessible(this);
  connect(PauseButton, &QPushButton::clicked, this, &TConvForm::PauseButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &TConvForm::CancelButtonClick);
  FTicker.setInterval(1000);
  connect(&FTicker, &QTimer::timeout, this, &TConvForm::ShowTime);
  FCountdown.setInterval(1000);
  connect(&FCountdown, &QTimer::timeout, this, &TConvForm::CountdownTick);
  // showEvent later keeps this width and may add height.
  resize(386, 205);
}

QLabel* TConvForm::Label(const char* AName, const QString& AText) {
  auto* l = new QLabel(AText, this);
  l->setObjectName(AName);
  // Plain text keeps summaries and names from being read as markup. The Ignored horizontal policy
  // with a minimum width of 1 keeps long text from widening the window.
  l->setTextFormat(Qt::PlainText);
  l->setMinimumWidth(1);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

void TConvForm::BuildControls() {
  auto label = [this](const char* AName, const QString& AText) { return Label(AName, AText); };
  lblConvertingTitle = label("lblConvertingTitle", tr("Converting ..."));
  lblFileCount = label("lblFileCount", "");
  lblTime = label("lblTime", "");
  lblShutdown = label("lblShutdown", "");
  // Shown only by EndRun when a shut-down follows.
  lblShutdown->hide();
  QFont bold = lblShutdown->font();
  bold.setBold(true);
  lblShutdown->setFont(bold);
  auto gauge = [this](const char* AName) {
    auto* g = new QProgressBar(this);
    g->setObjectName(AName);
    g->setRange(0, 100);
    g->setValue(0);
    g->setTextVisible(false);
    g->setFixedHeight(18);
    return g;
  };
  ProgressCurrent = gauge("ProgressCurrent");
  ProgressTotal = gauge("ProgressTotal");
  ProgressCurrent->setToolTip(tr("The file being converted"));
  ProgressTotal->setToolTip(tr("The whole conversion, the files being converted included"));
  cbOpenOutput = new QCheckBox(tr("&Open output folder when conversion completed"), this);
  cbOpenOutput->setObjectName("cbOpenOutput");
  cbOpenOutput->setChecked(true);
  cbShutdownPC = new QCheckBox(tr("&Shut down computer when conversion completed"), this);
  cbShutdownPC->setObjectName("cbShutdownPC");
  cbShutdownPC->setChecked(false);
  cbShutdownPC->setToolTip(tr("A countdown of 30 seconds, which you can cancel, comes before the shut-down"));
  PauseButton = new QPushButton(tr("&Pause"), this);
  PauseButton->setObjectName("PauseButton");
  PauseButton->setToolTip(tr("Pauses or resumes the conversion"));
  CancelButton = new QPushButton(tr("Cancel"), this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setToolTip(tr("Stops the conversion; files already converted are kept"));
  for (QPushButton* b : {PauseButton, CancelButton}) {
    // Without auto-default, Enter does not press Pause or Cancel just because one of them has
    // focus.
    b->setAutoDefault(false);
    b->setMinimumWidth(90);
  }
}

void TConvForm::LayOutControls() {
  auto label = [this](const char* AName, const QString& AText) { return Label(AName, AText); };
  auto* top = new QHBoxLayout;
  top->addWidget(lblFileCount, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(PauseButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(5);
  layout->addWidget(lblConvertingTitle);
  layout->addLayout(top);
  // Each bar with its name before it.
  auto* bars = new QGridLayout;
  bars->setHorizontalSpacing(8);
  bars->setVerticalSpacing(5);
  int row = 0;
  // QT_TR_NOOP marks the captions for translation, and tr(caption) below translates them at run
  // time.
  for (auto [name, caption, bar] : {std::tuple{"lblProgressCurrent", QT_TR_NOOP("This file"), ProgressCurrent},
                                    {"lblProgressTotal", QT_TR_NOOP("All files"), ProgressTotal}}) {
    QLabel* l = label(name, tr(caption));
    // This replaces the Ignored policy set by Label, so the names keep their width next to the
    // bars.
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The buddy links each name to its bar.
    l->setBuddy(bar);
    bars->addWidget(l, row, 0);
    bars->addWidget(bar, row++, 1);
  }
  bars->setColumnStretch(1, 1);
  layout->addLayout(bars);
  layout->addWidget(lblTime);
  layout->addWidget(cbOpenOutput);
  layout->addWidget(cbShutdownPC);
  layout->addWidget(lblShutdown);
  layout->addStretch();
  layout->addLayout(buttons);
}

void TConvForm::showEvent(QShowEvent* AEvent) {
  // The height is 205 or whatever the layout needs, whichever is larger, for example once the
  // shut-down line shows. The window is then centred on the parent's top-level window.
  resize(386, std::max(205, sizeHint().height()));
  if (parentWidget()) {
    QRect p = parentWidget()->window()->geometry();
    move(p.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(AEvent);
}

void TConvForm::BeginRun() {
  FRunActive = true;
  FEnded = false;
  FPaused = false;
  FPausedMs = 0;
  // -1 makes ElapsedMs read the clock again instead of a frozen end time.
  FEndMs = -1;
  FDone = 0;
  FDoneKnown = false;
  FClock.start();
  FTicker.start();
  // A countdown left from an earlier run is stopped.
  StopCountdown();
  ProgressCurrent->setValue(0);
  ProgressTotal->setValue(0);
  lblConvertingTitle->setText(tr("Converting..."));
  lblFileCount->clear();
  ShowTime();
  PauseButton->setText(tr("&Pause"));
  PauseButton->setEnabled(true);
  PauseButton->show();
  CancelButton->setText(tr("Cancel"));
  CancelButton->setToolTip(tr("Stops the conversion; files already converted are kept"));
  CancelButton->setEnabled(true);
  cbOpenOutput->setEnabled(true);
  cbShutdownPC->setEnabled(true);
}

void TConvForm::EndRun(const QString& ASummary, bool AShutDown) {
  // The time is frozen, so every later ElapsedMs returns it. FEndMs * 1000 turns 65 000 ms into 65
  // 000 000 for FormatDuration.
  FEndMs = ElapsedMs();
  FRunActive = false;
  FEnded = true;
  FTicker.stop();
  lblConvertingTitle->setText(ASummary);
  lblFileCount->clear();
  lblTime->setText(tr("Finished in %1").arg(QString::fromStdString(FormatDuration(FEndMs * 1000))));
  PauseButton->hide();
  cbOpenOutput->setEnabled(false);
  cbShutdownPC->setEnabled(false);
  CancelButton->setEnabled(true);
  if (AShutDown) {
    // A negative setting becomes 0, so the first tick asks for the shut-down at once.
    FSecondsLeft = std::max(ShutdownCountdown, 0);
    CancelButton->setText(tr("Cancel"));
    CancelButton->setToolTip(tr("Cancels the shut-down"));
    lblShutdown->show();
    FCountdown.start();
    // Calling the tick now shows the first number without waiting a second. With 30, the ticks
    // show 30 down to 1, and the 31st call, about 30 s later, emits.
    CountdownTick();
    return;
  }
  CancelButton->setText(tr("Close"));
  CancelButton->setToolTip(tr("Closes this window"));
}

void TConvForm::CountdownTick() {
  if (FSecondsLeft <= 0) {
    StopCountdown();
    lblShutdown->setText(tr("Shutting down..."));
    emit ShutdownRequested();
    // Only closes when visible, since ShowForRun may not be running its loop.
    if (isVisible()) done(QDialog::Accepted);
    return;
  }
  lblShutdown->setText(tr("The computer shuts down in %1 s.").arg(FSecondsLeft));
  --FSecondsLeft;
}

void TConvForm::StopCountdown() {
  FCountdown.stop();
}

void TConvForm::ShowForRun() {
  // exec runs only when there is a run or a result to show. Clearing FEnded makes a second call
  // return without showing the window again.
  if (FRunActive || FEnded) exec();
  FEnded = false;
}

void TConvForm::SetGauges(int ACurrent, int ATotal) {
  ProgressCurrent->setValue(ACurrent);
  // Once the run's share done is known (SetDone), it alone moves the lower
  // bar until the end, so that the bar never steps back.
  if (!FDoneKnown || ATotal >= 100) ProgressTotal->setValue(ATotal);
}

void TConvForm::SetFileCount(int AFile, int AOf) {
  // An AOf of 0 or less empties the line.
  lblFileCount->setText(AOf > 0 ? tr("File %1 of %2").arg(AFile).arg(AOf) : QString());
}

void TConvForm::SetDone(double AFraction) {
  FDone = AFraction;
  FDoneKnown = true;
  // The lower bar follows the running files, not only the ended ones.
  const int percent = static_cast<int>(std::clamp(AFraction, 0.0, 1.0) * 100);
  ProgressTotal->setValue(std::max(ProgressTotal->value(), percent));
}

int64_t TConvForm::ElapsedMs() const {
  if (FEndMs >= 0) return FEndMs;
  if (!FClock.isValid()) return 0;
  // The paused time counts earlier pauses plus the current one. A clock of 90 000 ms, 20 000 ms
  // paused before and 5 000 ms in the current pause give 65 000.
  int64_t paused = FPausedMs + (FPaused && FPauseClock.isValid() ? FPauseClock.elapsed() : 0);
  return std::max<int64_t>(FClock.elapsed() - paused, 0);
}

void TConvForm::ShowTime() {
  // Once the run has ended, a late tick cannot overwrite the time set by EndRun.
  if (!FRunActive) return;
  int64_t elapsed = ElapsedMs();
  lblTime->setText(TimeText(elapsed, RemainingMs(elapsed, FDone)));
}

void TConvForm::PauseButtonClick() {
  // Whether to pause or resume is read from the button's translated caption.
  bool pause = PauseButton->text() == tr("&Pause");
  PauseButton->setText(pause ? tr("&Resume") : tr("&Pause"));
  SetPaused(pause);
}

// "Elapsed 00:01:05, about 00:02:10 left" in the window's language.
QString TConvForm::TimeText(int64_t AElapsedMs, int64_t ARemainingMs) const {
  TRunTimeWords words;
  words.Paused = tr("Paused, elapsed %1").toStdString();
  words.Estimating = tr("Elapsed %1, estimating the time left").toStdString();
  words.Left = tr("Elapsed %1, about %2 left").toStdString();
  // RunTimeText picks one of the three translated templates from the times and the pause state.
  return QString::fromStdString(RunTimeText(AElapsedMs, ARemainingMs, FPaused, words));
}

bool TConvForm::ConfirmCancel() {
  if (FFilesLeft <= 0) return true;
  QString text = FFilesLeft == 1 ? tr("1 file is not converted yet.")
                                 : tr("%1 files are not converted yet.").arg(FFilesLeft);
  QMessageBox box(QMessageBox::Question, tr("Conversion"), tr("Stop the conversion?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("CancelQuestion");
  box.setInformativeText(text + " The file being converted is not kept; files already converted are.");
  box.setDefaultButton(QMessageBox::No);
  box.button(QMessageBox::Yes)->setText(tr("&Stop"));
  box.button(QMessageBox::No)->setText(tr("&Go on"));
  // Pictures that say what the buttons do (not "yes" and "no").
  box.button(QMessageBox::Yes)->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  box.button(QMessageBox::No)->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  // Nothing more is converted while the user decides.
  bool wasPaused = FPaused;
  // The encoder is resumed only if it was running before the question, the user chose to go on,
  // and the run did not end while the box was open.
  if (!wasPaused) SetPaused(true);
  bool stop = box.exec() == QMessageBox::Yes;
  if (!wasPaused && !stop && FRunActive) SetPaused(false);
  return stop;
}

void TConvForm::SetPaused(bool APaused) {
  // A repeated state is ignored, so the encoder is not paused twice and no pause time is counted
  // twice.
  if (APaused == FPaused) return;
  if (APaused) {
    if (FEncoder) FEncoder->Pause();
    FPauseClock.start();
  } else {
    if (FEncoder) FEncoder->Resume();
    // Adds the length of the pause that just ended.
    if (FPauseClock.isValid()) FPausedMs += FPauseClock.elapsed();
  }
  FPaused = APaused;
  ShowTime();
  emit PauseChanged(APaused);
}

void TConvForm::CancelButtonClick() {
  // When ShutdownPending() holds, the press stops the countdown; after a run it closes the window;
  // during a run it asks and then cancels.
  if (ShutdownPending()) {
    StopCountdown();
    lblShutdown->setText(tr("Shut-down cancelled."));
    CancelButton->setText(tr("Close"));
    CancelButton->setToolTip(tr("Closes this window"));
    return;
  }
  if (!FRunActive) {
    done(QDialog::Accepted);
    return;
  }
  // FRunActive is checked again because the run can end while the question's loop runs.
  if (!ConfirmCancel() || !FRunActive) return;
  // Both buttons stay disabled until EndRun, so that no second cancel is asked while the run winds
  // down.
  PauseButton->setEnabled(false);
  CancelButton->setEnabled(false);
  emit CancelRequested();
}

void TConvForm::reject() {
  // Escape during a run or countdown acts as a Cancel press, and does nothing once Cancel is
  // disabled.
  if (FRunActive || ShutdownPending()) {
    if (CancelButton->isEnabled()) CancelButtonClick();
    return;
  }
  QDialog::reject();
}

void TConvForm::closeEvent(QCloseEvent* AEvent) {
  // The title bar's close is kept from closing the window and is handled like reject.
  if (FRunActive || ShutdownPending()) {
    AEvent->ignore();
    if (CancelButton->isEnabled()) CancelButtonClick();
    return;
  }
  QDialog::closeEvent(AEvent);
}
