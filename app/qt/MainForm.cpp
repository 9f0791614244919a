/*
 * Builds and runs the main window's controls, and two pieces of shared state drive it.
 * TCloseUpComboBox tells a value chosen apart from a list closed with no change, and ignores
 * changes made while Filling is set. TMainForm keeps feature-availability and list-enable flags
 * that ShowFeatureStates combines into control states, and it keeps the FLAC profile lock.
 * FormCreate loads profiles and stored settings, and profile choices are pushed to the file list
 * through FUsers. The first close stops the preview and writes the settings back.
 */
#include "app/qt/MainForm.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include <filesystem>

#include "app/Settings.h"
#include "app/qt/Accessibility.h"
#include "app/qt/Theme.h"
#include "app/qt/AboutForm.h"
#include "app/qt/Process.h"
#include "app/qt/LogForm.h"
#include "app/qt/Reporting.h"
#include "app/qt/Translation.h"
#include "app/qt/VerifyControls.h"

TCloseUpComboBox::TCloseUpComboBox(QWidget* AParent) : TFitComboBox(AParent) {
  // Changes made while Filling is set come from code refilling the box, not from the user, so they
  // emit nothing.
  connect(this, &QComboBox::currentIndexChanged, this, [this] {
    if (Filling) return;
    FChangedInPopup = true;
    emit valueChosen();
  });
}

void TCloseUpComboBox::showPopup() {
  FPopupOpen = true;
  // Cleared on each opening so that hidePopup can tell whether choosing in the list changed the
  // value.
  FChangedInPopup = false;
  QComboBox::showPopup();
}

void TCloseUpComboBox::hidePopup() {
  QComboBox::hidePopup();
  // Qt also calls this when the box is hidden with its list closed.
  if (!FPopupOpen) return;
  FPopupOpen = false;
  // The item chosen in the list becomes current only after this returns.
  QTimer::singleShot(0, this, [this] {
    if (!FChangedInPopup) emit closedUp();
    FChangedInPopup = false;
  });
}

TMainForm::TMainForm(TAppServices AServices, TErrorReporter* AReporter, QWidget* AParent)
    : QMainWindow(AParent), FServices(std::move(AServices)), FReporter(AReporter), FUsers(&FNoUsers) {
  setObjectName("MainForm");
  setWindowTitle("Tavrik Sondel");
  AppFolder = FServices.Paths.AppFolder;
  // Controls must exist before the menus and the state methods below touch them.
  BuildControls();
  BuildMenus();
  ShowProfileActions();
  // This also disabled the pop-up actions; the lines after it turn them back on while the list
  // buttons stay off.
  SetListControlsEnabled(false);
  // The pop-up items start enabled; only the buttons wait for files.
  FListItemsEnabled = true;
  for (QAction* a : {Remove1, ClearAll1, Rename1, MoveUp1, MoveDown1, EditTags1}) a->setEnabled(true);
  ShowFeatureStates();
  ShowProfileLock();
  MakeMainFormAccessible(this);
  // Resizable; the design size is the first size and the smallest.
  setMinimumSize(DesignSize());
  resize(DesignSize());
}

TMainForm::~TMainForm() = default;

void TMainForm::SetListControlsEnabled(bool AEnabled) {
  // Both flags are read by ShowFeatureStates, so trim and file-information controls follow both
  // feature availability and list state.
  FListButtonsEnabled = AEnabled;
  FListItemsEnabled = AEnabled;
  EditButton->setEnabled(AEnabled);
  for (QAction* a : {Remove1, ClearAll1, Rename1, MoveUp1, MoveDown1, EditTags1}) a->setEnabled(AEnabled);
  ShowFeatureStates();
}

void TMainForm::SetFeatureAvailable(TFeature AFeature, bool AAvailable) {
  switch (AFeature) {
  case TFeature::Preview:
    FPreviewAvailable = AAvailable;
    break;
  case TFeature::Trim:
    FTrimAvailable = AAvailable;
    break;
  case TFeature::FileInformation:
    FFileInformationAvailable = AAvailable;
    break;
  }
  ShowFeatureStates();
}

bool TMainForm::FeatureAvailable(TFeature AFeature) const {
  switch (AFeature) {
  case TFeature::Preview:
    return FPreviewAvailable;
  case TFeature::Trim:
    return FTrimAvailable;
  case TFeature::FileInformation:
    return FFileInformationAvailable;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

void TMainForm::ShowFeatureStates() {
  // Generic so that one helper serves widgets and menu actions alike.
  auto show = [](auto* AControl, bool AEnabled, const QString& ATip) {
    AControl->setEnabled(AEnabled);
    AControl->setToolTip(ATip);
  };
  QString trimTip = FTrimAvailable ? tr("Trims the selected file") : tr("Trimming is not available in this version yet");
  show(ClipButton, FTrimAvailable && FListButtonsEnabled, trimTip);
  show(ClipVideo1, FTrimAvailable && FListItemsEnabled, trimTip);
  // This trim entry follows only trim availability, not whether the list has files.
  show(ClipVideo2, FTrimAvailable, trimTip);
  show(FileInformation1, FFileInformationAvailable && FListItemsEnabled,
       FFileInformationAvailable ? tr("Shows the selected file's format and streams")
                                 : tr("File information is not available in this version yet"));
  QString previewTip = tr("Preview is not available in this version yet");
  QString playTip =
      PreviewNote.isEmpty() ? tr("Plays the selected file") : tr("Plays the selected file (%1)").arg(PreviewNote);
  show(PlayButton, FPreviewAvailable, FPreviewAvailable ? playTip : previewTip);
  show(PauseButton, FPreviewAvailable, FPreviewAvailable ? tr("Pauses the preview") : previewTip);
  show(StopButton, FPreviewAvailable, FPreviewAvailable ? tr("Stops the preview") : previewTip);
  show(VideoTrackBar, FPreviewAvailable, FPreviewAvailable ? tr("Position of the preview") : previewTip);
  show(VolumeTrackBar, FPreviewAvailable, FPreviewAvailable ? tr("Volume of the preview") : previewTip);
}

QString TMainForm::ProfileLockReason() {
  return tr("Only FLAC files may be given another profile: every other file converts with the first FLAC "
            "profile. Select a FLAC file to choose a profile.");
}

namespace {

const char* const UnlockCaption = QT_TRANSLATE_NOOP("TMainForm", "Unlock: let every file take any profile");
const char* const LockCaption = QT_TRANSLATE_NOOP("TMainForm", "Lock: only FLAC files may be given another profile");

// A small padlock, closed or open.
QPixmap PadlockPicture(bool AClosed) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x60, 0x10), 1.6));
  // The open lock's shackle is lifted, its left leg free.
  const qreal lift = AClosed ? 0 : 2.5;
  p.drawArc(QRectF(4.5, 1.5 - lift, 7, 8), 0, 180 * 16);
  p.drawLine(QPointF(4.5, 5.5 - lift), QPointF(4.5, 7.5 - 2 * lift));
  p.drawLine(QPointF(11.5, 5.5 - lift), QPointF(11.5, 7.5));
  p.setPen(Qt::NoPen);
  p.setBrush(AClosed ? QColor(0xC8, 0x96, 0x1E) : QColor(0x9A, 0xB8, 0x6A));
  p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
  return pm;
}

} // namespace

void TMainForm::SetProfileLocked(bool ALocked) {
  // The box is locked only when a lock is asked for and lock mode is on; otherwise a lock request
  // leaves the profile box free.
  FProfileLocked = ALocked && FProfileLockOn;
  cmbProfile->setEnabled(!FProfileLocked);
  // While locked the tip explains why; otherwise it repeats the current profile, which may be
  // elided in the box.
  cmbProfile->setToolTip(FProfileLocked ? ProfileLockReason() : cmbProfile->currentText());
  ShowProfileLock();
}

void TMainForm::ShowProfileLock() {
  // The icon shows the lock mode; the caption names what a click would do, so it reads "Unlock"
  // while the lock is on.
  ProfileLockButton->setIcon(PadlockPicture(FProfileLockOn));
  ProfileLockButton->setText(tr(FProfileLockOn ? UnlockCaption : LockCaption));
  ProfileLockButton->setAccessibleName(tr(FProfileLockOn ? UnlockCaption : LockCaption));
  // Three tips: lock on and box locked gives the reason, lock on and box free gives the rule, lock
  // off says every file may take any profile.
  QString tip = FProfileLockOn ? (FProfileLocked ? ProfileLockReason()
                                                 : tr("Only FLAC files may be given another "
                                                      "profile.")) +
                                     "\n" + tr("Click to unlock: let every file take any profile.")
                               : tr("Every file may take any profile.\nClick to lock again: "
                                    "only FLAC files may be given another profile.");
  ProfileLockButton->setToolTip(tip);
}

void TMainForm::SetProfileLockOn(bool AOn) {
  FProfileLockOn = AOn;
  // Turning the mode off unlocks the box; turning it on re-applies whatever FProfileLocked held,
  // which is false after an earlier turn-off.
  if (!AOn) FProfileLocked = false;
  SetProfileLocked(FProfileLocked);
}

void TMainForm::ProfileLockButtonClick() {
  SetProfileLockOn(!FProfileLockOn);
  // Each toggle is logged, then announced so listeners can re-apply or lift the lock on the file
  // list.
  FReporter->AddEventLine(FProfileLockOn ? "Profile lock on: only FLAC files may be given another profile"
                                         : "Profile lock off: every file may take any profile");
  emit ProfileLockChanged(FProfileLockOn);
}

void TMainForm::NoteProfileLockChanges(const QStringList& AFiles, const QString& AProfile) {
  // Once FProfileLockNoted is set, later calls return without logging, and an empty list never
  // sets it.
  if (AFiles.isEmpty() || FProfileLockNoted) return;
  FProfileLockNoted = true;
  QStringList shown = AFiles.mid(0, 5);
  // Example: seven files list the first five, then "and 2 more".
  if (AFiles.size() > shown.size()) shown << tr("and %1 more").arg(AFiles.size() - shown.size());
  FReporter->AddEventLine(tr("The profile lock gave \"%1\" to %2: only FLAC files may be given another "
                                  "profile. To let every file take any profile, click the padlock beside "
                                  "the profile box (%3).")
                              .arg(AProfile, shown.join(", "), tr(UnlockCaption)));
}

void TMainForm::ShowStatusMessage(const QString& AText) {
  statusBar()->show();
  lblAdding->setText(AText);
  AddingProgress->hide();
  AddingCancelButton->hide();
  // The note goes after a while, unless files are being added meanwhile.
  QTimer::singleShot(6000, this, [this, AText] {
    if (lblAdding->text() == AText && AddingProgress->isHidden()) statusBar()->hide();
  });
}

void TMainForm::ShowMergedName() {
  const bool merge = chMerge->isChecked();
  lblMergedName->setVisible(merge);
  edMergedName->setVisible(merge);
  ShowMergeChapterControls(merge);
  emit OutputsChanged();
}

void TMainForm::SetProfileUsers(IProfileUsers* AUsers) {
  // A null pointer means no file list; FNoUsers answers in its place.
  FUsers = AUsers ? AUsers : &FNoUsers;
}

void TMainForm::SetListModel(QAbstractItemModel* AModel) {
  // With no model the header-only model keeps the column headings visible.
  sgList->setModel(AModel ? AModel : FHeaderModel);
  sgList->FitColumns();
}

void TMainForm::ListFilesAdded() {
  ListPages->setCurrentWidget(sgList);
  SetListControlsEnabled(true);
}

void TMainForm::ShowErrorReport(const QString& AMessage, const QString& AMark) {
  FReporter->ShowErrorReport(AMessage, AMark);
}

void TMainForm::FormCreate() {
  // Runs the start-up steps in order: folders, profiles, stored settings, window size, profile
  // box, getting-started picture, media libraries.
  TempFolder = FServices.Folders->Temp();
  setWindowTitle("Tavrik Sondel");
  QApplication::setApplicationName("Tavrik Sondel");
  OpenDialogInitialFolder = QString::fromStdString(FServices.Folders->Music());
  FReporter->ResetReportLines();
  sgList->FitColumns();
  sgList->horizontalHeader()->setFixedHeight(20);

  std::string userError;
  std::vector<std::string> refused;
  try {
    Profiles = LoadProfiles(FServices.Paths.ProfileSetFile(), FServices.UserProfileSetFile, userError, &refused);
  } catch (const std::exception&) {
    Profiles.clear();
    // Without profiles the rest of start-up does not run, so stored settings are neither read nor
    // later written.
    ShowErrorReport("Error loading profiles", "CLM_LoadProfiles");
    return;
  }
  FProfilesLoaded = true;
  if (!userError.empty())
    FReporter->AddEventLine(QString::fromStdString("Your own profiles were not loaded: " + userError));
  for (const std::string& r : refused) FReporter->AddEventLine(QString::fromStdString(r));

  std::string output = PerUserOutputFolder(FServices.Folders->Documents());
  // The per-user output folder becomes the default only if it exists or can be made; a stored path
  // below overrides it.
  if (CreateFolderChain(output)) edDestinationFolder->setText(QString::fromStdString(output));

  RecentProfileInd = 0;
  TStoredSettings stored;
  if (ReadStoredSettings(*FServices.Settings, stored)) {
    if (stored.OutputPath) edDestinationFolder->setText(QString::fromStdString(*stored.OutputPath));
    if (stored.OpenAudioDialogPath)
      OpenDialogInitialFolder = FolderExists(*stored.OpenAudioDialogPath)
                                    ? QString::fromStdString(*stored.OpenAudioDialogPath)
                                    : QString();
    // Stored profile indexes beyond the loaded profiles are dropped before anything uses them.
    DropInvalidProfileIndexes(stored, static_cast<int>(Profiles.size()));
    if (stored.RecentProfileInd) RecentProfileInd = *stored.RecentProfileInd;
    if (stored.LastEditedProfileInd) LastEditedProfileInd = *stored.LastEditedProfileInd;
    ApplyStoredProfileValues(stored, Profiles);
    if (stored.ExistingFiles) SetExistingFiles(*stored.ExistingFiles);
    if (stored.MirrorFolders) SetMirrorFolders(*stored.MirrorFolders);
    if (stored.VerifyOutputs) chkVerifyOutputs->setChecked(*stored.VerifyOutputs);
    if (stored.SourceAfter) SetSourceAfter(*cmbSourceAfter, *stored.SourceAfter);
    // Naming is always applied, with the default pattern and a flat tree when nothing was stored.
    SetNaming(stored.NamePattern.value_or(DefaultNamePattern), stored.KeepTree.value_or(false));
    if (stored.LoudnessTarget) edLoudnessTarget->setValue(*stored.LoudnessTarget);
    if (stored.Loudness) SetLoudness(*stored.Loudness, stored.LoudnessAlbum.value_or(false));
    ShowLoudnessTip();
    if (stored.FilesAtOnce) edFilesAtOnce->setValue(*stored.FilesAtOnce);
    if (stored.ProfileLock) SetProfileLockOn(*stored.ProfileLock);
    if (stored.MergedTitle) edMergedName->setText(QString::fromStdString(*stored.MergedTitle));
    RestoreMergeChapterControls(stored);
  }
  // Something that is no settings file where the settings should be is
  // neither read nor written over.
  if (std::string problem = FServices.Settings->ReadProblem(); problem.empty()) {
    // Only a readable settings store is marked read; SaveSettings writes nothing otherwise.
    FSettingsRead = true;
  } else {
    std::fprintf(stderr, "sondel: %s\n", problem.c_str());
    FReporter->AddEventLine(QString::fromStdString(problem));
  }
  RestoreWindowSize();

  FillProfileBox();
  // Selecting the remembered profile also pushes it to the file list through cmbProfileClick.
  SelectProfile(RecentProfileInd);

  QPixmap gs = SharpPicture(LocalisedPicture(QString::fromStdString(FServices.Paths.GettingStartedPicture())));
  // Without a getting-started picture its panel is hidden and the empty list is shown at once.
  if (!gs.isNull()) {
    GettingStartedImage->setPixmap(gs);
    ListPages->setCurrentWidget(GettingStartedPanel);
  } else {
    GettingStartedPanel->hide();
    ListPages->setCurrentWidget(sgList);
  }

  // Libraries loaded earlier are not loaded again; a failure is both reported and logged.
  if (!FServices.MediaLibrariesLoaded()) {
    std::string err;
    if (!FServices.LoadMediaLibraries(FServices.Paths.LibAVFolder(), err)) {
      ShowErrorReport(QString::fromStdString(err), "CLM_FFAVLibLoad");
      FReporter->AddEventLine(QString::fromStdString(err));
    }
  }
}

void TMainForm::SelectProfile(int AIndex) {
  {
    // Blocked so the box's own change signal does not run a second profile click; cmbProfileClick
    // runs once below.
    QSignalBlocker block(cmbProfile);
    cmbProfile->setCurrentIndex(AIndex);
  }
  cmbProfileClick();
}

void TMainForm::cmbProfileClick() {
  int ind = cmbProfile->currentIndex();
  // An index of -1 from an empty box, or any index past the profiles, changes nothing.
  if (ind < 0 || ind >= static_cast<int>(Profiles.size())) return;
  int sel = FUsers->SelectedFile();
  // The selected file takes the profile first; with "apply to all", every file then gets a list of
  // FileCount copies of it.
  if (sel >= 0 && sel < FUsers->FileCount()) FUsers->SetFileProfile(sel, ind);
  if (chApplyToAll->isChecked()) FUsers->SetFileProfiles(std::vector<int>(size_t(FUsers->FileCount()), ind));
  // A profile made for merging (audiobooks) turns merging on.
  if (Profiles[static_cast<size_t>(ind)].Merge == "1") chMerge->setChecked(true);
  ShowProfile(ind);
}

void TMainForm::ShowProfile(int AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int>(Profiles.size())) return;
  // Set silently only when the box differs, so a change from code does not re-enter
  // cmbProfileClick.
  if (cmbProfile->currentIndex() != AIndex) {
    QSignalBlocker block(cmbProfile);
    cmbProfile->setCurrentIndex(AIndex);
  }
  CurrentProfileInd = AIndex;
  RecentProfileInd = CurrentProfileInd;
  FillProfileCombos();
  FUsers->UpdateEstimatedSizes();
  // While locked the box keeps the lock reason as its tooltip.
  if (!FProfileLocked) cmbProfile->setToolTip(cmbProfile->currentText());
  ShowProfileActions();
}

void TMainForm::FillProfileCombos() {
  TCloseUpComboBox* const boxes[] = {cmbSampleRate, cmbChannel, cmbAudioEncoder, cmbAudioBitRate, cmbMode};
  // Filling stays set through the clear and refill so the five boxes emit neither valueChosen nor
  // a false change.
  for (TCloseUpComboBox* c : boxes) c->Filling = true;
  FillProfileCombosNow();
  for (TCloseUpComboBox* c : boxes) c->Filling = false;
}

void TMainForm::FillProfileCombosNow() {
  for (QComboBox* c : {static_cast<QComboBox*>(cmbSampleRate), static_cast<QComboBox*>(cmbChannel),
                       static_cast<QComboBox*>(cmbAudioEncoder), static_cast<QComboBox*>(cmbAudioBitRate),
                       static_cast<QComboBox*>(cmbMode)})
    c->clear();
  if (CurrentProfileInd < 0 || CurrentProfileInd >= static_cast<int>(Profiles.size())) return;
  const TProfile& p = Profiles[static_cast<size_t>(CurrentProfileInd)];
  auto fill = [](QComboBox* ABox, const std::string& AList, const std::string& AValue) {
    std::vector<std::string> values, captions;
    SplitChoiceList(AList, values, captions);
    for (auto& c : captions) ABox->addItem(QString::fromStdString(c));
    // The current item is the position of the profile's value in its choice list, the same order
    // as the captions added above.
    ABox->setCurrentIndex(ChoiceIndex(AList, AValue));
  };
  fill(cmbSampleRate, p.SampleRates, p.SampleRate);
  fill(cmbChannel, p.Channels, p.Channel);
  fill(cmbAudioEncoder, p.AudioCodecs, p.AudioCodecName);
  bool byQuality = !p.Qualities.empty();
  // A profile with a quality list shows qualities in the bit-rate box and relabels it accordingly.
  fill(cmbAudioBitRate, byQuality ? p.Qualities : p.AudioBitRates, byQuality ? p.Quality : p.AudioBitRate);
  lblAudioBitRate->setText(byQuality ? tr("&Quality:") : tr("&Bit rate:"));
  if (!p.Modes.empty()) fill(cmbMode, p.Modes, p.Mode);
  // Profiles without modes hide the whole mode row rather than show an empty box.
  FSettingsForm->setRowVisible(cmbMode, !p.Modes.empty());
}

void TMainForm::ApplyCombosToProfile() {
  // Writes each enabled box's chosen value back into the current profile and marks it as the last
  // one edited.
  bool ok = CurrentProfileInd >= 0 && CurrentProfileInd < static_cast<int>(Profiles.size());
  if (ok) {
    LastEditedProfileInd = CurrentProfileInd;
    TProfile& p = Profiles[static_cast<size_t>(CurrentProfileInd)];
    struct TPair {
      QComboBox* Box;
      const std::string* List;
      std::string* Field;
    };
    bool byQuality = !p.Qualities.empty();
    const TPair pairs[] = {{cmbSampleRate, &p.SampleRates, &p.SampleRate},
                           {cmbChannel, &p.Channels, &p.Channel},
                           {cmbAudioEncoder, &p.AudioCodecs, &p.AudioCodecName},
                           {cmbAudioBitRate, byQuality ? &p.Qualities : &p.AudioBitRates,
                            byQuality ? &p.Quality : &p.AudioBitRate},
                           {cmbMode, &p.Modes, &p.Mode}};
    for (const TPair& pr : pairs) {
      // Disabled boxes and a profile without modes keep their stored values.
      if (!pr.Box->isEnabled() || (pr.Box == cmbMode && pr.List->empty())) continue;
      std::vector<std::string> values, captions;
      SplitChoiceList(*pr.List, values, captions);
      int i = pr.Box->currentIndex();
      // An item beyond the value list stops the loop and leads to an error report; fields written
      // before it stay changed.
      if (i < 0 || i >= static_cast<int>(values.size())) {
        ok = false;
        break;
      }
      *pr.Field = values[static_cast<size_t>(i)];
    }
    // A quality's typical rate is the bit rate the estimate uses.
    std::vector<std::string> rates, captions;
    SplitChoiceList(p.AudioBitRates, rates, captions);
    // A quality's position in Qualities picks the rate at the same position in AudioBitRates;
    // example: the third quality takes the third rate.
    int q = ChoiceIndex(p.Qualities, p.Quality);
    if (ok && byQuality && q >= 0 && q < static_cast<int>(rates.size())) p.AudioBitRate = rates[size_t(q)];
  }
  if (!ok) ShowErrorReport("Error setting profile", "CLM_SettingProfile");
  // Estimates are refreshed and the change announced whether or not the write-back succeeded.
  FUsers->UpdateEstimatedSizes();
  emit ProfileSettingsChanged(CurrentProfileInd);
}

TMainSettings TMainForm::RunSettings() const {
  TMainSettings s;
  s.OutputFolderText = edDestinationFolder->text().toStdString();
  s.Volume = edVolume->value();
  s.Merge = chMerge->isChecked();
  s.ExistingFiles = ExistingFiles();
  s.MirrorFolders = MirrorFolders();
  s.VerifyOutputs = chkVerifyOutputs->isChecked();
  s.SourceAfter = SourceAfterOf(*cmbSourceAfter);
  s.Loudness = Loudness();
  s.LoudnessTarget = LoudnessTarget;
  s.LoudnessAlbum = LoudnessAlbum();
  s.FilesAtOnce = edFilesAtOnce->value();
  s.NamePattern = FNamePattern;
  s.NamePatternProblem = NamePatternFieldProblem();
  s.KeepTree = KeepTree();
  // The merged title is trimmed, then passed through CleanMergedTitle before use.
  s.MergedTitle = CleanMergedTitle(edMergedName->text().trimmed().toStdString());
  ReadMergeChapterControls(s);
  return s;
}

void TMainForm::ShowList() {
  ListPages->setCurrentWidget(sgList);
}

void TMainForm::ShowAddingProgress(const QString& AText, int ADone, int ATotal) {
  AddingProgress->show();
  AddingCancelButton->show();
  AddingCancelButton->setEnabled(true);
  lblAdding->setText(AText);
  // A total of zero or less gives a 0-to-0 range, which Qt shows as a busy bar with no value.
  AddingProgress->setRange(0, ATotal > 0 ? ATotal : 0);
  if (ATotal > 0) AddingProgress->setValue(ADone);
  statusBar()->show();
}

void TMainForm::ShowAddingCancelling() {
  AddingCancelButton->setEnabled(false);
  lblAdding->setText(tr("Cancelling..."));
}

void TMainForm::HideAddingProgress() {
  statusBar()->hide();
}

void TMainForm::ShowPreviewButtons(bool APlaying, bool APaused) {
  PlayButton->setChecked(APlaying);
  PauseButton->setChecked(APaused);
}

int TMainForm::PreviewPosition() const {
  return VideoTrackBar->value();
}

void TMainForm::SetPreviewPosition(int APermille) {
  VideoTrackBar->setValue(APermille);
}

void TMainForm::ShowPlayTime(const QString& AText) {
  lblPlayTime->setText(AText);
}

int TMainForm::PreviewVolume() const {
  return VolumeTrackBar->value();
}

void TMainForm::ShowStreams(TStreamKind AKind, const std::vector<TStreamChoice>& AChoices, int ACurrent,
                            bool AEnabled) {
  // The kind picks the box: video, audio, and anything else the subtitle box.
  QComboBox* box = AKind == TStreamKind::Video   ? cboVideo
                   : AKind == TStreamKind::Audio ? cboAudio
                                                 : cboSubtitle;
  box->clear();
  for (const TStreamChoice& c : AChoices) box->addItem(c.Caption, c.Stream);
  box->setEnabled(AEnabled);
  // The current stream is found by its stream number stored as item data; if absent, the first
  // item added stays current.
  int i = box->findData(ACurrent);
  if (i >= 0) box->setCurrentIndex(i);
}

void TMainForm::SetPreviewNote(const QString& ANote) {
  PreviewNote = ANote;
  ShowFeatureStates();
}

TExistingFiles TMainForm::ExistingFiles() const {
  // Mirroring is one more item in the same box, marked by MirrorFoldersChoice, and always implies
  // the Update policy.
  if (MirrorFolders()) return TExistingFiles::Update;
  return static_cast<TExistingFiles>(cmbExistingFiles->currentData().toInt());
}

bool TMainForm::MirrorFolders() const {
  return cmbExistingFiles->currentData().toInt() == MirrorFoldersChoice;
}

void TMainForm::SetMirrorFolders(bool AMirror) {
  // Turning mirroring off changes the box only when mirroring is what it shows, falling back to
  // Update.
  if (AMirror)
    cmbExistingFiles->setCurrentIndex(cmbExistingFiles->findData(MirrorFoldersChoice));
  else if (MirrorFolders())
    SetExistingFiles(TExistingFiles::Update);
}

void TMainForm::SetExistingFiles(TExistingFiles APolicy) {
  int i = cmbExistingFiles->findData(static_cast<int>(APolicy));
  if (i >= 0) cmbExistingFiles->setCurrentIndex(i);
}

std::string TMainForm::NamePatternFieldProblem() const {
  std::string text = edNamePattern->text().toStdString();
  // An empty field is not a problem: empty means the source's own name.
  return text.empty() ? std::string() : NamePatternProblem(text);
}

bool TMainForm::KeepTree() const {
  return chKeepTree->isChecked();
}

void TMainForm::SetNaming(const std::string& APattern, bool AKeepTree) {
  chKeepTree->setChecked(AKeepTree);
  edNamePattern->setText(QString::fromStdString(APattern));
  NamePatternEdited();
}

void TMainForm::NamePatternEdited() {
  std::string problem = NamePatternFieldProblem();
  std::string fields;
  // The field names are joined with single spaces for the help text.
  for (const std::string& f : NamePatternFields()) fields += (fields.empty() ? "" : " ") + f;
  QString help = tr("Output names: text and the fields %1; \"/\" makes subfolders. Empty: the source's name.")
                     .arg(QString::fromStdString(fields));
  edNamePattern->setStyleSheet(
      problem.empty() ? QString()
                      : "QLineEdit { color: " + ReadableColour(QColor(0xB0, 0x20, 0x20)).name() + "; }");
  edNamePattern->setToolTip(problem.empty() ? help : QString::fromStdString(problem) + "\n" + help);
  // A pattern with a problem is shown red with the problem in its tip; FNamePattern keeps the last
  // valid one and NamingChanged is not emitted.
  if (!problem.empty()) return;
  std::string text = edNamePattern->text().toStdString();
  FNamePattern = text.empty() ? DefaultNamePattern : text;
  emit NamingChanged();
}

TLoudnessMode TMainForm::Loudness() const {
  // Item data packs the mode times two plus one for album; example: data 5 gives mode 2 as album.
  return static_cast<TLoudnessMode>(cmbLoudness->currentData().toInt() / 2);
}

bool TMainForm::LoudnessAlbum() const {
  return cmbLoudness->currentData().toInt() % 2 == 1;
}

void TMainForm::SetLoudness(TLoudnessMode AMode, bool AAlbum) {
  // The album flag is dropped for Off, so only one Off item needs to exist.
  int i = cmbLoudness->findData(LoudnessItemData(AMode, AAlbum && AMode != TLoudnessMode::Off));
  if (i >= 0) cmbLoudness->setCurrentIndex(i);
}

void TMainForm::ShowLoudnessTip() {
  cmbLoudness->setToolTip(tr("Loudness: every file is measured first (EBU R128), then the outputs are "
                                  "tagged with ReplayGain or normalised to %1 LUFS (the target under it); as an "
                                  "album, all files get one gain and keep their differences")
                              .arg(LoudnessTarget));
}

void TMainForm::chApplyToAllClick() {
  // Unchecking leaves every file's profile as it is; checking gives all files the current profile.
  if (!chApplyToAll->isChecked()) return;
  FUsers->SetFileProfiles(std::vector<int>(size_t(FUsers->FileCount()), CurrentProfileInd));
  FUsers->UpdateEstimatedSizes();
}

void TMainForm::spSkinButton1Click() {
  QString dir =
      QFileDialog::getExistingDirectory(this, tr("Select the output folder"), edDestinationFolder->text());
  if (!dir.isEmpty()) edDestinationFolder->setText(dir);
}

void TMainForm::spSkinButton3Click() {
  QString dir = edDestinationFolder->text();
  if (dir.isEmpty()) return;
  std::string err;
  FServices.Opener->Open(dir.toStdString(), err);
}

void TMainForm::OpenPage(const std::string& AAddress) {
  std::string err;
  FServices.Opener->Open(AAddress, err);
}

// The user guide installed with the program, at one of its sections; the
// manual page in a terminal when no browser would show it. Addresses set in
// the settings ("Web" group) are opened instead.
void TMainForm::OpenGuide(const std::string& ASection, const std::string& AConfigured) {
  // A configured address wins over the installed guide.
  if (!AConfigured.empty()) {
    OpenPage(AConfigured);
    return;
  }
  const std::string guide = FServices.Paths.UserGuide();
  std::string err;
  std::error_code ec;
  // A missing guide file or no browser set falls back to the manual page; only a failure there is
  // logged.
  if (!std::filesystem::is_regular_file(guide, ec) || !FServices.BrowserSet()) {
    if (!FServices.OpenManualPage("sondel", err))
      FReporter->AddEventLine(QString::fromStdString("The user guide could not be shown: " + err));
    return;
  }
  // The section, when given, becomes the fragment of the guide's local file address.
  OpenPage(QUrl::fromLocalFile(QString::fromStdString(guide)).toString().toStdString() +
           (ASection.empty() ? "" : "#" + ASection));
}

void TMainForm::Help2Click() {
  OpenGuide("", ConfiguredPage("OnlineGuide"));
}
void TMainForm::Support1Click() {
  OpenGuide("getting-help", ConfiguredPage("Support"));
}
void TMainForm::ProductPage1Click() {
  OpenGuide("sondel", ConfiguredPage("ProductPage"));
}

std::string TMainForm::ConfiguredPage(const char* AKey) const {
  TSettingsGroup g;
  // A settings store without the "Web" group yields an empty address, which OpenGuide treats as
  // not configured.
  if (!FServices.Settings->ReadGroup("Web", g)) return {};
  return g.String(AKey).value_or(std::string());
}

void TMainForm::About1Click() {
  if (FAboutForm) FAboutForm->exec();
}

void TMainForm::oolsitem11Click() {
  FReporter->LogForm()->exec();
}

void TMainForm::Exit1Click() {
  close();
}

void TMainForm::ClearAll1Click() {
  FUsers->Clear();
  SetListControlsEnabled(false);
}

void TMainForm::SaveSettings() {
  // Nothing is written when the settings store could not be read at start-up, so an unreadable
  // file is not written over.
  if (!FSettingsRead) return;
  TSettingsToSave s;
  const TMainSettings now = RunSettings();
  s.OutputPath = now.OutputFolderText;
  s.OpenAudioDialogPath = OpenDialogLastFolder;
  s.RecentProfileInd = RecentProfileInd;
  s.LastEditedProfileInd = LastEditedProfileInd;
  s.ExistingFiles = now.ExistingFiles;
  s.MirrorFolders = now.MirrorFolders;
  s.VerifyOutputs = now.VerifyOutputs;
  s.SourceAfter = now.SourceAfter;
  // The name field as typed, even when it cannot name files yet.
  s.NamePattern = edNamePattern->text().toStdString();
  s.KeepTree = now.KeepTree;
  s.Loudness = now.Loudness;
  s.LoudnessTarget = LoudnessTarget;
  s.LoudnessAlbum = now.LoudnessAlbum;
  s.FilesAtOnce = now.FilesAtOnce;
  s.ProfileLock = FProfileLockOn;
  s.MergedTitle = now.MergedTitle;
  s.Chapters = now.Chapters;
  s.ChapterTitle = now.ChapterTitle;
  s.WriteCue = now.WriteCue;
  s.MergeTrims = now.MergeTrims;
  std::string err;
  // Profiles are saved together with the settings.
  if (!SaveStoredSettings(*FServices.Settings, s, Profiles, err)) {
    // Asked to end from outside (the session ends, say): nobody waits for
    // a report, so the failure goes to the log and standard error.
    if (QuitRequestedBySignal()) {
      std::fprintf(stderr, "sondel: Error writing data to Registry: %s\n", err.c_str());
      FReporter->AddEventLine(QString::fromStdString("Error writing data to Registry: " + err));
      return;
    }
    ShowErrorReport("Error writing data to Registry", "CLM_RegDataWrite");
    return;
  }
  // The window size is kept only after the settings were written.
  SaveWindowSize();
}

namespace {
constexpr const char* WindowWidthKey = "MainWindowWidth";
constexpr const char* WindowHeightKey = "MainWindowHeight";
} // namespace

void TMainForm::RestoreWindowSize() {
  TSettingsGroup g;
  if (!FServices.Settings->ReadGroup(SettingsGroupName, g)) return;
  auto w = g.Integer(WindowWidthKey), h = g.Integer(WindowHeightKey);
  if (!w || !h) return;
  // Never below the design size, never beyond the screen.
  QSize size = QSize(*w, *h).expandedTo(DesignSize());
  if (screen()) size = size.boundedTo(screen()->availableSize().expandedTo(DesignSize()));
  resize(size);
}

void TMainForm::SaveWindowSize() {
  // A maximised or full-screen window saves its normal size, so the next start does not open at
  // the screen's size.
  QSize size = isMaximized() || isFullScreen() ? normalGeometry().size() : this->size();
  if (!size.isValid()) return;
  TSettingsGroup g;
  g.SetInteger(WindowWidthKey, size.width());
  g.SetInteger(WindowHeightKey, size.height());
  std::string err;
  // The size is a convenience: failing to keep it is not worth a report.
  FServices.Settings->WriteGroup(SettingsGroupName, g, err);
}

void TMainForm::closeEvent(QCloseEvent* AEvent) {
  // FClosed makes the preview stop and settings save run only on the first close event.
  if (!FClosed) {
    FClosed = true;
    emit StopPreview();
    SaveSettings();
  }
  AEvent->accept();
}
