// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

namespace duskmap {

// True while the dark appearance is active; every custom-drawn part reads it when it paints.
bool DarkTheme();

// The palettes of the two appearances (Fusion's colours; the light one selects rows in light
// grey 0xC8C8C8).
QPalette LightPalette();
QPalette DarkPalette();

// The desktop's preference for dark applications, asked in this order: the desktop portal's
// Settings interface (org.freedesktop.appearance color-scheme: 1 dark, 2 light, 0 none), the
// GNOME setting org.gnome.desktop.interface color-scheme through gsettings, the GTK_THEME
// variable ending in ":dark". Follows the portal's SettingChanged signal.
class TDesktopColorScheme : public QObject {
    Q_OBJECT
  public:
    // bus: where the portal is asked (the session bus in the program, a private one in tests).
    explicit TDesktopColorScheme(QDBusConnection bus, QObject* parent = nullptr);

    bool SystemUsesDarkApps() const;
    // The portal's answer alone: true dark, false light, nullopt when it has no preference or
    // does not answer.
    std::optional<bool> PortalPrefersDark() const;

  signals:
    // The portal announced a new color-scheme.
    void changed();

  private slots:
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

  private:
    QDBusConnection bus_;
};

// The appearance of the whole program: Auto (0), Light (1) or Dark (2). Applies Fusion with the
// palette to every widget and sets DarkTheme; in Auto it follows the desktop while running.
class TTheme : public QObject {
    Q_OBJECT
  public:
    explicit TTheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Applies an appearance: 0 Auto, 1 Light, 2 Dark; anything else counts as Auto.
    void SetupDuskmapTheme(int uiTheme);
    int UITheme() const { return uiTheme_; }
    const TDesktopColorScheme& Desktop() const { return desktop_; }

  signals:
    // The appearance was applied (dark or light); custom-drawn views repaint.
    void applied(bool dark);

  private:
    TDesktopColorScheme desktop_;
    int uiTheme_ = 0;
};

// The program's one theme, made on first use (the window creates it).
TTheme& AppTheme();

} // namespace duskmap
