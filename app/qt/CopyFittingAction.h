// Settings of the current profile in the Tools menu: "Copy streams that
// already fit" (a source whose audio already fits the profile has its
// packets copied, not encoded again) and "Dither when reducing bit depth"
// (samples cut to fewer bits get triangular dither; unchecked they are
// truncated).
#pragma once

class QAction;
class QMenu;
class TMainForm;

// Adds the checkable item to ATools; it shows and sets the setting of
// AForm's current profile (the last edited one, saved with the settings).
QAction* AddCopyFittingAction(QMenu& ATools, TMainForm& AForm);
// The same for dither (checked by default).
QAction* AddDitherAction(QMenu& ATools, TMainForm& AForm);
