// Drives the main window as a test needs it.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

#include "CQuennetDlg.h"

namespace quennet::test {

// Get File List, then waits, with events running, until the listing has ended.
inline bool ListAndWait(CQuennetDlg& dlg, int timeoutMs = 30000) {
    dlg.OnBnClickedGetFileList();
    return QTest::qWaitFor([&] { return !dlg.isListing(); }, timeoutMs);
}

// Starts quennet-share-server on `root` (a free port) and reads the base
// address and the resid it prints: `folder` is the top folder's address
// there; false when it printed none.
inline bool StartShareServer(QProcess& server, const QString& program, const QStringList& arguments, QString& base,
                             QString& folder) {
    server.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!server.waitForStarted()) return false;
    for (int i = 0; i < 500 && folder.isEmpty(); ++i) {
        server.waitForReadyRead(10);
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("base address: "))) base = line.mid(14);
            // The folder's page on this server, which opens with --service base.
            if (line.startsWith(QStringLiteral("resid: "))) folder = base + QStringLiteral("/redir?resid=") + line.mid(7);
        }
    }
    return !folder.isEmpty();
}

}  // namespace quennet::test
