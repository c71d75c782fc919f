// SPDX-License-Identifier: MIT
// The MIME database's type comments, in a library of its own: the program loads it (and Qt with
// it) only when a description is first asked for, so that a scan does not carry Qt's memory.
#include <cstring>
#include <string>

#include <QMimeDatabase>
#include <QString>

extern "C" __attribute__((visibility("default"))) size_t
duskmap_mime_comment(const char* upperExtension, char* buffer, size_t size) {
    static const QMimeDatabase database;
    const QString name = QStringLiteral("x") + QString::fromUtf8(upperExtension).toLower();
    const QList<QMimeType> types = database.mimeTypesForFileName(name);
    if (types.isEmpty() || types.front().isDefault() || size == 0) return 0;
    const std::string comment = types.front().comment().toStdString();
    const size_t length = std::min(comment.size(), size - 1);
    std::memcpy(buffer, comment.data(), length);
    buffer[length] = '\0';
    return length;
}
