// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

#include "treemap/treemap.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace duskmap {

class TIniFile;

// "Save Treemap Image as .png file": width and height (typed or from the presets menu), grey
// relief, and the free-space block and allocated sizes as on screen. With a settings file the
// width, height and grey option are read from section [frmExportTreemap] when the dialog is
// made and stored there whenever it closes. Save closes it only on a size the image can have;
// otherwise it says what is wrong under the edits and puts the focus in the field to change.
class TfrmExportTreemap : public QDialog {
    Q_OBJECT
  public:
    TfrmExportTreemap(TIniFile* settings, bool freeSpaceAvailable, QWidget* parent = nullptr);

    // The preset captions, as the presets menu lists them.
    static const QStringList& Presets();
    // A preset's caption ("1920x1080", "&" ignored) into the edits; a part that is not a number
    // keeps the edit's value.
    void ApplyPreset(const QString& caption);

    QLineEdit* WidthEdit() const { return edWidth_; }
    QLineEdit* HeightEdit() const { return edHeight_; }
    QCheckBox* ShadesOfGray() const { return cbShadesofGray_; }
    QCheckBox* FreeSpace() const { return cbFreeSpace_; }
    QCheckBox* Allocated() const { return cbAllocated_; }
    QMenu* PresetMenu() const { return PopupMenu1_; }
    // What is wrong with the size, shown after Save was refused; hidden otherwise.
    QLabel* SizeError() const { return lblSizeError_; }
    // The typed size when the image can have it (as the command line's treemap size).
    bool ImageSize(int32_t& width, int32_t& height) const;

    void accept() override;
    void done(int result) override;

  private:
    TIniFile* settings_;
    QLineEdit* edWidth_ = nullptr;
    QLineEdit* edHeight_ = nullptr;
    QToolButton* Button1_ = nullptr;
    QMenu* PopupMenu1_ = nullptr;
    QCheckBox* cbShadesofGray_ = nullptr;
    QCheckBox* cbFreeSpace_ = nullptr;
    QCheckBox* cbAllocated_ = nullptr;
    QLabel* lblSizeError_ = nullptr;
};

// The whole export from the window: the dialog, the file chooser (asking before an existing
// file is replaced), then the image of root drawn as the command line draws it, with a progress
// dialog for large images. screen: the on-screen options (free space, allocated, colours by
// change), changed by the dialog's check boxes for this image only. Errors are shown; returns
// the file written, or an empty string.
QString ExportTreemapImage(QWidget* parent, TIniFile* settings, const TTreeRows& rows, TRowRef root,
                           TTreemapColors& colors, TTreemapOptions screen, bool freeSpaceAvailable);

// Draws root into a PNG file exactly as the command line's treemap switch does: laid out, then
// painted and written a band of rows at a time. progress gets 0-100 over the drawing and the
// writing, on the calling thread. Throws std::runtime_error as WriteTreemapPng.
void WriteTreemapImage(const TTreeRows& rows, TRowRef root, TTreemapColors& colors,
                       TTreemapOptions options, const std::string& file,
                       const std::function<void(int percent)>& progress = {});

} // namespace duskmap
