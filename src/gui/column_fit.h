// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include <QObject>

class QAbstractItemView;
class QHeaderView;

namespace duskmap {

// Keeps a table's columns wide enough for what they show. Fit() widens every shown column whose
// title or shown cells would be cut, and never narrows one; it leaves alone the columns the user
// sized by hand (dragged or double-clicked the edge of the title), whose widths are the user's
// to keep. The views call it after each scan (and after a change of the size unit), so a
// column follows its figures until the user takes it over; the settings keep which columns
// those are.
class TColumnFit : public QObject {
  public:
    TColumnFit(QAbstractItemView* view, QHeaderView* header);

    void Fit();
    bool ByHand(int column) const;
    void SetByHand(int column, bool byHand);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void resized(int column);

    QAbstractItemView* view_;
    QHeaderView* header_;
    std::vector<bool> byHand_;
    bool pressed_ = false; // a mouse button is down on the titles
    bool fitting_ = false;
};

} // namespace duskmap
