// SPDX-License-Identifier: MIT
#include "gui/file_type_table.h"

#include <unordered_map>

#include <QHeaderView>
#include <QMenu>

#include "engine/upcase.h"
#include "gui/column_fit.h"
#include "gui/percent_bar.h"
#include "gui/view_keys.h"
#include "treemap/colors.h"
#include "treemap/cushion.h"
#include "views/qt/type_icons.h"

namespace duskmap {

namespace {

constexpr int kSortRole = Qt::UserRole;
constexpr int kPercentRole = Qt::UserRole + 1;

// A cell that sorts by its number, or by its text as names compare (case ignored).
class TExtItem : public QTableWidgetItem {
  public:
    using QTableWidgetItem::QTableWidgetItem;
    // Compares by the kind of value in this cell's kSortRole: a string goes through CompareUpcase
    // on its UTF-8 bytes, a LongLong compares signed, any other valid value compares as unsigned
    // 64-bit, and a cell with no key falls back to QTableWidgetItem's text comparison. Only this
    // cell's kind is checked. That works because Fill gives every cell of a column the same kind
    // of key.
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(kSortRole), theirs = other.data(kSortRole);
        if (mine.typeId() == QMetaType::QString) {
            // Explicit byte lengths hand CompareUpcase the whole names, so with case ignored "apk"
            // sorts before "Zip".
            const QByteArray a = mine.toString().toUtf8(), b = theirs.toString().toUtf8();
            return CompareUpcase(a.constData(), static_cast<size_t>(a.size()), b.constData(),
                                 static_cast<size_t>(b.size())) < 0;
        }
        // The file counts are stored as qlonglong in Fill, so the Files column is the one that
        // compares signed.
        if (mine.typeId() == QMetaType::LongLong) return mine.toLongLong() < theirs.toLongLong();
        if (mine.isValid()) return mine.toULongLong() < theirs.toULongLong();
        return QTableWidgetItem::operator<(other);
    }
};

// Draws a 20 by 14 pixel cushion in the given colour, with the same shading as the treemap, for
// the Color column. One ridge spans the width and one spans the height.
QPixmap colorSample(TColor color) {
    TBitmap24 sample(20, 14);
    TSurface surface;
    AddRidge(0, 20, TShading::CushionHeight * TShading::CushionScale, surface.s0, surface.s1);
    AddRidge(0, 14, TShading::CushionHeight * TShading::CushionScale, surface.s2, surface.s3);
    RenderCushion(sample, {0, 20, 0, 14}, surface, color, TShading());
    // The line stride of 60 bytes is 20 pixels times 3 bytes of BGR888. copy() gives the image its
    // own pixels before the buffer it wraps, owned by sample, goes away.
    const QImage image(sample.pixels.data(), 20, 14, 60, QImage::Format_BGR888);
    return QPixmap::fromImage(image.copy());
}

} // namespace

// Seven columns, one per Column value, in enum order; rows are added only by Fill.
TFileTypeTable::TFileTypeTable(QWidget* parent) : QTableWidget(0, 7, parent) {
    setAccessibleName(tr("File types"));
    setHorizontalHeaderLabels({tr("File Type"), tr("Size"), tr("Files"), tr("Percent"),
                               tr("Extension"), tr("Color"), tr("Allocated")});
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSortIndicatorShown(true);
    // Matches the defaults of sortColumn_ and sortOrder_, so the first header click flips Size to
    // ascending.
    horizontalHeader()->setSortIndicator(colSize, Qt::DescendingOrder);
    horizontalHeader()->setSectionsMovable(true);
    // Clicks go to HeaderClick, which picks the direction itself and sorts once.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { HeaderClick(column); });
    setItemDelegateForColumn(colPercent, new TPercentBarDelegate(kPercentRole, this));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click first selects the row under the pointer, so Select acts on the highlighted
    // row. A click below the last row shows no menu.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = rowAt(at.y());
        if (row < 0) return;
        selectRow(row);
        QMenu menu(this);
        // row is the index at the moment the menu opened.
        menu.addAction(tr("&Select"), this, [this, row] { emit selectRequested(row); });
        menu.addAction(tr("&Export File Types to CSV file..."), this,
                       &TFileTypeTable::exportRequested);
        menu.exec(viewport()->mapToGlobal(at));
    });
    setWordWrap(false);
    AddTableKeys(this, horizontalHeader());
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Default positions: colour, extension, description, percent, size, allocated, files.
    static constexpr int kOrder[7] = {colColor, colExtension, colType, colPercent,
                                      colSize,  colAllocated, colFiles};
    // Each step moves a logical column from wherever it is now to the given position. Going from 0
    // to 6 therefore ends exactly in kOrder: colColor, logical 5, moves to visual 0 first and
    // shifts the others right.
    for (int position = 0; position < 7; ++position)
        horizontalHeader()->moveSection(horizontalHeader()->visualIndex(kOrder[position]),
                                        position);
    setColumnWidth(colColor, 25);
    horizontalHeader()->setSectionResizeMode(colColor, QHeaderView::Fixed);
    // The 25-pixel column has no room for a title. AccessibleTextRole keeps its name for screen
    // readers.
    horizontalHeaderItem(colColor)->setText(QString());
    horizontalHeaderItem(colColor)->setData(Qt::AccessibleTextRole, tr("Color"));
    columns_ = new TColumnFit(this, horizontalHeader());
}

void TFileTypeTable::Fill(const TFileTypeStats& stats, TTreemapColors& colors,
                          TFileAssociationDetails& details, uint64_t total,
                          const TSizeFormat& format) {
    const auto rows = MakeExtRows(stats, total);
    // With sorting off, setItem leaves every row where Fill put it, so the index r stays valid for
    // each cell. SortAgain can put back the header's order afterwards.
    setSortingEnabled(false);
    // Dropping to zero rows first means every row starts empty, with no cell left over from the
    // previous fill.
    setRowCount(0);
    setRowCount(static_cast<int>(rows.size()));
    // Every extension is added before the single GetFileIconsAndDescriptions call, which comes
    // before any Description below.
    for (const TExtRow& row : rows)
        details.AddExtension(row.Extension);
    details.GetFileIconsAndDescriptions();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TExtRow& row = rows[static_cast<size_t>(r)];
        const QString extension = QString::fromStdString(row.Extension);
        const auto item = [&](int column, const QString& text, QVariant sortKey) {
            auto* cell = new TExtItem(text);
            cell->setData(kSortRole, sortKey);
            if (column == colSize || column == colFiles || column == colPercent ||
                column == colAllocated)
                cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setItem(r, column, cell);
            return cell;
        };
        // A row without an extension reads "(no extension)". A looked-up empty description shows
        // blank but sorts by the extension.
        const QString description =
            row.Extension.empty() ? tr("(no extension)")
                                  : QString::fromStdString(details.Description(row.Extension));
        item(colType, description, description.isEmpty() ? extension : description);
        // The size text is left empty here; SetFormat at the end writes it from the byte count in
        // the sort key.
        item(colSize, {}, QVariant::fromValue<qulonglong>(row.Size));
        item(colFiles, QString::fromStdString(FormatNumber(static_cast<double>(row.Count), 0)),
             QVariant::fromValue<qlonglong>(row.Count));
        // The Percent column sorts by byte size. Its bar reads the percentage from kPercentRole.
        item(colPercent, QString::fromStdString(FormatDecimal(row.Percent, 1) + " %"),
             QVariant::fromValue<qulonglong>(row.Size))
            ->setData(kPercentRole, static_cast<double>(row.Percent));
        item(colExtension, extension, extension)->setIcon(TypeIcon(row.Extension));
        // There is no sort key, and HeaderClick never sorts this column. An empty extension asks
        // the palette for "x".
        item(colColor, {}, QVariant())
            ->setData(Qt::DecorationRole, colorSample(colors.GetFileColor(
                                              row.Extension.empty() ? "x" : row.Extension)));
        item(colAllocated, {}, QVariant::fromValue<qulonglong>(row.Allocated));
    }
    SetFormat(format);
}

// Reads each row's extension back from its Extension cell, so it works whatever order the rows are
// in.
void TFileTypeTable::Recolor(TTreemapColors& colors) {
    for (int r = 0; r < rowCount(); ++r) {
        const std::string extension = ExtensionAt(r);
        if (QTableWidgetItem* cell = item(r, colColor))
            cell->setData(Qt::DecorationRole,
                          colorSample(colors.GetFileColor(extension.empty() ? "x" : extension)));
    }
}

void TFileTypeTable::SetFormat(const TSizeFormat& format) {
    for (int r = 0; r < rowCount(); ++r) {
        // Only the two size columns depend on the format. Their sort keys keep the exact bytes, so
        // formatting them again loses nothing.
        for (int column : {int(colSize), int(colAllocated)}) {
            QTableWidgetItem* cell = item(r, column);
            if (cell)
                cell->setText(QString::fromStdString(
                    FormatSize(cell->data(kSortRole).toULongLong(), format)));
        }
    }
    columns_->Fit();
}

void TFileTypeTable::HeaderClick(int column) {
    // The header moves its indicator on the click by itself, so the previous column and direction
    // are set back.
    if (column == colColor) { // the colour samples have no order
        horizontalHeader()->setSortIndicator(sortColumn_, sortOrder_);
        return;
    }
    if (column == sortColumn_) {
        // From the default, clicking Size gives ascending, and clicking it again gives descending.
        sortOrder_ = sortOrder_ == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    } else {
        sortOrder_ = (column == colType || column == colExtension) ? Qt::AscendingOrder
                                                                   : Qt::DescendingOrder;
    }
    sortColumn_ = column;
    horizontalHeader()->setSortIndicator(column, sortOrder_);
    sortItems(column, sortOrder_);
}

// Indexes rows by extension, keeping the first of any duplicates, then walks the table from top to
// bottom. A table row whose extension is not in rows, or a different number of rows, returns rows
// unchanged.
std::vector<TExtRow> TFileTypeTable::InDisplayOrder(std::vector<TExtRow> rows) const {
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < rows.size(); ++i)
        at.emplace(rows[i].Extension, i);
    std::vector<TExtRow> ordered;
    ordered.reserve(rows.size());
    for (int r = 0; r < rowCount(); ++r) {
        const auto it = at.find(ExtensionAt(r));
        if (it == at.end()) return rows;
        ordered.push_back(rows[it->second]);
    }
    return ordered.size() == rows.size() ? ordered : rows;
}

// Gives an empty string both for a row without an extension cell and for the "(no extension)" row,
// whose extension text is empty.
std::string TFileTypeTable::ExtensionAt(int row) const {
    const QTableWidgetItem* cell = item(row, colExtension);
    return cell ? cell->text().toStdString() : std::string();
}

} // namespace duskmap
