// The application object: the process-wide tables, the command line and
// the main window run modally.
#pragma once

#include <QApplication>
#include <QString>

#include "ItemTable.h"
#include "TranslationTable.h"

namespace quennet {

// Registers the pictures and icons built into the program.
void LoadResources();

class CQuennetApp : public QApplication {
public:
    CQuennetApp(int& argc, char** argv);
    // Runs the main window; returns the process's exit code.
    int InitInstance();

private:
    TranslationTable translations_;
};

}  // namespace quennet
