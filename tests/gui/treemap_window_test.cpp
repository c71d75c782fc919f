// SPDX-License-Identifier: MIT
// The treemap's ties to the rest of the window: framing what the pages select, clicks that add
// to the selection, the image dialog's checks, and the one spelling of "color" in its texts.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include "base/program_options.h"
#include "gui/export_treemap_dialog.h"
#include "gui/file_view.h"
#include "gui/treemap_panel.h"
#include "views/qt/file_list_model.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// The picture as shown, in its own pixels, and whether the pixel on the top edge of a frame,
// halfway along, is the frames' white.
QImage shown(const TTreemapPanel& panel) {
    return panel.Picture()->grab().toImage();
}

bool whiteOnTopEdge(const QImage& image, const QRectF& frame, qreal ratio) {
    const QPoint at(qRound(frame.center().x() / ratio), qRound(frame.top() / ratio));
    return image.pixelColor(at) == QColor(Qt::white);
}

// Selecting a row in the File View frames it on the treemap, as the tree's selection does; the
// frames follow the page that shows.
TEST_F(MainWindow, FileViewSelectionIsFramedOnTheTreemap) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreemapPanel* panel = window.Treemap();
    ASSERT_TRUE(WaitFor([&] { return panel->HasPicture(); }));
    const TTreeRows& rows = *window.Model()->Rows();
    const TRowRef t1 = rows.FindNodeByPath(data().toStdString() + "/three/t1.dat");
    ASSERT_TRUE(t1);
    TFileView& view = *window.Files();
    window.Pages()->setCurrentWidget(&view);
    ASSERT_TRUE(WaitFor([&] { return view.Loaded() && !view.Loading(); }));
    QModelIndex index;
    for (int r = 0; r < view.Model()->rowCount(); ++r) {
        if (view.Model()->RecordOf(view.Model()->index(r, 0)) == t1.rec)
            index = view.Model()->index(r, 0);
    }
    ASSERT_TRUE(index.isValid());
    const QRectF drawn = panel->RectOf(t1);
    ASSERT_TRUE(drawn.isValid());
    const qreal ratio = panel->PictureRatio();
    const QRectF expected(
        QPointF(std::trunc(drawn.left() * ratio), std::trunc(drawn.top() * ratio)),
        QPointF(std::trunc(drawn.right() * ratio), std::trunc(drawn.bottom() * ratio)));
    EXPECT_FALSE(whiteOnTopEdge(shown(*panel), expected, ratio));

    view.List()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    ASSERT_EQ(panel->SelectionFrames().size(), 1u);
    EXPECT_TRUE(panel->SelectionFrames()[0].contains(drawn.center() * ratio));
    EXPECT_TRUE(whiteOnTopEdge(shown(*panel), panel->SelectionFrames()[0], ratio));

    // The tree's own selection (none) while the tree shows; the list's again on its page.
    window.Pages()->setCurrentWidget(window.Tree());
    EXPECT_TRUE(panel->SelectionFrames().empty());
    window.Pages()->setCurrentWidget(&view);
    EXPECT_EQ(panel->SelectionFrames().size(), 1u);
    view.List()->clearSelection();
    EXPECT_TRUE(panel->SelectionFrames().empty());
}

// Ctrl+click (Shift too) on the treemap adds the row to the selection and leaves open the
// folders the earlier picks and the user opened; a plain click starts over.
TEST_F(MainWindow, CtrlClickOnTheTreemapKeepsWhatIsOpen) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreemapPanel* panel = window.Treemap();
    ASSERT_TRUE(WaitFor([&] { return panel->HasPicture(); }));
    const TTreeRows& rows = *window.Model()->Rows();
    const std::string root = data().toStdString();
    const TRowRef deep = rows.FindNodeByPath(root + "/four/sub/deep.bin");
    const TRowRef t1 = rows.FindNodeByPath(root + "/three/t1.dat");
    const TRowRef t2 = rows.FindNodeByPath(root + "/three/t2.dat");
    ASSERT_TRUE(deep && t1 && t2);
    const auto at = [&](TRowRef row) { return panel->RectOf(row).center().toPoint(); };
    const auto open = [&](TRowRef row) {
        return window.Tree()->isExpanded(window.Model()->IndexOf(row));
    };
    const TRowRef sub = rows.ParentRow(deep), four = rows.ParentRow(sub);

    for (const Qt::KeyboardModifier adding : {Qt::ControlModifier, Qt::ShiftModifier}) {
        QTest::mouseClick(panel->Picture(), Qt::LeftButton, {}, at(deep));
        ASSERT_TRUE(open(sub) && open(four));
        QTest::mouseClick(panel->Picture(), Qt::LeftButton, adding, at(t1));
        EXPECT_TRUE(open(sub)) << adding;
        EXPECT_TRUE(open(four)) << adding;
        EXPECT_TRUE(open(rows.ParentRow(t1))) << adding;
        EXPECT_EQ(window.Tree()->SelectedRows().size(), 2u) << adding;
        EXPECT_EQ(panel->SelectionFrames().size(), 2u) << adding;
        // Taking a pick away again leaves the branches open too.
        QTest::mouseClick(panel->Picture(), Qt::LeftButton, adding, at(deep));
        EXPECT_TRUE(open(sub)) << adding;
        ASSERT_EQ(window.Tree()->SelectedRows().size(), 1u) << adding;
        EXPECT_EQ(window.Tree()->SelectedRows()[0], t1) << adding;
    }
    // A plain click: only its own branch stays open.
    QTest::mouseClick(panel->Picture(), Qt::LeftButton, {}, at(t2));
    EXPECT_FALSE(open(four));
    EXPECT_TRUE(open(rows.ParentRow(t2)));
    ASSERT_EQ(window.Tree()->SelectedRows().size(), 1u);
    EXPECT_EQ(window.Tree()->SelectedRows()[0], t2);
}

// The Save button of the image dialog.
QPushButton* saveButton(const TfrmExportTreemap& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (!box) return nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

// The dialog's line that says what is wrong with the size (none: nullptr).
QLabel* sizeError(const TfrmExportTreemap& dialog) {
    return dialog.findChild<QLabel*>("lblSizeError");
}

// A size the image cannot have keeps the dialog open: it says in its own words which side is
// wrong (not the command line's WIDTHxHEIGHT) and puts the focus in that field; a good size
// closes it.
TEST(ExportTreemapDialog, AWrongSizeKeepsItOpenAndSaysWhy) {
    struct Case {
        const char* width;
        const char* height;
        const char* says;
        bool heightWrong;
    };
    const Case cases[] = {
        {"0", "1080", "The width must be from 1 to 1000000 pixels.", false},
        {"", "1080", "The width must be from 1 to 1000000 pixels.", false},
        {"1920", "1000001", "The height must be from 1 to 1000000 pixels.", true},
        {"1920", "", "The height must be from 1 to 1000000 pixels.", true},
        {"20000", "30000",
         "The image is too large: width times height may be at most 357913941 pixels.", true},
        {"400000", "1000",
         "The image is too large: width times height may be at most 357913941 "
         "pixels.",
         false},
    };
    for (const Case& c : cases) {
        TfrmExportTreemap dialog(nullptr, false);
        dialog.show();
        dialog.WidthEdit()->setText(c.width);
        dialog.HeightEdit()->setText(c.height);
        QPushButton* save = saveButton(dialog);
        ASSERT_TRUE(save);
        save->click();
        EXPECT_TRUE(dialog.isVisible()) << c.width << "x" << c.height;
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        QLabel* error = sizeError(dialog);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text().toStdString(), c.says) << c.width << "x" << c.height;
        EXPECT_EQ(dialog.focusWidget(), c.heightWrong ? dialog.HeightEdit() : dialog.WidthEdit())
            << c.width << "x" << c.height;
        // Typing again takes the complaint away; a good size closes the dialog.
        QTest::keyClick(dialog.focusWidget(), Qt::Key_5);
        EXPECT_FALSE(error->isVisible());
        dialog.WidthEdit()->setText("1920");
        dialog.HeightEdit()->setText("1080");
        save->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

// From the window: the refusal happens in the dialog, with no message box, in the window's
// language.
TEST_F(MainWindow, ImageDialogRefusesAWrongSizeInItsOwnWords) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    for (const std::string language : {"en", "de"}) {
        ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
        window.SetLanguage(language);
        QStringList seen;
        int step = 0;
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<TfrmExportTreemap*>(modal)) {
                if (step++ == 0) {
                    dialog->WidthEdit()->setText("0");
                    saveButton(*dialog)->click();
                } else {
                    QLabel* error = sizeError(*dialog);
                    seen << (error && error->isVisible() ? error->text() : "no complaint");
                    dialog->reject();
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << "message box: " + box->text();
                box->accept();
            } else if (modal) {
                seen << "dialog: " + modal->windowTitle();
                modal->close();
            }
        });
        driver.start();
        window.actExportTreemapExecute();
        driver.stop();
        ASSERT_EQ(seen.size(), 1) << seen.join('\n').toStdString();
        EXPECT_FALSE(seen[0].contains("WIDTHxHEIGHT")) << seen[0].toStdString();
        if (language == "en") {
            EXPECT_EQ(seen[0].toStdString(), "The width must be from 1 to 1000000 pixels.");
        } else {
            EXPECT_EQ(seen[0].toStdString(),
                      "Die Breite muss zwischen 1 und 1000000 Pixeln liegen.");
        }
    }
    window.SetLanguage("en");
    ProgramOptions().LocaleFolder.clear();
}

// The original texts (msgid and msgid_plural, continuation lines joined) of a gettext
// catalogue, obsolete entries left out.
QStringList catalogueTexts(const QString& file) {
    QFile catalogue(file);
    if (!catalogue.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList texts;
    bool inText = false;
    for (const QString& line : QString::fromUtf8(catalogue.readAll()).split('\n')) {
        if (line.startsWith("msgid \"") || line.startsWith("msgid_plural \"")) {
            texts << line.mid(line.indexOf('"') + 1).chopped(1);
            inText = true;
        } else if (inText && line.startsWith('"')) {
            texts.back() += line.mid(1).chopped(1);
        } else {
            inText = false;
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The interface spells "color" one way, the American one of its captions ("Colors...", "Color
// By", "Shades of Gray (single color)"): no text the sources pass through the translation layer,
// nor any original in the German catalogue, says "colour". Settings keys and object names are
// not texts and keep their names.
TEST(Catalogue, ColorIsSpelledOneWay) {
    for (const char* file : {DUSKMAP_LOCALE_DIR "/duskmap.pot", DUSKMAP_SOURCE_DIR "/locale/de.po",
                             DUSKMAP_SOURCE_DIR "/locale/duskmap.pot"}) {
        const QStringList texts = catalogueTexts(file);
        ASSERT_GT(texts.size(), 100) << file;
        EXPECT_TRUE(texts.contains("Color By")) << file;
        QStringList british;
        for (const QString& text : texts) {
            if (text.contains("colour", Qt::CaseInsensitive)) british << text;
        }
        EXPECT_TRUE(british.isEmpty()) << file << ": " << british.join(" | ").toStdString();
    }
}

} // namespace
} // namespace duskmap
