// SPDX-License-Identifier: MIT
#include "gui/cleanup_run.h"

#include <unistd.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QVBoxLayout>

namespace duskmap {

namespace {

// At most 1 << 20 = 1,048,576 bytes of output are kept; anything beyond that is read and dropped.
constexpr qsizetype kMaxOutput = 1 << 20;

} // namespace

TCleanupOutcome RunCleanupCommand(QWidget* parent, const QString& title,
                                  const std::vector<std::string>& arguments, int folderFd) {
    TCleanupOutcome outcome;
    // An empty argument list returns an outcome with started false and an empty error.
    if (arguments.empty()) return outcome;
    QProcess process;
    // Standard error is merged into standard output, so the text keeps the order in which it
    // arrived.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(QString::fromStdString(arguments[0]));
    QStringList rest;
    for (size_t i = 1; i < arguments.size(); ++i)
        rest << QString::fromStdString(arguments[i]);
    process.setArguments(rest);
    // The folder the user saw, by its descriptor: not a path another user may have swapped.
    process.setChildProcessModifier([folderFd] {
        // This runs in the child before the program is executed. If the folder cannot be entered,
        // the child exits with 126, which appears as a normal exit with code 126.
        if (::fchdir(folderFd) != 0) ::_exit(126);
    });
    QByteArray output;
    QObject::connect(&process, &QProcess::readyRead, [&] {
        const QByteArray more = process.readAll();
        // Everything is read so the pipe never fills, but only the first kMaxOutput bytes are
        // kept. Example: with 1,048,000 bytes held, 576 of the next 1,000 are kept.
        if (output.size() < kMaxOutput) output += more.left(kMaxOutput - output.size());
    });
    QProgressDialog notice(QObject::tr("Running %1...").arg(title), QObject::tr("Cancel"), 0, 0,
                           parent);
    notice.setWindowModality(Qt::WindowModal);
    // With a range of 0 to 0 the notice is a busy indicator, and it appears only once the command
    // has run for 300 ms.
    notice.setMinimumDuration(300);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        // A failed start emits no finished, so without this the loop would never quit.
        if (e == QProcess::FailedToStart) loop.quit();
    });
    QObject::connect(&notice, &QProgressDialog::canceled, &loop, [&] {
        outcome.cancelled = true;
        // Killing the child leads to finished, which quits the loop. The exit then looks like a
        // crash, which is why the outcome dialog checks cancelled before crashed.
        process.kill();
    });
    process.start();
    // A start that has already failed emitted its error before the loop existed, so entering the
    // loop then would wait forever.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    // Hides the notice before any result dialog is shown.
    notice.reset();
    if (process.error() == QProcess::FailedToStart) {
        outcome.error = process.errorString();
        return outcome;
    }
    // If the loop quit while the child was still running, this waits for its end so the exit
    // status and code are final.
    if (process.state() != QProcess::NotRunning) process.waitForFinished(-1);
    // Drains what arrived after the last readyRead, cut to the room left under the cap.
    output += process.readAll().left(kMaxOutput - output.size());
    outcome.started = true;
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process.exitCode();
    outcome.output = QString::fromUtf8(output);
    return outcome;
}

void ShowCleanupOutcome(QWidget* parent, const QString& title, const QString& commandLine,
                        const TCleanupOutcome& outcome) {
    QDialog dialog(parent);
    dialog.setObjectName("CleanupOutputDialog");
    dialog.setWindowTitle(title);
    // The checks run in order: a killed command also ends as a crash, so cancelled is tested
    // before crashed.
    auto* status = new QLabel(
        !outcome.started        ? QObject::tr("Could not be started: %1").arg(outcome.error)
        : outcome.cancelled     ? QObject::tr("Cancelled: the command was stopped")
        : outcome.crashed       ? QObject::tr("The command ended abnormally")
        : outcome.exitCode == 0 ? QObject::tr("Finished successfully (exit status 0)")
                                : QObject::tr("Failed with exit status %1").arg(outcome.exitCode));
    status->setObjectName("lblStatus");
    status->setWordWrap(true);
    auto* command = new QLabel(commandLine);
    // Plain text, so a command line holding '<' or '&' is shown as typed and not as markup.
    command->setTextFormat(Qt::PlainText);
    command->setWordWrap(true);
    auto* text = new QPlainTextEdit(outcome.output);
    text->setObjectName("txtOutput");
    text->setReadOnly(true);
    text->setAccessibleName(QObject::tr("Output of the command"));
    // No wrapping, so column-aligned output keeps its columns.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* label = new QLabel(QObject::tr("&Output:"));
    label->setBuddy(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(status);
    layout->addWidget(command);
    layout->addWidget(label);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    dialog.resize(640, 400);
    dialog.exec();
}

} // namespace duskmap
