// What the window remembers between runs: the destination folder and the
// last resid or address (without a user name and password pasted with it).
// Empty values are not stored, so that clearing a field brings back its
// default next time.
#pragma once

#include <QSettings>
#include <QString>

#include "Credentials.h"

namespace quennet {

struct RememberedInput {
    QString resid;
    QString folder;
};

inline RememberedInput LoadRemembered(const QSettings& settings) {
    return {settings.value(QStringLiteral("resid")).toString(), settings.value(QStringLiteral("downloadFolder")).toString()};
}

inline void SaveRemembered(QSettings& settings, const RememberedInput& input) {
    const QString resid = QString::fromStdU16String(WithoutUserInfo(input.resid.toStdU16String())).trimmed();
    const QString folder = input.folder.trimmed();
    if (!resid.isEmpty()) settings.setValue(QStringLiteral("resid"), resid);
    if (!folder.isEmpty()) settings.setValue(QStringLiteral("downloadFolder"), input.folder);
    settings.sync();
}

}  // namespace quennet
