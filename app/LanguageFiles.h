// Which language file translates the interface: one in the start directory
// wins; without it, the file of the user's language beside the program, in
// the source tree of a program run from its build tree, or installed.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace quennet {

// `startDirFile` is "./Language.xml"; `localeName` like "de_DE" or "zh_CN";
// `languageDirs` the folders that may hold "<language>/Language.xml", in the
// order they are tried. Returns `startDirFile` when it exists or no file fits.
QString ChooseLanguageFile(const QString& startDirFile, const QString& localeName, const QStringList& languageDirs);

// Where the program in `programDir` looks for its translations: "lang"
// beside it; the source tree's res/lang when it is the build's own program
// (run from the build tree, nothing installed); the desktop's data folders
// and the share folder beside its bin folder ("quennet/lang" in each).
QStringList LanguageDirs(const QString& programDir);

// Qt's own texts (standard buttons, file dialogs) in `locale`'s language,
// from Qt's installed translations; false when there are none for it.
bool LoadQtTranslations(QCoreApplication& app, const QLocale& locale);

}  // namespace quennet
