// Drives the main window as a test needs it.
#pragma once

#include <QTest>

#include "CQuennetDlg.h"

namespace quennet::test {

// Get File List, then waits, with events running, until the listing has ended.
inline bool ListAndWait(CQuennetDlg& dlg, int timeoutMs = 30000) {
    dlg.OnBnClickedGetFileList();
    return QTest::qWaitFor([&] { return !dlg.isListing(); }, timeoutMs);
}

}  // namespace quennet::test
