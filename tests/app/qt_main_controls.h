// The main window's controls as a test reaches them: by their object names,
// as a user's tools (and the accessibility tree) see them. The window keeps
// them to itself.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <stdexcept>
#include <string>

#include "app/qt/MainForm.h"

namespace qttest {

// The first object named AName below AParent, outside its dialogs (which
// reuse names such as "spSkinButton1").
inline QObject* FindInWindow(const QObject* AParent, const QString& AName) {
  // Compares every direct child before descending, so a match at a shallower level wins over one
  // deeper in an earlier branch. The search then recurses depth-first in child order. AParent
  // itself is never compared. Dialogs are skipped along with everything under them.
  for (QObject* c : AParent->children()) {
    if (qobject_cast<QDialog*>(c)) continue;
    if (c->objectName() == AName) return c;
  }
  for (QObject* c : AParent->children()) {
    if (qobject_cast<QDialog*>(c)) continue;
    if (QObject* found = FindInWindow(c, AName)) return found;
  }
  return nullptr;
}

template <class T> T* Control(const QObject& AForm, const char* AName) {
  // qobject_cast gives null both for a missing object and for one of another type, so both cases
  // throw with the control's name.
  T* c = qobject_cast<T*>(FindInWindow(&AForm, AName));
  if (!c) throw std::runtime_error(std::string("the main window has no control ") + AName);
  return c;
}

// Every lookup runs in the constructor, so a missing or wrongly typed control throws before any
// test step. The pointers are non-owning: the objects belong to the form's object tree and are
// only valid while the form lives.
struct TMainControls {
  explicit TMainControls(const TMainForm& F)
      : AddButton(Control<QPushButton>(F, "AddButton")), EditButton(Control<QPushButton>(F, "EditButton")),
        ClipButton(Control<QPushButton>(F, "ClipButton")),
        StartButton(Control<QPushButton>(F, "StartButton")),
        SupportButton(Control<QPushButton>(F, "SupportButton")),
        PlayButton(Control<QToolButton>(F, "PlayButton")),
        PauseButton(Control<QToolButton>(F, "PauseButton")),
        StopButton(Control<QToolButton>(F, "StopButton")),
        VideoTrackBar(Control<QSlider>(F, "VideoTrackBar")),
        VolumeTrackBar(Control<QSlider>(F, "VolumeTrackBar")), lblPlayTime(Control<QLabel>(F, "lblPlayTime")),
        ListPages(Control<QStackedWidget>(F, "ListPages")),
        GettingStartedPanel(Control<QWidget>(F, "GettingStartedPanel")),
        GettingStartedImage(Control<QLabel>(F, "GettingStartedImage")),
        sgList(Control<TListView>(F, "sgList")), lblAdding(Control<QLabel>(F, "lblAdding")),
        AddingProgress(Control<QProgressBar>(F, "AddingProgress")),
        AddingCancelButton(Control<QPushButton>(F, "AddingCancelButton")),
        panPreview(Control<QWidget>(F, "panPreview")), cboVideo(Control<QComboBox>(F, "cboVideo")),
        cboAudio(Control<QComboBox>(F, "cboAudio")), cboSubtitle(Control<QComboBox>(F, "cboSubtitle")),
        OutputSettings(Control<QGroupBox>(F, "OutputSettings")),
        cmbProfile(Control<QComboBox>(F, "cmbProfile")),
        ProfileLockButton(Control<QToolButton>(F, "ProfileLockButton")),
        cmbSampleRate(Control<TCloseUpComboBox>(F, "cmbSampleRate")),
        cmbAudioBitRate(Control<TCloseUpComboBox>(F, "cmbAudioBitRate")),
        cmbChannel(Control<TCloseUpComboBox>(F, "cmbChannel")),
        cmbAudioEncoder(Control<TCloseUpComboBox>(F, "cmbAudioEncoder")),
        lblAudioBitRate(Control<QLabel>(F, "lblAudioBitRate")),
        cmbMode(Control<TCloseUpComboBox>(F, "cmbMode")), edVolume(Control<QSpinBox>(F, "edVolume")),
        chApplyToAll(Control<QCheckBox>(F, "chApplyToAll")), chMerge(Control<QCheckBox>(F, "chMerge")),
        edMergedName(Control<QLineEdit>(F, "edMergedName")),
        edLoudnessTarget(Control<QSpinBox>(F, "edLoudnessTarget")),
        cmbExistingFiles(Control<QComboBox>(F, "cmbExistingFiles")),
        edFilesAtOnce(Control<QSpinBox>(F, "edFilesAtOnce")),
        edNamePattern(Control<QLineEdit>(F, "edNamePattern")),
        chKeepTree(Control<QCheckBox>(F, "chKeepTree")), cmbLoudness(Control<QComboBox>(F, "cmbLoudness")),
        edDestinationFolder(Control<QLineEdit>(F, "edDestinationFolder")),
        spSkinButton1(Control<QPushButton>(F, "spSkinButton1")),
        spSkinButton3(Control<QPushButton>(F, "spSkinButton3")), ListMenu(Control<QMenu>(F, "ListMenu")),
        Openaudio1(Control<QAction>(F, "Openaudio1")), Openfolder1(Control<QAction>(F, "Openfolder1")),
        Someitem31(Control<QAction>(F, "Someitem31")), Close1(Control<QAction>(F, "Close1")),
        Exit1(Control<QAction>(F, "Exit1")), Item11(Control<QAction>(F, "Item11")),
        Item21(Control<QAction>(F, "Item21")), Item31(Control<QAction>(F, "Item31")),
        MoveUp2(Control<QAction>(F, "MoveUp2")), MoveDown2(Control<QAction>(F, "MoveDown2")),
        ClipVideo2(Control<QAction>(F, "ClipVideo2")), oolsitem11(Control<QAction>(F, "oolsitem11")),
        SaveProfile1(Control<QAction>(F, "SaveProfile1")),
        DeleteProfile1(Control<QAction>(F, "DeleteProfile1")), Help2(Control<QAction>(F, "Help2")),
        Support1(Control<QAction>(F, "Support1")), ProductPage1(Control<QAction>(F, "ProductPage1")),
        About1(Control<QAction>(F, "About1")), AddVideoFiles1(Control<QAction>(F, "AddVideoFiles1")),
        AddFolder1(Control<QAction>(F, "AddFolder1")), Remove1(Control<QAction>(F, "Remove1")),
        ClearAll1(Control<QAction>(F, "ClearAll1")), Rename1(Control<QAction>(F, "Rename1")),
        MoveUp1(Control<QAction>(F, "MoveUp1")), MoveDown1(Control<QAction>(F, "MoveDown1")),
        ClipVideo1(Control<QAction>(F, "ClipVideo1")),
        FileInformation1(Control<QAction>(F, "FileInformation1")), Tags1(Control<QAction>(F, "Tags1")),
        EditTags1(Control<QAction>(F, "EditTags1")), ReportsAtEnd1(Control<QAction>(F, "ReportsAtEnd1")),
        ConvertSelected1(Control<QAction>(F, "ConvertSelected1")) {}

  // Each pointer is found under the object name equal to the member's name and is never null once
  // construction succeeds.
  QPushButton *AddButton, *EditButton, *ClipButton, *StartButton, *SupportButton;
  QToolButton *PlayButton, *PauseButton, *StopButton;
  QSlider *VideoTrackBar, *VolumeTrackBar;
  QLabel* lblPlayTime;
  QStackedWidget* ListPages;
  QWidget* GettingStartedPanel;
  QLabel* GettingStartedImage;
  TListView* sgList;
  QLabel* lblAdding;
  QProgressBar* AddingProgress;
  QPushButton* AddingCancelButton;
  QWidget* panPreview;
  QComboBox *cboVideo, *cboAudio, *cboSubtitle;
  QGroupBox* OutputSettings;
  QComboBox* cmbProfile;
  QToolButton* ProfileLockButton;
  // These are cast to TCloseUpComboBox, so an object of that name that is not one makes
  // construction throw.
  TCloseUpComboBox *cmbSampleRate, *cmbAudioBitRate, *cmbChannel, *cmbAudioEncoder;
  QLabel* lblAudioBitRate;
  TCloseUpComboBox* cmbMode;
  QSpinBox* edVolume;
  QCheckBox *chApplyToAll, *chMerge;
  QLineEdit* edMergedName;
  QSpinBox* edLoudnessTarget;
  QComboBox* cmbExistingFiles;
  QSpinBox* edFilesAtOnce;
  QLineEdit* edNamePattern;
  QCheckBox* chKeepTree;
  QComboBox* cmbLoudness;
  QLineEdit* edDestinationFolder;
  QPushButton *spSkinButton1, *spSkinButton3;
  // Menus and actions are found like widgets because FindInWindow skips only QDialog children.
  QMenu* ListMenu;
  QAction *Openaudio1, *Openfolder1, *Someitem31, *Close1, *Exit1;
  QAction *Item11, *Item21, *Item31, *MoveUp2, *MoveDown2, *ClipVideo2, *oolsitem11;
  QAction *SaveProfile1, *DeleteProfile1, *Help2, *Support1, *ProductPage1, *About1;
  QAction *AddVideoFiles1, *AddFolder1, *Remove1, *ClearAll1, *Rename1, *MoveUp1, *MoveDown1, *ClipVideo1,
      *FileInformation1;
  QAction *Tags1, *EditTags1, *ReportsAtEnd1, *ConvertSelected1;
};

inline TMainControls Ui(const TMainForm& AForm) {
  // Each call repeats every lookup, so it reflects the form's tree at that moment.
  return TMainControls(AForm);
}

} // namespace qttest

using qttest::Ui;
