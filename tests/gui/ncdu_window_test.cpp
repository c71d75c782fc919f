// SPDX-License-Identifier: MIT
// The window opens an export that ncdu made of a folder and shows the tree a scan of the folder
// shows.
#include <QComboBox>

#include "run_process.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// Every row below index as "name | size | allocated | files", depth first.
QStringList rowsBelow(TTreeModel* model, const QModelIndex& index) {
    QStringList rows;
    rows << index.data().toString() + " | " + index.siblingAtColumn(colSize).data().toString() +
                " | " + index.siblingAtColumn(colAllocated).data().toString();
    for (int r = 0; r < model->rowCount(index); ++r)
        rows << rowsBelow(model, model->index(r, 0, index));
    return rows;
}

TEST_F(MainWindow, OpensAnNcduExportAsTheTreeOfItsFolder) {
    const std::string file = (dir / "export.json").string();
    const auto ncdu =
        test::RunProcess("/usr/bin/ncdu", {"-0", "-e", "-o", file, (dir / "data").string()});
    ASSERT_EQ(ncdu.exitCode, 0) << ncdu.err;
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const QStringList scanned = rowsBelow(window.Model(), window.Model()->index(0, 0));
    window.OpenCommandLineSource(QString::fromStdString(file));
    ASSERT_TRUE(window.Model()->Rows());
    EXPECT_EQ(window.DriveBox()->currentData().toInt(), DT_NCDUFILE);
    EXPECT_EQ(rowsBelow(window.Model(), window.Model()->index(0, 0)), scanned);
    // Its paths are another machine's: nothing is removed through them.
    EXPECT_FALSE(window.Action("actDeleteNoRecycle")->isEnabled());
}

} // namespace
} // namespace duskmap
