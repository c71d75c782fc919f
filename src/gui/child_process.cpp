// SPDX-License-Identifier: MIT
#include "gui/child_process.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

#include "base/language.h"

namespace duskmap {

namespace {

// Builds the child's whole environment from UserEnvironment's "name=value" strings alone. An entry
// with no '=' or an empty name, such as "=x", is skipped.
QProcessEnvironment userEnvironment() {
    QProcessEnvironment environment;
    for (const std::string& entry : UserEnvironment()) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        // The name is the bytes before the first '=' and the value is everything after it, so
        // "A=b=c" gives A and "b=c". Both are decoded with the local 8-bit encoding.
        environment.insert(QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(equals)),
                           QString::fromLocal8Bit(entry.substr(equals + 1)));
    }
    return environment;
}

} // namespace

bool StartDetachedChild(const QString& program, const QStringList& arguments,
                        const QString& workingFolder) {
    const QProcessEnvironment environment = userEnvironment();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // This replaces the window's environment as a whole. A variable the window set itself reaches
    // the child only if UserEnvironment also holds it.
    process.setProcessEnvironment(environment);
    // An empty folder leaves the working directory unset, so the child starts in the window's
    // current one.
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    return process.startDetached();
}

bool OpenWithDesktop(const QUrl& url) {
    // A local file is passed as a plain path; anything else is passed as its fully encoded URL
    // text.
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // Qt's opener is tried only when xdg-open could not be started. An xdg-open that starts but
    // finds no program still counts as success here.
    if (StartDetachedChild("xdg-open", {target})) return true;
    return QDesktopServices::openUrl(url);
}

void OpenWithDesktop(const QUrl& url, QObject* context,
                     std::function<void(const QString& reason)> failed) {
    // findExecutable searches PATH. Empty means there is no xdg-open, so only Qt's opener is left,
    // and its failure is reported before this returns.
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            failed(QCoreApplication::translate("", "no program opens files on this desktop "
                                                   "(xdg-open is not installed)"));
        return;
    }
    // Not detached, to hear its exit status; it owns itself, so that closing the window neither
    // waits for nor ends the program it started.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
    process->setProcessEnvironment(userEnvironment());
    // The process deletes itself once it has finished. deleteLater waits for the event loop, so
    // the exit-status handler below still runs on a live object.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(
        process, &QProcess::finished, context, [failed](int code, QProcess::ExitStatus how) {
            // Only a normal exit with a nonzero code is explained. A crash or a status of 0
            // reports nothing; for example, code 2 becomes "it is no longer there".
            if (how != QProcess::NormalExit || code == 0) return;
            // xdg-open's documented exit statuses.
            if (code == 2)
                failed(QCoreApplication::translate("", "it is no longer there"));
            else if (code == 3)
                failed(QCoreApplication::translate(
                    "", "a program the desktop needs to open it is not installed"));
            else
                failed(QCoreApplication::translate("", "no program on this desktop opens it"));
        });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, failed](QProcess::ProcessError error) {
                         // A process that fails to start emits no finished, so the handler above
                         // never runs for it. That is why the object is deleted here; other errors
                         // are left to finished.
                         if (error != QProcess::FailedToStart) return;
                         process->deleteLater();
                         failed(QCoreApplication::translate("", "xdg-open could not be started"));
                     });
    // start returns at once, and the outcome arrives later through the handlers above.
    process->start();
}

} // namespace duskmap
