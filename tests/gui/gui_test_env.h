#pragma once
// What every desktop test needs: its own settings and runtime folders (set
// before the application object exists), German texts, and a way to answer
// the modal dialogs and message boxes the program opens, the way a person
// would: by finding the window and pressing its buttons.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "app/settings.h"
#include "gui/window_app.h"
#include "support/nb0_builder.h"

namespace tarnwick::testing {

// A private XDG_CONFIG_HOME and XDG_RUNTIME_DIR for the whole test program.
class GuiTestEnvironment {
public:
    GuiTestEnvironment() {
        ::setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder_.File("run").c_str(), 1);
        // The window keeps its log there, not in the user's own folders.
        ::setenv("XDG_STATE_HOME", folder_.File("state").c_str(), 1);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        std::filesystem::create_directories(folder_.File("config"));
        std::filesystem::create_directories(folder_.File("run"));
        ::chmod(folder_.File("run").c_str(), 0700);
    }
    const TempFolder& Folder() const { return folder_; }
    std::string SettingsFile() const { return folder_.File("config") + "/Valdore/Tarnwick.ini"; }
    // A fresh start: no stored settings at all.
    void ForgetSettings() const {
        std::error_code ec;
        std::filesystem::remove(SettingsFile(), ec);
    }

private:
    TempFolder folder_;
};

// Starts the window program as the built tarnwick would, finding its INI and
// language files in the build's bin folder.
inline gui::StartOptions WindowStartOptions() {
    gui::StartOptions options;
    options.programFile = TARNWICK_BIN_DIR "/tarnwick";
    return options;
}

inline GuiTestEnvironment& Env() {
    static GuiTestEnvironment env;
    return env;
}

// Set up before main() runs, so that the program sees it from the start.
inline const bool kGuiEnvironmentReady = (Env(), true);

// Calls act with the first modal window of type W that comes up, from inside
// its modal loop; gives up after timeoutMs. Returns a flag telling whether
// act ran, readable after the dialog has returned.
class ModalAnswer : public QObject {
public:
    template <typename W>
    static std::shared_ptr<bool> When(std::function<void(W*)> act, int timeoutMs = 20000) {
        auto done = std::make_shared<bool>(false);
        // Owned by the application, so that a watcher whose window never
        // came is still gone when the test program ends.
        auto* watcher = new ModalAnswer;
        watcher->setParent(QCoreApplication::instance());
        auto* timer = new QTimer(watcher);
        auto elapsed = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, watcher, [=] {
            *elapsed += 10;
            QWidget* modal = QApplication::activeModalWidget();
            if (W* w = qobject_cast<W*>(modal)) {
                timer->stop();
                *done = true;
                watcher->deleteLater();
                act(w);
                return;
            }
            if (*elapsed > timeoutMs) {
                timer->stop();
                watcher->deleteLater();
            }
        });
        timer->start(10);
        return done;
    }
};

// Presses a button of the next message box and remembers its text.
inline std::shared_ptr<bool> AnswerMessageBox(QMessageBox::StandardButton button,
                                              QString* text = nullptr) {
    return ModalAnswer::When<QMessageBox>([button, text](QMessageBox* box) {
        if (text) *text = box->text();
        box->button(button)->click();
    });
}

// Answers the next file dialog with path, typed into its name field as a
// person would. The dialog fills that field itself once its folder has been
// read (with the preselected name), so the answer waits until what was typed
// stays there.
inline void TypeAndAccept(QPointer<QFileDialog> dialog, QString path, int attempts) {
    if (!dialog) return;
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name && name->text() == path && attempts < 40) {
        static_cast<QDialog*>(dialog.data())->accept();
        return;
    }
    if (name) name->setText(path);
    if (attempts <= 0) {
        static_cast<QDialog*>(dialog.data())->accept();
        return;
    }
    QTimer::singleShot(50, dialog, [dialog, path, attempts] {
        TypeAndAccept(dialog, path, attempts - 1);
    });
}

inline std::shared_ptr<bool> AnswerFileDialog(const std::string& path) {
    return ModalAnswer::When<QFileDialog>([path](QFileDialog* dialog) {
        TypeAndAccept(dialog, QString::fromStdString(path), 40);
    });
}

}  // namespace tarnwick::testing
