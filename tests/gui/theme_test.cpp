// SPDX-License-Identifier: MIT
// The theme's Auto mode against a stand-in for the desktop portal, on a session bus of the
// test's own (dbus-daemon --session), so that the desktop's real setting plays no part.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "gui/theme.h"

namespace duskmap {
namespace {

// What xdg-desktop-portal answers for org.freedesktop.appearance color-scheme.
class TPortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    // Set by the test's thread, read by the stand-in's.
    std::atomic<uint> scheme = 0;
    std::atomic<bool> withReadOne = true; // older portals have Read alone

  public slots:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& call) {
        if (!withReadOne) {
            call.setDelayedReply(true);
            connection->send(call.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod",
                                                   "No such method"));
            return {};
        }
        return answer(nameSpace, key, call);
    }
    // Read wraps the value in a second variant.
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& call) {
        const QDBusVariant value = answer(nameSpace, key, call);
        return QDBusVariant(QVariant::fromValue(value));
    }

  public:
    QDBusConnection* connection = nullptr;
    void announce(uint newScheme) {
        scheme = newScheme;
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(newScheme));
        connection->send(signal);
    }

  private:
    QDBusVariant answer(const QString& nameSpace, const QString& key, const QDBusMessage& call) {
        if (nameSpace != "org.freedesktop.appearance" || key != "color-scheme") {
            call.setDelayedReply(true);
            connection->send(call.createErrorReply("org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found"));
            return {};
        }
        return QDBusVariant(scheme.load());
    }
};

// A session bus of the test's own, ended with the test.
class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(daemon_.waitForStarted(5000)) << "dbus-daemon is not installed";
        ASSERT_TRUE(daemon_.waitForReadyRead(5000));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        ASSERT_FALSE(address_.isEmpty());
        name_ = QString("test%1").arg(++counter_);
    }
    void TearDown() override {
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(name_ + "portal");
        QDBusConnection::disconnectFromBus(name_ + "client");
        daemon_.terminate();
        daemon_.waitForFinished(5000);
        qunsetenv("GTK_THEME");
    }
    // Puts the stand-in on the bus as org.freedesktop.portal.Desktop. It answers on a thread of
    // its own, as the real portal answers from another process while the caller blocks.
    void startPortal() {
        portal.moveToThread(&thread_);
        thread_.start();
        portalBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, name_ + "portal"));
        ASSERT_TRUE(portalBus_->isConnected());
        portal.connection = portalBus_.get();
        ASSERT_TRUE(portalBus_->registerObject("/org/freedesktop/portal/desktop", &portal,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus_->registerService("org.freedesktop.portal.Desktop"));
    }
    QDBusConnection client() { return QDBusConnection::connectToBus(address_, name_ + "client"); }

    TPortalStandIn portal;

  private:
    QProcess daemon_;
    QThread thread_;
    QString address_, name_;
    std::unique_ptr<QDBusConnection> portalBus_;
    static inline int counter_ = 0;
};

template <typename F> bool waitFor(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST_F(PrivateBus, AutoFollowsThePortalWhileRunning) {
    startPortal();
    portal.scheme = 1; // prefer dark
    TTheme theme(client());
    theme.SetupDuskmapTheme(0);
    EXPECT_TRUE(DarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), DarkPalette().color(QPalette::Base));

    QSignalSpy applied(&theme, &TTheme::applied);
    portal.announce(2); // the desktop switches to light
    ASSERT_TRUE(waitFor([&] { return applied.count() == 1; }));
    EXPECT_FALSE(DarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(0xC8, 0xC8, 0xC8));

    portal.announce(1);
    ASSERT_TRUE(waitFor([&] { return applied.count() == 2; }));
    EXPECT_TRUE(DarkTheme());

    // A chosen appearance stays whatever the desktop says.
    theme.SetupDuskmapTheme(1);
    EXPECT_FALSE(DarkTheme());
    portal.announce(1);
    // The portal's next answer comes after its signal: by then the signal has been handled.
    EXPECT_EQ(theme.Desktop().PortalPrefersDark(), std::optional<bool>(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.count(), 3);
    EXPECT_FALSE(DarkTheme());
    theme.SetupDuskmapTheme(2);
    EXPECT_TRUE(DarkTheme());
    theme.SetupDuskmapTheme(7); // counts as Auto
    EXPECT_EQ(theme.UITheme(), 0);
    EXPECT_TRUE(DarkTheme());
}

TEST_F(PrivateBus, AnOlderPortalIsAskedThroughRead) {
    startPortal();
    portal.withReadOne = false;
    portal.scheme = 1;
    TDesktopColorScheme desktop(client());
    EXPECT_EQ(desktop.PortalPrefersDark(), std::optional<bool>(true));
    portal.scheme = 0; // no preference: the next source decides
    EXPECT_EQ(desktop.PortalPrefersDark(), std::nullopt);
}

// Without a portal and without gsettings, GTK_THEME decides.
TEST_F(PrivateBus, WithoutAPortalGtkThemeDecides) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    TDesktopColorScheme desktop(client());
    EXPECT_EQ(desktop.PortalPrefersDark(), std::nullopt);
    qputenv("GTK_THEME", "Adwaita:dark");
    EXPECT_TRUE(desktop.SystemUsesDarkApps());
    qputenv("GTK_THEME", "Adwaita");
    EXPECT_FALSE(desktop.SystemUsesDarkApps());
    qputenv("PATH", path);
}

// Without a portal GNOME's setting decides before GTK_THEME: a gsettings of the test's own on
// PATH answers as GNOME's would.
TEST_F(PrivateBus, WithoutAPortalGnomesSettingDecidesFirst) {
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const auto answer = [&](const char* scheme) {
        QFile script(bin.filePath("gsettings"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(
            QByteArray("#!/bin/sh\n"
                       "[ \"$2 $3\" = \"org.gnome.desktop.interface color-scheme\" ] || exit 1\n"
                       "echo \"'") +
            scheme + "'\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    qputenv("PATH", bin.path().toLocal8Bit());
    TDesktopColorScheme desktop(client());
    answer("prefer-dark");
    qputenv("GTK_THEME", "Adwaita");
    EXPECT_TRUE(desktop.SystemUsesDarkApps());
    answer("default");
    qputenv("GTK_THEME", "Adwaita:dark");
    EXPECT_FALSE(desktop.SystemUsesDarkApps());
    qputenv("PATH", path);
}

// A radio button's indicator, drawn as the button draws it: the lightness of its centre pixel and
// the largest lightness difference between that centre and any pixel on the way out to the
// indicator's left edge (its ring, where one shows).
struct TIndicatorLook {
    int centre = 0;
    int ringContrast = 0;
};

TIndicatorLook radioIndicator(bool checked) {
    QRadioButton button("Radio");
    button.setChecked(checked);
    button.resize(button.sizeHint());
    const QImage image = button.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&button);
    const QRect indicator =
        button.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &button);
    const QPoint centre = indicator.center();
    TIndicatorLook look;
    look.centre = image.pixelColor(centre).lightness();
    for (int x = indicator.left(); x < centre.x(); ++x) {
        const int lightness = image.pixelColor(x, centre.y()).lightness();
        look.ringContrast = std::max(look.ringContrast, std::abs(lightness - look.centre));
    }
    return look;
}

// In either look an unchecked radio button is an empty field inside a ring that shows, and a
// checked one has a centre far from the unchecked one's. In the dark look Fusion's ring was as
// dark as the field: the unchecked button was a solid dark dot, which reads as checked.
TEST(Theme, UncheckedRadioButtonLooksUnchecked) {
    TTheme theme{QDBusConnection(QString())};
    for (const int look : {2, 1}) {
        theme.SetupDuskmapTheme(look);
        ASSERT_EQ(DarkTheme(), look == 2);
        const TIndicatorLook off = radioIndicator(false), on = radioIndicator(true);
        EXPECT_GE(off.ringContrast, 60) << "look " << look;
        EXPECT_GE(std::abs(on.centre - off.centre), 100) << "look " << look;
    }
}

} // namespace
} // namespace duskmap

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "theme_test.moc"
