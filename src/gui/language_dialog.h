// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include <QDialog>

class QComboBox;

namespace duskmap {

// "Language": English and one entry per catalogue folder, each named in its own language
// ("Deutsch", "English"), or the bare folder name in brackets when no name is known ("(xx)").
class TfrmSelectLanguage : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmSelectLanguage(QWidget* parent = nullptr);

    // Fills the list from the sub-folders of localeFolder and selects languageCode's entry.
    void SetupLanguages(const std::string& languageCode, const std::string& localeFolder);
    QComboBox* Languages() const { return cbLanguage_; }
    // The chosen code once the dialog was accepted; empty before.
    const std::string& SelectedLanguageCode() const { return SelectedLanguageCode_; }

  private:
    void btnOKClick();

    QComboBox* cbLanguage_ = nullptr;
    std::string SelectedLanguageCode_;
};

} // namespace duskmap
