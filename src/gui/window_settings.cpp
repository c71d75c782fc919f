// SPDX-License-Identifier: MIT
#include "gui/window_settings.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>

#include "base/app_paths.h"
#include "base/program_options.h"
#include "gui/column_fit.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/treemap_panel.h"
#include "settings/ini_file.h"
#include "views/qt/tree_model.h"

namespace duskmap {

namespace {

// The three tables' columns: key prefix and how many the settings keep.
struct TColumnKeys {
    // Each key is built as the prefix, the column index and a suffix of "width", "byhand" or
    // "pos", for example "filescol2pos".
    const char* prefix;
    // At most this many columns are read or written. A header with fewer columns uses its own
    // count, and columns beyond this count are never touched.
    int count;
};
// The three prefixes differ so that the three tables can share the one settings section without
// their keys colliding: 9 tree columns, 6 file-list columns and 7 file-type columns.
constexpr TColumnKeys kTreeColumnKeys{"col", 9}, kFileColumnKeys{"filescol", 6},
    kExtColumnKeys{"extcol", 7};

// The size-unit actions, in the order of their stored keys; Dynamic is the default.
constexpr const char* kUnitActions[] = {"actDisplayDynamic", "actDisplayBytes", "actDisplayKB",
                                        "actDisplayMB",      "actDisplayGB",    "actDisplayTB"};

// Stored option name -> the window's action of that option, default when the key is missing.
struct TActionKey {
    const char* key;
    const char* action;
    // Used only when the key is absent. saveProperties writes every existing action's state, so
    // the default matters only for a new file or a key removed by hand.
    bool byDefault;
};
constexpr TActionKey kActionKeys[] = {
    // Off on Linux unless asked for: see the start sequence.
    {"actRunAsAdmin_Checked", "actRunAsAdmin", false},
    {"actCheckForUpdates_Checked", "actCheckForUpdates", true},
    {"actShowAllocatedSize_Checked", "actShowAllocatedSize", false},
    {"actAutoScan_Checked", "actAutoScan", true},
    {"actShowFreeSpace_Checked", "actShowFreeSpace", false},
};

// With an empty suffix this gives the bare indexed name. For example, key("color", 4, "") is
// "color4", and key("col", 0, "width") is "col0width".
std::string key(const char* prefix, int index, const char* suffix) {
    return prefix + std::to_string(index) + suffix;
}

// Stored integers are 64-bit, and clamping before the cast stops an oversized file value from
// wrapping. For example, 5000000000 with a high bound of 10000 gives 10000.
int clampToInt(int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// Which columns the user sized by hand (kept as they are when the columns are fitted after a
// scan): as stored; in settings from before that was stored, a width other than the default,
// since nothing but the user's hand changed widths then.
void restoreHeader(QHeaderView* header, TColumnFit& fit, const TIniFile& ini, TColumnKeys keys) {
    const int count = std::min(header->count(), keys.count);
    // wanted[logical column] holds the stored visual position. -1 never matches a position in the
    // placing loop, so a column left at -1 stays where it is.
    std::vector<int> wanted(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; ++i) {
        // The default is the current section size, so a missing key leaves the width unchanged.
        // The value is clamped to 0..10000.
        const int width = clampToInt(
            ini.ReadInteger(kMainSection, key(keys.prefix, i, "width"), header->sectionSize(i)), 0,
            10000);
        const std::string byHand = key(keys.prefix, i, "byhand");
        // A stored byhand key wins. Without one, a column counts as sized by hand when its stored
        // width differs from the current one, or when it was already marked that way.
        fit.SetByHand(i, ini.ValueExists(kMainSection, byHand)
                             ? ini.ReadBool(kMainSection, byHand, false)
                             : width != header->sectionSize(i) || fit.ByHand(i));
        // This runs after the by-hand test because that test compares against the width before the
        // resize.
        if (width != header->sectionSize(i)) header->resizeSection(i, width);
        // The stored position is clamped to -1..count-1 and defaults to the column's current
        // visual index.
        wanted[static_cast<size_t>(i)] = clampToInt(
            ini.ReadInteger(kMainSection, key(keys.prefix, i, "pos"), header->visualIndex(i)), -1,
            count - 1);
    }
    // Positions from the left; a position taken twice or out of range keeps the column where
    // it is.
    for (int position = 0; position < count; ++position) {
        // Positions are filled left to right, and the first column asking for a position gets it.
        // For example, with wanted = {2,0,0}, column 1 goes to position 0, nothing goes to
        // position 1, and column 0 goes to position 2; column 2 is not moved on purpose.
        const auto it = std::find(wanted.begin(), wanted.end(), position);
        if (it == wanted.end()) continue;
        const int logical = static_cast<int>(it - wanted.begin());
        // The visual index is looked up again on every move, because earlier moves shift the other
        // columns.
        header->moveSection(header->visualIndex(logical), position);
    }
}

// The byhand flag is always written, so a later restoreHeader takes the stored flag rather than
// the width comparison.
void saveHeader(const QHeaderView* header, const TColumnFit& fit, TIniFile& ini, TColumnKeys keys) {
    for (int i = 0; i < std::min(header->count(), keys.count); ++i) {
        ini.WriteInteger(kMainSection, key(keys.prefix, i, "width"), header->sectionSize(i));
        ini.WriteBool(kMainSection, key(keys.prefix, i, "byhand"), fit.ByHand(i));
        ini.WriteInteger(kMainSection, key(keys.prefix, i, "pos"), header->visualIndex(i));
    }
}

// The primary screen comes first, so PlaceOnScreens centres a lost window on it. Available
// geometry leaves out the areas the desktop reserves for panels.
QList<QRect> availableScreens() {
    QList<QRect> screens;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) screens << screen->availableGeometry();
    return screens;
}

} // namespace

QRect PlaceOnScreens(QRect saved, const QList<QRect>& screens) {
    // With no screens, or an empty rectangle, the rectangle is returned unchanged.
    if (screens.isEmpty() || saved.isEmpty()) return saved;
    // The title bar must be reachable: a strip of its top edge at least 50 by 20 pixels.
    const QRect grip(saved.left(), saved.top(), saved.width(), 20);
    for (const QRect& screen : screens) {
        const QRect on = screen & grip;
        if (on.width() >= std::min(50, saved.width()) && on.height() >= 10) return saved;
    }
    const QRect& first = screens.first();
    // The size is limited to the first screen's available area. For example, 3000x1000 on a
    // 1920x1040 area becomes 1920x1000, and is then centred there.
    QRect placed(QPoint(), saved.size().boundedTo(first.size()));
    placed.moveCenter(first.center());
    return placed;
}

QRect ParsePlacement(const QString& text) {
    const QStringList parts = text.split(',');
    // Anything other than four integers gives an empty QRect, which restorePlacement treats as no
    // stored position.
    if (parts.size() != 4) return {};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return {};
    }
    // The right and bottom values are stored one past the edge, so 1 is taken off for QRect's
    // inclusive corner. For example, "0,0,800,600" gives an 800x600 rectangle, while reversed
    // edges give an empty one.
    return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
}

// This is the inverse of ParsePlacement: left plus width is written as the right edge, so a round
// trip keeps the exact size.
QString FormatPlacement(const QRect& rect) {
    return QString("%1,%2,%3,%4")
        .arg(rect.left())
        .arg(rect.top())
        .arg(rect.left() + rect.width())
        .arg(rect.top() + rect.height());
}

void TWindowSettings::ReadAtCreation(TfrmDuskmapMain& w, const TIniFile& ini) {
    // The value is kept at least 1 so the 96-dpi conversions below always scale by a positive
    // factor.
    const int ppi = std::max(w.logicalDpiY(), 1);
    // The desktop's own font size by default: Linux desktops choose it, and the tables should
    // read like the rest of the window.
    const int desktopHeight = ToStored96(QFontInfo(QApplication::font()).pixelSize(), ppi);
    w.TreeFontHeight_ =
        clampToInt(ini.ReadInteger(kMainSection, "fontheight", desktopHeight), 6, 72);
    // This uses the already clamped font height, so it must come after the line above. The default
    // is 19/11 of the font height but at least 19; a 16-pixel font gives 27. The result is clamped
    // to 8..200.
    w.TreeRowHeight_ = clampToInt(
        ini.ReadInteger(kMainSection, "rowheight", std::max(19, w.TreeFontHeight_ * 19 / 11)), 8,
        200);
    w.ShowMaxModifiedDate_ = ini.ReadInteger(kMainSection, "ShowMaxModifiedDate", 0) != 0;
}

void TWindowSettings::Restore(TfrmDuskmapMain& w, TIniFile& ini) {
    const int ppi = std::max(w.logicalDpiY(), 1);
    // Kept on the window so that Save converts sizes back with the same scale this restore used.
    w.ppi_ = ppi;
    restoreColumns(w, ini);

    bool ok = false;
    // The value is read as text and parsed, so a value that is not an integer passes 0 to
    // SelectMaxFiles rather than 1000.
    const int maxFiles = QString::fromStdString(ini.ReadString(kMainSection, "maxfiles", "1000"))
                             .trimmed()
                             .toInt(&ok);
    w.files_->SelectMaxFiles(ok ? maxFiles : 0);
    // A stored page index outside the tab range leaves the current page selected.
    const int64_t page = ini.ReadInteger(kMainSection, "pageindex", 0);
    if (page >= 0 && page < w.PageControl1_->count())
        w.PageControl1_->setCurrentIndex(static_cast<int>(page));
    w.Action("actShowTreemap")->setChecked(ini.ReadBool(kMainSection, "showtreemap", true));
    w.Action("actShowFileTypes")->setChecked(ini.ReadBool(kMainSection, "showfiletypes", true));

    TTreemapColors& colors = w.colors_;
    const TTM_PALLETE defaults = DefaultPalette();
    const TTM_FILEEXTENSIONS groups = DefaultExtensionGroups();
    // There are 13 palette entries. Only the first 12 extension groups are stored, under keys
    // numbered from 1 (tmfileextensions1..12); the 13th group is always left empty.
    for (int i = 0; i < 13; ++i) {
        const auto at = static_cast<size_t>(i);
        colors.tm_pallete[at] = static_cast<TColor>(
            ini.ReadInteger(kMainSection, key("color", i, ""), defaults[at]) & 0xFFFFFF);
        colors.tm_fileextensions[at] =
            i < 12 ? ini.ReadString(kMainSection, key("tmfileextensions", i + 1, ""), groups[at])
                   : std::string();
    }
    colors.bColorBySize = ini.ReadBool(kMainSection, "treemapcolorbysize", true);
    colors.RebuildExtensionColors();

    w.TreeHorizontalLines_ =
        clampToInt(ini.ReadInteger(kMainSection, "showhorizontallines", 0), INT32_MIN, INT32_MAX);
    w.TreeAltRowColors_ =
        clampToInt(ini.ReadInteger(kMainSection, "altrowcolors", 0), INT32_MIN, INT32_MAX);
    int64_t decimals = ini.ReadInteger(kMainSection, "decimalplaces", 1);
    // This corrected value, not the one in the file, is what gets written back below.
    if (decimals < 0 || decimals > 4) decimals = 1;
    w.Model()->Format().decimals = static_cast<int>(decimals);
    // Written back so that they can be edited by hand.
    ini.WriteInteger(kMainSection, "fontheight", w.TreeFontHeight_);
    ini.WriteInteger(kMainSection, "rowheight", w.TreeRowHeight_);
    ini.WriteInteger(kMainSection, "ShowMaxModifiedDate", w.ShowMaxModifiedDate_ ? 1 : 0);
    ini.WriteInteger(kMainSection, "showhorizontallines", w.TreeHorizontalLines_);
    ini.WriteInteger(kMainSection, "altrowcolors", w.TreeAltRowColors_);
    ini.WriteInteger(kMainSection, "decimalplaces", decimals);
    ini.DeleteKey(kMainSection, "fontsize");
    w.applyTableLook();

    w.Action("actWindowsContextMenu")
        ->setChecked(ini.ReadBool(kMainSection, "actWindowsContextMenu_Checked", !PortableMode()));
    restoreProperties(w, ini);
    restorePlacement(w, ini, ppi);
}

void TWindowSettings::restoreColumns(TfrmDuskmapMain& w, const TIniFile& ini) {
    restoreHeader(w.vst_->header(), *w.vst_->Columns(), ini, kTreeColumnKeys);
    restoreHeader(w.files_->List()->header(), *w.files_->Columns(), ini, kFileColumnKeys);
    restoreHeader(w.vstExt_->horizontalHeader(), *w.vstExt_->Columns(), ini, kExtColumnKeys);
    // Set after restoreHeader, so a stored width for the colour column is overridden. The 25
    // pixels are scaled from 96 dpi, giving 50 at 192 dpi.
    w.vstExt_->setColumnWidth(TFileTypeTable::colColor, 25 * w.ppi_ / 96);
}

void TWindowSettings::restoreProperties(TfrmDuskmapMain& w, const TIniFile& ini) {
    // The last unit action stored as checked wins. Only Dynamic defaults to true, and unit starts
    // at Dynamic, so a file with no unit keys, or with every key false, still selects Dynamic.
    QAction* unit = w.Action(kUnitActions[0]);
    for (const char* name : kUnitActions) {
        const bool byDefault = unit && name == kUnitActions[0];
        if (ini.ReadBool(kMainSection, std::string(name) + "_Checked", byDefault) && w.Action(name))
            unit = w.Action(name);
    }
    if (unit) unit->trigger(); // also shows the sizes with the stored decimals
    for (const TActionKey& k : kActionKeys)
        if (QAction* action = w.Action(k.action))
            action->setChecked(ini.ReadBool(kMainSection, k.key, k.byDefault));
    w.cbDontShowWarning_ = ini.ReadBool(kMainSection, "cbDontShowWarning_Checked", false);
    // Path matching is chosen only when rbMatchPath is true and rbMatchFilename is not. Every
    // other combination, including both keys missing, selects filename matching.
    const bool byPath = ini.ReadBool(kMainSection, "rbMatchPath_Checked", false) &&
                        !ini.ReadBool(kMainSection, "rbMatchFilename_Checked", false);
    (byPath ? w.files_->MatchPath() : w.files_->MatchFilename())->setChecked(true);
    w.files_->ShowFolders()->setChecked(ini.ReadBool(kMainSection, "cbShowFolders_Checked", false));
    // Both panel sizes are stored at 96 dpi and clamped to 30..10000 before scaling. For example,
    // a stored 200 is 300 pixels at 144 dpi.
    w.restoredTreemapHeight_ = FromStored96(
        clampToInt(ini.ReadInteger(kMainSection, "panTreemap_Height", 200), 30, 10000), w.ppi_);
    w.restoredExtWidth_ = FromStored96(
        clampToInt(ini.ReadInteger(kMainSection, "panExt_Width", 528), 30, 10000), w.ppi_);
}

void TWindowSettings::restorePlacement(TfrmDuskmapMain& w, const TIniFile& ini, int ppi) {
    // The default is the current size expressed at 96 dpi, so a missing key converts back to about
    // the same pixel size.
    const int width = FromStored96(
        clampToInt(ini.ReadInteger(kMainSection, "FormWidth", ToStored96(w.width(), ppi)), 100,
                   100000),
        ppi);
    const int height = FromStored96(
        clampToInt(ini.ReadInteger(kMainSection, "FormHeight", ToStored96(w.height(), ppi)), 100,
                   100000),
        ppi);
    QRect placed =
        ParsePlacement(QString::fromStdString(ini.ReadString(kMainSection, "NormPos", "")));
    // With no usable NormPos, only the size is applied and the window keeps its current position.
    if (placed.isEmpty()) {
        w.resize(width, height);
        return;
    }
    // NormPos supplies only the top-left corner, in unscaled pixels. The size comes from the
    // dpi-scaled FormWidth and FormHeight.
    placed.setSize(QSize(width, height));
    placed = PlaceOnScreens(placed, availableScreens());
    w.resize(placed.size());
    w.move(placed.topLeft());
    // savePlacement writes 3 for a maximised window. The maximise comes after the resize and move,
    // so the normal geometry under it is the restored one.
    if (ini.ReadInteger(kMainSection, "ShowCmd", 1) == 3) w.setWindowState(Qt::WindowMaximized);
}

void TWindowSettings::Save(TfrmDuskmapMain& w, TIniFile& ini, bool layout) {
    // This is the ppi recorded by Restore, not the current one, so sizes are converted back with
    // the scale they were read with.
    const int ppi = w.ppi_;
    if (layout) saveColumns(w, ini);
    ini.WriteInteger(kMainSection, "maxfiles", w.files_->MaxFiles());
    if (w.PageControl1_->currentIndex() >= 0 && w.PageControl1_->currentIndex() <= 2)
        ini.WriteInteger(kMainSection, "pageindex", w.PageControl1_->currentIndex());
    // Until a language is chosen (Language..., -setlanguage) the window follows the locale of
    // each start; storing the one of this start would pin it.
    if (ini.ValueExists(kMainSection, "language"))
        ini.WriteString(kMainSection, "language", ProgramOptions().CurrentLanguage);
    ini.WriteBool(kMainSection, "showtreemap", w.Action("actShowTreemap")->isChecked());
    ini.WriteBool(kMainSection, "showfiletypes", w.Action("actShowFileTypes")->isChecked());
    // A minimised or maximised window keeps its normal size.
    const QRect normal = w.normalGeometry().isValid() ? w.normalGeometry() : w.geometry();
    if (layout) {
        ini.WriteInteger(kMainSection, "FormWidth", ToStored96(normal.width(), ppi));
        ini.WriteInteger(kMainSection, "FormHeight", ToStored96(normal.height(), ppi));
    }
    for (int i = 0; i < 12; ++i)
        ini.WriteInteger(kMainSection, key("color", i, ""),
                         w.colors_.tm_pallete[static_cast<size_t>(i)]);
    ini.WriteBool(kMainSection, "actWindowsContextMenu_Checked",
                  w.Action("actWindowsContextMenu")->isChecked());
    saveProperties(w, ini, ppi, layout);
    if (layout) savePlacement(w, ini, ppi);
}

void TWindowSettings::saveColumns(TfrmDuskmapMain& w, TIniFile& ini) {
    saveHeader(w.vst_->header(), *w.vst_->Columns(), ini, kTreeColumnKeys);
    saveHeader(w.files_->List()->header(), *w.files_->Columns(), ini, kFileColumnKeys);
    saveHeader(w.vstExt_->horizontalHeader(), *w.vstExt_->Columns(), ini, kExtColumnKeys);
}

void TWindowSettings::saveProperties(TfrmDuskmapMain& w, TIniFile& ini, int ppi, bool layout) {
    // Every unit action's state is written, so restoreProperties finds exactly one stored as
    // checked.
    for (const char* name : kUnitActions)
        if (const QAction* action = w.Action(name))
            ini.WriteBool(kMainSection, std::string(name) + "_Checked", action->isChecked());
    for (const TActionKey& k : kActionKeys)
        if (const QAction* action = w.Action(k.action))
            ini.WriteBool(kMainSection, k.key, action->isChecked());
    ini.WriteBool(kMainSection, "cbDontShowWarning_Checked", w.cbDontShowWarning_);
    ini.WriteBool(kMainSection, "rbMatchFilename_Checked", w.files_->MatchFilename()->isChecked());
    ini.WriteBool(kMainSection, "rbMatchPath_Checked", w.files_->MatchPath()->isChecked());
    ini.WriteBool(kMainSection, "cbShowFolders_Checked", w.files_->ShowFolders()->isChecked());
    // Without layout, only the option keys above are written; panel sizes and placement keep their
    // stored values.
    if (!layout) return;
    // A hidden panel keeps the size it had.
    if (w.treemap_->isVisible())
        ini.WriteInteger(kMainSection, "panTreemap_Height", ToStored96(w.treemap_->height(), ppi));
    if (w.vstExt_->isVisible())
        ini.WriteInteger(kMainSection, "panExt_Width", ToStored96(w.vstExt_->width(), ppi));
}

void TWindowSettings::savePlacement(TfrmDuskmapMain& w, TIniFile& ini, int ppi) {
    const QRect normal = w.normalGeometry().isValid() ? w.normalGeometry() : w.geometry();
    // Flags and MinMaxPos always get fixed values. Only ShowCmd, NormPos and PixelsPerInch change
    // from one save to the next.
    ini.WriteInteger(kMainSection, "Flags", 0);
    // Never minimised: a window that closes minimised comes back as it was before.
    ini.WriteInteger(kMainSection, "ShowCmd", w.isMaximized() ? 3 : 1);
    ini.WriteString(kMainSection, "MinMaxPos", "-1,-1,-1,-1");
    // These are screen pixels, not scaled to 96 dpi, with the right and bottom edges exclusive, as
    // ParsePlacement expects.
    ini.WriteString(kMainSection, "NormPos", FormatPlacement(normal).toStdString());
    ini.WriteInteger(kMainSection, "PixelsPerInch", ppi);
}

} // namespace duskmap
