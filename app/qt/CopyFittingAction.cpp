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

} // namespace

QAction* AddCopyFittingAction(QMenu& ATools, TMainForm& AForm) {
  auto* action = new QAction(QCoreApplication::translate("TCopyFitting", "C&opy streams that already fit"), &ATools);
  action->setObjectName("CopyFitting1");
  action->setCheckable(true);
  action->setToolTip(QCoreApplication::translate(
      "TCopyFitting", "A source already in the profile's codec and container family, at or below its bit rate, "
                      "is copied as it is (its tags and cover written anew) instead of being encoded again"));
  ATools.addAction(action);
  // The menu shows the setting of the profile chosen now.
  QObject::connect(&ATools, &QMenu::aboutToShow, action, [action, &AForm] {
    TProfile* p = CurrentProfile(AForm);
    action->setEnabled(p != nullptr);
    action->setChecked(p && p->CopyFitting == "1");
  });
  QObject::connect(action, &QAction::triggered, action, [&AForm](bool AOn) {
    if (TProfile* p = CurrentProfile(AForm)) {
      p->CopyFitting.assign(AOn ? 1 : 0, '1');
      AForm.LastEditedProfileInd = AForm.CurrentProfileInd;
    }
  });
  return action;
}
