#include "gui/child_process.h"

#include <QDesktopServices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include "app/language.h"

namespace duskmap {

bool StartDetachedChild(const QString& program, const QStringList& arguments,
                        const QString& workingFolder) {
    QProcessEnvironment environment;
    for (const std::string& entry : UserEnvironment()) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        environment.insert(QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(equals)),
                           QString::fromLocal8Bit(entry.substr(equals + 1)));
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    return process.startDetached();
}

bool OpenWithDesktop(const QUrl& url) {
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    if (StartDetachedChild("xdg-open", {target})) return true;
    return QDesktopServices::openUrl(url);
}

} // namespace duskmap
