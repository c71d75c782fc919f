// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QTimer>

#include "filetypes/file_type_stats.h"
#include "gui/scan_controller.h"
#include "platform/drives.h"
#include "settings/cleanup_commands.h"
#include "treemap/hit_test.h"
#include "treemap/treemap.h"
#include "views/format.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTreeView;

namespace duskmap {

class TDriveBar;
class TDuplicatesPanel;
class TElidedLabel;
class TFileActions;
class TIniFile;
class TWindowSettings;
class TRemovalWatch;
class TFileView;
class TFileTypeTable;
class TFolderTree;
class TTreeModel;
class TTreemapPanel;
class TScanComparison;
class TUpdateNotice;
class TWarningPanel;

// The main window: the drive bar on top, the folder tree with the file-type table beside it,
// the treemap below. It builds the panels and the menus and wires them; the panels do the work.
class TfrmDuskmapMain : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char* kProgramName = "Duskmap";

    // settingsFile: the INI file the window restores and saves its options in; empty: nothing
    // is read or stored (tests).
    explicit TfrmDuskmapMain(QWidget* parent = nullptr, const std::string& settingsFile = {});
    ~TfrmDuskmapMain() override;

    // Scans source as the given kind (a mount point, a folder, a CSV or MFT file); what the
    // scan button does once the source is known. Returns false when nothing was scanned.
    bool ScanSource(TDriveKind kind, const QString& source);
    // The source named on the command line, as a headless run would choose it.
    void OpenCommandLineSource(const QString& source);
    // The scan command: F5, the scan button (ask: a folder or file is asked for), the chooser.
    void actScanExecute(bool ask);

    TFolderTree* Tree() const { return vst_; }
    TTreeModel* Model() const;
    TDriveBar* DriveBar() const { return driveBar_; }
    QComboBox* DriveBox() const;
    TFileTypeTable* FileTypes() const { return vstExt_; }
    TFileView* Files() const { return files_; }
    QTabWidget* Pages() const { return PageControl1_; }
    TTreemapPanel* Treemap() const { return treemap_; }
    QLabel* SelectionSummary() const;
    QLabel* HotPath() const;
    QLabel* Status() const;
    QPushButton* CancelButton() const;
    QAction* Action(const QString& objectName) const;
    const TScanResult* Scanner() const { return m_.get(); }
    bool ScanInProgress() const { return ScanInProgress_; }
    const TSizeFormat& Format() const;
    // Called on every progress report of a scan (tests use it to act in the middle of one).
    std::function<void(int percent)> OnScanProgress;
    // Called with every text the status line shows while a scan runs and when it ends.
    std::function<void(const QString& status)> OnScanStatus;

    void actSelectParentExecute();
    void actReselectChildExecute();
    void actResetTreeExpansionExecute();
    void UpdateTreeSelectionSummary();
    void UpdateStatusPanel();
    void vstHeaderClick(int column);
    void vstExtHeaderClick(int column);
    void mnuExtSelectClick(int row);
    void SetSizeUnit(TDisplayUnitMode mode);
    void DrawTreemap();
    // Zoom into the selected folder (a file: its folder or files-group row); Unzoom: one up.
    void actZoomExecute();
    void actUnzoomExecute();
    TRowRef TreemapRoot() const { return TreemapRoot_; }
    // Empties every view of the previous scan.
    void ClearResults();
    // Compares the current scan with a baseline (a file-data CSV or MFT dump written earlier);
    // a refused baseline is named in an error box and leaves the scan as it was. A scan that
    // was compared already is scanned anew first, so that old placeholders do not take part.
    bool CompareWith(const QString& baselineFile);
    // Writes the current scan as a baseline: every row of the whole tree, exact sizes.
    bool SaveBaseline(const QString& file);
    const TScanComparison* Comparison() const { return comparison_.get(); }

    // A dropped .mft or .csv file is scanned shortly after the drop; false when it is ignored.
    bool DoDragDropFilename(const QString& file);
    TFileActions* FileActions() const { return actions_; }
    TDuplicatesPanel* Duplicates() const { return duplicates_; }

    // Stores the window's options and placement at once (nothing without a settings file).
    void SaveSettingsNow();
    TIniFile* Settings() const { return settings_.get(); }
    TTreemapColors& Colors() { return colors_; }
    // The colours dialog: OK applies and stores palette, groups, mode and theme.
    void actSetColorsExecute();
    // The treemap image: the export dialog, the file, the image with progress.
    void actExportTreemapExecute();

    // Re-applies the current language to every caption of the window (refreshDrives: the drive
    // box's entries too).
    void DoFormLocalisation(bool refreshDrives);
    // "Language...": the dialog, then the new language everywhere, stored in the settings.
    void actLanguageExecute();
    // The language chosen, applied and stored, as the dialog's OK does.
    void SetLanguage(const std::string& code);
    TUpdateNotice* UpdateNotice() const { return updates_; }
    TWarningPanel* WarningPanel() const { return warning_; }
    // "Restart as Administrator": the chosen NTFS drive, which this user may not read, is read
    // through the privileged helper, and so are such drives from then on. The window itself
    // never runs as root; for any other source it says so.
    void actRestartAsAdminExecute();
    // Whether a scan of drive goes through the helper: an NTFS drive this user may not read,
    // with "Always Run as Administrator" on, the "admin" switch given or the button pressed.
    bool ReadsThroughHelper(const TDrive& drive) const;
    // The helper program run through pkexec: MftHelperPath() unless a test gives another.
    void SetMftHelper(const QString& program) { mftHelper_ = program; }
    TRemovalWatch* RemovalWatch() const { return watch_; }
    // The user's cleanup commands, as the Cleanup Commands dialog sets them (not saved).
    void SetCleanupCommands(std::vector<TCleanupCommand> commands) {
        cleanup_ = std::move(commands);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    friend class TWindowSettings;
    void loadSettings(const std::string& settingsFile);
    void restoreSettings();
    void settingsSettled();
    void applyTableLook();
    void buildUi();
    void buildActions();
    void buildDuplicates();  // the Duplicates page and its wiring
    void buildIntegration(); // language, update check, file-manager integration
    void showIntegration();  // on every show: the file-manager entries; the first: update check
    void drivesChanged(bool selectionLost);
    void cbDriveSelect();
    void reselectShownSource();
    void ScanProgress(int32_t percent, int64_t files, int64_t folders);
    void ScanPhase(const QString& name);
    void FillFileTypes();
    void setControlsEnabled(bool enabled);
    // Item actions after a scan: removals only for what was scanned here, opening and copying
    // only for this system's paths; each off one says why.
    void updateItemActions(bool scanned, bool removable);
    // Live tree: Refresh Selected (main_window_live.cpp).
    void buildLiveActions(QMenu* file);
    void refreshSelected();
    void updateRefreshSelected();
    // Cleanup commands (main_window_live.cpp).
    void buildCleanupOption(QMenu* options);
    void fillCleanupMenu(QMenu* menu);
    void editCleanupCommands();
    void runCleanup(size_t index);
    std::vector<TCleanupCommand>& cleanupCommands();
    void exportCsv();
    bool confirmOverwrite(const QString& file);
    void chooseBaseline();
    void chooseBaselineTarget();
    void showScan(); // shows m_ in every view, after a scan or a comparison
    void startWatch();
    void setOnlyChanges(bool on);
    void exportFileTypes();
    void exportTreemap();
    void dumpMftFile();
    void copyVisibleTree();
    void showItemMenu(QPoint globalPos);
    void totalsChanged();
    void treemapHovered(const TTreemapLayout::THit& hit);
    void treemapClicked(TRowRef row, Qt::KeyboardModifiers modifiers);
    void treemapContextMenu(TRowRef row, QPoint globalPos);
    void treemapSelectionChanged();
    void updateZoomActions();
    std::optional<uint64_t> scannedAllocated() const;
    TTreemapOptions treemapOptions() const;
    // "Show Free Space on Treemap" only for a source with a capacity (a drive).
    bool hasFreeSpace() const;
    void updateFreeSpaceAction();
    QAction* addAction(QMenu* menu, const QString& name, const QString& caption, QKeySequence key,
                       std::function<void()> handler, bool enabled = true);

    TScanController scanner_;
    std::unique_ptr<TScan> m_;
    std::unique_ptr<TScanComparison> comparison_; // refers to *m_; reset before it
    TTreemapColors colors_;
    TFileTypeStats stats_;
    TFileAssociationDetails fass_{
        MimeTypeDescription}; // descriptions fetched once, kept for every scan
    QString CurrentDrive_;
    QString caption_; // what the window caption names
    TDriveKind currentKind_ = DT_FOLDER;
    TRowRef TreemapRoot_; // the zoomed-in row; empty: the whole tree
    QString LastPBHint_;  // the hovered item's text the hint was last made for
    QString pendingHint_;
    QTimer timMapHint_;
    QTimer timDoDragDrop_;
    QString DragDropFilename_;
    TDriveKind dragKind_ = DT_CSVFILE;
    TFileActions* actions_ = nullptr;
    TRemovalWatch* watch_ = nullptr;
    TUpdateNotice* updates_ = nullptr;
    TWarningPanel* warning_ = nullptr;
    bool checkedForUpdates_ = false;
    bool helperAsked_ = false; // "Restart as Administrator" was pressed
    QString mftHelper_;
    bool ScanInProgress_ = false;
    bool ClosingFlag_ = false;
    bool drawing_ = false;
    bool shown_ = false;
    QSplitter* spTreemap_ = nullptr; // between the pages and the treemap
    QSplitter* spExt_ = nullptr;     // between the pages and the file-type table
    bool reloadFiles_ = false;       // the file list's load was stopped for a removal
    qint64 lastProgressUpdate_ = 0;
    int lastProgressPercent_ = -1;

    TDriveBar* driveBar_ = nullptr;
    QTabWidget* PageControl1_ = nullptr; // the tree and the file view
    TFolderTree* vst_ = nullptr;
    TFileView* files_ = nullptr;
    TDuplicatesPanel* duplicates_ = nullptr;
    TFileTypeTable* vstExt_ = nullptr;
    TTreemapPanel* treemap_ = nullptr;
    TElidedLabel* sbTreeSummary_ = nullptr;
    TElidedLabel* sbTreeHot_ = nullptr;
    QAction* actReselectChild_ = nullptr;
    QAction* actSelectParent_ = nullptr;
    QAction* actAutoScan_ = nullptr;
    QAction* actShowTreemap_ = nullptr;
    QAction* actShowAllocatedSize_ = nullptr;
    QAction* actShowFreeSpace_ = nullptr;
    QAction* actDumpMft_ = nullptr;
    QAction* actOnlyChanges_ = nullptr;
    QAction* actColourByChange_ = nullptr;
    QAction* actZoom_ = nullptr;
    QAction* actUnzoom_ = nullptr;
    QAction* actRefreshSelected_ = nullptr;
    QAction* actCleanupCommands_ = nullptr;
    std::optional<std::vector<TCleanupCommand>> cleanup_; // read from the settings on first use
    std::vector<QAction*> scanActions_;                   // off until a scan has finished
    QActionGroup* heldActions_ = nullptr;                 // menu actions held off while a scan runs
    std::vector<QActionGroup*> heldGroups_;               // groups of such actions (the size units)
    QPushButton* btnUnread_ = nullptr;

    std::unique_ptr<TIniFile> settings_;
    bool settingsFailureShown_ = false;            // settings that cannot be saved are said once
    bool settled_ = false;                         // the restored settings have been laid out
    int ppi_ = 96;                                 // of the screen the window was first shown on
    int TreeFontHeight_ = 11, TreeRowHeight_ = 19; // at 96 ppi
    bool ShowMaxModifiedDate_ = false;
    int TreeHorizontalLines_ = 0, TreeAltRowColors_ = 0;
    bool cbDontShowWarning_ = false;
    int restoredTreemapHeight_ = -1, restoredExtWidth_ = -1; // from the settings, pixels
};

} // namespace duskmap
