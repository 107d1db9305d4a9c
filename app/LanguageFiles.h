// Which language file translates the interface: one in the start directory
// wins; without it, the installed file of the user's language.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace quennet {

// `startDirFile` is "./Language.xml"; `localeName` like "de_DE" or "zh_CN";
// `dataDirs` the folders that may hold "quennet/lang/<language>/Language.xml".
// Returns `startDirFile` when it exists or no installed file fits.
QString ChooseLanguageFile(const QString& startDirFile, const QString& localeName, const QStringList& dataDirs);

// The data folders the program is installed into: the desktop's usual ones
// and the share folder beside the program's own bin folder.
QStringList InstalledDataDirs();

// Qt's own texts (standard buttons, file dialogs) in `locale`'s language,
// from Qt's installed translations; false when there are none for it.
bool LoadQtTranslations(QCoreApplication& app, const QLocale& locale);

}  // namespace quennet
