// SPDX-License-Identifier: MIT
#include "gui/cleanup_commands_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace duskmap {

namespace {

// A control's label, which gives it its accessible name and its Alt key.
QLabel* labelFor(const QString& caption, QWidget* control) {
    auto* label = new QLabel(caption);
    // The buddy lets the caption's Alt letter move focus to the control.
    label->setBuddy(control);
    // The accessible name is the caption without '&' and ':', so "T&itle:" becomes "Title".
    control->setAccessibleName(QString(caption).remove('&').remove(':'));
    return label;
}

} // namespace

TCleanupCommandsDialog::TCleanupCommandsDialog(std::vector<TCleanupCommand> commands,
                                               QWidget* parent)
    : QDialog(parent), commands_(std::move(commands)) {
    setObjectName("CleanupCommandsDialog");
    setWindowTitle(tr("Cleanup Commands"));
    list_ = new QListWidget;
    list_->setObjectName("lstCommands");
    list_->setAccessibleName(tr("Commands"));
    auto* add = new QPushButton(tr("&Add"));
    remove_ = new QPushButton(tr("Re&move"));
    up_ = new QPushButton(tr("Move U&p"));
    down_ = new QPushButton(tr("Move Do&wn"));
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, remove_, up_, down_})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(list_, 1);
    top->addLayout(buttons);

    title_ = new QLineEdit;
    title_->setObjectName("edtTitle");
    line_ = new QLineEdit;
    line_->setObjectName("edtCommandLine");
    items_ = new QComboBox;
    items_->setObjectName("cbxItems");
    // The order of these entries must match TCleanupCommand::TItems, because showCurrent and
    // storeCurrent convert between the index and the enum value directly.
    items_->addItems({tr("Files"), tr("Folders"), tr("Files and folders")});
    refresh_ = new QComboBox;
    refresh_->setObjectName("cbxRefresh");
    // Likewise, this order must match TCleanupCommand::TRefresh.
    refresh_->addItems({tr("Nothing"), tr("The item"), tr("The folder holding the item")});
    enabled_ = new QCheckBox(tr("&Enabled: shown in the menus"));
    shell_ = new QCheckBox(tr("Run in a &shell (each placeholder is quoted for it)"));
    terminal_ = new QCheckBox(tr("Run in a &terminal window"));
    confirm_ = new QCheckBox(tr("As&k before running"));
    enabled_->setObjectName("chkEnabled");
    shell_->setObjectName("chkShell");
    terminal_->setObjectName("chkTerminal");
    confirm_->setObjectName("chkConfirm");
    auto* form = new QFormLayout;
    form->addRow(labelFor(tr("T&itle:"), title_), title_);
    form->addRow(labelFor(tr("Comma&nd line:"), line_), line_);
    auto* help = new QLabel(tr("%p the item's full path, %n its name, %d the folder holding it, "
                               "%% a percent sign. Each is passed as it is, within its own "
                               "argument; the command runs in the item's folder."));
    help->setWordWrap(true);
    form->addRow(help);
    form->addRow(labelFor(tr("&For:"), items_), items_);
    form->addRow(labelFor(tr("&Read again afterwards:"), refresh_), refresh_);
    for (QCheckBox* box : {enabled_, shell_, terminal_, confirm_})
        form->addRow(box);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK goes to the accept override, so the fields on screen are stored before the dialog closes.
    connect(box, &QDialogButtonBox::accepted, this, &TCleanupCommandsDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(form);
    layout->addWidget(box);

    // When the row changes, the fields still hold the previous command. storeCurrent saves them
    // under the old current_, then current_ moves and showCurrent loads the new row. Row -1
    // disables the fields.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        storeCurrent();
        current_ = row;
        showCurrent();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        // Saves the current edits before fillList rebuilds the list and the new row is selected.
        storeCurrent();
        TCleanupCommand command;
        command.title = tr("New command").toStdString();
        commands_.push_back(command);
        fillList();
        // This emits currentRowChanged; its handler stores the fields, which are unchanged, and
        // then shows the new command.
        list_->setCurrentRow(static_cast<int>(commands_.size()) - 1);
        title_->setFocus();
        title_->selectAll();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (current_ < 0) return;
        commands_.erase(commands_.begin() + current_);
        // Example: with three commands, removing row 2 leaves two, and next is min(2, 1) = 1.
        // Removing the only command gives -1, which disables the fields.
        const int next = std::min<int>(current_, static_cast<int>(commands_.size()) - 1);
        // current_ is cleared first so that the row-changed handler's storeCurrent does not write
        // the removed command's fields over the command now at that index.
        current_ = -1;
        fillList();
        list_->setCurrentRow(next);
    });
    // Stores the edits first so the swap carries them. Example: row 1 moved by -1 swaps commands 0
    // and 1 and selects row 0; a move past either end does nothing.
    const auto move = [this](int by) {
        storeCurrent();
        const int to = current_ + by;
        if (current_ < 0 || to < 0 || to >= static_cast<int>(commands_.size())) return;
        std::swap(commands_[static_cast<size_t>(current_)], commands_[static_cast<size_t>(to)]);
        // As in Remove, clearing current_ stops the row-changed handler from storing the fields
        // into the swapped entry.
        current_ = -1;
        fillList();
        list_->setCurrentRow(to);
    };
    connect(up_, &QPushButton::clicked, this, [move] { move(-1); });
    connect(down_, &QPushButton::clicked, this, [move] { move(1); });
    // The list's caption follows the title as it is typed.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // item(-1) is null, so with no row selected nothing changes.
        if (QListWidgetItem* item = list_->item(current_)) item->setText(text);
    });
    fillList();
    // With no commands the row stays at -1 and no signal comes, so the showCurrent call that
    // follows is what disables the fields.
    list_->setCurrentRow(commands_.empty() ? -1 : 0);
    showCurrent();
    resize(640, 520);
}

void TCleanupCommandsDialog::accept() {
    // The shown command's edits reach commands_ only through storeCurrent; without this call, the
    // last edit before OK would be lost.
    storeCurrent();
    QDialog::accept();
}

void TCleanupCommandsDialog::fillList() {
    // Blocks currentRowChanged while rows are cleared and refilled, so the handler neither stores
    // nor shows mid-rebuild. Callers set the row afterwards.
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const TCleanupCommand& c : commands_)
        list_->addItem(QString::fromStdString(c.title));
}

void TCleanupCommandsDialog::showCurrent() {
    // With no valid row, every field and the Remove and Move buttons are disabled, and nothing is
    // loaded.
    const bool any = current_ >= 0 && current_ < static_cast<int>(commands_.size());
    for (QWidget* w :
         std::initializer_list<QWidget*>{title_, line_, items_, refresh_, enabled_, shell_,
                                         terminal_, confirm_, remove_, up_, down_})
        w->setEnabled(any);
    if (!any) return;
    // While this is set, storeCurrent returns at once, so a half-filled form is never written back
    // into commands_.
    showing_ = true;
    const TCleanupCommand& c = commands_[static_cast<size_t>(current_)];
    title_->setText(QString::fromStdString(c.title));
    line_->setText(QString::fromStdString(c.commandLine));
    items_->setCurrentIndex(static_cast<int>(c.items));
    refresh_->setCurrentIndex(static_cast<int>(c.refresh));
    enabled_->setChecked(c.enabled);
    shell_->setChecked(c.shell);
    terminal_->setChecked(c.terminal);
    confirm_->setChecked(c.confirm);
    showing_ = false;
}

void TCleanupCommandsDialog::storeCurrent() {
    // Does nothing while showCurrent is filling the fields, or when no valid row is selected.
    if (showing_ || current_ < 0 || current_ >= static_cast<int>(commands_.size())) return;
    TCleanupCommand& c = commands_[static_cast<size_t>(current_)];
    c.title = title_->text().toStdString();
    c.commandLine = line_->text().toStdString();
    // The clamp maps index -1 (no selection) to 0 and keeps any index within the three enum values
    // 0-2.
    c.items = static_cast<TCleanupCommand::TItems>(std::clamp(items_->currentIndex(), 0, 2));
    c.refresh = static_cast<TCleanupCommand::TRefresh>(std::clamp(refresh_->currentIndex(), 0, 2));
    c.enabled = enabled_->isChecked();
    c.shell = shell_->isChecked();
    c.terminal = terminal_->isChecked();
    c.confirm = confirm_->isChecked();
}

} // namespace duskmap
