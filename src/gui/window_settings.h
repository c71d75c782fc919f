// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QRect>
#include <QString>

namespace duskmap {

class TIniFile;
class TfrmDuskmapMain;

inline constexpr const char* kMainSection = "frmDuskmapMain";

// A size stored at 96 pixels per inch, and back (integer multiply-divide).
constexpr int ToStored96(int pixels, int ppi) {
    return ppi > 0 ? pixels * 96 / ppi : pixels;
}
constexpr int FromStored96(int stored, int ppi) {
    return stored * ppi / 96;
}

// Where a window stored at saved goes on the screens there are now (their available areas):
// where it was when enough of its top edge is on one of them, else the same size (limited to
// that screen) centred on the first screen.
QRect PlaceOnScreens(QRect saved, const QList<QRect>& screens);

// "left,top,right,bottom" as the placement keys hold it; an empty rectangle when the text
// is not four numbers.
QRect ParsePlacement(const QString& text);
QString FormatPlacement(const QRect& rect);

// The main window's stored options and placement in section [frmDuskmapMain]: restored when
// the window is first shown, saved when it closes and by SaveSettingsNow. Only the window calls
// these; a window made without a settings file (tests, the headless run) stores nothing.
class TWindowSettings {
  public:
    // Read when the window is made, before it is shown: font and row height, the folders'
    // newest dates.
    static void ReadAtCreation(TfrmDuskmapMain& window, const TIniFile& ini);
    static void Restore(TfrmDuskmapMain& window, TIniFile& ini);
    // layout: the placement, panel sizes and columns too (a damaged file is replaced only for a
    // change of the options, not for what the window's layout drifted to).
    static void Save(TfrmDuskmapMain& window, TIniFile& ini, bool layout = true);

  private:
    static void restoreColumns(TfrmDuskmapMain& window, const TIniFile& ini);
    static void restoreProperties(TfrmDuskmapMain& window, const TIniFile& ini);
    static void restorePlacement(TfrmDuskmapMain& window, const TIniFile& ini, int ppi);
    static void saveColumns(TfrmDuskmapMain& window, TIniFile& ini);
    static void saveProperties(TfrmDuskmapMain& window, TIniFile& ini, int ppi, bool layout);
    static void savePlacement(TfrmDuskmapMain& window, TIniFile& ini, int ppi);
};

} // namespace duskmap
