// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include <QString>

class QLabel;
class QWidget;

namespace duskmap {

// Every tr() of the window is looked up in the gettext catalogue of the current language; Qt's
// own texts (standard buttons, file dialogs) come from Qt's catalogue for the same language.
// Installs both into the running application; call once after it exists.
void InstallTranslators();

// Changes the language while the window is open: the catalogue, Qt's own texts and then, through
// a LanguageChange event, every open window. A code without a catalogue gives English.
void SwitchLanguage(const std::string& code, const std::string& localeFolder);

// Numbers follow the user's locale (LC_ALL, LC_NUMERIC or LANG, as QLocale() reads them), never
// the interface language: LANGUAGE, which the chosen language sets, changes no separator, so a
// window started in another language writes them as before, and a switch in the open window
// leaves them too. Sets the separators FormatNumber and FormatSize write from that locale.
void UseLocaleNumberSeparators();

// A text that tr() gave earlier, translated anew into the current language; any other text
// (a file name, a composed message) comes back as it is.
QString Retranslated(const QString& shown);

// Shows compose()'s text on label (its full text when it elides) now and again after every
// language switch while the label still shows it: for a text put together from translated words
// and values, which RetranslateWidgets cannot trace back.
void SetComposedText(QLabel* label, std::function<QString()> compose);

// Re-applies the current language to every caption, label, button, tab, combo-box item, header
// and accessible text of root and everything inside it that came from tr().
void RetranslateWidgets(QWidget* root);

} // namespace duskmap
