// SPDX-License-Identifier: MIT
// The main window's language, update check and file-manager integration.
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QLayout>
#include <QPushButton>

#include "base/app_paths.h"
#include "base/clparameters.h"
#include "base/debug_log.h"
#include "base/elevation.h"
#include "base/program_options.h"
#include "base/translation.h"
#include "engine/scan_session.h"
#include "gui/drive_bar.h"
#include "gui/file_view.h"
#include "gui/language_dialog.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/mft_helper_run.h"
#include "gui/translator.h"
#include "gui/update_notice.h"
#include "gui/warning_panel.h"
#include "platform/desktop_integration.h"
#include "platform/drives.h"
#include "platform/mounts.h"
#include "settings/ini_file.h"
#include "settings/language_names.h"

namespace duskmap {

namespace {

constexpr const char* kSection = "frmDuskmapMain";

// A stored Boolean of the window's section, read from the window's own settings; defaultValue
// when there are none (a window the start sequence did not open, as in the tests) or no key.
bool storedFlag(const TIniFile* ini, const char* key, bool defaultValue) {
    return ini ? ini->ReadBool(kSection, key, defaultValue) : defaultValue;
}

// Stored at once through the window's settings, so that its own save later keeps it.
void store(TIniFile* ini, const char* key, const std::string& value) {
    if (!ini) return;
    try {
        ini->WriteString(kSection, key, value);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Settings not stored: ") + e.what());
    }
}

TDesktopIntegration desktopPlaces() {
    return {UserDataHome(), ProgramFilePath(), SystemDataDirs()};
}

TRootElevation elevation() {
    return TRootElevation([] { return FirstNtfsDeviceReadable(ReadMounts(), IsNtfsVolume); });
}

} // namespace

void TfrmDuskmapMain::buildIntegration() {
    updates_ = new TUpdateNotice(centralWidget());
    updates_->SetSettings(settings_.get());
    if (auto* box = qobject_cast<QBoxLayout*>(centralWidget()->layout()))
        box->insertWidget(0, updates_);

    QAction* automatic = Action("actCheckForUpdates");
    automatic->setChecked(updates_->AutomaticCheck());
    connect(automatic, &QAction::toggled, updates_, &TUpdateNotice::SetAutomaticCheck);
    connect(Action("actCheckForUpdatesNow"), &QAction::triggered, updates_,
            [this] { updates_->CheckForUpdates(true, true); });
    connect(Action("actLanguage"), &QAction::triggered, this, &TfrmDuskmapMain::actLanguageExecute);

    // Without a settings file the window was not started as the program (a test): it keeps its
    // hands off the user's desktop.
    QAction* integration = Action("actWindowsContextMenu");
    integration->setEnabled(!ProgramOptions().SettingsFile.empty());
    integration->setChecked(storedFlag(settings_.get(), kIntegrationKey, !PortableMode()) &&
                            integration->isEnabled());
    connect(integration, &QAction::triggered, this, [this](bool on) {
        std::string error;
        if (!UpdateDesktopIntegration(desktopPlaces(), on, &error)) {
            ShowMessageBox(this,
                           tr("Updating the file manager integration failed") + ": " +
                               QString::fromStdString(error),
                           mkError, mbOK);
        }
        store(settings_.get(), kIntegrationKey, on ? "TRUE" : "FALSE");
    });

    // Shown only to a process that may not read raw NTFS devices.
    warning_ = new TWarningPanel(centralWidget());
    if (auto* box = qobject_cast<QBoxLayout*>(centralWidget()->layout()))
        box->insertWidget(0, warning_);
    warning_->setVisible(!elevation().IsElevated(GetParamValue("runningas", "") == "1"));
    warning_->DontShowAgain()->setChecked(
        storedFlag(settings_.get(), "cbDontShowWarning_Checked", false));
    warning_->cbDontShowWarningClick();
    connect(warning_->DontShowAgain(), &QCheckBox::toggled, this, [this](bool on) {
        store(settings_.get(), "cbDontShowWarning_Checked", on ? "TRUE" : "FALSE");
    });
    connect(warning_->RestartButton(), &QPushButton::clicked, this,
            &TfrmDuskmapMain::actRestartAsAdminExecute);
    QAction* runAsAdmin = Action("actRunAsAdmin");
    runAsAdmin->setEnabled(!ProgramOptions().SettingsFile.empty());
    runAsAdmin->setChecked(storedFlag(settings_.get(), "actRunAsAdmin_Checked", false));
    // The key keeps its name; on, NTFS drives this user may not read are read through the helper
    // without asking each time (polkit keeps the password a few minutes). At once for the chosen
    // drive, as a restart would scan it.
    connect(runAsAdmin, &QAction::triggered, this, [this](bool on) {
        store(settings_.get(), "actRunAsAdmin_Checked", on ? "TRUE" : "FALSE");
        const TDrive* drive = driveBar_->CurrentDrive();
        if (on && drive && !ScanInProgress_ && ReadsThroughHelper(*drive))
            ScanSource(static_cast<TDriveKind>(drive->kind),
                       QString::fromStdString(drive->mountPoint));
    });
    DoFormLocalisation(false);
}

bool TfrmDuskmapMain::ReadsThroughHelper(const TDrive& drive) const {
    return IsUnreadableNtfsMount(drive) && (helperAsked_ || Action("actRunAsAdmin")->isChecked() ||
                                            GetParamValue("admin", "") == "1");
}

void TfrmDuskmapMain::actRestartAsAdminExecute() {
    const TDrive* drive = driveBar_->CurrentDrive();
    if (drive && IsUnreadableNtfsMount(*drive)) {
        helperAsked_ = true;
        ScanSource(static_cast<TDriveKind>(drive->kind), QString::fromStdString(drive->mountPoint));
        return;
    }
    ShowMessageBox(this,
                   tr("Administrator rights serve only to read the file table of an NTFS drive "
                      "that this user cannot open. Choose such a drive first."),
                   mkInformation, mbOK);
}

void TfrmDuskmapMain::showIntegration() {
    // Written on every show, so that a moved program repairs its entries by starting once.
    QAction* integration = Action("actWindowsContextMenu");
    if (integration->isEnabled() && integration->isChecked())
        UpdateDesktopIntegration(desktopPlaces(), true);
    if (checkedForUpdates_) return;
    checkedForUpdates_ = true;
    updates_->CheckForUpdates(false, false);
}

void TfrmDuskmapMain::DoFormLocalisation(bool refreshDrives) {
    RetranslateWidgets(this);
    // A catalogue without the TB caption borrows the GB one.
    QAction* gb = Action("actDisplayGB");
    QAction* tb = Action("actDisplayTB");
    if (gb && tb) {
        tb->setText(tr("Display &TB values"));
        if (!FindTranslation(nullptr, "Display &TB values", -1) && gb->text().contains("GB"))
            tb->setText(QString(gb->text()).replace("GB", "TB"));
    }
    // The language named in itself, so that a user who cannot read the current one finds it.
    const std::string& code = ProgramOptions().CurrentLanguage;
    const std::string name = NativeLanguageName(code);
    Action("actLanguage")
        ->setText(tr("La&nguage") + "... (" + QString::fromStdString(name.empty() ? code : name) +
                  ")");
    updateRefreshSelected(); // its tip says why it is off, in the language
    if (!refreshDrives) return;
    // The texts composed of translated words, names and numbers are composed again, as a window
    // started in the language would show them.
    driveBar_->RefreshDriveList();
    UpdateStatusPanel();
    UpdateTreeSelectionSummary();
    files_->SetFormat(Format());
}

void TfrmDuskmapMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) DoFormLocalisation(true);
}

void TfrmDuskmapMain::SetLanguage(const std::string& code) {
    ProgramOptions().CurrentLanguage = code;
    store(settings_.get(), "language", code);
    SwitchLanguage(code, ProgramOptions().LocaleFolder.empty() ? LocaleFolder()
                                                               : ProgramOptions().LocaleFolder);
}

void TfrmDuskmapMain::actLanguageExecute() {
    TfrmSelectLanguage dialog(this);
    dialog.SetupLanguages(ProgramOptions().CurrentLanguage, ProgramOptions().LocaleFolder.empty()
                                                                ? LocaleFolder()
                                                                : ProgramOptions().LocaleFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.SelectedLanguageCode().empty()) return;
    SetLanguage(dialog.SelectedLanguageCode());
}

} // namespace duskmap
