// The main window's profile box and the user's own profiles: saving the
// current profile under a new name and deleting one of the user's.
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QSignalBlocker>

#include "app/qt/MainForm.h"
#include "app/qt/Reporting.h"
#include "util/TextUtils.h"

void TMainForm::FillProfileBox() {
  // Blocks the box's signals while it is cleared and refilled, so the index changes this causes
  // never reach its handlers; the blocker lifts when the method returns.
  QSignalBlocker block(cmbProfile);
  cmbProfile->clear();
  for (const TProfile& p : Profiles) cmbProfile->addItem(QString::fromStdString(p.Title));
  // The list shows whole titles, however narrow the box.
  FitPopupToItems(cmbProfile);
}

void TMainForm::ShowProfileActions() {
  // Saving needs any valid current profile; deleting needs one marked UserProfile, and the tooltip
  // says which case holds.
  bool valid = CurrentProfileInd >= 0 && CurrentProfileInd < static_cast<int>(Profiles.size());
  SaveProfile1->setEnabled(valid);
  bool own = valid && Profiles[static_cast<size_t>(CurrentProfileInd)].UserProfile;
  DeleteProfile1->setEnabled(own);
  DeleteProfile1->setToolTip(own ? tr("Deletes the selected profile of your own")
                                 : tr("Only profiles of your own can be deleted"));
}

bool TMainForm::SaveAsNewProfile(const QString& ATitle, QString& AError) {
  if (CurrentProfileInd < 0 || CurrentProfileInd >= static_cast<int>(Profiles.size())) {
    AError = "No profile is selected.";
    return false;
  }
  // The profile file keeps a title on one line between double quotes.
  std::string title = TrimText(ATitle.toStdString());
  // Double quotes become apostrophes, so a title cannot end its own quoted line in the file.
  for (char& c : title)
    if (c == '"') c = '\'';
  if (title.empty()) {
    AError = "A profile needs a name.";
    return false;
  }
  // The cleaned title is checked against every profile, shipped or own, and the message names the
  // existing one in its own spelling.
  for (const TProfile& p : Profiles)
    if (SameText(p.Title, title)) {
      AError = tr("A profile named \"%1\" already exists.").arg(QString::fromStdString(p.Title));
      return false;
    }
  TProfile added = Profiles[static_cast<size_t>(CurrentProfileInd)];
  added.Title = title;
  added.UserProfile = true;
  // The new set is written to the file before Profiles changes, so a failed save leaves the list,
  // the box and the selection as they were.
  std::vector<TProfile> next = Profiles;
  next.push_back(added);
  std::string err;
  if (!SaveUserProfileSet(FServices.UserProfileSetFile, next, err)) {
    AError = QString::fromStdString(err);
    return false;
  }
  Profiles = std::move(next);
  FillProfileBox();
  FReporter->AddEventLine(QString::fromStdString("Saved the profile \"" + title + "\""));
  // The copy was appended, so it is the last entry.
  SelectProfile(static_cast<int>(Profiles.size()) - 1);
  return true;
}

bool TMainForm::DeleteProfile(int AIndex, QString& AError) {
  if (AIndex < 0 || AIndex >= static_cast<int>(Profiles.size()) || !Profiles[size_t(AIndex)].UserProfile) {
    AError = "Only profiles of your own can be deleted.";
    return false;
  }
  // As when saving, the file is written first, and a failure leaves nothing in memory changed.
  std::vector<TProfile> next = Profiles;
  next.erase(next.begin() + AIndex);
  std::string err;
  if (!SaveUserProfileSet(FServices.UserProfileSetFile, next, err)) {
    AError = QString::fromStdString(err);
    return false;
  }
  std::string title = Profiles[size_t(AIndex)].Title;
  // The files that used it keep their format where a shipped profile has it.
  int instead = 0;
  for (size_t i = 0; i < next.size(); ++i)
    if (!next[i].UserProfile && SameText(next[i].FormatExt, Profiles[size_t(AIndex)].FormatExt)) {
      instead = static_cast<int>(i);
      break;
    }
  // Maps an old index to a new one: deleting 2 of 5 with instead 0 turns 2 into 0, 3 into 2 and 4
  // into 3, and leaves 0 and 1 as they are.
  auto moved = [&](int AOld) { return AOld == AIndex ? instead : AOld > AIndex ? AOld - 1 : AOld; };
  Profiles = std::move(next);
  std::vector<int> profiles(size_t(FUsers->FileCount()));
  // Every file's profile index is remapped, so files that used the deleted profile move to the
  // replacement.
  for (size_t i = 0; i < profiles.size(); ++i) profiles[i] = moved(FUsers->FileProfile(int(i)));
  FUsers->SetFileProfiles(profiles);
  CurrentProfileInd = moved(CurrentProfileInd);
  RecentProfileInd = moved(RecentProfileInd);
  // When the last edited profile is the deleted one, it is forgotten rather than moved to the
  // replacement.
  LastEditedProfileInd = LastEditedProfileInd == AIndex ? -1 : moved(LastEditedProfileInd);
  FillProfileBox();
  {
    // Selecting without signals keeps the box's handlers from running; the calls after this block
    // refresh the combos, sizes and actions instead.
    QSignalBlocker block(cmbProfile);
    cmbProfile->setCurrentIndex(CurrentProfileInd);
  }
  FillProfileCombos();
  FUsers->UpdateEstimatedSizes();
  ShowProfileActions();
  FReporter->AddEventLine(QString::fromStdString("Deleted the profile \"" + title + "\""));
  return true;
}

void TMainForm::SaveProfile1Click() {
  if (CurrentProfileInd < 0 || CurrentProfileInd >= static_cast<int>(Profiles.size())) return;
  // Proposes the current title with " (mine)" added; cancelling the dialog changes nothing.
  QString suggested = QString::fromStdString(Profiles[size_t(CurrentProfileInd)].Title) + " (mine)";
  bool ok = false;
  QString title = QInputDialog::getText(this, "Save as new profile",
                                        "Name of the new profile:", QLineEdit::Normal, suggested, &ok);
  if (!ok) return;
  QString error;
  if (!SaveAsNewProfile(title, error)) QMessageBox::warning(this, "Save as new profile", error);
}

void TMainForm::DeleteProfile1Click() {
  int ind = CurrentProfileInd;
  if (ind < 0 || ind >= static_cast<int>(Profiles.size())) return;
  QString title = QString::fromStdString(Profiles[size_t(ind)].Title);
  // Any answer but Yes, including closing the question, keeps the profile.
  if (QMessageBox::question(this, "Delete profile", tr("Delete the profile \"%1\"?").arg(title)) !=
      QMessageBox::Yes)
    return;
  QString error;
  if (!DeleteProfile(ind, error)) QMessageBox::warning(this, "Delete profile", error);
}
