// SPDX-License-Identifier: MIT
#pragma once
// The real window under the offscreen platform over a small scanned tree.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "temp_dir.h"
#include "views/qt/tree_model.h"

namespace duskmap {

// data/four: four 100-byte files and sub/deep.bin (50 bytes); data/three: three 1000-byte files.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 1; i <= 4; ++i)
            test::WriteFile(dir / "data" / "four" / ("f" + std::to_string(i) + ".txt"),
                            std::string(100, 'x'));
        for (int i = 1; i <= 3; ++i)
            test::WriteFile(dir / "data" / "three" / ("t" + std::to_string(i) + ".dat"),
                            std::string(1000, 'y'));
        test::WriteFile(dir / "data" / "four" / "sub" / "deep.bin", std::string(50, 'z'));
        window.show();
    }
    QModelIndex find(const QModelIndex& parent, const QString& text) {
        TTreeModel* model = window.Model();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            if (index.data().toString() == text || index.data().toString().startsWith(text))
                return index;
        }
        return {};
    }
    QStringList names(const QModelIndex& parent) {
        QStringList list;
        for (int r = 0; r < window.Model()->rowCount(parent); ++r)
            list << window.Model()->index(r, 0, parent).data().toString();
        return list;
    }
    QString data() const { return QString::fromStdString((dir / "data").string()); }
    test::TempDir dir;
    TfrmDuskmapMain window;
};

// Answers every message box that opens while it lives (with press when the box has that
// button, else by accepting it) and keeps their texts; other dialogs are closed.
class TBoxCloser {
  public:
    explicit TBoxCloser(QMessageBox::StandardButton press = QMessageBox::NoButton) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this, press] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                if (QAbstractButton* button = box->button(press)) {
                    button->click();
                } else {
                    box->accept();
                }
            } else if (QWidget* other = QApplication::activeModalWidget()) {
                texts.push_back("dialog: " + other->windowTitle());
                other->close();
            }
        });
        timer_.start();
    }
    QStringList texts;

  private:
    QTimer timer_;
};

// Selects the tree's rows of these paths, and only them.
inline void SelectPaths(TfrmDuskmapMain& window, std::initializer_list<std::string> paths) {
    QItemSelectionModel* selection = window.Tree()->selectionModel();
    selection->clearSelection();
    for (const std::string& path : paths) {
        const QModelIndex index =
            window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(path));
        ASSERT_TRUE(index.isValid()) << path;
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Lets events run until done() holds or five seconds have passed.
template <typename F> bool WaitFor(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace duskmap
