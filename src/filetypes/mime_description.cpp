#include <QMimeDatabase>
#include <QString>

#include "filetypes/file_type_stats.h"

namespace duskmap {

std::string MimeTypeDescription(const std::string& upperExtension) {
    static const QMimeDatabase database;
    const QString name = QStringLiteral("x") + QString::fromUtf8(upperExtension).toLower();
    const QList<QMimeType> types = database.mimeTypesForFileName(name);
    if (types.isEmpty() || types.front().isDefault()) return {};
    return types.front().comment().toStdString();
}

} // namespace duskmap
