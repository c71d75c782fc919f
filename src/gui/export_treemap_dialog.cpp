// SPDX-License-Identifier: MIT
#include "gui/export_treemap_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/program_options.h"
#include "gui/message_box.h"
#include "settings/ini_file.h"
#include "views/qt/row_colors.h"

namespace duskmap {

namespace {

// The settings section; its keys are named after the dialog's controls.
constexpr const char* kSection = "frmExportTreemap";
// Images above this many pixels show their progress (a full-HD image takes well under a second).
constexpr int64_t kProgressPixels = 8'000'000;

} // namespace

const QStringList& TfrmExportTreemap::Presets() {
    // Each caption must keep the form width, "x", height, which ApplyPreset splits on.
    static const QStringList presets = {"1024x768",  "1280x720",  "1680x1050", "1920x1080",
                                        "2560x1440", "3840x2160", "7680x4320"};
    return presets;
}

TfrmExportTreemap::TfrmExportTreemap(TIniFile* settings, bool freeSpaceAvailable, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle(tr("Save Treemap Image as .png file"));
    setAccessibleName(windowTitle());
    // At most nine digits, so any accepted text fits an int; an empty field or zero still gets
    // through and is refused in accept.
    const auto digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), this);
    // Without a settings file every stored value is its default.
    const auto stored = [settings](const char* key, const char* byDefault) {
        return QString::fromStdString(settings ? settings->ReadString(kSection, key, byDefault)
                                               : std::string(byDefault));
    };
    edWidth_ = new QLineEdit(stored("edWidth_Text", "1920"), this);
    edHeight_ = new QLineEdit(stored("edHeight_Text", "1080"), this);
    for (QLineEdit* edit : {edWidth_, edHeight_})
        edit->setValidator(digits);
    edWidth_->setAccessibleName(tr("Width"));
    edHeight_->setAccessibleName(tr("Height"));

    PopupMenu1_ = new QMenu(this);
    for (const QString& preset : Presets())
        PopupMenu1_->addAction(preset, this, [this, preset] { ApplyPreset(preset); });
    Button1_ = new QToolButton(this);
    Button1_->setText("...");
    Button1_->setAccessibleName(tr("Common sizes"));
    Button1_->setToolTip(tr("Common sizes"));
    Button1_->setMenu(PopupMenu1_);
    Button1_->setPopupMode(QToolButton::InstantPopup);
    Button1_->setFocusPolicy(Qt::StrongFocus);

    cbShadesofGray_ = new QCheckBox(tr("Shades of &Gray (single color)"), this);
    // Only the grey option comes from the settings; free space and allocated sizes are set by the
    // caller from the screen's options.
    cbShadesofGray_->setChecked(settings &&
                                settings->ReadBool(kSection, "cbShadesofGray_Checked", false));
    cbFreeSpace_ = new QCheckBox(tr("Show &Free Space"), this);
    // ExportTreemapImage also ands this box with freeSpaceAvailable, so a disabled box can never
    // turn free space on.
    cbFreeSpace_->setEnabled(freeSpaceAvailable);
    cbAllocated_ = new QCheckBox(tr("Show &Allocated Size"), this);

    auto* sizeRow = new QHBoxLayout;
    auto* widthLabel = new QLabel(tr("&Width") + ":", this);
    widthLabel->setBuddy(edWidth_);
    auto* heightLabel = new QLabel(tr("&Height") + ":", this);
    heightLabel->setBuddy(edHeight_);
    sizeRow->addWidget(widthLabel);
    sizeRow->addWidget(edWidth_);
    sizeRow->addWidget(heightLabel);
    sizeRow->addWidget(edHeight_);
    sizeRow->addWidget(Button1_);

    lblSizeError_ = new QLabel(this);
    lblSizeError_->setObjectName("lblSizeError");
    lblSizeError_->setWordWrap(true);
    lblSizeError_->hide();
    for (QLineEdit* edit : {edWidth_, edHeight_})
        connect(edit, &QLineEdit::textEdited, lblSizeError_, &QWidget::hide);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(tr("&Save"), QDialogButtonBox::AcceptRole);
    // As the default button, Enter in an edit also goes through accept's size check.
    save->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sizeRow);
    layout->addWidget(lblSizeError_);
    layout->addWidget(cbShadesofGray_);
    layout->addWidget(cbFreeSpace_);
    layout->addWidget(cbAllocated_);
    layout->addWidget(buttons);
    // Fixed, but growing by the error line when it shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmExportTreemap::ApplyPreset(const QString& caption) {
    // "&1920x1080" becomes "1920x1080", "x" is found at 4, giving width 1920 and height 1080; a
    // caption with no "x" leaves both edits alone.
    const QString text = QString(caption).remove('&');
    const int x = text.indexOf('x');
    if (x < 0) return;
    bool ok = false;
    // Writing the parsed number back normalises it, so "01920" becomes "1920".
    if (const int width = text.left(x).toInt(&ok); ok) edWidth_->setText(QString::number(width));
    if (const int height = text.mid(x + 1).toInt(&ok); ok)
        edHeight_->setText(QString::number(height));
}

bool TfrmExportTreemap::ImageSize(int32_t& width, int32_t& height) const {
    // The two edits are joined as "WxH" for the command line's parser, so the dialog and the
    // command line accept the same sizes.
    return ParseImageSize((edWidth_->text() + "x" + edHeight_->text()).toStdString(), width,
                          height);
}

void TfrmExportTreemap::accept() {
    int32_t width = 0, height = 0;
    // A valid size closes the dialog; otherwise the dialog stays open and the code below says why.
    if (ImageSize(width, height)) return QDialog::accept();
    const auto side = [](const QLineEdit* edit) {
        bool ok = false;
        const int value = edit->text().toInt(&ok);
        // Zero marks a side that is empty, not a number, or outside 1 to kMaxTreemapSide.
        return ok && value >= 1 && value <= kMaxTreemapSide ? value : 0;
    };
    // The width is checked first, so when both sides are wrong the width gets the message and the
    // focus.
    const int w = side(edWidth_), h = side(edHeight_);
    QLineEdit* wrong = nullptr;
    QString text;
    if (w == 0) {
        wrong = edWidth_;
        text = tr("The width must be from 1 to %1 pixels.").arg(kMaxTreemapSide);
    } else if (h == 0) {
        wrong = edHeight_;
        text = tr("The height must be from 1 to %1 pixels.").arg(kMaxTreemapSide);
    } else {
        // Both sides are fine alone: the larger one is the one to reduce.
        wrong = h > w ? edHeight_ : edWidth_;
        text = tr("The image is too large: width times height may be at most %1 pixels.")
                   .arg(kMaxTreemapImageBytes / 3);
    }
    lblSizeError_->setText(text);
    QPalette palette = lblSizeError_->palette();
    // The error text takes the colour used for deleted rows.
    palette.setColor(QPalette::WindowText, RowColors().deleted);
    lblSizeError_->setPalette(palette);
    lblSizeError_->show();
    wrong->setFocus(Qt::OtherFocusReason);
    // Selecting the whole text lets the next keystrokes replace it.
    wrong->selectAll();
}

void TfrmExportTreemap::done(int result) {
    // done runs on Save and on Cancel alike, so size and grey option are stored either way; the
    // free-space and allocated boxes are never stored.
    if (settings_) {
        try {
            settings_->WriteBool(kSection, "cbShadesofGray_Checked", cbShadesofGray_->isChecked());
            settings_->WriteString(kSection, "edWidth_Text", edWidth_->text().toStdString());
            settings_->WriteString(kSection, "edHeight_Text", edHeight_->text().toStdString());
            settings_->UpdateFile();
        } catch (const std::exception&) {
            // The image matters more than remembering its size: the window's next save retries.
        }
    }
    QDialog::done(result);
}

void WriteTreemapImage(const TTreeRows& rows, TRowRef root, TTreemapColors& colors,
                       TTreemapOptions options, const std::string& file,
                       const std::function<void(int percent)>& progress) {
    const auto report = [&progress](int percent) {
        if (progress) progress(percent);
    };
    // The file does not follow the screen's border and fastDraw settings.
    options.border = 0;
    options.fastDraw = false;
    // Laying out is the smaller half of the work; writing the bands the larger.
    options.progress = [&report](int percent) { report(percent / 4); };
    // With a callback progressAbove is set to 0; without one the value passed in is kept.
    options.progressAbove = progress ? 0 : options.progressAbove;
    TTreemapDrawer drawer(rows, colors);
    TTreemapPaint paint = drawer.Layout(root, options);
    WriteTreemapPng(paint, file, [&report](int percent) { report(25 + percent * 3 / 4); });
}

QString ExportTreemapImage(QWidget* parent, TIniFile* settings, const TTreeRows& rows, TRowRef root,
                           TTreemapColors& colors, TTreemapOptions screen,
                           bool freeSpaceAvailable) {
    // With no top row there is nothing to draw: no dialog, empty result.
    if (!rows.TopRow()) return {};
    TfrmExportTreemap dialog(settings, freeSpaceAvailable, parent);
    // The check boxes start from the screen's options, not from the settings.
    dialog.FreeSpace()->setChecked(screen.showFreeSpace);
    dialog.Allocated()->setChecked(screen.allocated);
    if (dialog.exec() != QDialog::Accepted) return {};
    // The dialog accepts only a size the writer can hold.
    int32_t width = 0, height = 0;
    if (!dialog.ImageSize(width, height)) return {};
    const QString file = QFileDialog::getSaveFileName(
        parent, QObject::tr("Save Treemap Image as .png file"), "treemap.png", ".png (*.png)",
        nullptr, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty()) return {};
    QString target = file;
    // "treemap" becomes "treemap.png"; a name with any suffix, such as "map.jpg", is kept as
    // typed.
    if (QFileInfo(target).suffix().isEmpty()) target += ".png";
    if (QFileInfo::exists(target) &&
        ShowMessageBox(parent, QObject::tr("File already exists, overwrite?") + "\n" + target,
                       mkWarning, mbYes | mbNo) != mrYes)
        return {};

    TTreemapOptions options = screen;
    options.width = width;
    options.height = height;
    options.shadesOfGray = dialog.ShadesOfGray()->isChecked();
    options.showFreeSpace = dialog.FreeSpace()->isChecked() && freeSpaceAvailable;
    options.allocated = dialog.Allocated()->isChecked();

    std::unique_ptr<QProgressDialog> progress;
    // Widened to 64 bits before multiplying so large sides cannot overflow; 3840x2160 = 8,294,400
    // pixels gets a progress dialog, 1920x1080 = 2,073,600 does not.
    if (int64_t{width} * height >= kProgressPixels) {
        progress = std::make_unique<QProgressDialog>(QObject::tr("Writing treemap image..."),
                                                     QString(), 0, 100, parent);
        progress->setWindowModality(Qt::WindowModal);
        // A minimum duration of 0 shows the dialog at once instead of after a delay.
        progress->setMinimumDuration(0);
        progress->setAccessibleName(QObject::tr("Treemap image progress"));
        progress->setValue(0);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString written = target;
    try {
        WriteTreemapImage(rows, root, colors, options, target.toStdString(), [&](int percent) {
            if (!progress) return;
            progress->setValue(percent);
            // The write runs on this thread, so events are pumped here to repaint the progress;
            // user input is excluded so no command runs in the middle of the write.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    } catch (const std::exception& e) {
        written.clear();
        // The cursor is restored and the progress dialog closed before the error box, so the
        // message does not appear under a wait cursor.
        QApplication::restoreOverrideCursor();
        progress.reset();
        ShowMessageBox(parent, QObject::tr("Error") + ": " + QString::fromUtf8(e.what()), mkError,
                       mbOK);
        return {};
    }
    QApplication::restoreOverrideCursor();
    // The returned name is the one written, which may carry the added ".png".
    return written;
}

} // namespace duskmap
