// The main window: start-up, menus and buttons, the output-profile panel, the
// file list's frame, settings at start and close.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QSlider>
#include <QTableView>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppPaths.h"
#include "app/qt/FitComboBox.h"
#include "app/ConversionPlan.h"
#include "app/ProfileUsers.h"
#include "app/Profiles.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"
#include "platform/UserFolders.h"

class QAbstractItemModel;
class QAction;
class QFormLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;
class QToolButton;
class TAboutForm;
class TErrorReporter;

// A drop-down that reports every change of its current item, whether made
// with the popup, the wheel or the keyboard (valueChosen), and a close-up of
// its list that changed nothing (closedUp). Qt hides the popup before it
// changes the item, so a close-up is only known to be unchanged once the
// event that closed it has been handled.
class TCloseUpComboBox : public TFitComboBox {
  Q_OBJECT
public:
  explicit TCloseUpComboBox(QWidget* AParent = nullptr);
  void showPopup() override;
  void hidePopup() override;
  // While set (the box is being filled), changes are not reported.
  bool Filling = false;
signals:
  void valueChosen();
  void closedUp();

private:
  bool FPopupOpen = false;
  bool FChangedInPopup = false;
};

// The file list's view; it paints the light column lines itself, gives the
// width it gains to the columns whose texts may be long (until the user
// sizes a column), and reports Return.
// A slider that jumps to the clicked point (and is dragged from there)
// instead of moving a page toward it.
class TJumpSlider : public QSlider {
  Q_OBJECT
public:
  using QSlider::QSlider;

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
};

// Widens a drop-down's list to its longest item, however narrow the box.
void FitPopupToItems(QComboBox* ABox);

class TListView : public QTableView {
  Q_OBJECT
public:
  using QTableView::QTableView;
  static constexpr QRgb ColumnLineColor = 0xE6E6E6;
  // The x positions (viewport) of the six column lines.
  std::vector<int> ColumnLinePositions() const;
  // The columns at their design widths plus the room beyond them.
  void FitColumns();
  static int DesignWidth();
  void ColumnResizedByUser();

signals:
  void returnPressed();

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

private:
  bool FUserSizedColumns = false;
  bool FFitting = false;
};

// Parts of the window whose work is not built yet: their controls stay
// disabled and say so.
enum class TFeature { Preview, Trim, FileInformation };

struct TAppServices {
  TAppPaths Paths;
  ISettingsStore* Settings = nullptr;
  IUserFolders* Folders = nullptr;
  IShellOpener* Opener = nullptr;
  std::function<bool(const std::string& AFolder, std::string& AErrMsg)> LoadMediaLibraries =
      ::LoadMediaLibraries;
  std::function<bool()> MediaLibrariesLoaded = ::MediaLibrariesLoaded;
  std::string UserProfileSetFile = ::UserProfileSetFile();
  // The user guide: whether a browser would show it, else its manual page.
  std::function<bool()> BrowserSet = ::WebBrowserSet;
  std::function<bool(const std::string& APage, std::string& AError)> OpenManualPage = ::OpenManualPage;
};

// The output settings as the window's controls hold them, read in one go.
struct TMainSettings {
  // The typed output folder, as it stands in the box.
  std::string OutputFolderText;
  int Volume = 100; // per cent
  bool Merge = false;
  TExistingFiles ExistingFiles = TExistingFiles::KeepBoth;
  // The run mirrors the added folders (converting only what changed).
  bool MirrorFolders = false;
  TLoudnessMode Loudness = TLoudnessMode::Off;
  double LoudnessTarget = -18;
  bool LoudnessAlbum = false;
  int FilesAtOnce = 1;
  std::string NamePattern;
  // Why the name field's text cannot name files; empty when it can.
  std::string NamePatternProblem;
  bool KeepTree = false;
  std::string MergedTitle = DefaultMergedTitle;
  // A merged output's chapters, their titles' pattern, a cue sheet beside it.
  TJoinChapters Chapters = jcFiles;
  std::string ChapterTitle;
  bool WriteCue = false;
  bool MergeTrims = false; // a merge joins each trimmed row's part only
  bool VerifyOutputs = false;
  TSourceAfter SourceAfter = TSourceAfter::Keep;
};

struct TStoredSettings;

// The data of "Mirror the added folders" among the existing files' choices
// (the others hold a TExistingFiles).
inline constexpr int MirrorFoldersChoice = 100;

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  TMainForm(TAppServices AServices, TErrorReporter* AReporter, QWidget* AParent = nullptr);
  ~TMainForm() override;

  // The start-up steps; run once the events log and the error window exist.
  void FormCreate();
  // Writes the settings (at close, and before an automatic shut-down).
  void SaveSettings();

  void SetAboutForm(TAboutForm* AForm) { FAboutForm = AForm; }
  // The file list the profile panel acts on (the main window does not own it).
  void SetProfileUsers(IProfileUsers* AUsers);
  // Selecting a profile from code runs cmbProfileClick as a user's choice does.
  void SelectProfile(int AIndex);
  // After files were added: hides the getting-started picture, shows the
  // list and enables the list's controls.
  void ListFilesAdded();
  // The list model shown in sgList (the window keeps its own header model
  // until one is given).
  void SetListModel(QAbstractItemModel* AModel);
  // The FLAC lock holds for the selected file: the profile box is disabled
  // and the padlock beside it says why.
  void SetProfileLocked(bool ALocked);
  bool ProfileLocked() const { return FProfileLocked; }
  static QString ProfileLockReason();
  // The lock itself (on unless the user unlocked it with the padlock; kept
  // with the settings). While off, selecting a file changes no profile.
  bool ProfileLockOn() const { return FProfileLockOn; }
  void SetProfileLockOn(bool AOn);
  // Shows a profile and its settings without giving it to any file.
  void ShowProfile(int AIndex);
  // The lock gave these files (names) another profile: the events log says
  // so, and how to unlock, the first time in a session.
  void NoteProfileLockChanges(const QStringList& AFiles, const QString& AProfile);
  // A short note in the status line.
  void ShowStatusMessage(const QString& AText);
  // A feature's controls follow the list once it is available; until then
  // they are disabled with a note saying so.
  void SetFeatureAvailable(TFeature AFeature, bool AAvailable);
  bool FeatureAvailable(TFeature AFeature) const;
  // Adds the current profile with its values under ATitle to the user's
  // profiles, writes them and selects it. False with AError (nothing changes).
  bool SaveAsNewProfile(const QString& ATitle, QString& AError);
  // Removes a user's profile and writes the rest; the files that used it
  // take the first shipped profile of the same extension. False with AError.
  bool DeleteProfile(int AIndex, QString& AError);
  // The design size: the window's size at first start and its smallest.
  static QSize DesignSize() { return {594, 438}; }

  // Application state.
  std::string TempFolder;
  std::string AppFolder;
  std::vector<TProfile> Profiles;
  int CurrentProfileInd = 0;
  int RecentProfileInd = 0;
  int LastEditedProfileInd = -1;
  QString OpenDialogFilter;
  QString OpenDialogInitialFolder;
  // Folder of the first file of the latest accepted add-files dialog.
  std::optional<std::string> OpenDialogLastFolder;
  std::string OutputFolder;
  bool ProfilesLoaded() const { return FProfilesLoaded; }
  bool SettingsRead() const { return FSettingsRead; }
  int LoudnessTarget = -18;

  // What the list, the preview and a run read from the window's controls.
  TMainSettings RunSettings() const;
  TExistingFiles ExistingFiles() const;
  // "Mirror the added folders" is chosen among the existing files' choices
  // (its runs convert as "Skip if up to date" does).
  bool MirrorFolders() const;
  void SetMirrorFolders(bool AMirror);
  void SetExistingFiles(TExistingFiles APolicy);
  // The pattern in effect: the field's text when it can name files (an
  // empty field names outputs after their sources), else the last one that could.
  std::string NamePattern() const { return FNamePattern; }
  // Why the field's text cannot name files; empty when it can.
  std::string NamePatternFieldProblem() const;
  bool KeepTree() const;
  void SetNaming(const std::string& APattern, bool AKeepTree);
  TLoudnessMode Loudness() const;
  bool LoudnessAlbum() const;
  void SetLoudness(TLoudnessMode AMode, bool AAlbum = false);
  static int LoudnessItemData(TLoudnessMode AMode, bool AAlbum) {
    return static_cast<int>(AMode) * 2 + AAlbum;
  }
  void ShowLoudnessTip();

  // The list's own widgets, for the unit that runs the list.
  TListView* ListView() const { return sgList; }
  QWidget* GettingStartedPage() const { return GettingStartedPanel; }
  // Shows the list in place of the getting-started picture.
  void ShowList();

  // Adding files: the status bar shows the progress (ATotal 0: not known
  // yet) and a Cancel button until HideAddingProgress.
  void ShowAddingProgress(const QString& AText, int ADone, int ATotal);
  void ShowAddingCancelling();
  void HideAddingProgress();

  // The preview's controls.
  // The panel the player draws pictures into.
  QWidget* PreviewScreen() const { return panPreview; }
  void ShowPreviewButtons(bool APlaying, bool APaused);
  // The position slider in thousandths of the duration.
  int PreviewPosition() const;
  void SetPreviewPosition(int APermille);
  void ShowPlayTime(const QString& AText);
  int PreviewVolume() const;
  // The opened file's streams, by kind: (caption, stream) pairs, the
  // current stream and whether the user may switch.
  enum class TStreamKind { Video, Audio, Subtitle };
  struct TStreamChoice {
    QString Caption;
    int Stream = -1;
  };
  void ShowStreams(TStreamKind AKind, const std::vector<TStreamChoice>& AChoices, int ACurrent,
                   bool AEnabled);
  // What the preview cannot do here, added to the Play button's tooltip.
  void SetPreviewNote(const QString& ANote);
  // A run's error reports held until its summary (checkable, saved); the
  // selected rows converted alone (pop-up menu, Shift+Return).
  QAction* ReportsAtEndAction() const { return ReportsAtEnd1; }
  ISettingsStore* SettingsStore() const { return FServices.Settings; }
  QAction* ConvertSelectedAction() const { return ConvertSelected1; }

public slots:
  // The padlock: turns the lock off, or on again.
  void ProfileLockButtonClick();
  // Output profiles.
  void cmbProfileClick();
  void FillProfileCombos();
  void ApplyCombosToProfile();
  void cmbSampleRateCloseUp() { ApplyCombosToProfile(); }
  void cmbAudioBitRateCloseUp() { ApplyCombosToProfile(); }
  void cmbChannelCloseUp() { ApplyCombosToProfile(); }
  void cmbAudioEncoderCloseUp() { ApplyCombosToProfile(); }
  void chApplyToAllClick();
  void edVolumeChange() {}
  void chMergeClick() {}
  // The output folder's "Change" and "Open" buttons.
  void spSkinButton1Click();
  void spSkinButton3Click();
  // Menus and buttons of the window itself.
  void Exit1Click();
  void oolsitem11Click(); // the Events Log item
  // The user's own profiles: the Tools menu's items ask, then act.
  void SaveProfile1Click();
  void DeleteProfile1Click();
  void Help2Click();
  void Support1Click();
  void ProductPage1Click();
  void About1Click();
  void SupportButtonClick() { Support1Click(); }
  void ClearAll1Click();

signals:
  // The list's operations, the conversion and the preview are handled by
  // their own units, which connect here.
  void AddButtonClick();
  // "Add a folder...": every readable file of a folder.
  void AddFolderClick();
  void StartButtonClick();
  void Remove1Click();
  void Rename1Click();
  void MoveUp1Click();
  void MoveDown1Click();
  void ClipButtonClick();
  void FileInformation1Click();
  // The tags window for the selected rows.
  void EditTagsClick();
  void PlayButtonClick();
  void PauseButtonClick();
  void StopButtonClick();
  // FormClose: the preview stops before the settings are written.
  void StopPreview();
  // The name pattern or the keep-structure option changed: the list names
  // its outputs again.
  void NamingChanged();
  // The Cancel button of the adding progress.
  void CancelAddingClick();
  // The position slider: pressed, let go, moved by a key or a page step.
  void PositionPressed();
  void PositionReleased();
  void PositionStepped();
  void PreviewVolumeChanged(int AVolume);
  // What the outputs are named changed (merging, the merged file's name).
  void OutputsChanged();
  // The lock was turned on or off.
  void ProfileLockChanged(bool AOn);
  // A profile's settings were changed in the boxes.
  void ProfileSettingsChanged(int AProfile);

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  // Controls (names as the handlers use them; designer-default names are
  // the widgets' object names).
  QPushButton* AddButton;
  QPushButton* EditButton;
  QPushButton* ClipButton;
  QPushButton* StartButton;
  QPushButton* SupportButton;
  QToolButton* PlayButton;
  QToolButton* PauseButton;
  QToolButton* StopButton;
  QSlider* VideoTrackBar;
  QSlider* VolumeTrackBar;
  QLabel* lblPlayTime;
  QStackedWidget* ListPages;
  QWidget* GettingStartedPanel;
  QLabel* GettingStartedImage;
  TListView* sgList;
  QLabel* lblAdding;
  QProgressBar* AddingProgress;
  QPushButton* AddingCancelButton;
  QWidget* panPreview;
  // The opened file's streams (kept out of sight).
  QComboBox *cboVideo, *cboAudio, *cboSubtitle;
  QString PreviewNote;
  QGroupBox* OutputSettings;
  QComboBox* cmbProfile;
  QToolButton* ProfileLockButton; // the padlock
  TCloseUpComboBox* cmbSampleRate;
  TCloseUpComboBox* cmbAudioBitRate;
  TCloseUpComboBox* cmbChannel;
  TCloseUpComboBox* cmbAudioEncoder;
  // A profile that encodes by quality shows its qualities in cmbAudioBitRate
  // ("Quality:"); one with rate-control modes shows them in cmbMode.
  QLabel* lblAudioBitRate;
  TCloseUpComboBox* cmbMode;
  QSpinBox* edVolume;
  QCheckBox* chApplyToAll;
  QCheckBox* chMerge;
  QLabel* lblMergedName;
  QLineEdit* edMergedName;     // shown while merging
  // A merged output's chapters and cue sheet (MainFormMerge.cpp), shown
  // while merging.
  QLabel* lblChapters;
  QComboBox* cmbChapters;
  QLabel* lblChapterTitle;
  QLineEdit* edChapterTitle;
  QCheckBox* chWriteCue;
  QCheckBox* chMergeTrims;
  QComboBox* cmbExistingFiles; // what a run does with a file of an output's name
  QCheckBox* chkVerifyOutputs;  // outputs decoded whole and checked
  QComboBox* cmbSourceAfter;    // a source kept or moved to the trash after its verified output
  QSpinBox* edFilesAtOnce;     // files converted at the same time (1: one after another)
  // Output names: a pattern of tags and names, and the added folders' tree
  // kept below the output folder.
  QLineEdit* edNamePattern;
  QCheckBox* chKeepTree;
  // Loudness of the outputs: off, tag or normalize, each per file or as an
  // album; normalising brings them to LoudnessTarget (LUFS).
  QComboBox* cmbLoudness;
  QSpinBox* edLoudnessTarget;
  QLineEdit* edDestinationFolder;
  QPushButton* ChooseFolderButton; // "Change"
  QPushButton* OpenFolderButton;   // "Open"
  QMenu* ListMenu;
  // Menu items.
  QAction *Openaudio1, *Openfolder1, *FileInformationItem, *Close1, *Exit1;
  QAction *RemoveItem, *ClearAllItem, *RenameItem, *MoveUp2, *MoveDown2, *ClipVideo2;
  QAction* EventsLogAction;
  QAction *SaveProfile1, *DeleteProfile1; // the user's own profiles
  QAction *Help2, *Support1, *ProductPage1, *About1;
  QAction *AddVideoFiles1, *AddFolder1, *Remove1, *ClearAll1, *Rename1, *MoveUp1, *MoveDown1, *ClipVideo1,
      *FileInformation1;
  QAction *Tags1, *EditTags1; // the tags window (Edit menu, pop-up)
  QAction *ReportsAtEnd1, *ConvertSelected1;

  void BuildMenus();
  void BuildFileAndEditMenus();
  void BuildToolsMenu();
  void BuildListMenu();
  void ConnectMenus();
  void BuildControls();
  void ConnectControls();
  QWidget* BuildListColumn(QWidget* AParent);
  QHBoxLayout* BuildListButtons(QWidget* AColumn);
  void BuildList(QWidget* AColumn);
  void BuildPreviewControls(QWidget* AColumn, QVBoxLayout* ALayout);
  QHBoxLayout* BuildNamingRow(QWidget* AColumn);
  QWidget* BuildSettingsColumn(QWidget* AParent);
  QHBoxLayout* BuildProfileRow();
  QFormLayout* BuildSettingBoxes();
  void BuildLoudnessBoxes();
  void BuildRunChoices(QVBoxLayout* APanel);
  void BuildMergeChapterControls(QMenu* ATools);
  void ShowMergeChapterControls(bool AMerge);
  void ReadMergeChapterControls(TMainSettings& ASettings) const;
  void RestoreMergeChapterControls(const TStoredSettings& AStored);
  void BuildOutputFolderControls(QVBoxLayout* APanel);
  void BuildAddingBar();
  void ShowProfileLock();
  void ShowMergedName();
  void FillProfileCombosNow();
  void FillProfileBox();
  void ShowProfileActions();
  void RestoreWindowSize();
  void SaveWindowSize();
  void ShowFeatureStates();
  void SetListControlsEnabled(bool AEnabled);
  void OpenPage(const std::string& AAddress);
  void OpenGuide(const std::string& ASection, const std::string& AConfigured);
  // An address the settings give for a page; empty when none is set.
  std::string ConfiguredPage(const char* AKey) const;
  void NamePatternEdited();
  void ShowErrorReport(const QString& AMessage, const QString& AMark);
  TAppServices FServices;
  TErrorReporter* FReporter;
  TAboutForm* FAboutForm = nullptr;
  IProfileUsers* FUsers;
  TNoProfileUsers FNoUsers;
  QAbstractItemModel* FHeaderModel;
  QFormLayout* FSettingsForm = nullptr;
  bool FProfilesLoaded = false;
  bool FProfileLocked = false;
  bool FProfileLockOn = true;
  bool FProfileLockNoted = false;
  bool FListButtonsEnabled = false;
  bool FListItemsEnabled = false;
  bool FPreviewAvailable = false;
  bool FTrimAvailable = false;
  bool FFileInformationAvailable = false;
  bool FSettingsRead = false;
  bool FClosed = false;
  std::string FNamePattern = DefaultNamePattern;
};
