/*
 * Sets the default locale, then installs Sondel's translation for the first of the user's
 * languages that has one, along with Qt's own when it is found; LocalisedPicture picks a
 * language-suffixed picture file.
 */
#include "app/qt/Translation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

QString InstallTranslations(QCoreApplication& AApp, const QString& AFolder, const QLocale& ALocale) {
  QLocale::setDefault(ALocale);
  // The first of the user's languages that Sondel speaks (English needs no file).
  for (const QString& ui : ALocale.uiLanguages()) {
    // A UI language such as "de-DE" becomes the locale name "de_DE", which is cut to "de".
    const QString lang = QLocale(ui).name().section('_', 0, 0);
    // English ahead in the list ends the search at once, so later languages are never tried.
    if (lang == "en" || lang == "C") return {};
    auto* own = new QTranslator(&AApp);
    if (!own->load("sondel_" + lang, AFolder)) {
      delete own;
      continue;
    }
    AApp.installTranslator(own);
    auto* qt = new QTranslator(&AApp);
    if (qt->load("qtbase_" + lang, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      AApp.installTranslator(qt);
    else
      delete qt;
    return lang;
  }
  return {};
}

QString LocalisedPicture(const QString& APath) {
  const QString lang = QLocale().name().section('_', 0, 0);
  const int dot = APath.lastIndexOf('.');
  if (lang.isEmpty() || lang == "C" || dot < 0) return APath;
  const QString local = APath.left(dot) + "_" + lang + APath.mid(dot);
  return QFileInfo::exists(local) ? local : APath;
}
