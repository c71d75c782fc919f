// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

namespace duskmap {

// Text colours of the tables' special rows: compressed, hidden and removed items. The window's
// theme sets them with its appearance; until it does, they are the light ones.
struct TRowColors {
    QColor compressed{0x00, 0x5A, 0xC8};
    QColor hidden{0x80, 0x80, 0x80};
    QColor deleted{Qt::red};
};

const TRowColors& RowColors();
void SetRowColors(const TRowColors& colors);

} // namespace duskmap
