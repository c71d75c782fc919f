#include "gui/language_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/clparameters.h"
#include "app/language.h"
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
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmSelectLanguage::btnOKClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(cbLanguage_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmSelectLanguage::SetupLanguages(const std::string& languageCode,
                                        const std::string& localeFolder) {
    cbLanguage_->clear();
    const auto lines = LanguageLines();
    for (const std::string& folder : CatalogueLanguages(localeFolder)) {
        int index = -1;
        for (size_t i = 1; i < lines.size(); ++i) {
            if (EqualsIgnoreAsciiCase(LanguageLineCode(lines[i]), folder)) {
                index = static_cast<int>(i);
                break;
            }
        }
        if (index < 0) {
            cbLanguage_->addItem(QString::fromStdString("(" + folder + ")"), -1);
            continue;
        }
        const std::string_view code = LanguageLineCode(lines[index]);
        cbLanguage_->addItem(
            QString::fromStdString(LanguageName(code) + " (" + std::string(code) + ")"), index);
        if (EqualsIgnoreAsciiCase(code, languageCode))
            cbLanguage_->setCurrentIndex(cbLanguage_->count() - 1);
    }
    const int exact = cbLanguage_->findText(QString::fromStdString("(" + languageCode + ")"),
                                            Qt::MatchContains | Qt::MatchCaseSensitive);
    if (exact >= 0) cbLanguage_->setCurrentIndex(exact);
}

void TfrmSelectLanguage::btnOKClick() {
    if (cbLanguage_->currentIndex() < 0) return reject();
    const int index = cbLanguage_->currentData().toInt();
    if (index < 0) {
        const std::string text = cbLanguage_->currentText().toStdString();
        SelectedLanguageCode_ = text.substr(1, text.size() - 2);
    } else {
        SelectedLanguageCode_ = std::string(LanguageLineCode(LanguageLines()[index]));
    }
    accept();
}

} // namespace duskmap
