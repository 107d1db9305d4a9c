// What the window remembers between runs: the destination folder and the
// last resid or address. Empty values are not stored, so that clearing a
// field brings back its default next time.
#pragma once

#include <QSettings>
#include <QString>

namespace quennet {

struct RememberedInput {
    QString resid;
    QString folder;
};

inline RememberedInput LoadRemembered(const QSettings& settings) {
    return {settings.value(QStringLiteral("resid")).toString(), settings.value(QStringLiteral("downloadFolder")).toString()};
}

inline void SaveRemembered(QSettings& settings, const RememberedInput& input) {
    const QString resid = input.resid.trimmed(), folder = input.folder.trimmed();
    if (!resid.isEmpty()) settings.setValue(QStringLiteral("resid"), resid);
    if (!folder.isEmpty()) settings.setValue(QStringLiteral("downloadFolder"), input.folder);
    settings.sync();
}

}  // namespace quennet
