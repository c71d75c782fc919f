// SPDX-License-Identifier: MIT
#include "gui/mft_helper_run.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "base/app_paths.h"

namespace duskmap {

namespace {

// The helper's refusal: the device is no NTFS volume it may read.
constexpr int kRefused = 3;
// pkexec's answer when the password prompt was dismissed.
constexpr int kDismissed = 126;

QString tr(const char* text) {
    return QCoreApplication::translate("MftHelper", text);
}

// A name in folder that no file has yet: the device's, the time, the process.
QString freshDumpName(const QString& folder, const QString& device) {
    const QString stem = folder + "/" + QFileInfo(device).fileName() + "-" +
                         QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + "-" +
                         QString::number(QCoreApplication::applicationPid());
    QString name = stem + ".mft";
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = stem + "-" + QString::number(n) + ".mft";
    return name;
}

} // namespace

QString MftHelperPath() {
    const QString beside = QString::fromStdString(ProgramFolder()) + "duskmap-mft-helper";
    if (QFileInfo(beside).isExecutable()) return beside;
    return QDir::cleanPath(QString::fromStdString(ProgramFolder()) + DUSKMAP_HELPER_FROM_BIN +
                           "/duskmap-mft-helper");
}

QString MftHelperDumpFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/duskmap";
}

QString ReadMftThroughHelper(const QString& device, QString& error, const QString& helperProgram) {
    const QString folder = MftHelperDumpFolder();
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        error = tr("Cannot create %1").arg(folder);
        return {};
    }
    // The helper creates the file itself, as this user, and never replaces one.
    const QString file = freshDumpName(folder, device);
    QProcess helper;
    QEventLoop loop;
    QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&helper, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) loop.quit();
    });
    // pkexec started by the window itself: polkit keeps the authorization for this process.
    helper.start("pkexec", {helperProgram, device, file});
    // The window keeps drawing while the desktop asks for the password.
    if (helper.state() != QProcess::NotRunning) loop.exec();
    const QString said = QString::fromLocal8Bit(helper.readAllStandardError()).trimmed();
    const int code = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    if (helper.error() == QProcess::FailedToStart) {
        error = tr("pkexec is not installed");
    } else if (code == kDismissed) {
        error.clear();
    } else if (code == kRefused) {
        error = tr("%1 is not an NTFS volume on a block device").arg(device);
    } else if (code != 0) {
        error = said.isEmpty() ? tr("The MFT could not be read") : said;
    } else {
        return file;
    }
    QFile::remove(file);
    return {};
}

std::optional<TScanController::TResult>
ScanThroughHelper(TScanController& scanner, const TDrive& drive, const QString& helper) {
    QString error;
    const QString dump = ReadMftThroughHelper(QString::fromStdString(drive.device), error, helper);
    if (dump.isEmpty()) {
        if (error.isEmpty()) return std::nullopt;
        TScanController::TResult failed;
        failed.error = error;
        return failed;
    }
    TScanController::TResult result = scanner.Run(
        TScanSource{TScanSource::Dump, QFile::encodeName(dump).toStdString(), drive.mountPoint});
    // The scan holds all it read: nothing reads the dump again, a new scan asks the helper anew.
    QFile::remove(dump);
    return result;
}

} // namespace duskmap
