// What the window remembers between runs: the destination folder and the
// last resid or address (without a user name and password pasted with it);
// and, for this run only, the address as typed with them.
// Empty values are not stored, so that clearing a field brings back its
// default next time.
#pragma once

#include <QSettings>
#include <QString>

#include <string>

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

// A user name and password typed into the address leave the edit once Get
// File List has read them: the edit then shows the address without them,
// and the address as typed stays here, in memory only, for as long as the
// edit shows that address (so the same address lists again without asking).
class TypedAddress {
public:
    // What Get File List lists for the edit's `text`; `shown` is what the edit shows from now on.
    std::u16string Take(const QString& text, QString& shown) {
        const std::u16string typed = text.toStdU16String();
        const std::u16string without = WithoutUserInfo(typed);
        shown = QString::fromStdU16String(without);
        if (without != typed) {
            typed_ = typed;
            shown_ = without;
        } else if (typed != shown_) {  // another address: its own credentials, if any, are asked for
            typed_.clear();
            shown_.clear();
        }
        return typed_.empty() ? typed : typed_;
    }

private:
    std::u16string typed_;
    std::u16string shown_;
};

}  // namespace quennet
