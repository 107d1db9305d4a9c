/*
 * Finds the interface's language file and installs Qt's own translations. LanguageDirs builds a
 * list of folders in order of preference, in the form ChooseLanguageFile takes to search for a
 * locale's file. Neither reads the file: the result is a path, which need not exist when nothing
 * fitted.
 */
#include "LanguageFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <QStandardPaths>

namespace quennet {

QString ChooseLanguageFile(const QString& startDirFile, const QString& localeName, const QStringList& languageDirs) {
    if (QFileInfo(startDirFile).isFile()) return startDirFile;
    // "zh_CN" first, then "zh"; "de_AT" falls back to "de". Only letters and
    // one underscore reach the path.
    QStringList languages;
    // Cuts off the encoding and the modifier: "de_DE.UTF-8@euro" becomes "de_DE".
    const QString name = localeName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    for (const QChar c : name)
        if (!c.isLetter() && c != QLatin1Char('_')) return startDirFile;
    if (name.isEmpty() || name.count(QLatin1Char('_')) > 1) return startDirFile;
    languages << name;
    if (name.contains(QLatin1Char('_'))) languages << name.section(QLatin1Char('_'), 0, 0);
    // The language is the outer loop, so "de_AT" in the last folder still wins over "de" in the
    // first.
    for (const QString& language : languages)
        for (const QString& dir : languageDirs) {
            const QString candidate = QDir(dir).filePath(QStringLiteral("%1/Language.xml").arg(language));
            if (QFileInfo(candidate).isFile()) return candidate;
        }
    return startDirFile;
}

QStringList LanguageDirs(const QString& programDir) {
    const QDir program(programDir);
    QStringList dirs{program.absoluteFilePath(QStringLiteral("lang"))};
    // The same folder, however spelt (symbolic links, "..").
    const QString canonical = QFileInfo(programDir).canonicalFilePath();
    // A folder that does not exist has an empty canonical path; without the first test two such
    // folders would count as the same.
    if (!canonical.isEmpty() && canonical == QFileInfo(QStringLiteral(QUENNET_BUILD_PROGRAM_DIR)).canonicalFilePath())
        dirs << QStringLiteral(QUENNET_SOURCE_LANG_DIR);
    QStringList data;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        data << QDir::cleanPath(dir);
    const QString besideBin = QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share")));
    // Both sides are cleaned paths, so for a program in /usr/bin the folder /usr/share is not
    // listed twice.
    if (!data.contains(besideBin)) data << besideBin;
    for (const QString& dir : data) dirs << QDir(dir).filePath(QStringLiteral("quennet/lang"));
    return dirs;
}

bool LoadQtTranslations(QCoreApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Its parent would otherwise keep the unused translator until the application ends.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace quennet
