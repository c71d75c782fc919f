// SPDX-License-Identifier: MIT
// The About box (version, licence, address, libraries), reached from the Options menu, and the
// application icon the window and the box show.
#include <xxhash.h>
#include <zlib.h>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "base/program_options.h"
#include "gui/about_dialog.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

QString labelText(const QWidget& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(name);
    return label ? label->text() : QString("(no %1)").arg(name);
}

TEST(AboutBox, NamesVersionLicenceAddressAndTheLibrariesInUse) {
    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), "About Duskmap");
    EXPECT_TRUE(labelText(about, "lblVersion").contains("Duskmap 3.39"));
    EXPECT_TRUE(labelText(about, "lblLicence").contains("MIT licence"));
    EXPECT_TRUE(labelText(about, "lblLicence").contains("The Duskmap developers"));
    EXPECT_TRUE(labelText(about, "lblAddress").contains(kProjectAddress));
    const QString libraries = labelText(about, "lblLibraries");
    const unsigned xxh = XXH_versionNumber();
    for (const QString& expected :
         {QString("Qt ") + qVersion(), QString("zlib ") + zlibVersion(),
          QString("xxHash %1.%2.%3").arg(xxh / 10000).arg(xxh / 100 % 100).arg(xxh % 100)})
        EXPECT_TRUE(libraries.contains(expected)) << libraries.toStdString();
    const auto* icon = about.findChild<QLabel*>("lblIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixmap().size(), QSize(64, 64));
}

// Every rendered size is in the program, drawn (not a blank square): the title bar, the task
// bar and the About box each get a sharp one.
TEST(AboutBox, TheApplicationIconHasEverySize) {
    const QIcon icon = ApplicationIcon();
    QList<QSize> sizes;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        sizes << QSize(size, size);
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), size);
        // The middle lies on a coloured rectangle of the treemap, the corner outside the tile.
        EXPECT_EQ(qAlpha(image.pixel(size.width() / 3, size.height() / 3)), 255);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST_F(MainWindow, OptionsEndWithTheAboutBoxInTheWindowsLanguage) {
    QMenu* options = nullptr;
    for (QAction* top : window.menuBar()->actions())
        if (top->text() == "&Options") options = top->menu();
    ASSERT_NE(options, nullptr);
    QAction* about = options->actions().last();
    EXPECT_EQ(about->objectName(), "actAbout");
    ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
    for (const auto& [code, caption, title] :
         {std::tuple{"en", "About Du&skmap...", "About Duskmap"},
          std::tuple{"de", "&Über Duskmap …", "Über Duskmap"}}) {
        SCOPED_TRACE(code);
        window.SetLanguage(code);
        QCoreApplication::processEvents();
        EXPECT_EQ(about->text(), QString::fromUtf8(caption));
        QString shown;
        QTimer::singleShot(0, [&shown] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                shown = box->objectName() + ": " + box->windowTitle();
                box->close();
            }
        });
        about->trigger();
        EXPECT_EQ(shown, QString("frmAbout: ") + QString::fromUtf8(title));
    }
    window.SetLanguage("en");
    ProgramOptions().LocaleFolder.clear();
}

} // namespace
} // namespace duskmap
