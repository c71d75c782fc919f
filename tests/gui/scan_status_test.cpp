// SPDX-License-Identifier: MIT
// What the status line and the bar show while a scan runs, in English and German.
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

#include "base/program_options.h"
#include "gui/main_window.h"
#include "temp_dir.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

struct TSeen {
    QString text;
    bool busy;   // the bar runs without a percentage
    int percent; // else what it shows
};

class ScanStatus : public MainWindow {
  protected:
    void TearDown() override {
        window.SetLanguage("en");
        ProgramOptions().LocaleFolder.clear();
    }
    // The status texts of one scan of a tree of 2,000 files, each with the bar's state then.
    std::vector<TSeen> scanAndWatch() {
        for (int f = 0; f < 20; ++f) {
            for (int i = 0; i < 100; ++i)
                test::WriteFile(
                    dir / "tree" / ("d" + std::to_string(f)) / (std::to_string(i) + ".txt"), "x");
        }
        auto* bar = window.findChild<QProgressBar*>();
        std::vector<TSeen> seen;
        window.OnScanStatus = [&](const QString& text) {
            seen.push_back({text, bar->maximum() == 0, bar->value()});
        };
        EXPECT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString((dir / "tree").string())));
        window.OnScanStatus = nullptr;
        return seen;
    }
    static std::string describe(const std::vector<TSeen>& seen) {
        std::string text;
        for (const TSeen& s : seen)
            text += s.text.toStdString() + (s.busy ? " (busy)" : "") + " | ";
        return text;
    }
    // The steps named in this order, each once, between the reading and the end.
    void expectSteps(const std::vector<TSeen>& seen, const QString& reading,
                     const std::vector<QString>& steps, const QString& completed) {
        SCOPED_TRACE(describe(seen));
        ASSERT_GE(seen.size(), steps.size() + 2);
        EXPECT_TRUE(seen.front().text.startsWith(reading));
        EXPECT_FALSE(seen.front().busy);
        size_t at = 0;
        while (at < seen.size() && seen[at].text.startsWith(reading))
            ++at;
        ASSERT_EQ(seen.size() - at, steps.size() + 1);
        for (size_t i = 0; i < steps.size(); ++i, ++at) {
            EXPECT_EQ(seen[at].text, steps[i]);
            EXPECT_TRUE(seen[at].busy) << steps[i].toStdString();
        }
        EXPECT_TRUE(seen.back().text.startsWith(completed));
        EXPECT_FALSE(seen.back().busy);
        EXPECT_EQ(seen.back().percent, 100);
        EXPECT_EQ(window.Status()->text(), seen.back().text);
    }
};

TEST_F(ScanStatus, EveryStepAfterTheReadingIsNamedWithTheBarBusy) {
    expectSteps(scanAndWatch(), "Scanning (",
                {"Sorting the entries...", "Adding up the folders...", "Filling the folder tree...",
                 "Counting file types...", "Drawing the treemap...",
                 "Starting to watch the folders..."},
                "Scan completed in");
}

TEST_F(ScanStatus, TheStepsAreNamedInGerman) {
    ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
    window.SetLanguage("de");
    expectSteps(scanAndWatch(), "Scanvorgang (",
                {"Sortiere die Einträge...", "Summiere die Ordner...", "Fülle den Ordnerbaum...",
                 "Zähle die Dateitypen...", "Zeichne die Treemap...",
                 "Beginne, die Ordner zu überwachen..."},
                "Scan abgeschlossen in");
}

// Without the treemap there is nothing to draw, and the bar ends at 100 all the same.
TEST_F(ScanStatus, NoDrawingStepWithoutTheTreemap) {
    window.Action("actShowTreemap")->setChecked(false);
    expectSteps(scanAndWatch(), "Scanning (",
                {"Sorting the entries...", "Adding up the folders...", "Filling the folder tree...",
                 "Counting file types...", "Starting to watch the folders..."},
                "Scan completed in");
}

} // namespace
} // namespace duskmap
