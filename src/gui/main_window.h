#pragma once

#include <memory>
#include <vector>

#include <QMainWindow>
#include <QTimer>

#include "engine/ntfs_files.h"
#include "filetypes/file_type_stats.h"
#include "platform/drives.h"
#include "treemap/treemap.h"

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTreeView;

namespace duskmap {

class TTreeModel;

// The main window: source chooser and status block on top, the folder tree with the file-type
// table beside it, the treemap below.
class TfrmDuskmapMain : public QMainWindow {
    Q_OBJECT
  public:
    explicit TfrmDuskmapMain(QWidget* parent = nullptr);
    ~TfrmDuskmapMain() override;

    // Scans source as the given kind (a mount point, a folder, a CSV or MFT file); what the
    // scan button does once the source is known. Returns false when nothing was scanned.
    bool ScanSource(TDriveKind kind, const QString& source);
    // The source named on the command line, as a headless run would choose it.
    void OpenCommandLineSource(const QString& source);

    QTreeView* Tree() const { return vst_; }
    TTreeModel* Model() const { return model_; }
    QComboBox* DriveBox() const { return cbDrive_; }
    QTableWidget* FileTypes() const { return vstExt_; }
    QLabel* SelectionSummary() const { return sbTreeSummary_; }
    QLabel* Status() const { return lblStatus_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    const TNTFS_FILES* Scanner() const { return m_.get(); }
    bool ScanInProgress() const { return ScanInProgress_; }
    // Called on every progress report of a scan (tests use it to act in the middle of one).
    std::function<void(int percent)> OnScanProgress;

    void actSelectParentExecute();
    void actReselectChildExecute();
    void actResetTreeExpansionExecute();
    void UpdateTreeSelectionSummary();
    void vstHeaderClick(int column);
    void vstExtHeaderClick(int column);
    void mnuExtSelectClick(int row);
    void DrawTreemap();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildUi();
    void buildActions();
    void FillDriveList();
    void RefreshDriveList();
    void UpdateStatusPanel();
    void cbDriveSelect(int index);
    void actScanExecute();
    void ScanProgress(int32_t percent, int64_t files, int64_t folders);
    void FillFileTypes();
    void SaveViewState();
    void RestoreViewState();
    void setControlsEnabled(bool enabled);
    void exportCsv();
    void exportFileTypes();
    void exportTreemap();
    void copyPath();
    TTreemapOptions treemapOptions(int width, int height) const;

    std::unique_ptr<TNTFS_FILES> m_;
    TTreemapColors colors_;
    TFileTypeStats stats_;
    TFileAssociationDetails fass_{
        MimeTypeDescription}; // descriptions fetched once, kept for every scan
    std::vector<TDrive> drives_;
    QString CurrentDrive_;
    TDriveKind currentKind_ = DT_FOLDER;
    bool ScanInProgress_ = false;
    bool ClosingFlag_ = false;
    qint64 lastProgressUpdate_ = 0;
    int lastProgressPercent_ = -1;
    uint64_t totalspace_ = 0, freespace_ = 0;
    TRowRef LastChildNode_;
    std::vector<std::string> savedExpanded_, savedSelected_;
    QString savedRoot_;

    QComboBox* cbDrive_ = nullptr;
    QPushButton* btnScan_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QProgressBar* ProgressBar1_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLabel* lblDrive_ = nullptr;
    QLabel* lblTotalSpace_ = nullptr;
    QLabel* lblSpaceUsed_ = nullptr;
    QLabel* lblSpaceFree_ = nullptr;
    QTreeView* vst_ = nullptr;
    TTreeModel* model_ = nullptr;
    QTableWidget* vstExt_ = nullptr;
    QLabel* panTreemapLabel_ = nullptr;
    QLabel* imTreeMap_ = nullptr;
    QLabel* sbTreeSummary_ = nullptr;
    QLabel* sbTreeHot_ = nullptr;
    QAction* actReselectChild_ = nullptr;
    QAction* actSelectParent_ = nullptr;
    QAction* actAutoScan_ = nullptr;
    QAction* actShowAllocatedSize_ = nullptr;
    QAction* actShowFreeSpace_ = nullptr;
    std::vector<QAction*> scanActions_; // off until a scan has finished
    QWidget* treemapPanel_ = nullptr;
    int sortColumn_ = colSize;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
    int extSortColumn_ = 1;
    Qt::SortOrder extSortOrder_ = Qt::DescendingOrder;
    QTimer treemapTimer_;
    QTimer timNewDrive_;
    int mountInfo_ = -1;
};

} // namespace duskmap
