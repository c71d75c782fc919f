// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "views/format.h"
#include "views/tree_rows.h"

class QWidget;

namespace duskmap {

// What the user does with the rows they found: open them, show them in the file manager, open
// a terminal there, copy their paths, open a folder in a new window, move them to the trash
// or delete them. Works on the selection of whichever view is active, through OnCollectSelection.
class TFileActions : public QObject {
    Q_OBJECT
  public:
    using TSelection = std::vector<std::pair<std::string, TRowRef>>;
    explicit TFileActions(QWidget* window);

    // What the actions ask the window; set by it, named On... as every callback field is.
    // The active view's selection (see TTreeRows::CollectSelection for the three switches).
    std::function<TSelection(bool foldersOfFiles, bool skipNested, bool groupAsRow)>
        OnCollectSelection;
    // The rows the selection refers to, and the size format of the confirmations.
    std::function<const TTreeRows*()> OnGetRows;
    std::function<TSizeFormat()> OnGetFormat;
    // Asked before a removal is confirmed (nullptr: nothing to ask); false cancels it.
    std::function<bool(const TSelection&)> OnConfirmRemoval;
    // Whether the scan could not read everything at or below path (nullptr: all was read).
    std::function<bool(const std::string& path)> OnCheckNotReadCompletely;

    void Open();
    void ShowInFileManager();
    void OpenTerminalHere();
    void CopyPath();
    void OpenInNewInstance();
    // Asks first (what, how many, how large; a permanent deletion says it cannot be undone),
    // works off the window thread, then reports every item that failed and why.
    void Delete(bool toTrash);

  signals:
    // path (as the scan names it) is gone from the disk.
    void removed(const std::string& path);
    // These items were removed only in part; look at what is below them on the disk again.
    void partlyRemoved(const std::vector<std::string>& paths);
    void status(const QString& text);

  private:
    // More than five windows or programs at once are confirmed first.
    bool confirmMany(size_t count, const QString& what);
    // Opens path with the desktop's program; says so when nothing opens it.
    void openOrSay(const QString& path);
    QWidget* window_;
};

} // namespace duskmap
