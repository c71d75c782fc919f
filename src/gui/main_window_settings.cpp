// SPDX-License-Identifier: MIT
// The main window's stored settings, theme, colours dialog and treemap image.
#include <QAction>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "base/debug_log.h"
#include "gui/colors_dialog.h"
#include "gui/drive_bar.h"
#include "gui/export_treemap_dialog.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/row_height.h"
#include "gui/theme.h"
#include "gui/treemap_panel.h"
#include "gui/window_settings.h"
#include "settings/ini_file.h"
#include "views/qt/tree_model.h"

namespace duskmap {

namespace {

int storedTheme(const TIniFile& ini) {
    const int64_t theme = ini.ReadInteger(kMainSection, "uitheme", 0);
    return theme >= 0 && theme <= 2 ? static_cast<int>(theme) : 0;
}

} // namespace

void TfrmDuskmapMain::loadSettings(const std::string& settingsFile) {
    if (settingsFile.empty()) return;
    settings_ = std::make_unique<TIniFile>(settingsFile, false);
    // Said once: every later change fails the same way, and the options still apply until the
    // window closes.
    settings_->OnSaveFailed = [this](const std::string& reason) {
        DebugLogNoThrow("Settings not saved: " + reason);
        if (settingsFailureShown_) return;
        settingsFailureShown_ = true;
        const QString text = tr("Your settings cannot be saved, so changes last only until "
                                "Duskmap is closed.") +
                             "\n\n" + QString::fromStdString(reason);
        // Not from inside the save, which may run in the middle of any change.
        if (ClosingFlag_) {
            ShowMessageBox(this, text, mkWarning, mbOK);
        } else {
            QTimer::singleShot(0, this,
                               [this, text] { ShowMessageBox(this, text, mkWarning, mbOK); });
        }
    };
    if (settings_->State() == TIniFile::TState::Malformed ||
        settings_->State() == TIniFile::TState::Unreadable)
        DebugLogNoThrow("Settings file not usable, defaults used: " + settingsFile);
    TWindowSettings::ReadAtCreation(*this, *settings_);
    scanner_.ShowMaxModifiedDate = ShowMaxModifiedDate_;
    AppTheme().SetupDuskmapTheme(storedTheme(*settings_));
    // Options that must survive a crash are stored as soon as the user sets them.
    for (const char* name : {"actShowTreemap", "actShowFileTypes", "actDisplayDynamic",
                             "actDisplayBytes", "actDisplayKB", "actDisplayMB", "actDisplayGB",
                             "actDisplayTB", "actWindowsContextMenu", "actCheckForUpdates"})
        if (QAction* action = Action(name))
            connect(action, &QAction::triggered, this, [this] {
                if (settled_) SaveSettingsNow();
            });
    connect(&AppTheme(), &TTheme::applied, this, [this] {
        // The colour samples and the treemap's frame follow the palette on their next paint.
        vst_->viewport()->update();
        vstExt_->viewport()->update();
        files_->List()->viewport()->update();
    });
}

void TfrmDuskmapMain::restoreSettings() {
    if (!settings_) return;
    TWindowSettings::Restore(*this, *settings_);
    // Moved to a screen of another density: the stored sizes stay at 96 ppi, the tables' text
    // and rows are sized anew.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this] {
            const int ppi = std::max(logicalDpiY(), 1);
            if (ppi == ppi_) return;
            ppi_ = ppi;
            applyTableLook();
            vstExt_->setColumnWidth(TFileTypeTable::colColor, 25 * ppi_ / 96);
        });
}

void TfrmDuskmapMain::settingsSettled() {
    if (!settings_ || settled_) return;
    settled_ = true;
    // What the window holds once it is laid out is no change by the user: written back, it
    // only marks what a later save compares with, so that a damaged file stays until the
    // user changes something.
    TWindowSettings::Save(*this, *settings_);
    settings_->MarkUnchanged();
}

void TfrmDuskmapMain::applyTableLook() {
    QFont font = vst_->font();
    font.setPixelSize(FromStored96(TreeFontHeight_, ppi_));
    const int rowHeight = FromStored96(TreeRowHeight_, ppi_);
    for (QAbstractItemView* view :
         std::initializer_list<QAbstractItemView*>{vst_, files_->List(), vstExt_}) {
        view->setFont(font);
        view->setAlternatingRowColors(TreeAltRowColors_ > 0);
    }
    // The trees take their rows' height from their cells' delegates.
    for (QTreeView* tree : {static_cast<QTreeView*>(vst_), files_->List()}) {
        tree->setProperty("rowHeight", rowHeight);
        tree->setItemDelegate(new TRowHeightDelegate(tree));
        tree->doItemsLayout();
    }
    vst_->header()->setFont(font);
    files_->List()->header()->setFont(font);
    vstExt_->horizontalHeader()->setFont(font);
    vstExt_->verticalHeader()->setDefaultSectionSize(rowHeight);
    vstExt_->setShowGrid(TreeHorizontalLines_ > 0);
}

void TfrmDuskmapMain::SaveSettingsNow() {
    if (!settings_ || !shown_) return;
    settingsSettled(); // closed before it was laid out: nothing can have been changed yet
    try {
        TWindowSettings::Save(*this, *settings_);
        settings_->UpdateFile();
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Settings not saved: ") + e.what());
    }
}

void TfrmDuskmapMain::actSetColorsExecute() {
    TColourChoice initial{colors_.tm_pallete, colors_.tm_fileextensions, colors_.bColorBySize,
                          AppTheme().UITheme()};
    const int storedUiTheme = settings_ ? storedTheme(*settings_) : AppTheme().UITheme();
    TfrmSetColors dialog(
        initial, [](int theme) { AppTheme().SetupDuskmapTheme(theme); }, this);
    if (dialog.exec() != QDialog::Accepted) {
        // Undoes a theme that was tried in the box.
        AppTheme().SetupDuskmapTheme(storedUiTheme);
        return;
    }
    const TColourChoice choice = dialog.Choice();
    colors_.bColorBySize = choice.bySize;
    colors_.tm_pallete = choice.palette;
    colors_.tm_fileextensions = choice.groups;
    colors_.tm_fileextensions[12].clear();
    if (settings_) {
        settings_->WriteInteger(kMainSection, "uitheme", choice.uiTheme);
        settings_->WriteBool(kMainSection, "treemapcolorbysize", choice.bySize);
        for (int i = 0; i < 13; ++i) {
            const auto at = static_cast<size_t>(i);
            settings_->WriteInteger(kMainSection, "color" + std::to_string(i),
                                    colors_.tm_pallete[at]);
            settings_->WriteString(kMainSection, "tmfileextensions" + std::to_string(i + 1),
                                   colors_.tm_fileextensions[at]);
        }
    }
    colors_.RebuildExtensionColors();
    DrawTreemap();
    vstExt_->Recolor(colors_);
    if (settings_) {
        try {
            settings_->UpdateFile();
        } catch (const std::exception&) {
            // Said once by the settings' own report.
        }
    }
}

void TfrmDuskmapMain::actExportTreemapExecute() {
    const TTreeRows* rows = Model()->Rows();
    // Nothing is drawn while the treemap is hidden or a scan runs.
    if (!m_ || !rows || !rows->TopRow() || ScanInProgress_ || !actShowTreemap_->isChecked()) return;
    TTreemapOptions screen = treemapOptions();
    const bool freeSpace =
        driveBar_->TotalSpace() != 0 && (currentKind_ == DT_DRIVE || currentKind_ == DT_NTFS);
    if (freeSpace) {
        screen.totalSpace = driveBar_->TotalSpace();
        screen.freeSpace = driveBar_->FreeSpace();
    }
    // The window answers while the image is written; what would drop the scan waits for it.
    drawing_ = true;
    struct TDone {
        bool& drawing;
        ~TDone() { drawing = false; }
    } done{drawing_};
    ExportTreemapImage(this, settings_.get(), *rows, TreemapRoot_ ? TreemapRoot_ : rows->TopRow(),
                       colors_, screen, freeSpace);
}

} // namespace duskmap
