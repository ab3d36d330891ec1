#pragma once
// The desktop program's application object: the start-up as a window
// program (single copy, settings, language, the document "Neu", the main
// frame and its log view, the window position, the command line), the two
// commands of its own (File Open, About), and the batch run that executes one
// command as if chosen from the menu and then ends.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/log_file.h"
#include "app/tarnwick_app.h"
#include "gui/qt_ports.h"
#include "gui/qt_status_dialog.h"

class QTranslator;

namespace tarnwick {
class CTarnwickDoc;
class KeptLog;
class TransferView;
}

namespace tarnwick::gui {

class CMainFrame;
class CTarnwickView;
class StationWindow;

struct StartOptions {
    // Where the single-copy lock lives; empty: the default place.
    std::string lockPath;
    // The program file the INI and language files are found beside; empty:
    // the running executable.
    std::string programFile;
    // Show the window (tests of the batch run and the screenshots do).
    bool show = true;
};

class TarnwickWindowApp : public QObject {
    Q_OBJECT
public:
    enum class Start {
        Interactive,  // enter the message loop
        Finished,     // a batch command ran; end now with BatchExitStatus()
        OtherCopy,    // another copy runs: end silently
        OtherCopyBatch,  // the same with a batch command: end with status 3, so
                         // that a script never reads it as a finished command
        Failed,       // the window could not be set up
    };

    TarnwickWindowApp();
    ~TarnwickWindowApp() override;

    // InitInstance: every start-up step; runs the batch command when the
    // command line gives one.
    Start InitInstance(const std::vector<std::string>& args, const StartOptions& options = {});
    // ExitInstance: gives up the single-copy lock.
    void ExitInstance();
    // How the batch command ended, for the process's exit status: 0 when it
    // did its work, 1 when it failed, was cancelled or found nothing to do,
    // so that a script never reads a failed download as success.
    int BatchExitStatus() const { return batchSucceeded_ ? 0 : 1; }

    // Commands of the application object.
    void OnFileOpen();
    // "Protokoll speichern als...": the log as it stands, as text, or as
    // HTML with its colours when the name ends in .html or .htm.
    void OnSaveLog();
    // "Protokollordner öffnen": the folder of the kept log files.
    void OnOpenLogFolder();
    // Shows a folder in the desktop's file manager (tests replace it).
    std::function<bool(const QString&)> showFolder;
    // The kept log: every line of every job, one file a day.
    LogFile& KeptLogFile() { return logFile_; }
    void OnAbout();
    // "Station...": the station window, made once and shown again.
    void OnStation();
    // The framework's open: the save question, the open, the initial update
    // of the view and the recent-file list. False when nothing was opened.
    bool OpenDocumentFile(const std::string& path);

    CTarnwickApp& App() { return app_; }
    CMainFrame* Frame() const { return frame_.get(); }
    CTarnwickView* View() const { return view_; }
    CTarnwickDoc* Document() const { return document_.get(); }
    TransferView* Transfer() const { return transfer_.get(); }
    QtPrompter& Prompter() { return prompter_; }
    QtChoices& Choices() { return choices_; }
    QtStatusHost& StatusHost() { return statusHost_; }
    StationWindow* Station() const { return station_.get(); }

private:
    void CreateDocumentFrameView();
    void RegisterCommands();
    void InstallQtTranslation();
    // One log line naming the console's keywords and options that were given.
    void LogConsoleOnly(const std::vector<std::string>& arguments);
    // A menu command that is a job: its log lines in the file begin with a
    // time stamp and the menu entry's name.
    void SetJobHandler(unsigned command, unsigned nameId, std::function<void()> handler);
    void OpenKeptLog();

    CTarnwickApp& app_;
    QtPrompter prompter_;
    QtChoices choices_;
    QtStatusHost statusHost_;
    std::unique_ptr<CMainFrame> frame_;
    CTarnwickView* view_ = nullptr;
    LogFile logFile_;
    std::unique_ptr<KeptLog> keptLog_;
    std::unique_ptr<CTarnwickDoc> document_;
    std::unique_ptr<TransferView> transfer_;
    std::unique_ptr<QTranslator> qtTranslator_;
    std::unique_ptr<StationWindow> station_;
    // Set by the command handlers while a batch command runs.
    bool batchSucceeded_ = false;
};

}  // namespace tarnwick::gui
