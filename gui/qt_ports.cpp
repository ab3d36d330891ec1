/*
 * Links the application's dialog and question interfaces to Qt widgets. QtNameFilters turns a
 * filter table of label and pattern pairs separated by bars into Qt name filters for
 * TarnwickFileDialog. That dialog can refuse a save name in a missing folder. QtPrompter and
 * QtChoices build each dialog inside CallOnThreadOf, with the owner window as context, or the
 * application object when there is none, and map the widget's result back to plain types. The
 * file, font and choice methods return an empty optional when their dialog is not accepted.
 */
#include "gui/qt_ports.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "gui/dialogs.h"
#include "gui/font_dialog.h"
#include "gui/gui_texts.h"
#include "gui/ui_thread.h"
#include "link/tls_options.h"

namespace tarnwick::gui {

QStringList QtNameFilters(const std::string& tableFilter) {
    const QStringList parts = QString::fromStdString(tableFilter).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        // An empty label ends the table, even if more pairs follow.
        if (text.isEmpty()) break;
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            for (const QString& p : {pattern, pattern.toLower(), pattern.toUpper()})
                if (!patterns.contains(p)) patterns << p;
        }
        filters << text + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

TarnwickFileDialog::TarnwickFileDialog(QWidget* parent, const FileDialogRequest& request,
                                       bool save)
    : QFileDialog(parent), pathMustExist_(save && request.pathMustExist) {
    setObjectName(save ? QStringLiteral("SaveFileDialog") : QStringLiteral("OpenFileDialog"));
    // The same dialog on every desktop, and one the tests can answer.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::HideNameFilterDetails, true);
    setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    setFileMode(save ? QFileDialog::AnyFile
                     : (request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    // The overwrite question is left on unless the request turns it off.
    if (save && !request.overwritePrompt) setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.title.empty()) setWindowTitle(QString::fromStdString(request.title));
    const QStringList filters = QtNameFilters(request.filter);
    if (!filters.isEmpty()) setNameFilters(filters);
    if (!request.defaultExtension.empty()) {
        QString suffix = QString::fromStdString(request.defaultExtension);
        // A leading dot is removed, so ".xyz" and "xyz" both give the default suffix "xyz".
        if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
        setDefaultSuffix(suffix);
    }
    // A folder that does not exist is ignored, and the dialog opens in its own default folder.
    if (!request.initialFolder.empty() && QDir(QString::fromStdString(request.initialFolder)).exists())
        setDirectory(QString::fromStdString(request.initialFolder));
    if (!request.initialName.empty()) selectFile(QString::fromStdString(request.initialName));
}

// Refuses a name whose parent folder does not exist: the dialog shows the message and stays open,
// because the base accept is never reached. A chosen folder passes the check.
void TarnwickFileDialog::accept() {
    if (pathMustExist_) {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty()) {
            const QFileInfo info(chosen.front());
            if (!info.isDir() && !info.absoluteDir().exists()) {
                // The toolkit's own message, in the toolkit's language.
                QMessageBox::warning(
                    this, windowTitle(),
                    QCoreApplication::translate(
                        "QFileDialog",
                        "%1\nDirectory not found.\nPlease verify the correct directory name "
                        "was given.")
                        .arg(QDir::toNativeSeparators(info.absolutePath())));
                return;
            }
        }
    }
    QFileDialog::accept();
}

// The owner window when there is one, otherwise the application object, so a prompter without a
// window still has an object to pass to CallOnThreadOf.
QObject* QtPrompter::Context() const {
    return owner_ ? static_cast<QObject*>(owner_.data()) : QCoreApplication::instance();
}

MessageAnswer QtPrompter::MessageBox(const std::string& text, MessageIcon icon,
                                     MessageButtons buttons) {
    return CallOnThreadOf(Context(), [this, &text, icon, buttons] {
        QMessageBox box(owner_);
        box.setObjectName(QStringLiteral("MessageBox"));
        box.setWindowTitle(GuiText(kStrAppTitle));
        box.setText(QString::fromStdString(text));
        switch (icon) {
        case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        switch (buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            // With Ok as the escape button, Escape answers Ok, like the only button.
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MessageButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Yes: return MessageAnswer::Yes;
        case QMessageBox::No: return MessageAnswer::No;
        case QMessageBox::Cancel: return MessageAnswer::Cancel;
        case QMessageBox::Ok: return MessageAnswer::Ok;
        // Example: an OkCancel or YesNoCancel box closed without a button answers Cancel, a YesNo
        // box answers No, and an Ok box answers Ok.
        default:
            // Closed without a button: the answer that changes nothing.
            return buttons == MessageButtons::YesNo ? MessageAnswer::No
                   : buttons == MessageButtons::Ok  ? MessageAnswer::Ok
                                                    : MessageAnswer::Cancel;
        }
    });
}

std::optional<std::string> QtPrompter::RunFileDialog(const FileDialogRequest& request, bool save) {
    return CallOnThreadOf(Context(), [this, &request, save]() -> std::optional<std::string> {
        TarnwickFileDialog dialog(owner_, request, save);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        // An accepted dialog with no selection counts as cancelled; otherwise only the first
        // selected file is returned.
        if (files.isEmpty()) return std::nullopt;
        return files.front().toStdString();
    });
}

std::optional<std::string> QtPrompter::OpenFileDialog(const FileDialogRequest& request) {
    return RunFileDialog(request, false);
}

std::optional<std::string> QtPrompter::SaveFileDialog(const FileDialogRequest& request) {
    return RunFileDialog(request, true);
}

std::optional<FontChoice> QtPrompter::ChooseFont(const FontChoice& current, int minPoints,
                                                 int maxPoints) {
    return CallOnThreadOf(Context(), [&]() -> std::optional<FontChoice> {
        // The current face and size are handed in as a QFont, and the point limits go to the
        // dialog. The choice comes back as family name and point size.
        QFont font(QString::fromStdString(current.face), current.pointSize);
        const auto chosen = LogFontDialog::Choose(owner_, font, minPoints, maxPoints);
        if (!chosen) return std::nullopt;
        return FontChoice{chosen->family().toStdString(), chosen->pointSize()};
    });
}

QObject* QtChoices::Context() const {
    return owner_ ? static_cast<QObject*>(owner_.data()) : QCoreApplication::instance();
}

std::optional<InterfaceChoice> QtChoices::ChooseInterface(const InterfaceChoice& current,
                                                          bool impexMode) {
    return CallOnThreadOf(Context(), [&]() -> std::optional<InterfaceChoice> {
        InterfaceDialog dialog(impexMode, owner_);
        dialog.SetPort(current.port);
        dialog.SetBaud(current.baud);
        dialog.SetErase(current.eraseAll);
        dialog.SetExactSkip(current.exactSkip);
        // The device path is set only when there is one, so an empty path keeps the dialog's own
        // value for the port.
        if (!current.devicePath.empty()) dialog.SetDevicePath(current.port, current.devicePath);
        dialog.SetTlsFiles(CurrentTlsOptions());
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        // The TLS files are stored only when the dialog is accepted; a cancelled dialog leaves the
        // stored options as they were.
        StoreTlsOptions(dialog.GetTlsFiles());
        InterfaceChoice choice;
        choice.port = dialog.GetPort();
        choice.baud = dialog.GetBaud();
        choice.eraseAll = dialog.GetErase();
        choice.exactSkip = dialog.GetExactSkip();
        choice.devicePath = dialog.GetDevicePath();
        return choice;
    });
}

std::optional<std::uint32_t> QtChoices::ChooseComponents(std::uint32_t offered,
                                                         std::uint32_t /*preselected*/) {
    return CallOnThreadOf(Context(), [&]() -> std::optional<std::uint32_t> {
        ComponentDialog dialog(owner_);
        // The dialog is prefilled with the offered mask, and the mask it returns is the answer.
        dialog.SetMask(offered);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.GetMask();
    });
}

std::optional<CompareMethod> QtChoices::ChooseVerifyMethod(CompareMethod current) {
    return CallOnThreadOf(Context(), [&]() -> std::optional<CompareMethod> {
        VerifyMethodDialog dialog(current, owner_);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Chosen();
    });
}

std::optional<std::size_t> QtChoices::ChooseVariant(const std::vector<VariantEntry>& variants) {
    return CallOnThreadOf(Context(), [&]() -> std::optional<std::size_t> {
        // An empty list returns no choice without opening a dialog.
        if (variants.empty()) return std::nullopt;
        VariantDialog dialog(variants, owner_);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        // The index the dialog reports is returned as a size_t; it refers to the position in the
        // variants list passed in.
        return static_cast<std::size_t>(dialog.ChosenIndex());
    });
}

}  // namespace tarnwick::gui
