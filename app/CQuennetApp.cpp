/*
 * Starts the program: it reads the command line, settles the service address, the first address to
 * show and the language file, and then runs the main window until it is closed. The constructor
 * registers the built-in pictures and the program's name before InitInstance needs them.
 * InitInstance returns 64 without making a window when the service address is refused, and 0
 * otherwise.
 */
#include "CQuennetApp.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QUrl>
#include <cstdio>

#include "AppSettings.h"
#include "CQuennetDlg.h"
#include "LanguageFiles.h"
#include "RememberedInput.h"

// The pictures live in a static library: make sure they are linked in.
static void InitResources() { Q_INIT_RESOURCE(quennet); }

namespace quennet {

void LoadResources() { ::InitResources(); }

CQuennetApp::CQuennetApp(int& argc, char** argv) : QApplication(argc, argv) {
    // Message boxes carry the program's name, taken from the executable.
    LoadResources();
    // completeBaseName drops the folder and the last suffix: /opt/bin/quennet.run gives quennet.
    setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    setApplicationVersion(QStringLiteral(QUENNET_VERSION));
    // No display name: Qt would add it to every window's and box's caption.
    setDesktopFileName(QStringLiteral("quennet"));
    setWindowIcon(QIcon(QStringLiteral(":/quennet/quennet.svg")));
}

int CQuennetApp::InitInstance() {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Downloads the files of a publicly shared folder of a storage service."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption service(QStringLiteral("service"),
                                     QStringLiteral("The storage service's base address (default %1).")
                                         .arg(QStringLiteral(QUENNET_SERVICE_BASE)),
                                     QStringLiteral("URL"), QStringLiteral(QUENNET_SERVICE_BASE));
    const QCommandLineOption resid(QStringLiteral("resid"),
                                   QStringLiteral("The resid or folder address to fill in."), QStringLiteral("TEXT"));
    parser.addOption(service);
    parser.addOption(resid);
    // For --help, --version or an unknown option this call ends the process itself, so the lines
    // below see a valid command line.
    parser.process(*this);

    QString base = parser.value(service);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QUrl url(base);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        std::fprintf(stderr, "quennet: --service must be an http:// or https:// address\n");
        return 64;
    }
    // The platform's usual place: ~/.config/Quennet/Quennet.conf on Linux.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quennet"),
                       QStringLiteral("Quennet"));
    const RememberedInput remembered = LoadRemembered(settings);
    // An address given with --resid wins over the remembered one; when the result is empty, as
    // with --resid "", the sample folder's address is used.
    QString initialResid = parser.isSet(resid) ? parser.value(resid) : remembered.resid;
    if (initialResid.isEmpty())
        initialResid = base + QStringLiteral("/redir?resid=") + QStringLiteral(QUENNET_SAMPLE_RESID);
    const QString languageFile =
        ChooseLanguageFile(QStringLiteral("./Language.xml"), QLocale::system().name(),
                           LanguageDirs(QCoreApplication::applicationDirPath()));
    LoadQtTranslations(*this, QLocale::system());

    // The window gets a pointer to settings, so settings must be declared before it and so outlive
    // it.
    CQuennetDlg dialog(AppObjects{translations_, base.toStdU16String(), initialResid,
                                  languageFile, remembered.folder, &settings});
    dialog.exec();
    return 0;
}

}  // namespace quennet
