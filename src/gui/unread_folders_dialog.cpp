// SPDX-License-Identifier: MIT
#include "gui/unread_folders_dialog.h"

#include <algorithm>

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/format.h"
#include "views/qt/tree_model.h"

namespace duskmap {

TUnreadFoldersDialog::TUnreadFoldersDialog(QWidget* parent, int64_t count,
                                           const std::vector<std::string>& paths)
    : QDialog(parent) {
    setWindowTitle(tr("Folders Not Read Completely"));
    for (const std::string& path : paths)
        text_ += OneLine(QString::fromStdString(path)) + "\n";
    const auto shown = static_cast<int64_t>(paths.size());
    auto* layout = new QVBoxLayout(this);
    QString intro = tr("%n folder(s) could not be read completely: what they hold is missing from "
                       "the totals. Reading them may need another user's rights.",
                       "", static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
    if (count > shown)
        intro +=
            " " + tr("The first %1 are listed.")
                      .arg(QString::fromStdString(FormatNumber(static_cast<double>(shown), 0)));
    auto* label = new QLabel(intro, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* list = new QPlainTextEdit(text_, this);
    list->setObjectName("unreadFolders");
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setAccessibleName(tr("Folders not read completely"));
    label->setBuddy(list);
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(tr("&Copy List"), QDialogButtonBox::ActionRole);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(text_); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 360);
}

QString TUnreadFoldersDialog::ListText() const {
    return text_;
}

} // namespace duskmap
