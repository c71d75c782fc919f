// SPDX-License-Identifier: MIT
// The update check against a small HTTP server on 127.0.0.1 that the test runs.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "gui/update_notice.h"
#include "settings/ini_file.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// Answers every request with one canned reply and keeps the request lines.
class TReplyServer {
  public:
    // listen() without a port takes any free port on the loopback address; Address() reads it
    // back, so each fixture gets its own server.
    TReplyServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Using the socket as the context object ends this connection when the socket is
                // destroyed.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Reads can split a request, so bytes gather in request_ until the blank line
                    // that ends the headers arrives; until then the handler returns without
                    // replying.
                    request_ += socket->readAll();
                    if (!request_.contains("\r\n\r\n")) return;
                    // Only the request line is kept, for example "GET
                    // /files/duskmapversion.php?ver=3.39 HTTP/1.1", which is what the tests
                    // compare.
                    requests << QString::fromLatin1(request_.left(request_.indexOf("\r\n")));
                    request_.clear();
                    // status, type and body are read when the reply is built, so a test can change
                    // them between checks; Content-Length comes from body.size().
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                  "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Has no trailing slash; the request lines in the tests show that the notice adds the path
    // itself.
    QString Address() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }

    QByteArray status = "200 OK";
    QByteArray type = "text/plain; charset=utf-8";
    QByteArray body;
    QStringList requests;

  private:
    QTcpServer server_;
    QByteArray request_;
};

// Answers with headers at once, then one byte of the body every 200 ms.
class TTrickleServer {
  public:
    // Same listening setup as TReplyServer, but the body is never sent in one piece.
    TTrickleServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The sending_ flag means the server answers only once, across all its
                    // connections.
                    if (!socket->readAll().contains("\r\n\r\n") || sending_) return;
                    sending_ = true;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n");
                    // The timer is a child of the socket, so it stops ticking when the socket is
                    // deleted.
                    auto* timer = new QTimer(socket);
                    QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                        // Each tick writes one byte and advances sent, which the test reads
                        // afterwards to see how far the body got.
                        if (sent < body.size()) socket->write(body.mid(sent++, 1));
                    });
                    timer->start(200);
                });
            }
        });
    }
    QString Address() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }

    QByteArray body;
    qsizetype sent = 0;

  private:
    QTcpServer server_;
    bool sending_ = false;
};

class UpdateCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server address goes into the ini file before the notice is given that file, so the
        // notice reads the test server's address.
        setting("UpdateServer", server.Address().toStdString());
        notice.SetSettingsFile(settings());
        // Clicking View records the address here instead of starting a browser.
        notice.OpenUrl = [this](const QString& url) { opened << url; };
    }
    std::string settings() const { return (dir / "Duskmap3.ini").string(); }
    void setting(const char* key, const std::string& value) {
        // Every key lives in section "frmDuskmapMain"; the ini object is opened afresh for each
        // write.
        TIniFile(settings()).WriteString("frmDuskmapMain", key, value);
    }
    std::string stored(const char* key) {
        // A key that was never written reads as "", which the tests rely on to see that nothing
        // was stored.
        return TIniFile(settings()).ReadString("frmDuskmapMain", key, "");
    }
    // Runs one check to its end; false when no request was sent.
    bool check(bool force, bool interactive) {
        // The spy is made before the call so that a checkFinished emitted during CheckForUpdates
        // is still counted.
        QSignalSpy done(&notice, &TUpdateNotice::checkFinished);
        // A false return means no request was sent, so there is nothing to wait for.
        if (!notice.CheckForUpdates(force, interactive)) return false;
        return done.wait(10000);
    }

    test::TempDir dir;
    TReplyServer server;
    TUpdateNotice notice;
    QStringList opened;
};

TEST_F(UpdateCheck, FirstStartThenOncePerDay) {
    // The reply's version equals the one the request reports (ver=3.39), so no update is found.
    server.body = "VERSION=3.39\n";
    // No LastUpdateCheck is stored yet, so this first automatic check adds newinstall=1 and then
    // stores today's day number.
    EXPECT_TRUE(check(false, false));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0], "GET /files/duskmapversion.php?ver=3.39&newinstall=1 HTTP/1.1");
    const std::string today = stored("LastUpdateCheck");
    EXPECT_GT(std::stol(today), 45000); // days since 30 December 1899

    // Without force, a check on the stored day is skipped.
    EXPECT_FALSE(check(false, false)); // the same day: nothing sent
    EXPECT_EQ(server.requests.size(), 1);

    TBoxCloser boxes;
    EXPECT_TRUE(check(true, true)); // "Check for updates now" always asks
    ASSERT_EQ(server.requests.size(), 2);
    // The second request has no newinstall, because a day is now stored.
    EXPECT_EQ(server.requests[1], "GET /files/duskmapversion.php?ver=3.39 HTTP/1.1");
    EXPECT_EQ(boxes.texts, QStringList({"No update found."}));

    setting("LastUpdateCheck", std::to_string(std::stol(today) - 1)); // a day later
    EXPECT_TRUE(check(false, false));
    EXPECT_EQ(server.requests.size(), 3);
    EXPECT_FALSE(server.requests[2].contains("newinstall"));
}

TEST_F(UpdateCheck, AutomaticCheckOffOrNoServerSendsNothing) {
    // Turning the automatic check off writes "FALSE" under actCheckForUpdates_Checked.
    notice.SetAutomaticCheck(false);
    EXPECT_EQ(stored("actCheckForUpdates_Checked"), "FALSE");
    EXPECT_FALSE(check(false, false));
    // An empty server address stops even a forced check from sending; the interactive one still
    // explains in a single box.
    setting("UpdateServer", "");
    notice.SetAutomaticCheck(true);
    EXPECT_FALSE(check(false, false));
    TBoxCloser boxes;
    EXPECT_FALSE(check(true, true)); // asked for, but there is no server to ask
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(stored("LastUpdateCheck"), "");
}

TEST_F(UpdateCheck, OnlyANewerVersionWithAnHttpAddressShowsTheBar) {
    struct Case {
        QByteArray type, body;
        bool shown;
    };
    const Case cases[] = {
        {"text/plain", "VERSION=3.40\r\nINFOURL=https://example.org/3.40\r\n", true},
        {"text/plain", "VERSION=3.39\nINFOURL=https://example.org/\n", false},
        {"text/plain", "VERSION=4\n", false},
        {"text/plain", "VERSION=9\nINFOURL=file:///etc/passwd\n", false},
        {"text/plain", "VERSION=9\nINFOURL=/usr/bin/xterm\n", false},
        {"text/plain", "VERSION=9\nINFOURL=javascript:alert(1)\n", false},
        {"application/octet-stream", "VERSION=9\nINFOURL=http://example.org/\n", false},
        {"text/plain", "VERSION=9\nINFOURL=http://example.org/\n" + QByteArray(70000, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.left(50).toStdString());
        // Hiding first means the visibility check sees only this case's answer.
        notice.hide();
        server.type = c.type;
        server.body = c.body;
        // Forced but not interactive, so no message box opens whatever the answer is.
        ASSERT_TRUE(check(true, false));
        EXPECT_EQ(notice.isVisibleTo(notice.parentWidget()) || !notice.isHidden(), c.shown);
    }
    server.body = "VERSION=3.40\nINFOURL=https://example.org/3.40\n";
    ASSERT_TRUE(check(true, false));
    const QString text = notice.Text()->text();
    EXPECT_TRUE(text.contains(" (v3.40). ")) << text.toStdString();
    EXPECT_TRUE(text.contains("https://example.org/3.40")) << text.toStdString();
    EXPECT_EQ(notice.ViewButton()->toolTip(), "https://example.org/3.40");
    // View passes the shown address to OpenUrl.
    notice.ViewButton()->click();
    EXPECT_EQ(opened, QStringList({"https://example.org/3.40"}));
    notice.DismissButton()->click();
    EXPECT_TRUE(notice.isHidden());
}

TEST_F(UpdateCheck, ErrorsAreReportedOnlyWhenAsked) {
    // A 500 status counts as a failed check, even though the body names a newer version with an
    // HTTP address.
    server.status = "500 Internal Server Error";
    server.body = "VERSION=9\nINFOURL=http://example.org/\n";
    {
        TBoxCloser boxes;
        // Not interactive: the check ends without a box.
        EXPECT_TRUE(check(true, false));
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
    {
        TBoxCloser boxes;
        EXPECT_TRUE(check(true, true));
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].startsWith("Error while checking for updates: "))
            << boxes.texts[0].toStdString();
    }
    // The failed checks never show the bar.
    EXPECT_TRUE(notice.isHidden());
    // Nobody listens on the port any more.
    QTcpServer closed;
    // A port that was just freed is likely to refuse the connection.
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    setting("UpdateServer", "127.0.0.1:" + std::to_string(port));
    TBoxCloser boxes;
    EXPECT_TRUE(check(true, false));
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(check(true, true));
    EXPECT_EQ(boxes.texts.size(), 1);
}

// A server that sends its answer a byte at a time is given up at the deadline, not waited for
// as long as bytes keep coming.
TEST_F(UpdateCheck, ATrickledAnswerEndsAtTheDeadline) {
    TTrickleServer trickle;
    // The body is 139 bytes; at one byte per 200 ms it would take about 28 s to arrive, far past
    // the 1.5 s deadline.
    trickle.body = "VERSION=9\nINFOURL=https://example.org/" + QByteArray(100, 'x') + "\n";
    setting("UpdateServer", trickle.Address().toStdString());
    notice.SetDeadline(std::chrono::milliseconds(1500));
    TBoxCloser boxes;
    QSignalSpy done(&notice, &TUpdateNotice::checkFinished);
    ASSERT_TRUE(notice.CheckForUpdates(true, true));
    // The long wait only bounds a hang; the deadline should end the check much sooner.
    ASSERT_TRUE(done.wait(120000));
    EXPECT_GT(trickle.sent, 0);
    // Some bytes but not all of them arrived, which shows the check stopped partway through the
    // answer instead of waiting for the rest.
    EXPECT_LT(trickle.sent, trickle.body.size());
    EXPECT_TRUE(notice.isHidden());
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0],
              "Error while checking for updates: the server did not answer in time");
}

// The notice shows the host the browser will reach: a host in another script in its ASCII
// form, and an address with a control or a character that reorders or hides text not at all.
TEST(UpdateAddress, ShownAsTheRealHostOrRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/3.40", "https://example.org/3.40"},
        {"http://127.0.0.1:8080/news?x=1#y", "http://127.0.0.1:8080/news?x=1#y"},
        {"https://b\u00fccher.example/neu", "https://xn--bcher-kva.example/neu"},
        // A Cyrillic "a" among Latin letters.
        {"https://\u0430pple.com/", "https://xn--pple-43d.com/"},
        {"https://example.org/\u00fcber", "https://example.org/%C3%BCber"},
        {"https://example.org/\u202egnp.exe", ""}, // right-to-left override
        {"https://exa\u200fmple.org/", ""},        // right-to-left mark
        {"https://\u200eexample.org/", ""},        // left-to-right mark
        {"https://example.org/\u2066x\u2069", ""}, // isolates
        {"https://example.org/\u202ax\u202c", ""}, // embedding
        {"https://exam\u200bple.org/", ""},        // zero-width space
        {"https://example.org/\u0085", ""},        // a C1 control
        {"https://example.org/\x01", ""},          // a C0 control
        {"https://example.org/\xff", ""},          // not UTF-8
        {"https://xn--zz.example/", "https://xn--zz.example/"},
    };
    for (const auto& [url, shown] : cases) {
        SCOPED_TRACE(url);
        // An empty result means the address is refused and the bar is not shown.
        EXPECT_EQ(ShownUpdateAddress(url), QString::fromUtf8(shown));
    }
}

TEST_F(UpdateCheck, TheBarShowsTheRealHost) {
    server.body = "VERSION=9\nINFOURL=https://\u0430pple.com/update\n";
    ASSERT_TRUE(check(true, false));
    EXPECT_FALSE(notice.isHidden());
    // The bar shows the ASCII form of the host on its own last line.
    EXPECT_TRUE(notice.Text()->text().endsWith("\nhttps://xn--pple-43d.com/update"))
        << notice.Text()->text().toStdString();
    notice.ViewButton()->click();
    // View opens the ASCII form that is shown, not the address as the server sent it.
    EXPECT_EQ(opened, QStringList({"https://xn--pple-43d.com/update"}));

    notice.hide();
    // An address with a right-to-left override keeps the bar hidden, even though the version is
    // newer.
    server.body = "VERSION=9\nINFOURL=https://example.org/\u202egnp.exe\n";
    ASSERT_TRUE(check(true, false));
    EXPECT_TRUE(notice.isHidden());
}

} // namespace
} // namespace duskmap
