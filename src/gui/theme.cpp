// SPDX-License-Identifier: MIT
#include "gui/theme.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <QApplication>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "treemap/colors.h"
#include "views/qt/row_colors.h"

namespace duskmap {

namespace {

std::atomic<bool> darkTheme{false};

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal's color-scheme value: 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<bool> schemeToDark(const QVariant& value) {
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || scheme == 0 || scheme > 2) return std::nullopt;
    return scheme == 1;
}

// A variant of a D-Bus reply with every wrapping variant taken off (Read wraps twice).
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<bool> gsettingsPrefersDark() {
    QProcess gsettings;
    gsettings.start("gsettings", {"get", "org.gnome.desktop.interface", "color-scheme"});
    if (!gsettings.waitForFinished(2000) || gsettings.exitStatus() != QProcess::NormalExit ||
        gsettings.exitCode() != 0) {
        gsettings.kill();
        return std::nullopt;
    }
    const QString answer = QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
    if (answer.contains("prefer-dark")) return true;
    if (answer.contains("prefer-light") || answer.contains("default")) return false;
    return std::nullopt;
}

// Fusion rings a radio button in a shade of the window colour, which on the dark palette is as
// dark as the field it encloses: an unchecked button shows as a solid dark dot and reads as
// checked. In the dark look the ring is drawn light and the check mark in the text colour.
class TDuskmapStyle : public QProxyStyle {
  public:
    TDuskmapStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorRadioButton || !darkTheme)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        const QPalette& palette = option->palette;
        const bool enabled = option->state & State_Enabled;
        const qreal side = std::min(option->rect.width(), option->rect.height()) - 2.0;
        const QRectF ring(QPointF(0, 0), QSizeF(side, side));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->translate(QRectF(option->rect).center() - ring.center());
        QColor edge = enabled ? QColor(0xA0, 0xA0, 0xA0) : QColor(0x60, 0x60, 0x60);
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange))
            edge = palette.color(QPalette::Highlight).lighter(130);
        painter->setPen(QPen(edge, 1.2));
        painter->setBrush(option->state & State_Sunken ? palette.color(QPalette::Mid)
                                                       : palette.color(QPalette::Base));
        painter->drawEllipse(ring.adjusted(0.6, 0.6, -0.6, -0.6));
        if (option->state & State_On) {
            const qreal dot = side / 4.5;
            painter->setPen(Qt::NoPen);
            painter->setBrush(
                palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
            painter->drawEllipse(ring.center(), dot, dot);
        }
        painter->restore();
    }
};

// Text colours of the tables' special rows in an appearance: compressed items (blue;
// LightenColor(0x808000) when dark), hidden items (grey; 0xA0A0A0 when dark), removed items (red;
// pure red is hard to read on a dark row).
TRowColors rowColorsFor(bool dark) {
    if (!dark) return {};
    const TColor c = LightenColor(0x808000);
    return {QColor(RedOf(c), GreenOf(c), BlueOf(c)), QColor(0xA0, 0xA0, 0xA0),
            QColor(0xFF, 0x55, 0x55)};
}

} // namespace

bool DarkTheme() {
    return darkTheme;
}

QPalette LightPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QPalette palette = fusion ? fusion->standardPalette() : QApplication::palette();
    palette.setColor(QPalette::Highlight, QColor(0xC8, 0xC8, 0xC8));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::AlternateBase, QColor(0xF0, 0xF0, 0xF0));
    return palette;
}

QPalette DarkPalette() {
    const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xE8, 0xE8, 0xE8);
    const QColor disabled(0x80, 0x80, 0x80);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::ToolTipBase, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xFF, 0x60, 0x60));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Dark, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x6A, 0xB8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6A, 0xAE, 0xFF));
    p.setColor(QPalette::LinkVisited, QColor(0xB0, 0x8A, 0xFF));
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return p;
}

TDesktopColorScheme::TDesktopColorScheme(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // The slot's variant argument must be a known type before QtDBus matches the signal to it.
    qRegisterMetaType<QDBusVariant>();
    if (bus_.isConnected() &&
        !bus_.connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
                      SLOT(settingChanged(QString, QString, QDBusVariant))))
        qWarning("Desktop portal: changes of the colour scheme are not followed");
}

std::optional<bool> TDesktopColorScheme::PortalPrefersDark() const {
    if (!bus_.isConnected()) return std::nullopt;
    // ReadOne is the portal's newer call; older portals have Read alone.
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, method);
        call << QString(kAppearance) << QString(kColorScheme);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return schemeToDark(unwrapped(reply.arguments().constFirst()));
        if (reply.errorName() != "org.freedesktop.DBus.Error.UnknownMethod") break;
    }
    return std::nullopt;
}

bool TDesktopColorScheme::SystemUsesDarkApps() const {
    if (const auto portal = PortalPrefersDark()) return *portal;
    if (const auto gnome = gsettingsPrefersDark()) return *gnome;
    return qEnvironmentVariable("GTK_THEME").endsWith(":dark", Qt::CaseInsensitive);
}

void TDesktopColorScheme::settingChanged(const QString& nameSpace, const QString& key,
                                         const QDBusVariant&) {
    if (nameSpace == kAppearance && key == kColorScheme) emit changed();
}

TTheme::TTheme(QDBusConnection bus, QObject* parent) : QObject(parent), desktop_(std::move(bus)) {
    connect(&desktop_, &TDesktopColorScheme::changed, this, [this] {
        if (uiTheme_ == 0) SetupDuskmapTheme(0);
    });
}

void TTheme::SetupDuskmapTheme(int uiTheme) {
    uiTheme_ = uiTheme >= 0 && uiTheme <= 2 ? uiTheme : 0;
    const bool dark = uiTheme_ == 2 || (uiTheme_ == 0 && desktop_.SystemUsesDarkApps());
    darkTheme = dark;
    SetRowColors(rowColorsFor(dark));
    if (!dynamic_cast<TDuskmapStyle*>(QApplication::style()))
        QApplication::setStyle(new TDuskmapStyle); // the application owns its style
    QApplication::setPalette(dark ? DarkPalette() : LightPalette());
    // Painted views that cache nothing still need a repaint to pick up DarkTheme.
    for (QWidget* widget : QApplication::allWidgets())
        widget->update();
    emit applied(dark);
}

TTheme& AppTheme() {
    static TTheme* theme = new TTheme(QDBusConnection::sessionBus(), qApp);
    return *theme;
}

} // namespace duskmap
