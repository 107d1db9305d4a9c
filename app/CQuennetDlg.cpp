/*
 * Runs the main window, which lists a shared folder, shows its files in a table, downloads the
 * ticked ones and remembers the inputs and layout on closing. Buttons, links and menus hand their
 * commands to the DownloadRun in run_, and a timer moves that run on, refreshes the list and
 * rewrites the status line. The flags wasListing_, runStarting_, runShown_ and idleChanged_ carry
 * what happened from the commands to the next tick. Rows are numbered as in the run's table, so
 * rows of the sorted and filtered view are mapped before use. The run is closed before the window
 * goes.
 */
#include "CQuennetDlg.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <QApplication>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "AppSettings.h"
#include "CAboutDlg.h"
#include "CHelpDlg.h"
#include "Credentials.h"
#include "DesktopBus.h"
#include "DialogUnits.h"
#include "DoneBarDelegate.h"
#include "FileListModel.h"
#include "FileListProxy.h"
#include "FileListView.h"
#include "FileSystem.h"
#include "LinkLabel.h"
#include "MessagePrompts.h"
#include "QueuedPrompts.h"
#include "PlainText.h"
#include "Progress.h"
#include "RememberedInput.h"
#include "RememberedLayout.h"
#include "RowFit.h"
#include "RunOutcome.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

std::u16string LocaleCount(int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)).toStdU16String(); }
// The status line writes amounts as the user's locale does; the list's cells keep a point.
std::u16string LocaleDecimalPoint() { return QLocale().decimalPoint().toStdU16String(); }

// The low four bits must be zero, because OnSysCommand clears those bits of an id before it
// compares.
constexpr int kAboutCommand = 16;
// These names are the keys in the settings file: after renaming one, the choice saved under the
// old name is no longer found.
const QString kExistingFilesKey = QStringLiteral("whenFileIsThere");
const QString kVerifyFilesKey = QStringLiteral("verifyFiles");
const QString kFilesAtOnceKey = QStringLiteral("filesAtOnce");
const QString kKeepAwakeKey = QStringLiteral("keepAwake");
// The Files at Once menu offers these counts, and OnInitDialog accepts a remembered count just
// when it is one of them.
constexpr int32_t kFilesAtOnceChoices[] = {1, 2, 4, 8, 16};
// The template's widths; the File Name column takes the window's growth. The
// Size column is the window's own: the window is wider by it than the template.
constexpr int kColumnWidths[kWindowColumnCount] = {30, 310, 70, 80, 80, 90, 70};
// The minimum size already contains this room, so each layout_.Apply call adds it to the growth
// beyond the minimum.
const QSize kSizeColumnRoom(kColumnWidths[kColumnSize], 0);

// The address is a placeholder: a click arrives as linkActivated and the connected slot decides
// what happens. The text is escaped so that a translation with < or & in it is not read as markup.
QString Link(const QString& text) { return QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()); }

QLabel* MakeLink(QWidget* parent, const QString& html) { return new LinkLabel(html, parent); }

// Whether opening the file would run it: programs, scripts, launchers.
bool WouldRun(const QFileInfo& file) {
    // The execute permission settles it before the file's type is looked up.
    if (file.isExecutable()) return true;
    // The lookup goes by name and content, so a script without the execute permission can still be
    // recognized.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    // inherits also matches types derived from a listed one, so such a type needs no entry of its
    // own here.
    for (const char* running : {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                                "application/x-shellscript", "application/x-msdownload", "text/x-python",
                                "application/x-perl", "application/x-ms-dos-executable", "application/java-archive",
                                "application/x-java-archive", "application/vnd.appimage"})
        if (type.inherits(QString::fromLatin1(running))) return true;
    return false;
}

// A dropped link or text as one line for the resid edit; a link of any
// other kind than a web address is not taken.
QString DroppedAddress(const QMimeData* data) {
    // An empty result means that nothing is taken; dragEnterEvent and dropEvent both rely on that.
    QString text;
    if (data->hasUrls() && !data->urls().isEmpty()) {
        // Of several dropped links the first one counts, even when a later one would be a web
        // address.
        const QUrl url = data->urls().first();
        if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return {};
        text = url.toString();
    } else if (data->hasText()) {
        // Dropped text is cut at its first line break: "one\ntwo" gives "one". The trimming below
        // also removes a carriage return left at its end.
        text = data->text().section(QLatin1Char('\n'), 0, 0);
    }
    text = text.trimmed();
    constexpr int kLongestAddress = 4096;
    // A text over the limit is refused whole, since a cut address would name something else;
    // exactly 4096 characters still pass.
    return text.size() > kLongestAddress ? QString() : text;
}

// Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in one of the
// edits would then press a button.
QPushButton* MakeButton(QWidget* parent, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);  // no default button: Enter does nothing
    button->setDefault(false);
    return button;
}

}  // namespace

// The order of the steps matters: the run needs the prompts and the listing file, CreateControls
// reads the run's table, and OnInitDialog fills the controls and passes remembered choices to run_
// and desktop_.
CQuennetDlg::CQuennetDlg(AppObjects objects, QWidget* parent)
    : QDialog(parent), objects_(std::move(objects)) {
    const TranslationTable& table = objects_.translations;
    // The lambda refers to the table held through objects_, so texts asked for later come from the
    // language file that OnInitDialog loads after this point.
    translate_ = [&table](const std::u16string& text) { return table.Translate(text); };
    setWindowTitle(QStringLiteral("Quennet"));
    setWindowIcon(QIcon(QStringLiteral(":/quennet/quennet.svg")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    // The font must be set before CreateControls, because the dialog units that place and size the
    // controls are measured from it.
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    // Private to this process: another window or another user must not read
    // or replace our listings.
    listingFile_ = QString::fromStdString(CreatePrivateFile(PrivateWorkDirectory(), "Quennet_Temp-", ".xml"))
                       .toStdU16String();
    // The window asks its own questions through prompts_, while the run gets the queued wrapper
    // around it.
    prompts_ = std::make_unique<MessagePrompts>(this, translate_);
    runPrompts_ = std::make_unique<QueuedPrompts>(*prompts_, nullptr);
    ListingOptions listingOptions;
    listingOptions.serviceBase = objects_.serviceBase;
    run_ = std::make_unique<DownloadRun>(*runPrompts_, translate_, std::move(listingOptions), listingFile_);
    // The run is made with the prompts and the prompts need the run's cancel token, so they are
    // tied together here, after both exist. The lambda holds a bare pointer, good for as long as
    // run_ keeps this run.
    runPrompts_->Attach(run_->cancelToken(), [run = run_.get()] { return run->walks(); });
    desktop_ = new DesktopBus(this);
    connect(desktop_, &DesktopBus::notificationActivated, this, &CQuennetDlg::OnNotificationActivated);
    CreateControls();
    OnInitDialog();
}

// The workers are ended before the listing file is removed. After reject() this is the second call
// for the same run, so Close has to bear being repeated.
CQuennetDlg::~CQuennetDlg() {
    StopAndWaitForWorkers();
    if (!listingFile_.empty()) QFile::remove(QString::fromStdU16String(listingFile_));
}

void CQuennetDlg::CreateControls() {
    // Positions and sizes below are in dialog template units; this turns them into pixels for the
    // window's font.
    const DialogUnits du(font());
    setMinimumSize(QSize(du.x(kWidthUnits), du.y(kHeightUnits)) + kSizeColumnRoom);
    resize(minimumSize());
    // Places a control at its template rectangle, tied to the edges it belongs to.
    auto place = [&](QWidget* control, int x, int y, int w, int h, int edges) {
        layout_.Add(control, du.rect(x, y, w, h), edges);
    };

    // Template order, which is also the tab order.
    getFileListButton_ = MakeButton(this, QStringLiteral("Get File List"));
    place(getFileListButton_, 288, 9, 50, 14, kTop | kRight);
    m_listFiles = new FileListModel(run_->table(), translate_, this);
    // The view shows the proxy, not the model. A row number coming from the view therefore has to
    // pass through mapToSource before it is used with m_listFiles or the run's table, and
    // ViewIndex goes the other way.
    shownFiles_ = new FileListProxy(this);
    shownFiles_->setSourceModel(m_listFiles);
    filterEdit_ = new QLineEdit(this);
    filterEdit_->setClearButtonEnabled(true);
    place(filterEdit_, 7, 29, 389, 12, kLeft | kTop | kRight);
    m_listView = new FileListView(this);
    m_listView->setModel(shownFiles_);
    m_listView->setItemDelegateForColumn(kColumnDone, new DoneBarDelegate(m_listView));
    place(m_listView, 7, 44, 389, 205, kLeft | kTop | kRight | kBottom);
    m_editResid = new QLineEdit(this);
    place(m_editResid, 85, 10, 197, 12, kLeft | kTop | kRight);
    residLabel_ = PlainLabel(QStringLiteral("SkyDrive resid or URL:"), this);
    place(residLabel_, 12, 12, 69, 8, kLeft | kTop);
    startButton_ = MakeButton(this, QStringLiteral("Start"));
    place(startButton_, 287, 261, 50, 14, kRight | kBottom);
    stopButton_ = MakeButton(this, QStringLiteral("Stop"));
    place(stopButton_, 342, 261, 50, 14, kRight | kBottom);
    selectAllLink_ = MakeLink(this, Link(QStringLiteral("Select All")));
    selectAllLink_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(selectAllLink_, 9, 250, 32, 9, kLeft | kBottom);
    inverseLink_ = MakeLink(this, Link(QStringLiteral("Inverse Selection")));
    place(inverseLink_, 46, 250, 55, 9, kLeft | kBottom);
    m_editFolder = new QLineEdit(this);
    place(m_editFolder, 60, 262, 159, 12, kLeft | kRight | kBottom);
    selectFolderButton_ = MakeButton(this, QStringLiteral("Select Folder"));
    place(selectFolderButton_, 222, 261, 52, 14, kRight | kBottom);
    downloadToLabel_ = PlainLabel(QStringLiteral("Download to:"), this);
    downloadToLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(downloadToLabel_, 9, 264, 47, 8, kLeft | kBottom);
    helpButton_ = MakeButton(this, QStringLiteral("Help"));
    place(helpButton_, 351, 9, 39, 14, kTop | kRight);
    homePageLink_ = MakeLink(this, QStringLiteral("Visit: ") + Link(QStringLiteral("Software Home Page")));
    place(homePageLink_, 106, 250, 92, 9, kLeft | kBottom);
    // Under the template's controls: the run's overall progress.
    statusLine_ = new QLabel(this);
    // Plain text keeps a < or & in a message from being read as markup.
    statusLine_->setTextFormat(Qt::PlainText);
    place(statusLine_, 9, 280, 383, 9, kLeft | kRight | kBottom);
    for (QLabel* l : {residLabel_, downloadToLabel_, selectAllLink_, inverseLink_, homePageLink_, statusLine_})
        l->setWordWrap(false);
    layout_.Apply(kSizeColumnRoom);

    QWidget* order[] = {getFileListButton_, filterEdit_, m_listView,  m_editResid,         startButton_,
                        stopButton_,        selectAllLink_, inverseLink_,     m_editFolder,
                        selectFolderButton_, helpButton_,  homePageLink_};
    // setTabOrder links two widgets at a time, so the twelve entries take eleven calls, each one
    // starting where the last ended. A new control belongs in the array at its place in the order.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    // The edits take no drops of their own: a link dropped anywhere on the window fills the resid edit.
    m_editResid->setAcceptDrops(false);
    m_editFolder->setAcceptDrops(false);
    // Long addresses and paths stay readable however narrow the window is.
    connect(m_editFolder, &QLineEdit::textChanged, m_editFolder, [this](const QString& text) {
        m_editFolder->setToolTip(PlainToolTip(text));
        // The run hears of each change to the folder. runFolder_ is separate and keeps the folder
        // as it was when a download was started.
        run_->SetDestination(text.toStdU16String());
    });
    // The resid edit's tooltip also says what may be pasted there; a
    // password pasted with the address is not shown in it.
    connect(m_editResid, &QLineEdit::textChanged, m_editResid, [this](const QString& text) {
        const QString what = Translate(QString::fromUtf16(kResidEditHint));
        const QString shown = QString::fromStdU16String(WithoutUserInfo(text.toStdU16String()));
        m_editResid->setToolTip(PlainToolTip(text.isEmpty() ? what : what + QStringLiteral("\n\n") + shown));
    });

    m_listView->setShowGrid(true);
    m_listView->setWordWrap(false);
    m_listView->verticalHeader()->hide();
    // A row is six pixels higher than the font, which leaves some air around one line of text.
    m_listView->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
    m_listView->horizontalHeader()->setHighlightSections(false);
    m_listView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A click on a header sorts the view by it, a second one reverses; the list starts in its own order.
    m_listView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's indicator, so the indicator must be cleared
    // to -1 before this line for the list to start in its own order.
    m_listView->setSortingEnabled(true);
    connect(filterEdit_, &QLineEdit::textChanged, shownFiles_, &FileListProxy::SetFilterText);

    connect(getFileListButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedGetFileList);
    connect(startButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedStart);
    connect(selectAllLink_, &QLabel::linkActivated, this, &CQuennetDlg::OnNMClickSelectAll);
    connect(inverseLink_, &QLabel::linkActivated, this, &CQuennetDlg::OnNMClickInverseSelection);
    connect(stopButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedStop);
    connect(selectFolderButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedSelectFolder);
    connect(helpButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedHelp);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &CQuennetDlg::OnBnClickedHelp);
    connect(homePageLink_, &QLabel::linkActivated, this, &CQuennetDlg::OnNMClickHomePage);
    connect(m_listView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& at) { OnOpenRow(shownFiles_->mapToSource(at).row()); });
    connect(m_listView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // The user scrolled: follow the running rows again only once they are back in view.
        if (following_) return;
        // A row that the filter hides, or runningRow_ at -1, gives an invalid index and so an
        // empty rectangle.
        const QRect row = m_listView->visualRect(ViewIndex(runningRow_, kColumnName));
        // With no running row, following stays on, so that the next run is followed from its first
        // file. Otherwise a row that shows even in part counts as in view.
        followRunning_ = runningRow_ < 0 || m_listView->viewport()->rect().intersects(row);
    });
    // eventFilter below handles the double click in the resid edit and Esc in the filter edit.
    m_editResid->installEventFilter(this);
    filterEdit_->installEventFilter(this);
    // The idle status line counts the ticked rows: made again when they change.
    connect(m_listFiles, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // Changes to other roles leave the number of ticked rows as it is, so they must
                // not cost a new pass over the list.
                if (roles.contains(Qt::CheckStateRole)) idleChanged_ = true;
            });
    connect(m_listFiles, &QAbstractItemModel::rowsInserted, this, [this] { idleChanged_ = true; });
    connect(m_listFiles, &QAbstractItemModel::modelReset, this, [this] { idleChanged_ = true; });
}

// Loads the language, fills the edits and applies the remembered choices. The language file must
// come before the first Translate call, and RestoreKeptRun comes after the settings because a kept
// run replaces the folder, the address and the hand-out choice set here.
void CQuennetDlg::OnInitDialog() {
    // This clock supplies the times that UpdateStatusLine passes to the run for its totals.
    clock_.start();
    timer_ = new QTimer(this);
    timer_->setInterval(static_cast<int>(kSchedulerPeriodMs));
    connect(timer_, &QTimer::timeout, this, [this] { OnTimer(static_cast<int>(kSchedulerTimerId)); });
    // The first tick comes once the event loop runs, so it does not meet half-filled controls
    // here.
    timer_->start();

    objects_.translations.LoadLanguageFile(objects_.languageFile.toStdU16String());

    m_listFiles->SetHeaders({QString(), Translate(QStringLiteral("File Name")), Translate(QStringLiteral("File Type")),
                             Translate(QStringLiteral("Done")), Translate(QStringLiteral("Speed")),
                             Translate(QStringLiteral("Status")), Translate(QStringLiteral("Size"))});
    // These are the starting widths; FitControlsToTexts may widen File Name, and RestoreLayout may
    // replace them all.
    for (int c = 0; c < kWindowColumnCount; ++c) m_listView->setColumnWidth(c, kColumnWidths[c]);
    m_listFiles->SetSavedAsText(Translate(QStringLiteral("Saved as %1")));
    // Done after the language file is loaded, so that texts the model already holds follow the new
    // language.
    m_listFiles->Retranslate();

    // The folder is looked for in three steps: the remembered one, Qt's download location, then
    // UserDownloadsFolder. Each later step is tried when the one before gave an empty text.
    QString downloads = objects_.initialFolder;
    if (downloads.isEmpty()) downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) downloads = QString::fromStdString(UserDownloadsFolder());
    m_editFolder->setText(QDir::toNativeSeparators(downloads));
    m_editResid->setText(objects_.initialResid);
    // setText leaves the cursor at the end, which would scroll a long address so that its
    // beginning is out of sight.
    m_editResid->setCursorPosition(0);
    m_editFolder->setCursorPosition(0);
    TranslateControls();

    // The setters called from here on also write to the settings, so what is applied at the start,
    // a default included, is stored again. Without settings the defaults apply.
    SetHandOutAtOnce(objects_.settings && objects_.settings->value(QStringLiteral("startNextAtOnce"), false).toBool());
    ExistingFiles existing = ExistingFiles::kNumberedCopy;
    if (objects_.settings)
        ParseExistingFiles(objects_.settings->value(kExistingFilesKey).toString().toStdString(), existing);
    SetExistingFiles(existing);
    VerifyFiles verify = VerifyFiles::kAuto;
    if (objects_.settings) ParseVerifyFiles(objects_.settings->value(kVerifyFilesKey).toString().toStdString(), verify);
    SetVerifyFiles(verify);
    int32_t atOnce = kMaxRunningTransfers;
    if (objects_.settings) {
        const int32_t remembered = objects_.settings->value(kFilesAtOnceKey, kMaxRunningTransfers).toInt();
        // A remembered 8 is in the list and is taken. A 5, or a text that toInt turns into 0,
        // matches no choice and leaves kMaxRunningTransfers in force.
        for (int32_t choice : kFilesAtOnceChoices) atOnce = remembered == choice ? choice : atOnce;
    }
    SetFilesAtOnce(atOnce);
    SetKeepAwake(!objects_.settings || objects_.settings->value(kKeepAwakeKey, true).toBool());
    RestoreLayout();
    RestoreKeptRun();
    getFileListButton_->setFocus();
}

void CQuennetDlg::RestoreLayout() {
    if (!objects_.settings) return;
    const RememberedLayout kept = LoadLayout(*objects_.settings, kWindowColumnCount);
    // Widths are kept by column position, so a list of another length is dropped whole rather than
    // applied to the wrong columns.
    if (kept.columnWidths.size() == kWindowColumnCount) {
        for (int c = 0; c < kWindowColumnCount; ++c) m_listView->setColumnWidth(c, kept.columnWidths[c]);
        // The window's growth from now on is measured from what it was then.
        fileNameGrowth_ = kept.fileNameGrowth;
    }
    if (kept.size.isValid()) {
        // The size is first cut to the screen and then raised to the minimum, so the minimum wins
        // on a small screen. A kept 3000 by 2000 becomes 1920 by 1080 where that much is
        // available.
        QSize size = kept.size;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size());
        resize(size.expandedTo(minimumSize()));
    }
    // The state is set after the size, so that leaving the maximized state has an ordinary size to
    // go back to.
    if (kept.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void CQuennetDlg::SaveLayout() const {
    if (!objects_.settings) return;
    RememberedLayout layout;
    layout.maximized = isMaximized();
    // For a maximized window the size before maximizing is stored; the full-screen size would
    // otherwise come back as the ordinary one at the next start.
    layout.size = layout.maximized && normalGeometry().isValid() ? normalGeometry().size() : size();
    for (int c = 0; c < kWindowColumnCount; ++c) layout.columnWidths.append(m_listView->columnWidth(c));
    layout.fileNameGrowth = fileNameGrowth_;
    // The namespace must be written out: a plain SaveLayout would find this method instead of the
    // function that stores the layout.
    quennet::SaveLayout(*objects_.settings, layout);
}

// Takes up a run kept in a file, if a file is named. When the restore fails, the window stays as
// the settings left it.
void CQuennetDlg::RestoreKeptRun() {
    if (objects_.keptRunFile.isEmpty()) return;
    // The run has to be told its file before RestoreKeptRun can read it; encodeName gives the path
    // in the file system's own encoding.
    run_->KeepRunIn(QFile::encodeName(objects_.keptRunFile).toStdString());
    std::string why;
    if (!run_->RestoreKeptRun(why)) {
        // An empty reason means there is nothing to tell, so that case passes silently.
        if (!why.empty())
            std::fprintf(stderr, "quennet: the run kept in %s is ignored: %s\n",
                         QFile::encodeName(objects_.keptRunFile).constData(), why.c_str());
        return;
    }
    // The run as it was: its address (unless another was asked for), its destination, its settings.
    if (!objects_.residGiven) {
        m_editResid->setText(QString::fromStdU16String(run_->input()));
        m_editResid->setCursorPosition(0);
    }
    // Setting the text also passes the folder back to the run through the edit's textChanged
    // connection.
    m_editFolder->setText(QString::fromStdU16String(run_->destination()));
    m_editFolder->setCursorPosition(0);
    runFolder_ = m_editFolder->text();  // a completed row opens from there
    SetHandOutAtOnce(run_->settings().handOutAtOnce);
    m_listFiles->Refresh();
    idleChanged_ = true;
    // Shows the restored rows' counts now instead of at the first tick.
    UpdateStatusLine();
}

// Replaces the English texts that CreateControls gave the controls. It is made to run once, as the
// window title is extended rather than replaced.
void CQuennetDlg::TranslateControls() {
    auto apply = [this](const char* english, auto setter) {
        const QString original = QString::fromLatin1(english);
        const QString translated = Translate(original);
        // An answer equal to the English text, upper and lower case aside, counts as no
        // translation, and the control keeps what it has.
        if (translated.compare(original, Qt::CaseInsensitive) != 0) setter(translated);
    };
    apply("Get File List", [this](const QString& t) { getFileListButton_->setText(t); });
    apply("Help", [this](const QString& t) { helpButton_->setText(t); });
    apply("Select Folder", [this](const QString& t) { selectFolderButton_->setText(t); });
    apply("Start", [this](const QString& t) { startButton_->setText(t); });
    apply("Stop", [this](const QString& t) { stopButton_->setText(t); });
    apply("Download to:", [this](const QString& t) { downloadToLabel_->setText(t); });
    apply("SkyDrive resid or URL:", [this](const QString& t) { residLabel_->setText(t); });
    apply("Select All", [this](const QString& t) { selectAllLink_->setText(Link(t)); });
    apply("Inverse Selection", [this](const QString& t) { inverseLink_->setText(Link(t)); });
    // Untranslated, the label has "Visit: " in front of the link; a translation covers the whole
    // phrase and becomes the link as a whole.
    apply("Visit: Software Home Page", [this](const QString& t) { homePageLink_->setText(Link(t)); });
    filterEdit_->setPlaceholderText(Translate(QStringLiteral("Show only the files whose path contains...")));
    // A translation is appended: "Quennet" with the translation "Kennet" gives "Quennet - Kennet".
    // A second call would append it again.
    apply("Quennet", [this](const QString& t) { setWindowTitle(windowTitle() + QStringLiteral(" - ") + t); });
    // Must come last, because it measures the texts set above.
    FitControlsToTexts();
}

// Gives longer translations the room they need, row by row, and widens the window's minimum when a
// row cannot hold its texts.
void CQuennetDlg::FitControlsToTexts() {
    // A button's text needs its bevel beside it; a link is measured as it is shown, without its markup.
    auto button = [](QPushButton* b) {
        // The & that marks a button's shortcut letter is not drawn as such, so it is left out of
        // the measured width.
        return RowControl{b, QFontMetrics(b->font()).horizontalAdvance(QString(b->text()).remove(QLatin1Char('&'))) + 12};
    };
    auto label = [](QLabel* l) {
        QTextDocument plain;
        plain.setHtml(l->text());
        // Measuring the link's markup would count its tags and make the label far too wide.
        const QString shown = l->textFormat() == Qt::RichText ? plain.toPlainText() : l->text();
        return RowControl{l, QFontMetrics(l->font()).horizontalAdvance(shown) + 2};
    };
    RowFit rows;
    // The edits are entered with a width of 0, since their text scrolls and asks for no room of
    // its own; labels and buttons bring measured widths.
    rows.AddRow({label(residLabel_), {m_editResid, 0}, button(getFileListButton_), button(helpButton_)}, 1);
    rows.AddRow({label(selectAllLink_), label(inverseLink_), label(homePageLink_)}, -1,
                layout_.RectOf(m_listView).x() + layout_.RectOf(m_listView).width());
    rows.AddRow({label(downloadToLabel_), {m_editFolder, 0}, button(selectFolderButton_), button(startButton_),
                 button(stopButton_)},
                1);
    // With a result of 40 the minimum width grows by 40 pixels and a File Name column of 310
    // becomes 350, so the columns still fill the list.
    const int widen = rows.Apply(layout_, kSizeColumnRoom.width());
    if (widen > 0) {
        setMinimumSize(minimumSize() + QSize(widen, 0));
        m_listView->setColumnWidth(kColumnName, m_listView->columnWidth(kColumnName) + widen);
    }
    // The extra size is taken against the new minimum and held at zero or more, because the window
    // may still be smaller than that minimum here.
    layout_.Apply((size() - minimumSize()).expandedTo(QSize(0, 0)) + kSizeColumnRoom);
}

QString CQuennetDlg::Translate(const QString& text) const {
    return QString::fromStdU16String(objects_.translations.Translate(text.toStdU16String()));
}

// Finds a button by its control number. Numbers of other controls give nullptr, for example 1012,
// which label() answers.
QPushButton* CQuennetDlg::button(int id) const {
    switch (id) {
        case 1000: return getFileListButton_;
        case 1008: return startButton_;
        case 1009: return stopButton_;
        case 1016: return selectFolderButton_;
        case 1020: return helpButton_;
        default: return nullptr;
    }
}

QLabel* CQuennetDlg::label(int id) const {
    switch (id) {
        case -1: return residLabel_;
        case 1012: return selectAllLink_;
        case 1013: return inverseLink_;
        case 1021: return homePageLink_;
        case 1023: return downloadToLabel_;
        default: return nullptr;
    }
}

bool CQuennetDlg::isListing() const { return run_ && run_->listing(); }

// Starts a listing from the resid edit. The edit is rewritten after the run has accepted the
// address, so a refusal leaves the typed text in place.
void CQuennetDlg::OnBnClickedGetFileList() {
    if (isListing()) return;
    QString shown;
    // Take gives back the address for the run and fills shown with the text that may stay visible
    // in the edit.
    const std::u16string input = typedAddress_.Take(m_editResid->text(), shown);
    // The question before a running download is stopped is the run's; a No leaves everything as it was.
    if (!run_->List(input)) return;
    if (shown != m_editResid->text()) m_editResid->setText(shown);  // undo cannot bring them back either
    // Tells OnTimer to watch for the end of this listing and call EndListing then.
    wasListing_ = true;
    m_listFiles->Refresh();
    EnableCommands();
    UpdateStatusLine();
}

void CQuennetDlg::Present() {
    // Clearing the minimized bit matters, as activating alone would leave the window minimized.
    // Other bits, such as maximized, are kept.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// Takes an address from outside the window as if it had been typed. False means it was not taken,
// because another modal box is open or a listing is going on. True says it was put in the edit,
// even if the person then answers No to stopping a running download.
bool CQuennetDlg::OpenHandedAddress(const QString& address) {
    // While it runs through exec() this window is itself the active modal widget, so it must not
    // count as a box in the way.
    const QWidget* modal = QApplication::activeModalWidget();
    if ((modal != nullptr && modal != this) || isListing()) return false;
    m_editResid->setText(address);
    m_editResid->setCursorPosition(0);
    OnBnClickedGetFileList();
    return true;
}

// Runs once for each listing, from the tick that sees the walk has ended or from
// StopAndWaitForWorkers; clearing wasListing_ first keeps a later tick from repeating it.
void CQuennetDlg::EndListing() {
    wasListing_ = false;
    m_listFiles->Refresh();
    idleChanged_ = true;  // the report's notes, even when no row came
    shownFiles_->Resort();  // sorted by a column: the new rows take their places once all are in
    EnableCommands();
    UpdateStatusLine();
}

// Called when a listing starts and when it ends. The handlers test isListing() for themselves too,
// since a click is not the one way to reach them.
void CQuennetDlg::EnableCommands() {
    // A new listing or a run needs the walk to have ended.
    const bool listing = isListing();
    getFileListButton_->setEnabled(!listing);
    startButton_->setEnabled(!listing);
}

void CQuennetDlg::OnBnClickedStart() {
    if (isListing()) return;
    // Files the destination has no room for would fail at a full disk: the person decides first.
    const RoomCheck room = run_->CheckRoom(0, run_->table().rowCount());
    if (!room.Fits() &&
        !prompts_->AskYesNo(NoRoomQuestion(room, translate_, LocaleDecimalPoint()), translate_(u"Are You Sure?")))
        return;
    // Keeps the folder this run was started with: OnOpenRow looks for completed files there, even
    // after the edit has been changed.
    runFolder_ = m_editFolder->text();
    idleChanged_ = true;
    // Makes the next UpdateStatusLine ask for the totals although no worker may be counted yet.
    runStarting_ = true;
    run_->Start();
    m_listFiles->Refresh();
}

// The status line is left alone here: the run may still have workers, and UpdateStatusLine writes
// the outcome once the last has ended.
void CQuennetDlg::OnBnClickedStop() {
    run_->Stop();
    desktop_->RunStopped();
    m_listFiles->Refresh();
}

// One tick, in a fixed order: the run moves on, the list shows the result, a finished listing is
// closed, and the status line is made last so that it speaks of the final rows.
void CQuennetDlg::OnTimer(int timerId) {
    if (timerId != static_cast<int>(kSchedulerTimerId)) return;
    run_->Tick();
    m_listFiles->Refresh();
    if (wasListing_ && !isListing()) EndListing();
    UpdateStatusLine();
}

// Writes one of three kinds of text: the progress of a listing, the progress of a run, or a
// resting text that stays until something changes. Reaching the part below the run block means
// that no run is going on.
void CQuennetDlg::UpdateStatusLine() {
    if (isListing()) {
        const QString text = QString::fromStdU16String(
            ListingText(run_->foldersListed(), run_->filesFound(), translate_, LocaleCount));
        // The label is touched when its text differs, which spares a repaint on ticks that change
        // nothing.
        if (statusLine_->text() != text) statusLine_->setText(text);
        return;
    }
    const int32_t workers = run_->workerCount();
    // A stopped run counts as ended when its last worker is gone; until then its totals are still
    // shown.
    const bool stopped = run_->stopped() && workers == 0;
    // A pass over the rows only while a run may be going on: idle, the window does no work per tick.
    if (!stopped && (runShown_ || runStarting_ || workers > 0)) {
        int32_t running = -1;
        // The clock counts milliseconds and Totals gets seconds: 2500 becomes 2.5. running
        // receives the row to follow and stays -1 if none is set.
        const TransferSummary summary = run_->Totals(static_cast<double>(clock_.elapsed()) / 1000, &running);
        // A run that has just finished has neither active transfers nor workers. It falls through
        // to the code below, which reports the outcome.
        if (summary.active > 0 || workers > 0) {
            runShown_ = true;
            const QString text = QString::fromStdU16String(StatusLineText(
                summary, translate_, LocaleCount, LocaleDecimalPoint(), m_listFiles->FirstWaitNote().toStdU16String()));
            if (statusLine_->text() != text) statusLine_->setText(text);
            desktop_->RunGoesOn(summary, !run_->stopped());
            runningRow_ = running;
            FollowRunningRow(running);
            return;
        }
    }
    runningRow_ = -1;
    runStarting_ = false;
    if (runShown_) {
        // The run has just ended: how, until the next action.
        runShown_ = false;
        // Cleared so that the count of ticked rows does not replace the outcome at the next tick;
        // a later change sets it again.
        idleChanged_ = false;
        idleText_ = QString::fromStdU16String(OutcomeText(run_->Counts(), translate_, LocaleCount));
        desktop_->RunEnded(Translate(QStringLiteral("Downloads ended")), idleText_, isActiveWindow());
    } else if (idleChanged_) {
        idleChanged_ = false;
        idleText_ = IdleStatusText();
    }
    if (statusLine_->text() != idleText_) statusLine_->setText(idleText_);
}

// Counts the ticked rows and adds up their sizes. A negative size means unknown, and one such
// ticked row drops the sum: 100 and 200 give 300, while 100, 200 and -1 give no amount. Rows
// without a tick do not matter.
QString CQuennetDlg::IdleStatusText() const {
    int32_t ticked = 0;
    uint64_t bytes = 0;
    bool sizesKnown = true;
    for (int32_t row = 0; row < m_listFiles->RowCount(); ++row) {
        if (!m_listFiles->IsRowChecked(row)) continue;
        ++ticked;
        const int64_t size = run_->table().Size(row);
        if (size >= 0) bytes += static_cast<uint64_t>(size);
        else sizesKnown = false;
    }
    return QString::fromStdU16String(TickedText(ticked, m_listFiles->RowCount(),
                                                sizesKnown ? std::optional<uint64_t>(bytes) : std::nullopt,
                                                run_->report(), run_->foldersListed(), translate_, LocaleCount,
                                                LocaleDecimalPoint()));
}

// Scrolls the running row into view unless the user has scrolled away from it. A row hidden by the
// filter has no place in the view and is skipped.
void CQuennetDlg::FollowRunningRow(int32_t row) {
    if (row < 0 || !followRunning_) return;
    const QModelIndex at = ViewIndex(row, kColumnName);
    if (!at.isValid() || m_listView->viewport()->rect().contains(m_listView->visualRect(at))) return;
    // Scrolling moves the scroll bar, whose handler would take it for the user's doing; the flag
    // makes that handler return at once.
    following_ = true;
    m_listView->scrollTo(at, QAbstractItemView::EnsureVisible);
    following_ = false;
}

// Turns a table row into its place in the view. The result is invalid when the filter hides the
// row, so callers must allow for that.
QModelIndex CQuennetDlg::ViewIndex(int32_t row, int column) const {
    return shownFiles_->mapFromSource(m_listFiles->index(row, column));
}

// With a filter set, the selection links act on the visible rows alone: if 3 of 10 files are
// shown, Select All ticks 3 and the ticks of the other 7 stay.
QList<int> CQuennetDlg::RowsToSelect() const {
    if (shownFiles_->filtering()) return shownFiles_->ShownRows();
    QList<int> rows;
    rows.reserve(m_listFiles->RowCount());
    for (int32_t row = 0; row < m_listFiles->RowCount(); ++row) rows.append(row);
    return rows;
}

void CQuennetDlg::OnNMClickSelectAll() {
    for (int row : RowsToSelect()) m_listFiles->SetRowChecked(row, true);
}

void CQuennetDlg::OnNMClickInverseSelection() {
    // The rows are collected before the first tick changes, so each listed row is turned over
    // once.
    for (int row : RowsToSelect()) m_listFiles->SetRowChecked(row, !m_listFiles->IsRowChecked(row));
}

void CQuennetDlg::OnBnClickedSelectFolder() {
    // Owned by the main window, so that a modal main window does not block
    // it and it opens in front; not modal itself, so the main window stays
    // usable meanwhile.
    const QString current = m_editFolder->text().trimmed();
    // The chooser opens in the typed folder if that exists, and in the home folder when the edit
    // is empty or names no folder.
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
    auto* browser = new QFileDialog(this, Translate(QStringLiteral("Please Select a Folder...")), start);
    browser->setWindowModality(Qt::NonModal);
    browser->setFileMode(QFileDialog::Directory);
    browser->setOption(QFileDialog::ShowDirsOnly);
    // Nothing keeps a pointer to the chooser, so it has to delete itself when it closes.
    browser->setAttribute(Qt::WA_DeleteOnClose);
    // A guarded pointer turns null when the edit is destroyed, and a choice arriving after that is
    // then dropped.
    QPointer<QLineEdit> edit = m_editFolder;
    connect(browser, &QFileDialog::fileSelected, browser, [edit](const QString& folder) {
        if (edit && !folder.isEmpty()) edit->setText(QDir::toNativeSeparators(folder));
    });
    browser->show();
}

void CQuennetDlg::OnBnClickedHelp() {
    const QString helpText = Translate(QStringLiteral("HELP_TEXT"));
    auto* help = new CHelpDlg(this);
    // HELP_TEXT is a key, not a text to show. Getting the key itself back means the language has
    // no help text, and the built-in one is used.
    help->m_strHelpText =
        helpText.compare(QStringLiteral("HELP_TEXT"), Qt::CaseInsensitive) != 0 ? helpText : CHelpDlg::BuiltInHelpText();
    help->m_strCloseText = Translate(QStringLiteral("Close"));
    // The two texts must be set before this call, which passes them to the controls.
    help->OnInitDialog();
    help->show();
}

void CQuennetDlg::OnNMClickHomePage() { QDesktopServices::openUrl(QUrl(QStringLiteral(QUENNET_HOME_PAGE))); }

void CQuennetDlg::OnSysCommand(int id) {
    // With the low four bits cleared, the ids 16 to 31 all open the About box; others are ignored.
    if ((id & ~0xF) != kAboutCommand) return;
    CAboutDlg about(this);
    about.exec();
}

void CQuennetDlg::OnOpenDownloadFolder() {
    const QString folder = m_editFolder->text().trimmed();
    if (QFileInfo(folder).isDir()) OpenLocalPath(folder);
}

// Opens a completed row's file, or its folder when the file is missing or would be run. row is a
// table row, not a view row. Rows in other states, and rows completed while no start folder is
// known, do nothing.
void CQuennetDlg::OnOpenRow(int row) {
    if (run_->table().State(row) != kCompleted || runFolder_.isEmpty()) return;
    // canonicalFilePath resolves links and .. parts, and gives an empty text for a path that does
    // not exist. Both sides of the comparison below are in this form; the slash added there keeps
    // /data/dl2 from passing for a part of /data/dl.
    const QString root = QFileInfo(runFolder_).canonicalFilePath();
    // A numbered copy opens under the name it was saved as.
    QString relative = m_listFiles->SavedPath(row);
    if (relative.isEmpty()) relative = QString::fromStdU16String(run_->table().RelativePath(row));
    const QFileInfo saved(QDir(runFolder_).filePath(relative));
    // A file the desktop would run rather than show (a program, a script, a launcher) opens
    // its folder instead: its name came from the listing, and a double click must not start it.
    const QString target = saved.isFile() && !WouldRun(saved) ? saved.canonicalFilePath() : saved.dir().canonicalPath();
    // The relative path came from a listing: open only what lies inside the destination.
    if (root.isEmpty() || target.isEmpty() || (target != root && !target.startsWith(root + QLatin1Char('/')))) return;
    OpenLocalPath(target);
}

void CQuennetDlg::OnRetryFailedFiles() {
    if (isListing()) return;
    // Sets the same three members as OnBnClickedStart, so the status line and the double click
    // follow the retried files too.
    runFolder_ = m_editFolder->text();
    idleChanged_ = true;
    runStarting_ = true;
    run_->RetryFailed();
    m_listFiles->Refresh();
}

// Returns the selected rows as table rows, in the order they stand in the view, top to bottom.
std::vector<int32_t> CQuennetDlg::SelectedRows() const {
    QModelIndexList shown = m_listView->selectionModel()->selectedRows();
    // The selection comes in no promised order, so it is sorted by view row before the mapping.
    // Sorting after the mapping would give the table's order, and Download First would put files
    // ahead in another order than the person sees.
    std::sort(shown.begin(), shown.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int32_t> rows;
    rows.reserve(static_cast<size_t>(shown.size()));
    for (const QModelIndex& at : shown) rows.push_back(shownFiles_->mapToSource(at).row());
    return rows;
}

void CQuennetDlg::OnDownloadFirst() { run_->PutFirst(SelectedRows()); }

void CQuennetDlg::OnStopSelected() {
    run_->StopRows(SelectedRows());
    idleChanged_ = true;  // rows that waited are unticked
    m_listFiles->Refresh();
}

void CQuennetDlg::OnStartSelected() {
    if (isListing()) return;
    runFolder_ = m_editFolder->text();
    idleChanged_ = true;
    runStarting_ = true;
    run_->StartRows(SelectedRows());
    m_listFiles->Refresh();
}

// Puts the selection's commands and a separator into the menu, or nothing at all without a
// selection.
void CQuennetDlg::AddSelectionCommands(QMenu& menu) {
    const std::vector<int32_t> rows = SelectedRows();
    if (rows.empty()) return;
    // A command is enabled when at least one selected row suits it, so a mixed selection can offer
    // all three.
    bool waiting = false, running = false, startable = false;
    for (int32_t row : rows) {
        const uint8_t state = run_->table().State(row);
        waiting = waiting || state == kWaiting;
        running = running || state == kDownloading;
        // Completed rows and rows that are running, waiting or being cancelled cannot be started
        // from here; the other states can.
        startable = startable || (state != kCompleted && state != kDownloading && state != kCancelled && state != kWaiting);
    }
    menu.addAction(Translate(QStringLiteral("Download First")), this, &CQuennetDlg::OnDownloadFirst)->setEnabled(waiting);
    menu.addAction(Translate(QStringLiteral("Stop Selected")), this, &CQuennetDlg::OnStopSelected)
        ->setEnabled(waiting || running);
    menu.addAction(Translate(QStringLiteral("Start Selected")), this, &CQuennetDlg::OnStartSelected)
        ->setEnabled(startable && !isListing());
    menu.addSeparator();
}

// fromLocalFile treats the text as a path, so a # or % in a file name is not read as part of an
// address.
void CQuennetDlg::OpenLocalPath(const QString& path) const { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// Applies the count to the run at once and, if there are settings, keeps it for the next start.
// The setters for existing files and for verifying work the same way.
void CQuennetDlg::SetFilesAtOnce(int32_t count) {
    run_->SetFilesAtOnce(count);
    if (objects_.settings) objects_.settings->setValue(kFilesAtOnceKey, count);
}

void CQuennetDlg::SetExistingFiles(ExistingFiles policy) {
    run_->SetExistingFiles(policy);
    // The choice is stored by name, so the saved value does not depend on the numbers behind the
    // enum.
    if (objects_.settings) objects_.settings->setValue(kExistingFilesKey, QString::fromLatin1(ExistingFilesName(policy)));
}

void CQuennetDlg::SetKeepAwake(bool keep) {
    // Kept for the menu's check mark; the waking itself is the business of desktop_, not of the
    // run.
    keepAwake_ = keep;
    desktop_->SetKeepAwake(keep);
    if (objects_.settings) objects_.settings->setValue(kKeepAwakeKey, keep);
}

void CQuennetDlg::OnNotificationActivated() {
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void CQuennetDlg::SetVerifyFiles(VerifyFiles mode) {
    run_->SetVerifyFiles(mode);
    if (objects_.settings) objects_.settings->setValue(kVerifyFilesKey, QString::fromLatin1(VerifyFilesName(mode)));
}

void CQuennetDlg::SetHandOutAtOnce(bool atOnce) {
    handOutAtOnce_ = atOnce;
    if (objects_.settings) objects_.settings->setValue(QStringLiteral("startNextAtOnce"), atOnce);
    run_->SetHandOutAtOnce(atOnce);
    if (!atOnce) {
        // An empty function takes away the callback of an earlier call, so that ended workers no
        // longer trigger a hand-out and the tick alone does it.
        run_->SetNewsCallback({});
        return;
    }
    // A worker that ends brings the hand-out to this thread at once; the tick goes on as before.
    QPointer<CQuennetDlg> self(this);
    // The callback merely queues the work, so HandOut runs from this thread's event loop and not
    // inside the worker's call. self is tested again there, because the window may have gone in
    // the meantime.
    run_->SetNewsCallback([self] {
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->run_->HandOut(); }, Qt::QueuedConnection);
    });
}

// Builds the menu anew for each click, so its check marks and enabled commands show the state at
// that moment.
void CQuennetDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Over the list, its selection's commands come first.
    const QPoint inList = m_listView->viewport()->mapFromGlobal(event->globalPos());
    if (m_listView->viewport()->rect().contains(inList)) AddSelectionCommands(menu);
    QAction* openFolder =
        menu.addAction(Translate(QStringLiteral("Open Download Folder")), this, &CQuennetDlg::OnOpenDownloadFolder);
    openFolder->setEnabled(QFileInfo(m_editFolder->text().trimmed()).isDir());
    QAction* atOnce = menu.addAction(Translate(QStringLiteral("Start the next file at once")));
    atOnce->setCheckable(true);
    // The mark is set before the signal is connected; the other way round, building the menu would
    // already call the setter.
    atOnce->setChecked(handOutAtOnce_);
    connect(atOnce, &QAction::toggled, this, &CQuennetDlg::SetHandOutAtOnce);
    QAction* awake = menu.addAction(Translate(QStringLiteral("Keep the Computer Awake While Downloading")));
    awake->setCheckable(true);
    awake->setChecked(keepAwake_);
    connect(awake, &QAction::toggled, this, &CQuennetDlg::SetKeepAwake);
    QMenu* existing = menu.addMenu(Translate(QStringLiteral("When a File Is Already There")));
    // An action group is exclusive by default, so its checkable entries behave as a choice of one.
    // It belongs to the submenu and goes with it.
    auto* choices = new QActionGroup(existing);
    const std::pair<ExistingFiles, const char*> kChoices[] = {
        {ExistingFiles::kNumberedCopy, "Numbered Copy"}, {ExistingFiles::kSkip, "Skip"}, {ExistingFiles::kUpdate, "Update"}};
    for (const auto& [policy, text] : kChoices) {
        QAction* choice = existing->addAction(Translate(QString::fromLatin1(text)));
        choice->setCheckable(true);
        choice->setChecked(run_->settings().existing == policy);
        choices->addAction(choice);
        // policy = policy makes a copy under the same name, because a name from a structured
        // binding cannot be captured directly before C++20. triggered comes from the user's click
        // and not from setChecked.
        connect(choice, &QAction::triggered, this, [this, policy = policy] { SetExistingFiles(policy); });
    }
    QMenu* verify = menu.addMenu(Translate(QStringLiteral("Verify Files")));
    auto* modes = new QActionGroup(verify);
    const std::pair<VerifyFiles, const char*> kModes[] = {
        {VerifyFiles::kAuto, "Automatically"}, {VerifyFiles::kRequire, "Only Verified Files"}, {VerifyFiles::kOff, "Never"}};
    for (const auto& [mode, text] : kModes) {
        QAction* choice = verify->addAction(Translate(QString::fromLatin1(text)));
        choice->setCheckable(true);
        choice->setChecked(run_->settings().verify == mode);
        modes->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, mode = mode] { SetVerifyFiles(mode); });
    }
    QMenu* filesAtOnce = menu.addMenu(Translate(QStringLiteral("Files at Once")));
    auto* counts = new QActionGroup(filesAtOnce);
    for (int32_t count : kFilesAtOnceChoices) {
        QAction* choice = filesAtOnce->addAction(QLocale().toString(count));
        choice->setCheckable(true);
        // A count that is not among the choices leaves all entries unmarked.
        choice->setChecked(run_->settings().filesAtOnce == count);
        counts->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, count] { SetFilesAtOnce(count); });
    }
    QAction* retry = menu.addAction(Translate(QStringLiteral("Retry Failed Files")), this, &CQuennetDlg::OnRetryFailedFiles);
    // Only rows that ended in Error are tried again: rows a Stop cancelled are no failures.
    const RunCounts outcome = run_->Counts();
    // Retrying also has to wait until no row is waiting or downloading, so it cannot cut into a
    // run that is going on.
    retry->setEnabled(!isListing() && outcome[RowOutcome::kFailed] > 0 && run_->table().CountInState(kWaiting) == 0 &&
                      run_->table().CountInState(kDownloading) == 0);
    menu.addSeparator();
    menu.addAction(QStringLiteral("About Quennet(&A)..."), this, [this] { OnSysCommand(kAboutCommand); });
    // exec() returns after the menu is closed, and timer ticks go on meanwhile. A listing may
    // start or end under the open menu, which is why the start and retry handlers test isListing()
    // again.
    menu.exec(event->globalPos());
}

bool CQuennetDlg::eventFilter(QObject* watched, QEvent* event) {
    // Nothing is returned here, so the edit still gets the double click after it has been emptied.
    if (watched == m_editResid && event->type() == QEvent::MouseButtonDblClick) m_editResid->clear();
    // Esc in the filter edit clears the filter; it never closes the window from there.
    if (watched == filterEdit_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        filterEdit_->clear();
        // Returning true ends the key's way here; passed on, Esc would reach the window's own
        // handling and close it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CQuennetDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Measured against the current minimum, which FitControlsToTexts may have raised, and cut off
    // at zero.
    const QSize extra = (size() - minimumSize()).expandedTo(QSize(0, 0));
    layout_.Apply(extra + kSizeColumnRoom);
    // The File Name column takes the extra width; a width the user set stays otherwise.
    const int growth = extra.width();
    // Just the change since the last resize is added: at growth 80 after 50, a column of 360
    // becomes 390, and back at 50 it is 360 again. A width set by hand is thus shifted, not
    // overwritten. The column stays at least 40 wide.
    m_listView->setColumnWidth(kColumnName, std::max(40, m_listView->columnWidth(kColumnName) + growth - fileNameGrowth_));
    fileNameGrowth_ = growth;
}

void CQuennetDlg::dragEnterEvent(QDragEnterEvent* event) {
    // The same test as in dropEvent, so the pointer already shows whether a drop would be taken.
    if (!DroppedAddress(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CQuennetDlg::dropEvent(QDropEvent* event) {
    const QString address = DroppedAddress(event->mimeData());
    if (address.isEmpty()) return;
    // The address is filled in and no more; the listing starts when the person asks for it.
    m_editResid->setText(address);
    m_editResid->setCursorPosition(0);
    event->acceptProposedAction();
}

// QDialog's own accept() would close the window without the question in ConfirmClose and without
// saving anything.
void CQuennetDlg::accept() {}

// Returns whether the window may close, asking first while a download goes on. A listing alone
// raises no question.
bool CQuennetDlg::ConfirmClose() {
    const ItemTable& rows = run_->table();
    // Waiting rows count too, since between two files there may be no worker at work. A stopped
    // run does not ask, even if its workers are still ending.
    const bool downloading = !run_->stopped() && (run_->workerCount() > 0 || rows.CountInState(kWaiting) > 0 ||
                                                  rows.CountInState(kDownloading) > 0);
    if (!downloading) return true;
    // The question runs its own event loop, so a second attempt to close can arrive while it is
    // open. It is refused here instead of opening a second box.
    if (askingToClose_) return false;
    askingToClose_ = true;
    const bool yes = prompts_->AskYesNo(
        translate_(u"Files are still being downloaded. Close anyway?"), u"Quennet");
    askingToClose_ = false;
    return yes;
}

void CQuennetDlg::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {  // Esc, as the dialog's own handling has it
        event->accept();
        // reject() asks nothing itself, so the question has to come before it.
        if (ConfirmClose()) reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuennetDlg::closeEvent(QCloseEvent* event) {
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    // For a visible dialog the base class calls reject(), so closing by the title bar also ends
    // the workers and saves the inputs and layout.
    QDialog::closeEvent(event);
}

void CQuennetDlg::StopAndWaitForWorkers() {
    // Nothing of the run waits on this thread: its walk's questions end on the run's token.
    if (run_) run_->Close();
    // No further tick may come to notice the end of the walk, so the listing is closed here.
    if (wasListing_) EndListing();
}

void CQuennetDlg::reject() {
    // The workers write into the list and the table: let them end first.
    StopAndWaitForWorkers();
    // What the edits hold now is remembered, whether or not it was listed or downloaded.
    if (objects_.settings) SaveRemembered(*objects_.settings, {m_editResid->text(), m_editFolder->text()});
    SaveLayout();
    // Hides the window and ends exec(), so it has to come after the saving.
    QDialog::reject();
}

}  // namespace quennet
