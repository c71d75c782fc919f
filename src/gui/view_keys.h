// SPDX-License-Identifier: MIT
#pragma once

class QAbstractItemView;
class QHeaderView;

namespace duskmap {

// The keys every table of the window shares: Tab and Shift+Tab leave the table for the next
// panel (the arrows move within it); Ctrl+1 to Ctrl+9 sort by the first to ninth column shown,
// as a click on its title would; the Menu key and Shift+F10 (a keyboard context menu) open the
// table's menu at its current row rather than under the mouse pointer.
void AddTableKeys(QAbstractItemView* view, QHeaderView* header);

} // namespace duskmap
