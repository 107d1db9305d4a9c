/*
 * Starts the program: the arguments are first scanned for the version and help options, which
 * print and return 0 before an application object exists; otherwise that object gets the same
 * arguments and InitInstance's result becomes the exit status.
 */
#include <cstdio>
#include <cstring>

#include "AppSettings.h"
#include "CQuennetApp.h"

int main(int argc, char** argv) {
    // The version and the help need no display.
    for (int i = 1; i < argc; ++i) {
        // Each argument is tested wherever it stands, so `--resid -h` prints the help too.
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("quennet " QUENNET_VERSION "\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "usage: quennet [--service URL] [--resid TEXT | ADDRESS]\n"
                "Downloads the files of a publicly shared folder of a storage service.\n"
                "  --service URL  the storage service's base address (default " QUENNET_SERVICE_BASE ")\n"
                "  --resid TEXT   the resid or folder address to fill in\n"
                "  ADDRESS        the same; a window already open lists it instead\n"
                "  --version      prints the version\n"
                "A Language.xml in the current directory translates the interface.\n");
            return 0;
        }
    }
    quennet::CQuennetApp app(argc, argv);
    return app.InitInstance();
}
