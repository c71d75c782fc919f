// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <functional>

#include <QDialog>

#include "treemap/palette.h"

class QButtonGroup;
class QColorDialog;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace duskmap {

// What the colours dialog edits.
struct TColourChoice {
    TTM_PALLETE palette = DefaultPalette();
    TTM_FILEEXTENSIONS groups = DefaultExtensionGroups();
    bool bySize = true;
    int uiTheme = 0; // 0 Auto, 1 Light, 2 Dark
};

// The "Colors" dialog: the thirteen palette colours (a swatch each, edited with the colour
// picker below them), colour by size or by extension group, the twelve groups, and the theme,
// which is tried out at once through previewTheme. The caller applies Choice() after OK and
// sets the stored theme up again after Cancel.
class TfrmSetColors : public QDialog {
    Q_OBJECT
  public:
    TfrmSetColors(const TColourChoice& initial, std::function<void(int)> previewTheme,
                  QWidget* parent = nullptr);

    TColourChoice Choice() const;

    // The swatch the picker is bound to (0-12).
    int SelectedSwatch() const { return bound_; }
    void SelectSwatch(int index);
    QLineEdit* ExtensionEdit(int index) const { return edExt_[static_cast<size_t>(index)]; }
    QColorDialog* Picker() const { return slh_; }
    QComboBox* ThemeBox() const { return cbTheme_; }
    QRadioButton* BySize() const { return rbSize_; }
    QRadioButton* ByExtension() const { return rbExtension_; }
    QPushButton* ColorBlindButton() const { return btnColorBlind_; }
    QPushButton* DefaultExtButton() const { return btnDefaultExt_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rbSizeClick();
    void setSwatchColour(int index, TColor colour);
    void setPalette(const TTM_PALLETE& palette);

    std::array<QToolButton*, 13> swatches_{};
    std::array<QLineEdit*, 13> edExt_{};
    std::array<TColor, 13> colours_{};
    QButtonGroup* swatchGroup_ = nullptr;
    QColorDialog* slh_ = nullptr;
    QComboBox* cbTheme_ = nullptr;
    QRadioButton* rbSize_ = nullptr;
    QRadioButton* rbExtension_ = nullptr;
    QPushButton* btnDefault_ = nullptr;
    QPushButton* btnColorBlind_ = nullptr;
    QPushButton* btnDefaultExt_ = nullptr;
    QWidget* extLabel_ = nullptr;
    int bound_ = -1;
    bool binding_ = false; // the picker is being set from a swatch: its change is no edit
};

} // namespace duskmap
