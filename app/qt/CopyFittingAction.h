// "Copy streams that already fit" in the Tools menu: the current profile's
// setting (a source whose audio already fits the profile has its packets
// copied, not encoded again).
#pragma once

class QAction;
class QMenu;
class TMainForm;

// Adds the checkable item to ATools; it shows and sets the setting of
// AForm's current profile (the last edited one, saved with the settings).
QAction* AddCopyFittingAction(QMenu& ATools, TMainForm& AForm);
