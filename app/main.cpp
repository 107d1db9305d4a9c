#include <cstdio>
#include <cstring>

#include "AppSettings.h"
#include "CQuennetApp.h"

int main(int argc, char** argv) {
    // The version needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("quennet " QUENNET_VERSION "\n");
            return 0;
        }
    }
    quennet::CQuennetApp app(argc, argv);
    return app.InitInstance();
}
