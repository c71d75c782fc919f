// SPDX-License-Identifier: MIT
#include "gui/update_notice.h"

#include <algorithm>

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "app/start_sequence.h"
#include "base/debug_log.h"
#include "base/program_options.h"
#include "gui/child_process.h"
#include "gui/message_box.h"
#include "settings/ini_file.h"
#include "settings/update_reply.h"

namespace duskmap {

namespace {

constexpr const char* kSection = "frmDuskmapMain";

// Bytes outside printable ASCII as %XX, so that the log shows what came and no control
// reorders or hides it.
std::string loggable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F && c != '%') {
            out += c;
        } else {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += {'%', kHex[u >> 4], kHex[u & 15]};
        }
    }
    return out;
}

int64_t today() {
    return QDate(1899, 12, 30).daysTo(QDate::currentDate());
}

} // namespace

TUpdateNotice::TUpdateNotice(QWidget* parent) : QFrame(parent) {
    setObjectName("panUpdateAvailable");
    setAccessibleName(tr("Update available"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setAccessibleName(tr("Update available"));
    lblUpdateAvailable_ = new QLabel(this);
    lblUpdateAvailable_->setObjectName("lblUpdateAvailable");
    lblUpdateAvailable_->setWordWrap(true);
    // The address comes from the server: never rich text, never a link that opens by itself.
    lblUpdateAvailable_->setTextFormat(Qt::PlainText);
    lblUpdateAvailable_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnViewUpdate_ = new QPushButton(tr("&View Update"), this);
    btnViewUpdate_->setObjectName("btnViewUpdate");
    btnDismiss_ = new QPushButton(tr("D&ismiss"), this);
    btnDismiss_->setObjectName("btnDismiss");
    layout->addWidget(icon);
    layout->addWidget(lblUpdateAvailable_, 1);
    layout->addWidget(btnViewUpdate_);
    layout->addWidget(btnDismiss_);
    connect(btnViewUpdate_, &QPushButton::clicked, this, &TUpdateNotice::btnViewUpdateClick);
    connect(btnDismiss_, &QPushButton::clicked, this, &QWidget::hide);
    OpenUrl = [](const QString& url) { OpenWithDesktop(QUrl(url, QUrl::StrictMode)); };
    hide();
}

std::string TUpdateNotice::setting(const char* key, const char* defaultValue) const {
    if (shared_) return shared_->ReadString(kSection, key, defaultValue);
    if (settingsFile_.empty()) return defaultValue;
    try {
        return TIniFile(settingsFile_).ReadString(kSection, key, defaultValue);
    } catch (const std::exception&) {
        return defaultValue;
    }
}

void TUpdateNotice::store(const char* key, const std::string& value) {
    if (!shared_ && settingsFile_.empty()) return;
    try {
        if (shared_) {
            shared_->WriteString(kSection, key, value);
            shared_->UpdateFile();
            return;
        }
        TIniFile(settingsFile_).WriteString(kSection, key, value);
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Update check: settings not stored: ") + e.what());
    }
}

bool TUpdateNotice::AutomaticCheck() const {
    const std::string value = setting("actCheckForUpdates_Checked", "TRUE");
    return !(value == "FALSE" || value == "NO" || value == "N");
}

void TUpdateNotice::SetAutomaticCheck(bool on) {
    store("actCheckForUpdates_Checked", on ? "TRUE" : "FALSE");
}

bool TUpdateNotice::CheckForUpdates(bool force, bool interactive) {
    std::string server = setting("UpdateServer", "");
    if (server.empty()) {
        if (interactive)
            ShowMessageBox(this,
                           tr("No update server is set, so no update check is made. Set "
                              "UpdateServer in the settings file to check for updates."),
                           mkInformation, mbOK);
        return false;
    }
    const int64_t last = StrToIntDef(setting("LastUpdateCheck", "0"), 0);
    if (!UpdateCheckDue(AutomaticCheck(), force, last, today())) return false;
    if (server.find("://") == std::string::npos) server = "http://" + server;
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    if (!IsOpenableInfoUrl(server)) {
        DebugLogNoThrow("Update check: the server is not an http or https address");
        if (interactive)
            ShowMessageBox(this,
                           tr("Error while checking for updates:") + " " +
                               tr("the update server is not an http or https address"),
                           mkError, mbOK);
        return false;
    }
    store("LastUpdateCheck", std::to_string(today()));
    if (!nhttp_) nhttp_ = new QNetworkAccessManager(this);
    QNetworkRequest request(
        QUrl(QString::fromStdString(server + UpdateRequestPath(kProgramVersion, last == 0))));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (inFlight_) inFlight_->abort();
    QNetworkReply* reply = nhttp_->get(request);
    inFlight_ = reply;
    // One deadline for the whole answer: a timeout between bytes would let a server that sends
    // a byte now and then keep the check open for ever.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty("timedOut", true);
        reply->abort();
    });
    deadline->start(deadline_);
    // An answer longer than any real one is cut off at once and counts as no update.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > static_cast<qint64>(kMaxUpdateReplyBytes)) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, interactive] { nhttpRequestCompleted(reply, interactive); });
    return true;
}

void TUpdateNotice::nhttpRequestCompleted(QNetworkReply* reply, bool interactive) {
    reply->deleteLater();
    const bool tooLarge = reply->property("tooLarge").toBool();
    if (reply->error() != QNetworkReply::NoError && !tooLarge) {
        const QString why = reply->property("timedOut").toBool()
                                ? tr("the server did not answer in time")
                                : reply->errorString();
        DebugLogNoThrow("Update check failed: " + why.toStdString());
        if (interactive)
            ShowMessageBox(this, tr("Error while checking for updates:") + " " + why, mkError,
                           mbOK);
        emit checkFinished();
        return;
    }
    TUpdateReply answer;
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const bool text = !tooLarge && (type.isEmpty() || type.startsWith("text/"));
    const QByteArray body = text ? reply->read(kMaxUpdateReplyBytes + 1) : QByteArray();
    const bool parsed =
        text && ParseUpdateReply(std::string_view(body.constData(), body.size()), answer);
    const QString shown = parsed ? ShownUpdateAddress(answer.InfoUrl) : QString();
    if (parsed && !answer.InfoUrl.empty() && shown.isEmpty())
        DebugLogNoThrow("Update check: announcement address refused: " + loggable(answer.InfoUrl));
    if (parsed && OffersUpdate(answer, kProgramVersion) && !shown.isEmpty()) {
        infoUrl_ = shown;
        lblUpdateAvailable_->setText(
            tr("An update is available") + " (v" + QString::fromStdString(answer.Version) + "). " +
            tr("Click the View Update button to learn more.") + "\n" + infoUrl_);
        btnViewUpdate_->setToolTip(infoUrl_);
        show();
    } else if (interactive) {
        ShowMessageBox(this, tr("No update found."), mkInformation, mbOK);
    }
    emit checkFinished();
}

void TUpdateNotice::btnViewUpdateClick() {
    if (IsOpenableInfoUrl(infoUrl_.toStdString()) && OpenUrl) OpenUrl(infoUrl_);
}

QString ShownUpdateAddress(const std::string& url) {
    if (!IsOpenableInfoUrl(url)) return {};
    const QString text = QString::fromStdString(url);
    const bool ascii = std::all_of(url.begin(), url.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return text;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || QUrl::toAce(parsed.host()).isEmpty()) return {};
    const QString encoded = parsed.toString(QUrl::FullyEncoded);
    return IsOpenableInfoUrl(encoded.toStdString()) ? encoded : QString();
}

} // namespace duskmap
