// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include <QString>

class QWidget;

namespace duskmap {

// How a cleanup command ended.
struct TCleanupOutcome {
    bool started = false;
    bool cancelled = false;
    bool crashed = false; // ended by a signal
    int exitCode = -1;
    QString output; // standard output and error as they came, cut at a megabyte
    QString error;  // why it could not start
    bool Succeeded() const { return started && !cancelled && !crashed && exitCode == 0; }
};

// Runs the program and arguments with folderFd (a folder verified by the caller) as its working
// folder, while a notice with a Cancel button keeps the window answering; Cancel kills it.
TCleanupOutcome RunCleanupCommand(QWidget* parent, const QString& title,
                                  const std::vector<std::string>& arguments, int folderFd);

// The outcome in a dialog: the exit status and the output.
void ShowCleanupOutcome(QWidget* parent, const QString& title, const QString& commandLine,
                        const TCleanupOutcome& outcome);

} // namespace duskmap
