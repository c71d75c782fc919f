// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QFrame>
#include <QPointer>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

namespace duskmap {

class TIniFile;

// The update check and its notice bar (hidden until a newer version is offered). The server comes
// from the setting "UpdateServer" (for example http://updates.example.org); while it is empty, as
// it is by default, no request is ever sent. "LastUpdateCheck" (whole days since 30 December
// 1899) and "actCheckForUpdates_Checked" live in the window's section of the settings file.
class TUpdateNotice : public QFrame {
    Q_OBJECT
  public:
    explicit TUpdateNotice(QWidget* parent = nullptr);

    // The settings file; empty: nothing is read or stored, and no check is sent.
    void SetSettingsFile(std::string file) { settingsFile_ = std::move(file); }
    // The window's own settings, used instead of a file of its own so that the window's save
    // keeps what the check stored.
    void SetSettings(TIniFile* ini) { shared_ = ini; }
    // The stored state of "Check for updates" (TRUE unless stored otherwise), and its change.
    bool AutomaticCheck() const;
    void SetAutomaticCheck(bool on);
    // Starts a check when due: automatic (once a day, while the option is on) or forced by the
    // user. An interactive check reports every outcome in a message box; an automatic one only
    // shows the bar. Returns true when a request was sent.
    bool CheckForUpdates(bool force, bool interactive);

    QLabel* Text() const { return lblUpdateAvailable_; }
    QPushButton* ViewButton() const { return btnViewUpdate_; }
    QPushButton* DismissButton() const { return btnDismiss_; }
    // Opens the announcement; tests replace it. Only http and https addresses reach it, in the
    // form ShownUpdateAddress gives.
    std::function<void(const QString& url)> OpenUrl;
    // How long a check may take from the request to the last byte of the answer (a minute); a
    // server that trickles its answer does not stretch it.
    void SetDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

  signals:
    // A reply or an error was handled (the bar shown or not, the box answered).
    void checkFinished();

  private:
    void nhttpRequestCompleted(QNetworkReply* reply, bool interactive);
    void btnViewUpdateClick();
    std::string setting(const char* key, const char* defaultValue) const;
    void store(const char* key, const std::string& value);

    std::string settingsFile_;
    TIniFile* shared_ = nullptr;
    QNetworkAccessManager* nhttp_ = nullptr;
    QPointer<QNetworkReply> inFlight_;
    QLabel* lblUpdateAvailable_ = nullptr;
    QPushButton* btnViewUpdate_ = nullptr;
    QPushButton* btnDismiss_ = nullptr;
    QString infoUrl_;
    std::chrono::milliseconds deadline_{60000};
};

// The announcement address as the notice shows it and View Update opens it, so that the user
// sees the real host: as sent when it is plain ASCII, else with the host in its ASCII (ACE,
// "xn--") form and the rest percent-encoded. Empty when it is refused: not IsOpenableInfoUrl
// (which refuses controls and bidirectional or invisible formatting characters), or a host
// that has no ASCII form.
QString ShownUpdateAddress(const std::string& url);

} // namespace duskmap
