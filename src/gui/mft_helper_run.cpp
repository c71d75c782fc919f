#include "gui/mft_helper_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/app_paths.h"

namespace duskmap {

QString MftHelperPath() {
    const QString beside = QString::fromStdString(ProgramFolder()) + "duskmap-mft-helper";
    if (QFileInfo(beside).isExecutable()) return beside;
    return QDir::cleanPath(QString::fromStdString(ProgramFolder()) + DUSKMAP_HELPER_FROM_BIN +
                           "/duskmap-mft-helper");
}

QString ReadMftThroughHelper(const QString& device, QString& error, const QString& helperProgram) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(folder);
    const QString file = folder + "/" + QFileInfo(device).fileName() + "-" +
                         QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".mft";
    // Made here, by the user, so that the helper writes only into a file the user owns.
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QCoreApplication::translate("MftHelper", "Cannot create %1").arg(file);
        return {};
    }
    ::close(fd);
    QProcess helper;
    helper.setStandardOutputFile(file, QIODevice::Append);
    QEventLoop loop;
    QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&helper, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) loop.quit();
    });
    helper.start("pkexec", {helperProgram, device});
    // The window keeps drawing while the desktop asks for the password.
    if (helper.state() != QProcess::NotRunning) loop.exec();
    const QString said = QString::fromLocal8Bit(helper.readAllStandardError()).trimmed();
    const int code = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    if (helper.error() == QProcess::FailedToStart) {
        error = QCoreApplication::translate("MftHelper", "pkexec is not installed");
    } else if (code == 126) {
        error.clear(); // the password prompt was dismissed
    } else if (code != 0) {
        error = said.isEmpty()
                    ? QCoreApplication::translate("MftHelper", "The MFT could not be read")
                    : said;
    } else {
        return file;
    }
    QFile::remove(file);
    return {};
}

} // namespace duskmap
