#include "app/qt/CopyFittingAction.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "app/qt/MainForm.h"

namespace {

TProfile* CurrentProfile(TMainForm& AForm) {
  const int i = AForm.CurrentProfileInd;
  return i >= 0 && i < static_cast<int>(AForm.Profiles.size()) ? &AForm.Profiles[static_cast<size_t>(i)] : nullptr;
}

// A checkable item showing (when the menu opens) and setting AField of the
// current profile, a flag "1" or "": checked when it is set, or when it is
// not if AInverted. A change makes that profile the last edited one, saved
// with the settings.
void BindProfileFlag(QMenu& AMenu, QAction* AAction, TMainForm& AForm, std::string TProfile::*AField,
                     bool AInverted) {
  AAction->setCheckable(true);
  AMenu.addAction(AAction);
  QObject::connect(&AMenu, &QMenu::aboutToShow, AAction, [AAction, &AForm, AField, AInverted] {
    TProfile* p = CurrentProfile(AForm);
    AAction->setEnabled(p != nullptr);
    AAction->setChecked(p && (p->*AField == "1") != AInverted);
  });
  QObject::connect(AAction, &QAction::triggered, AAction, [&AForm, AField, AInverted](bool AChecked) {
    if (TProfile* p = CurrentProfile(AForm)) {
      (p->*AField).assign(AChecked != AInverted ? 1 : 0, '1');
      AForm.LastEditedProfileInd = AForm.CurrentProfileInd;
    }
  });
}

} // namespace

QAction* AddCopyFittingAction(QMenu& ATools, TMainForm& AForm) {
  auto* action = new QAction(QCoreApplication::translate("TCopyFitting", "C&opy streams that already fit"), &ATools);
  action->setObjectName("CopyFitting1");
  action->setToolTip(QCoreApplication::translate(
      "TCopyFitting", "A source already in the profile's codec and container family, at or below its bit rate, "
                      "is copied as it is (its tags and cover written anew) instead of being encoded again"));
  BindProfileFlag(ATools, action, AForm, &TProfile::CopyFitting, false);
  return action;
}

QAction* AddDitherAction(QMenu& ATools, TMainForm& AForm) {
  auto* action = new QAction(QCoreApplication::translate("TCopyFitting", "Dit&her when reducing bit depth"), &ATools);
  action->setObjectName("Dither1");
  action->setToolTip(QCoreApplication::translate(
      "TCopyFitting", "Samples cut to fewer bits (\"at most 16-bit\", say) get a faint noise that hides the "
                      "cutting; unchecked, the lowest bits are simply dropped"));
  // The profile's field says "no dither".
  BindProfileFlag(ATools, action, AForm, &TProfile::NoDither, true);
  return action;
}
