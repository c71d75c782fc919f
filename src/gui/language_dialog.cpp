// SPDX-License-Identifier: MIT
#include "gui/language_dialog.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/clparameters.h"
#include "base/language.h"
#include "settings/language_names.h"

namespace duskmap {

TfrmSelectLanguage::TfrmSelectLanguage(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Language"));
    setObjectName("frmSelectLanguage");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("Language") + ":", this);
    cbLanguage_ = new QComboBox(this);
    cbLanguage_->setObjectName("cbLanguage");
    cbLanguage_->setAccessibleName(tr("Language"));
    cbLanguage_->setMinimumContentsLength(28);
    label->setBuddy(cbLanguage_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    // OK runs btnOKClick rather than accept, so that the chosen code is stored first.
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmSelectLanguage::btnOKClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(cbLanguage_);
    layout->addWidget(buttons);
    // The dialog keeps the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmSelectLanguage::SetupLanguages(const std::string& languageCode,
                                        const std::string& localeFolder) {
    // The list is cleared first, so calling this again does not add the entries twice.
    cbLanguage_->clear();
    // English is the program's own language and has no catalogue folder.
    std::vector<std::string> codes = CatalogueLanguages(localeFolder);
    // English is added only when no catalogue folder already has that code, compared without
    // regard to ASCII case.
    if (std::none_of(codes.begin(), codes.end(),
                     [](const std::string& code) { return EqualsIgnoreAsciiCase(code, "en"); }))
        codes.push_back("en");
    std::vector<std::pair<QString, std::string>> entries;
    for (const std::string& code : codes) {
        const std::string name = NativeLanguageName(code);
        // A code with no known name is shown as "(code)". The code itself goes into the item's
        // data.
        entries.emplace_back(QString::fromStdString(name.empty() ? "(" + code + ")" : name), code);
    }
    // The entries are sorted by the name shown, with the locale's collation, so English has no
    // fixed place.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    for (const auto& [shown, code] : entries) {
        cbLanguage_->addItem(shown, QString::fromStdString(code));
        // The match is case-insensitive. If no entry matches, the combo box keeps the item that
        // was current when the first one was added.
        if (EqualsIgnoreAsciiCase(code, languageCode))
            cbLanguage_->setCurrentIndex(cbLanguage_->count() - 1);
    }
}

void TfrmSelectLanguage::btnOKClick() {
    // With no entry chosen the dialog is rejected, and SelectedLanguageCode stays empty.
    if (cbLanguage_->currentIndex() < 0) return reject();
    SelectedLanguageCode_ = cbLanguage_->currentData().toString().toStdString();
    accept();
}

} // namespace duskmap
