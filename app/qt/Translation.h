// The window in the user's language: Sondel's own texts and Qt's (the
// standard buttons and dialogs), chosen by the locale the environment names
// (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG); numbers, dates, times and
// sizes shown through QLocale() follow that locale too. English, the texts
// of the sources, needs no file.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

// Installs the translations for ALocale found in AFolder (sondel_<lang>.qm)
// and Qt's own; returns the language installed ("de"), empty when the
// window stays English.
QString InstallTranslations(QCoreApplication& AApp, const QString& AFolder,
                            const QLocale& ALocale = QLocale::system());

// A picture with text in it in the language of QLocale(): "gs.bmp" becomes
// "gs_de.bmp" when that exists, else stays as it is.
QString LocalisedPicture(const QString& APath);
