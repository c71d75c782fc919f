// SPDX-License-Identifier: MIT
#include "gui/colors_dialog.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace duskmap {

namespace {

// Builds an opaque QColor from the three channels of a TColor.
QColor toQColor(TColor c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

TColor fromQColor(const QColor& c) {
    // QColor channels lie in 0-255, so each one fits the 8-bit cast.
    return MakeColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                     static_cast<uint8_t>(c.blue()));
}

QIcon swatchIcon(TColor colour) {
    QPixmap pixmap(40, 24);
    pixmap.fill(toQColor(colour));
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // Shrinking the rectangle by one pixel keeps the grey border inside the 40x24 pixmap, since
    // drawRect with a one-pixel pen covers one pixel past the right and bottom edges.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

} // namespace

TfrmSetColors::TfrmSetColors(const TColourChoice& initial, std::function<void(int)> previewTheme,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Colors"));
    setAccessibleName(tr("Colors"));

    auto* modeBox = new QGroupBox(tr("Color By") + ":", this);
    rbSize_ = new QRadioButton(tr("S&ize"), modeBox);
    rbExtension_ = new QRadioButton(tr("E&xtension"), modeBox);
    rbSize_->setChecked(initial.bySize);
    rbExtension_->setChecked(!initial.bySize);
    auto* modeLayout = new QVBoxLayout(modeBox);
    modeLayout->addWidget(rbSize_);
    modeLayout->addWidget(rbExtension_);
    // Only rbSize_ is connected. The two buttons share a parent and are auto-exclusive, so
    // checking either one toggles rbSize_.
    connect(rbSize_, &QRadioButton::toggled, this, &TfrmSetColors::rbSizeClick);

    auto* themeLabel = new QLabel(tr("UI &Theme"), this);
    cbTheme_ = new QComboBox(this);
    cbTheme_->addItems({tr("Auto"), tr("Light"), tr("Dark")});
    // A stored theme outside 0-2 is shown as Auto.
    cbTheme_->setCurrentIndex(initial.uiTheme >= 0 && initial.uiTheme <= 2 ? initial.uiTheme : 0);
    cbTheme_->setAccessibleName(tr("UI Theme"));
    themeLabel->setBuddy(cbTheme_);
    connect(cbTheme_, &QComboBox::currentIndexChanged, this,
            [previewTheme = std::move(previewTheme)](int index) {
                // Each change is passed on at once for a preview, and index -1 is sent as 0. An
                // empty previewTheme is skipped.
                if (previewTheme) previewTheme(index < 0 ? 0 : index);
            });

    // The swatches with their extension groups; the thirteenth colour has no group.
    auto* grid = new QGridLayout;
    auto* colourLabel = new QLabel(tr("Color") + ":", this);
    extLabel_ = new QLabel(tr("File Extension(s)") + ":", this);
    grid->addWidget(colourLabel, 0, 0);
    grid->addWidget(extLabel_, 0, 1);
    swatchGroup_ = new QButtonGroup(this);
    swatchGroup_->setExclusive(true);
    for (int i = 0; i < 13; ++i) {
        const auto at = static_cast<size_t>(i);
        auto* swatch = new QToolButton(this);
        swatch->setCheckable(true);
        swatch->setText(QString::number(i + 1));
        swatch->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        swatch->setIconSize(QSize(40, 24));
        swatch->setAccessibleName(tr("Color %1").arg(i + 1));
        swatch->setFocusPolicy(Qt::StrongFocus);
        // The swatch the picker edits must stand out in either appearance.
        swatch->setStyleSheet("QToolButton { padding: 2px 6px 2px 2px; }"
                              "QToolButton:checked { border: 2px solid palette(highlight);"
                              " border-radius: 3px; background: palette(highlight); }");
        // The group id is the swatch index, so idClicked hands SelectSwatch the right index.
        swatchGroup_->addButton(swatch, i);
        swatches_[at] = swatch;
        auto* edit = new QLineEdit(QString::fromStdString(initial.groups[at]), this);
        edit->setAccessibleName(tr("File extensions of color %1").arg(i + 1));
        edit->installEventFilter(this);
        // The thirteenth edit exists but stays hidden; Choice() ignores its text.
        edit->setVisible(i < 12);
        // Wide enough for 34 'x' characters in the edit's own font.
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(34, 'x')));
        // Puts the cursor at the start, so the beginning of a long group is what shows.
        edit->setCursorPosition(0);
        edExt_[at] = edit;
        grid->addWidget(swatch, i + 1, 0);
        grid->addWidget(edit, i + 1, 1);
    }
    grid->setColumnStretch(1, 1);
    connect(swatchGroup_, &QButtonGroup::idClicked, this, &TfrmSetColors::SelectSwatch);

    slh_ = new QColorDialog(this);
    // Qt::Widget embeds the colour dialog in this layout instead of opening its own window, and
    // NoButtons removes its OK and Cancel.
    slh_->setWindowFlags(Qt::Widget);
    slh_->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
    slh_->setAccessibleName(tr("Color picker"));
    connect(slh_, &QColorDialog::currentColorChanged, this, [this](const QColor& colour) {
        // binding_ is set while SelectSwatch loads the picker, so loading a swatch does not count
        // as an edit. bound_ is -1 until the first swatch is selected.
        if (binding_ || bound_ < 0) return;
        setSwatchColour(bound_, fromQColor(colour));
    });

    btnDefault_ = new QPushButton(tr("&Default"), this);
    btnDefault_->setAccessibleName(tr("Default colors"));
    // Resets the thirteen colours only; the extension groups stay as they are.
    connect(btnDefault_, &QPushButton::clicked, this, [this] { setPalette(DefaultPalette()); });
    btnColorBlind_ = new QPushButton(tr("Color Bli&nd"), this);
    btnColorBlind_->setAccessibleName(tr("Color-blind colors"));
    connect(btnColorBlind_, &QPushButton::clicked, this,
            [this] { setPalette(ColorBlindPalette()); });
    btnDefaultExt_ = new QPushButton(tr("De&fault"), this);
    btnDefaultExt_->setAccessibleName(tr("Default extension groups"));
    connect(btnDefaultExt_, &QPushButton::clicked, this, [this] {
        const TTM_FILEEXTENSIONS groups = DefaultExtensionGroups();
        // Resets all thirteen groups, including the hidden one.
        for (size_t i = 0; i < 13; ++i) {
            edExt_[i]->setText(QString::fromStdString(groups[i]));
            edExt_[i]->setCursorPosition(0);
        }
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* left = new QVBoxLayout;
    left->addWidget(modeBox);
    left->addWidget(themeLabel);
    left->addWidget(cbTheme_);
    left->addStretch(1);
    left->addWidget(btnDefault_);
    left->addWidget(btnColorBlind_);
    // The groups' own Default goes under the groups.
    auto* groupButtons = new QHBoxLayout;
    groupButtons->addStretch(1);
    groupButtons->addWidget(btnDefaultExt_);
    auto* middle = new QVBoxLayout;
    middle->addLayout(grid);
    middle->addLayout(groupButtons);
    middle->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(middle, 1);
    top->addWidget(slh_, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(buttons);

    // The colours are set before SelectSwatch so the picker shows swatch 0's colour. Because
    // bound_ is still -1, SelectSwatch(0) does not return early.
    for (int i = 0; i < 13; ++i)
        setSwatchColour(i, initial.palette[static_cast<size_t>(i)]);
    SelectSwatch(0);
    // The radio buttons were checked before their signal was connected, so this sets the group
    // edits' enabled state by hand.
    rbSizeClick();
}

void TfrmSetColors::rbSizeClick() {
    // By size the groups stay visible but cannot be edited.
    const bool byExtension = rbExtension_->isChecked();
    extLabel_->setEnabled(byExtension);
    for (QLineEdit* edit : edExt_)
        edit->setEnabled(byExtension);
    btnDefaultExt_->setEnabled(byExtension);
}

void TfrmSetColors::SelectSwatch(int index) {
    if (index < 0 || index > 12) return;
    // Checks the swatch even when the call comes from code, such as an edit gaining focus, so the
    // checked button always matches bound_.
    swatches_[static_cast<size_t>(index)]->setChecked(true);
    // If this swatch is already bound, the picker already shows its colour.
    if (index == bound_) return;
    binding_ = true;
    bound_ = index;
    // setCurrentColor emits currentColorChanged; binding_ makes the handler ignore that change.
    slh_->setCurrentColor(toQColor(colours_[static_cast<size_t>(index)]));
    binding_ = false;
}

void TfrmSetColors::setSwatchColour(int index, TColor colour) {
    const auto at = static_cast<size_t>(index);
    colours_[at] = colour;
    swatches_[at]->setIcon(swatchIcon(colour));
    // The tooltip is the colour in hex with two digits per channel; for example, red 255, green 8,
    // blue 0 gives "#ff0800".
    swatches_[at]->setToolTip(QString("#%1%2%3")
                                  .arg(RedOf(colour), 2, 16, QChar('0'))
                                  .arg(GreenOf(colour), 2, 16, QChar('0'))
                                  .arg(BlueOf(colour), 2, 16, QChar('0')));
}

void TfrmSetColors::setPalette(const TTM_PALLETE& palette) {
    for (int i = 0; i < 13; ++i)
        setSwatchColour(i, palette[static_cast<size_t>(i)]);
    // The picker shows the bound swatch's new colour.
    const int selected = bound_;
    // Clearing bound_ stops SelectSwatch from returning early, so the picker reloads the swatch's
    // new colour.
    bound_ = -1;
    SelectSwatch(selected < 0 ? 0 : selected);
}

bool TfrmSetColors::eventFilter(QObject* watched, QEvent* event) {
    // Entering a group's edit selects its colour.
    if (event->type() == QEvent::FocusIn) {
        // When edit i gains focus, swatch i is selected. The hidden thirteenth edit never gets
        // focus.
        for (int i = 0; i < 13; ++i)
            if (watched == edExt_[static_cast<size_t>(i)]) SelectSwatch(i);
    }
    // The filter only watches; it never consumes an event.
    return QDialog::eventFilter(watched, event);
}

TColourChoice TfrmSetColors::Choice() const {
    TColourChoice choice;
    for (size_t i = 0; i < 13; ++i) {
        choice.palette[i] = colours_[i];
        // The thirteenth colour has no group, so its entry is always empty.
        choice.groups[i] = i < 12 ? edExt_[i]->text().toStdString() : std::string();
    }
    choice.bySize = rbSize_->isChecked();
    // A combo box with no selection (-1) is stored as Auto (0).
    choice.uiTheme = cbTheme_->currentIndex() < 0 ? 0 : cbTheme_->currentIndex();
    return choice;
}

} // namespace duskmap
