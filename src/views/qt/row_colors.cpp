// SPDX-License-Identifier: MIT
#include "views/qt/row_colors.h"

namespace duskmap {

namespace {

// Read and written on the window's thread only.
TRowColors& rowColors() {
    static TRowColors colors;
    return colors;
}

} // namespace

const TRowColors& RowColors() {
    return rowColors();
}

void SetRowColors(const TRowColors& colors) {
    rowColors() = colors;
}

} // namespace duskmap
