// The main window: the resid edit, the file list, the selection links, the
// destination folder and the commands, wired to the listing and the
// download engine.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "DownloadScheduler.h"
#include "FolderListing.h"
#include "TranslationTable.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace quennet {

class FileListModel;

struct AppObjects {
    ItemTable& itemTable;
    StopFlag& stopFlag;
    TranslationTable& translations;
    std::u16string serviceBase;
    QString initialResid;
    QString languageFile;  // "./Language.xml"
};

class CQuennetDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQuennetDlg(AppObjects objects, QWidget* parent = nullptr);
    ~CQuennetDlg() override;

    // For tests and the benchmarks: the controls and the engine.
    FileListModel* fileList() const { return m_listFiles; }
    QTableView* listView() const { return m_listView; }
    QLineEdit* residEdit() const { return m_editResid; }
    QLineEdit* folderEdit() const { return m_editFolder; }
    QPushButton* button(int id) const;
    QLabel* label(int id) const;
    DownloadScheduler& scheduler() { return *scheduler_; }
    const std::u16string& listingFile() const { return listingFile_; }
    QString Translate(const QString& text) const;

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
    void accept() override;  // OnOK: Enter never closes the window
    void reject() override;  // OnCancel: Esc and the close box end the application

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnInitDialog();
    void CreateControls();
    void TranslateControls();
    void StopAndWaitForWorkers();

    AppObjects objects_;
    Translator translate_;
    std::u16string listingFile_;

    FileListModel* m_listFiles = nullptr;
    QTableView* m_listView = nullptr;
    QLineEdit* m_editFolder = nullptr;
    QLineEdit* m_editResid = nullptr;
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
    QTimer* timer_ = nullptr;

    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<DownloadScheduler> scheduler_;
    std::unique_ptr<ListingContext> listing_;
};

}  // namespace quennet
