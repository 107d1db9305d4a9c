#include "CQuennetDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "AppSettings.h"
#include "CAboutDlg.h"
#include "CHelpDlg.h"
#include "DialogUnits.h"
#include "FileListModel.h"
#include "FileSystem.h"
#include "MessagePrompts.h"

namespace quennet {
namespace {

constexpr int kAboutCommand = 16;
constexpr int kColumnWidths[kColumnCount] = {30, 310, 70, 80, 80, 90};

QString Link(const QString& text) { return QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()); }

QLabel* MakeLink(QWidget* parent, const QString& html) {
    auto* label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setFocusPolicy(Qt::TabFocus);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);  // no default button: Enter does nothing
    button->setDefault(false);
    return button;
}

}  // namespace

CQuennetDlg::CQuennetDlg(AppObjects objects, QWidget* parent)
    : QDialog(parent), objects_(std::move(objects)) {
    const TranslationTable& table = objects_.translations;
    translate_ = [&table](const std::u16string& text) { return table.Translate(text); };
    setWindowTitle(QStringLiteral("Quennet"));
    setWindowIcon(QIcon(QStringLiteral(":/quennet/quennet.svg")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    CreateControls();
    OnInitDialog();
}

CQuennetDlg::~CQuennetDlg() {
    StopAndWaitForWorkers();
    if (!listingFile_.empty()) QFile::remove(QString::fromStdU16String(listingFile_));
}

void CQuennetDlg::CreateControls() {
    const DialogUnits du(font());
    setFixedSize(du.x(403), du.y(283));

    // Template order, which is also the tab order.
    getFileListButton_ = MakeButton(this, QStringLiteral("Get File List"));
    du.place(getFileListButton_, 288, 9, 50, 14);
    m_listFiles = new FileListModel(this);
    m_listView = new QTableView(this);
    m_listView->setModel(m_listFiles);
    du.place(m_listView, 7, 29, 389, 220);
    m_editResid = new QLineEdit(this);
    du.place(m_editResid, 85, 10, 197, 12);
    residLabel_ = new QLabel(QStringLiteral("SkyDrive resid or URL:"), this);
    du.place(residLabel_, 12, 12, 69, 8);
    startButton_ = MakeButton(this, QStringLiteral("Start"));
    du.place(startButton_, 287, 261, 50, 14);
    stopButton_ = MakeButton(this, QStringLiteral("Stop"));
    du.place(stopButton_, 342, 261, 50, 14);
    selectAllLink_ = MakeLink(this, Link(QStringLiteral("Select All")));
    selectAllLink_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.place(selectAllLink_, 9, 250, 32, 9);
    inverseLink_ = MakeLink(this, Link(QStringLiteral("Inverse Selection")));
    du.place(inverseLink_, 46, 250, 55, 9);
    m_editFolder = new QLineEdit(this);
    du.place(m_editFolder, 60, 262, 159, 12);
    selectFolderButton_ = MakeButton(this, QStringLiteral("Select Folder"));
    du.place(selectFolderButton_, 222, 261, 52, 14);
    downloadToLabel_ = new QLabel(QStringLiteral("Download to:"), this);
    downloadToLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.place(downloadToLabel_, 9, 264, 47, 8);
    helpButton_ = MakeButton(this, QStringLiteral("Help"));
    du.place(helpButton_, 351, 9, 39, 14);
    homePageLink_ = MakeLink(this, QStringLiteral("Visit: ") + Link(QStringLiteral("Software Home Page")));
    du.place(homePageLink_, 106, 250, 92, 9);
    for (QLabel* l : {residLabel_, downloadToLabel_, selectAllLink_, inverseLink_, homePageLink_})
        l->setWordWrap(false);

    QWidget* order[] = {getFileListButton_, m_listView,  m_editResid,         startButton_,
                        stopButton_,        selectAllLink_, inverseLink_,     m_editFolder,
                        selectFolderButton_, helpButton_,  homePageLink_};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    m_listView->setShowGrid(true);
    m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listView->setWordWrap(false);
    m_listView->verticalHeader()->hide();
    m_listView->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
    m_listView->horizontalHeader()->setHighlightSections(false);
    m_listView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connect(getFileListButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedGetFileList);
    connect(startButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedStart);
    connect(selectAllLink_, &QLabel::linkActivated, this, &CQuennetDlg::OnNMClickSelectAll);
    connect(inverseLink_, &QLabel::linkActivated, this, &CQuennetDlg::OnNMClickInverseSelection);
    connect(stopButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedStop);
    connect(selectFolderButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedSelectFolder);
    connect(helpButton_, &QPushButton::clicked, this, &CQuennetDlg::OnBnClickedHelp);
    connect(homePageLink_, &QLabel::linkActivated, this, &CQuennetDlg::OnNMClickHomePage);
    m_editResid->installEventFilter(this);
}

void CQuennetDlg::OnInitDialog() {
    timer_ = new QTimer(this);
    timer_->setInterval(static_cast<int>(kSchedulerPeriodMs));
    connect(timer_, &QTimer::timeout, this, [this] { OnTimer(static_cast<int>(kSchedulerTimerId)); });
    timer_->start();

    objects_.translations.LoadLanguageFile(objects_.languageFile.toStdU16String());

    // Private to this process: another window or another user must not read
    // or replace our listings.
    listingFile_ = QString::fromStdString(CreatePrivateFile(PrivateWorkDirectory(), "Quennet_Temp-", ".xml"))
                       .toStdU16String();

    m_listFiles->SetHeaders({QString(), Translate(QStringLiteral("File Name")), Translate(QStringLiteral("File Type")),
                             Translate(QStringLiteral("Done")), Translate(QStringLiteral("Speed")),
                             Translate(QStringLiteral("Status"))});
    for (int c = 0; c < kColumnCount; ++c) m_listView->setColumnWidth(c, kColumnWidths[c]);

    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) downloads = QString::fromStdString(UserDownloadsFolder());
    m_editFolder->setText(QDir::toNativeSeparators(downloads));
    m_editResid->setText(objects_.initialResid);
    m_editResid->setCursorPosition(0);
    m_editFolder->setCursorPosition(0);
    TranslateControls();

    prompts_ = std::make_unique<MessagePrompts>(this);
    scheduler_ = std::make_unique<DownloadScheduler>(
        objects_.itemTable, objects_.stopFlag, *m_listFiles, *prompts_, translate_,
        [this] { return m_editFolder->text().toStdU16String(); },
        [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    listing_ = std::make_unique<ListingContext>(objects_.itemTable, objects_.stopFlag, *m_listFiles, *prompts_,
                                                translate_, objects_.serviceBase, listingFile_);
    listing_->waitForWorkers = [this] { scheduler_->WaitForWorkers(); };
    getFileListButton_->setFocus();
}

void CQuennetDlg::TranslateControls() {
    auto apply = [this](const char* english, auto setter) {
        const QString original = QString::fromLatin1(english);
        const QString translated = Translate(original);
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
    apply("Visit: Software Home Page", [this](const QString& t) { homePageLink_->setText(Link(t)); });
    apply("Quennet", [this](const QString& t) { setWindowTitle(windowTitle() + QStringLiteral(" - ") + t); });
    for (QPushButton* b : {getFileListButton_, helpButton_, selectFolderButton_, startButton_, stopButton_})
        FitText(b, b->text(), 8);
    for (QLabel* l : {downloadToLabel_, residLabel_, selectAllLink_, inverseLink_, homePageLink_}) {
        QTextDocument plain;
        plain.setHtml(l->text());
        FitText(l, l->textFormat() == Qt::RichText ? plain.toPlainText() : l->text(), 2);
    }
}

QString CQuennetDlg::Translate(const QString& text) const {
    return QString::fromStdU16String(objects_.translations.Translate(text.toStdU16String()));
}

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

void CQuennetDlg::OnBnClickedGetFileList() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    quennet::OnBnClickedGetFileList(*listing_, m_editResid->text().toStdU16String());
    QApplication::restoreOverrideCursor();
}

void CQuennetDlg::OnBnClickedStart() { scheduler_->OnBnClickedStart(); }

void CQuennetDlg::OnBnClickedStop() { scheduler_->OnBnClickedStop(); }

void CQuennetDlg::OnTimer(int timerId) { scheduler_->OnTimer(static_cast<uint32_t>(timerId)); }

void CQuennetDlg::OnNMClickSelectAll() {
    for (int32_t row = 0; row < m_listFiles->RowCount(); ++row) m_listFiles->SetRowChecked(row, true);
}

void CQuennetDlg::OnNMClickInverseSelection() {
    for (int32_t row = 0; row < m_listFiles->RowCount(); ++row)
        m_listFiles->SetRowChecked(row, !m_listFiles->IsRowChecked(row));
}

void CQuennetDlg::OnBnClickedSelectFolder() {
    // A browser of its own, without owner: the main window stays usable meanwhile.
    auto* browser = new QFileDialog(nullptr, Translate(QStringLiteral("Please Select a Folder...")));
    browser->setFileMode(QFileDialog::Directory);
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QLineEdit> edit = m_editFolder;
    connect(browser, &QFileDialog::fileSelected, browser, [edit](const QString& folder) {
        if (edit && !folder.isEmpty()) edit->setText(QDir::toNativeSeparators(folder));
    });
    connect(this, &QObject::destroyed, browser, &QWidget::close);
    browser->show();
}

void CQuennetDlg::OnBnClickedHelp() {
    const QString helpText = Translate(QStringLiteral("HELP_TEXT"));
    auto* help = new CHelpDlg(this);
    help->m_strHelpText =
        helpText.compare(QStringLiteral("HELP_TEXT"), Qt::CaseInsensitive) != 0 ? helpText : CHelpDlg::BuiltInHelpText();
    help->m_strCloseText = Translate(QStringLiteral("Close"));
    help->OnInitDialog();
    help->show();
}

void CQuennetDlg::OnNMClickHomePage() { QDesktopServices::openUrl(QUrl(QStringLiteral(QUENNET_HOME_PAGE))); }

void CQuennetDlg::OnSysCommand(int id) {
    if ((id & ~0xF) != kAboutCommand) return;
    CAboutDlg about(this);
    about.exec();
}

void CQuennetDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addSeparator();
    menu.addAction(QStringLiteral("About Quennet(&A)..."), this, [this] { OnSysCommand(kAboutCommand); });
    menu.exec(event->globalPos());
}

bool CQuennetDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editResid && event->type() == QEvent::MouseButtonDblClick) m_editResid->clear();
    return QDialog::eventFilter(watched, event);
}

void CQuennetDlg::accept() {}

void CQuennetDlg::StopAndWaitForWorkers() {
    objects_.stopFlag.Raise();
    if (scheduler_) scheduler_->WaitForWorkers();
}

void CQuennetDlg::reject() {
    // The workers write into the list and the table: let them end first.
    StopAndWaitForWorkers();
    QDialog::reject();
}

}  // namespace quennet
