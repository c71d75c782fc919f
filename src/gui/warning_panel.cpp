// SPDX-License-Identifier: MIT
#include "gui/warning_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace duskmap {

TWarningPanel::TWarningPanel(QWidget* parent) : QFrame(parent) {
    setObjectName("panWarning");
    setAccessibleName(tr("Administrator rights"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    imWarning_ = new QLabel(this);
    imWarning_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    lblWarning_ = new QLabel(
        tr("Administrator rights are needed for high-speed scanning of NTFS drives and to access "
           "all system files and folders. Press \"Restart as Administrator\" to read an NTFS "
           "drive's file table with them."),
        this);
    lblWarning_->setObjectName("lblWarning");
    lblWarning_->setWordWrap(true);
    btnRestart_ = new QPushButton(tr("Restart as &Administrator"), this);
    btnRestart_->setObjectName("btnRestart");
    cbDontShowWarning_ = new QCheckBox(tr("Don't show this a&gain"), this);
    cbDontShowWarning_->setObjectName("cbDontShowWarning");
    layout->addWidget(imWarning_);
    layout->addWidget(lblWarning_, 1);
    layout->addWidget(btnRestart_);
    layout->addWidget(cbDontShowWarning_);
    connect(cbDontShowWarning_, &QCheckBox::toggled, this, &TWarningPanel::cbDontShowWarningClick);
}

void TWarningPanel::cbDontShowWarningClick() {
    // The strip goes whole: its button alone would stretch across the window. The helper stays
    // a click away in Options, "Always Run as Administrator".
    if (cbDontShowWarning_->isChecked()) hide();
}

} // namespace duskmap
