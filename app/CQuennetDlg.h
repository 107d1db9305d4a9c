// The main window: the resid edit, the file list, the selection links, the
// destination folder and the commands, wired to the listing and the
// download engine.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <mutex>

#include "DownloadRun.h"
#include "RememberedInput.h"
#include "TranslationTable.h"

#include "EdgeLayout.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QTableView;
class QTimer;

namespace quennet {

class FileListModel;
class FileListProxy;
class QueuedPrompts;

struct AppObjects {
    TranslationTable& translations;
    std::u16string serviceBase;
    QString initialResid;
    QString languageFile;  // "./Language.xml", or the installed one of the user's language
    QString initialFolder = {};     // empty: the user's downloads folder
    QSettings* settings = nullptr;  // where the input is remembered; none: nothing is
};

// What may be pasted into the resid edit (its tooltip).
inline constexpr char16_t kResidEditHint[] =
    u"A resid, the address of a shared folder, a Nextcloud or ownCloud share link (https://host/s/TOKEN), "
    u"a WebDAV folder (dav://, davs:// or https://) or a web folder with an index page";

class CQuennetDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQuennetDlg(AppObjects objects, QWidget* parent = nullptr);
    ~CQuennetDlg() override;

    // The template's size plus the status line under it: the smallest the
    // window gets, but for the room of the Size column, which it adds.
    static constexpr int kWidthUnits = 403;
    static constexpr int kHeightUnits = 294;

    // For tests and the benchmarks: the controls and the engine.
    FileListModel* fileList() const { return m_listFiles; }
    QTableView* listView() const { return m_listView; }
    QLineEdit* residEdit() const { return m_editResid; }
    QLineEdit* folderEdit() const { return m_editFolder; }
    QLineEdit* filterEdit() const { return filterEdit_; }
    // Where the list shows the model's `row`: invalid while the filter hides it.
    QModelIndex ViewIndex(int32_t row, int column) const;
    QPushButton* button(int id) const;
    QLabel* label(int id) const;
    QLabel* statusLine() const { return statusLine_; }
    // The run the window shows: its table, its walk, its workers.
    DownloadRun& run() { return *run_; }
    ItemTable& table() { return run_->table(); }
    // "Start the next file at once" (the context menu): hand out as soon as
    // a worker ends, not only on the tick. Remembered between runs.
    void SetHandOutAtOnce(bool atOnce);
    bool handOutAtOnce() const { return handOutAtOnce_; }
    // "When a File Is Already There" (the context menu). Remembered between runs.
    void SetExistingFiles(ExistingFiles policy);
    // "Files at Once" (the context menu): how many transfers run at once.
    // Remembered between runs.
    void SetFilesAtOnce(int32_t count);
    const std::u16string& listingFile() const { return listingFile_; }
    QString Translate(const QString& text) const;
    // Get File List runs in the background until its walk has ended.
    bool isListing() const;

public slots:
    void OnBnClickedGetFileList();
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnNMClickSelectAll();
    void OnNMClickInverseSelection();
    void OnBnClickedSelectFolder();
    void OnBnClickedHelp();
    void OnNMClickHomePage();
    void OnSysCommand(int id);
    void OnTimer(int timerId);
    void OnOpenDownloadFolder();
    // Ticks the rows that ended in Error, and only those, and starts them.
    void OnRetryFailedFiles();
    void OnOpenRow(int row);
    void accept() override;  // OnOK: Enter never closes the window
    void reject() override;  // OnCancel: Esc and the close box end the application

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnInitDialog();
    void CreateControls();
    void TranslateControls();
    void StopAndWaitForWorkers();
    void UpdateStatusLine();
    QString IdleStatusText() const;
    void EndListing();
    void EnableCommands();

    void FollowRunningRow(int32_t row);
    // The rows Select All and Inverse Selection act on: those shown while a filter is set, else all.
    QList<int> RowsToSelect() const;
    void OpenLocalPath(const QString& path) const;

    AppObjects objects_;
    Translator translate_;
    std::u16string listingFile_;

    FileListModel* m_listFiles = nullptr;
    QTableView* m_listView = nullptr;
    QLineEdit* m_editFolder = nullptr;
    QLineEdit* m_editResid = nullptr;
    TypedAddress typedAddress_;  // a user name and password typed into m_editResid, once it shows them no more
    FileListProxy* shownFiles_ = nullptr;  // the list's view of m_listFiles: sorted and filtered
    QLineEdit* filterEdit_ = nullptr;
    QPushButton* getFileListButton_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* selectFolderButton_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QLabel* residLabel_ = nullptr;
    QLabel* downloadToLabel_ = nullptr;
    QLabel* selectAllLink_ = nullptr;
    QLabel* inverseLink_ = nullptr;
    QLabel* homePageLink_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QTimer* timer_ = nullptr;
    EdgeLayout layout_;
    int fileNameGrowth_ = 0;   // what the File Name column has gained from the window's growth

    QString runFolder_;        // the destination of the last Start
    int32_t runningRow_ = -1;  // the lowest row being downloaded at the last tick
    QElapsedTimer clock_;      // the run's speed is measured on it
    bool runShown_ = false;    // the status line shows a run's progress
    bool runStarting_ = false; // Start was pressed: the next tick looks for a run
    bool idleChanged_ = true;  // the ticks or rows changed since the idle text was made
    QString idleText_;         // how the last run ended, until the next action; else the ticked total
    bool followRunning_ = true;
    bool handOutAtOnce_ = false;
    bool wasListing_ = false;  // the run's walk went on at the last look
    bool following_ = false;   // the list scrolls because it follows, not because of the user

    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<QueuedPrompts> runPrompts_;  // the run's, shown through prompts_
    std::unique_ptr<DownloadRun> run_;  // after the prompts it shows: it goes first
};

}  // namespace quennet
