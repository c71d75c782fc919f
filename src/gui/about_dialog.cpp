// SPDX-License-Identifier: MIT
#include "gui/about_dialog.h"

#include <xxhash.h>
#include <zlib.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/start_sequence.h"

namespace duskmap {

// Gathers what the About box shows: the linked libraries' versions, the program icon at several
// sizes, and the dialog itself. LinkedLibraries reports Qt's runtime version, adding the build
// version when the two differ, along with the runtime versions of zlib and xxHash. TfrmAbout
// stacks labels for the icon, version, summary, licence, project address and libraries above an OK
// button, in a vertical layout that fixes the dialog's size.
std::vector<TLibraryVersion> LinkedLibraries() {
    // Qt is a shared library that may be newer than the headers; say both when they differ.
    QString qt = QString::fromLatin1(qVersion());
    if (qt != QLatin1String(QT_VERSION_STR))
        qt += " " + QDialog::tr("(built with %1)").arg(QLatin1String(QT_VERSION_STR));
    const unsigned xxh = XXH_versionNumber();
    // XXH_versionNumber packs major * 10000 + minor * 100 + release, so a value of 10203 is shown
    // as 1.2.3.
    return {{"Qt", qt},
            {"zlib", QString::fromLatin1(zlibVersion())},
            {"xxHash", QString("%1.%2.%3").arg(xxh / 10000).arg(xxh / 100 % 100).arg(xxh % 100)}};
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Both %1 in the path take the size, as in 32x32; each file is registered for its own size, so
    // QIcon can pick the closest one.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QString(":/icons/%1x%1/apps/io.github.duskmap.Duskmap.png").arg(size),
                     QSize(size, size));
    return icon;
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle(tr("About Duskmap"));
    auto* layout = new QVBoxLayout(this);

    auto* icon = new QLabel(this);
    icon->setObjectName("lblIcon");
    // The 64 × 64 pixmap is drawn from the nearest size added to the icon.
    icon->setPixmap(ApplicationIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);

    auto* name = new QLabel(QString("<b>Duskmap %1</b>").arg(kProgramVersion), this);
    name->setObjectName("lblVersion");
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);

    auto* what = new QLabel(tr("See which folders and files take the space on a drive"), this);
    what->setObjectName("lblSummary");
    what->setAlignment(Qt::AlignHCenter);
    layout->addWidget(what);

    auto* licence = new QLabel(this);
    licence->setObjectName("lblLicence");
    licence->setText(tr("Copyright © 2026 The Duskmap developers") + "\n" +
                     tr("Released under the MIT licence; it comes with no warranty."));
    licence->setAlignment(Qt::AlignHCenter);
    layout->addWidget(licence);

    // Only an http(s) address ever opens from here, as everywhere in the program.
    auto* address = new QLabel(
        QString("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kProjectAddress)), this);
    address->setObjectName("lblAddress");
    address->setTextFormat(Qt::RichText);
    // A clicked link opens in the desktop's default handler instead of only emitting
    // linkActivated.
    address->setOpenExternalLinks(true);
    address->setAlignment(Qt::AlignHCenter);
    layout->addWidget(address);

    QStringList lines;
    for (const TLibraryVersion& library : LinkedLibraries())
        lines << library.name + " " + library.version;
    auto* libraries = new QLabel(tr("Libraries") + ":\n" + lines.join("\n"), this);
    libraries->setObjectName("lblLibraries");
    // The library lines can be selected with the mouse and copied.
    libraries->setTextInteractionFlags(Qt::TextSelectableByMouse);
    libraries->setAlignment(Qt::AlignHCenter);
    layout->addWidget(libraries);

    auto* buttons = new QDialogButtonBox(this);
    // As the default button, OK is triggered by Enter and accepts the dialog.
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // The dialog takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace duskmap
