#include "gui/window_app.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/command_line.h"
#include "app/language.h"
#include "app/message_format.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "document/tarnwick_doc.h"
#include "gui/dialogs.h"
#include "gui/gui_texts.h"
#include "gui/icons.h"
#include "gui/main_frame.h"
#include "gui/station_texts.h"
#include "gui/station_window.h"
#include "gui/tarnwick_view.h"
#include "link/device_info.h"
#include "osimage/ce_image_view.h"
#include "osimage/ce_import.h"
#include "ports/kept_log.h"
#include "ports/log.h"
#include "transfer/transfer_view.h"

namespace tarnwick::gui {
namespace {
constexpr unsigned kTextConsoleOnly = 11255;  // "%s gehört zu tarnwick-cli ..."
}  // namespace

TarnwickWindowApp::TarnwickWindowApp() : app_(TheApp()) {}

TarnwickWindowApp::~TarnwickWindowApp() {
    // The station's bays end first; the document writes into the view's
    // log: it goes next.
    station_.reset();
    transfer_.reset();
    document_.reset();
    keptLog_.reset();
    frame_.reset();
    ExitInstance();
}

void TarnwickWindowApp::ExitInstance() { app_.instanceMutex.Release(); }

void TarnwickWindowApp::InstallQtTranslation() {
    // The toolkit's own texts (Yes, No, Cancel, the file dialog) in the
    // language the program's texts are in: German unless a language file
    // of another language is in use.
    QString language = QStringLiteral("de");
    if (LanguageFileLoaded()) {
        switch (LanguageNumber(UserDefaultUILanguage())) {
        case 0x407: language = QStringLiteral("de"); break;
        case 0x40A: language = QStringLiteral("es"); break;
        case 0x40C: language = QStringLiteral("fr"); break;
        case 0x410: language = QStringLiteral("it"); break;
        default: language.clear(); break;
        }
    }
    if (qtTranslator_) {
        QCoreApplication::removeTranslator(qtTranslator_.get());
        qtTranslator_.reset();
    }
    if (language.isEmpty()) return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qtbase_") + language,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        qtTranslator_ = std::move(translator);
    }
}

void TarnwickWindowApp::CreateDocumentFrameView() {
    frame_ = std::make_unique<CMainFrame>();
    view_ = new CTarnwickView(frame_.get());
    frame_->SetView(view_);
    prompter_.SetOwner(frame_.get());
    choices_.SetOwner(frame_.get());
    statusHost_.SetOwner(frame_.get());
    statusHost_.onWorkerRunning = [this](bool running) { frame_->SetWorkerRunning(running); };

    keptLog_ = std::make_unique<KeptLog>(*view_, logFile_);
    document_ = std::make_unique<CTarnwickDoc>(*keptLog_, prompter_);
    view_->isModified = [this] { return document_ && document_->IsModified(); };
    view_->setModified = [this](bool modified) {
        if (document_) document_->SetModifiedFlag(modified);
    };
    // The log view takes up the stored interface values when it is made.
    app_.TakeUpSettings();

    FrameState& state = frame_->state;
    state.hasValidImageSet = [this] { return document_ && document_->HasValidImageSet(); };
    state.isSaveEnabled = [this] { return document_ && document_->IsSaveEnabled(); };
    state.isSaveAsEnabled = [this] { return document_ && document_->IsSaveAsEnabled(); };
    state.impexMode = [this] { return app_.impexMode != 0; };
    state.documentTitle = [this] {
        return document_ ? QString::fromStdString(document_->GetTitle()) : QString();
    };
    frame_->canClose = [this] {
        return (!document_ || document_->SaveModified()) && (!station_ || station_->MayEnd());
    };
    frame_->openRecent = [this](const QString& path) {
        if (!OpenDocumentFile(path.toStdString()) && !QFileInfo::exists(path))
            frame_->RemoveFromRecentFileList(path);
    };
    transfer_ = std::make_unique<TransferView>(
        TransferContext{app_, *document_, choices_, statusHost_});
    RegisterCommands();
}

void TarnwickWindowApp::SetJobHandler(unsigned command, unsigned nameId, std::function<void()> handler) {
    frame_->SetHandler(command, [this, nameId, handler = std::move(handler)] {
        // The menu entry as the person read it: no mnemonic, key or dots.
        QString name = GuiText(nameId).section(QLatin1Char('\t'), 0, 0);
        name.remove(QLatin1Char('&'));
        while (name.endsWith(QLatin1Char('.'))) name.chop(1);
        logFile_.BeginJob(name.trimmed().toStdString());
        handler();
    });
}

void TarnwickWindowApp::OpenKeptLog() {
    const std::string folder = LogFolder();
    // Old days go when the program starts, never a file another copy writes.
    RemoveOldLogs(folder, std::time(nullptr));
    // Without a log file the program works as before; the log stays in the window.
    logFile_.OpenDaily(folder);
}

void TarnwickWindowApp::RegisterCommands() {
    CMainFrame& f = *frame_;
    SetJobHandler(kCmdFileOpen, kTxtMenuOpen, [this] { OnFileOpen(); });
    f.SetHandler(kCmdSaveLog, [this] { OnSaveLog(); });
    f.SetHandler(kCmdOpenLogFolder, [this] { OnOpenLogFolder(); });
    f.SetHandler(kCmdAbout, [this] { OnAbout(); });
    SetJobHandler(kCmdFileSave, kTxtMenuSave, [this] {
        if (document_->OnFileSave())
            frame_->AddToRecentFileList(QString::fromStdString(document_->GetPathName()));
    });
    SetJobHandler(kCmdFileSaveAs, kTxtMenuSaveAs, [this] {
        if (document_->OnFileSaveAs())
            frame_->AddToRecentFileList(QString::fromStdString(document_->GetPathName()));
    });
    f.SetHandler(kCmdFont, [this] { view_->OnFormatFont(); });
    SetJobHandler(kCmdImportCe, kTxtMenuImport, [this] {
        CeImageView view{*document_, statusHost_, FlashSize()};
        std::optional<std::string> batchFile;
        if (app_.IsBatchMode()) batchFile = app_.batchFile;
        batchSucceeded_ = OnImportCe(view, batchFile);
    });
    // The transfer commands are the core's, with the window's ports. In a
    // batch run only a transfer that was done counts as success: a document
    // that could not be opened or holds nothing has transferred nothing.
    SetJobHandler(kCmdDownload, kTxtMenuDownload, [this] {
        batchSucceeded_ = transfer_->OnTransfer() == TransferOutcome::Done;
    });
    SetJobHandler(kCmdUpload, kTxtMenuUpload, [this] {
        batchSucceeded_ = transfer_->OnUpload() == TransferOutcome::Done;
    });
    f.SetHandler(kCmdSettings, [this] {
        // The bays read the interface values while they run.
        if (station_ && station_->Busy()) {
            prompter_.MessageBox(GuiTextUtf8(kTxtSettingsWhileRunning), MessageIcon::Information,
                                 MessageButtons::Ok);
            return;
        }
        transfer_->OnSettings();
    });
    f.SetHandler(kCmdStation, [this] { OnStation(); });
    SetJobHandler(kCmdExportCe, kTxtMenuExport, [this] { transfer_->OnTransferToFile(); });
    SetJobHandler(kCmdIdentify, kTxtMenuIdentify, [this] { transfer_->OnIdentify(); });
    SetJobHandler(kCmdVerify, kTxtMenuVerify, [this] { transfer_->OnVerify(); });
}

TarnwickWindowApp::Start TarnwickWindowApp::InitInstance(const std::vector<std::string>& args,
                                                         const StartOptions& options) {
    // 1. One copy only; a second one ends without a word.
    const auto lock = app_.AcquireInstance(options.lockPath.empty() ? InstanceLock::DefaultPath()
                                                                    : options.lockPath);
    if (lock == InstanceLock::Result::HeldByOther) {
        // Still without a word and without a window; the command line is only
        // looked at, nothing of it is stored.
        CWindowCommandLineInfo info;
        ParseCommandLine(info, args);
        return info.command != -1 && !info.fileName.empty() ? Start::OtherCopyBatch : Start::OtherCopy;
    }

    // 2. Settings, the kept log, the program's place, the language.
    EnsureSettingsFolder();
    OpenKeptLog();
    app_.LocateProgram(options.programFile);
    app_.LoadUserLanguage();
    InstallQtTranslation();
    QApplication::setWindowIcon(ProgramIcon());

    // 3. The command line.
    CWindowCommandLineInfo info;
    ParseCommandLine(info, args);

    // 4. The new document "Neu" with its frame and log view.
    CreateDocumentFrameView();
    if (!document_->OnNewDocument()) return Start::Failed;
    view_->OnInitialUpdate();

    // 5. The command line takes effect; the mode picks the toolbar.
    app_.ApplyCommandLine(info);
    if (app_.impexMode) frame_->LoadToolbar(true);
    else app_.LimitToNormalInterface();

    // 6. The window where it was left.
    const int showCmd = frame_->RestorePosition();
    frame_->UpdateCommandUI();
    if (options.show) {
        if (showCmd == 3) frame_->showMaximized();
        else frame_->show();
        frame_->repaint();
        QCoreApplication::processEvents();
    }

    if (!app_.IsBatchMode()) {
        // A file without a command is opened, as "Open with" of a file
        // manager expects.
        if (info.command == -1 && !info.commandKeywordSeen && !info.strayArgument.empty())
            OpenDocumentFile(info.strayArgument);
        LogConsoleOnly(info.consoleOnly);
        return Start::Interactive;
    }
    LogConsoleOnly(info.consoleOnly);

    // 7. The batch command, exactly as if chosen from the menu; then the
    // program ends without the save question and without storing the
    // window position.
    batchSucceeded_ = false;
    frame_->RouteCommand(app_.batchCommand);
    return Start::Finished;
}

void TarnwickWindowApp::LogConsoleOnly(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    std::string list;
    for (const std::string& argument : arguments) list += (list.empty() ? "" : ", ") + argument;
    keptLog_->AppendLog(FormatText(Text(kTextConsoleOnly), {list}), kLogBlack, kLogNormal);
}

void TarnwickWindowApp::OnFileOpen() {
    FileDialogRequest request;
    request.title = Text(kStrOpenTitle);
    request.filter = GuiTextUtf8(kStrOpenFilter);
    request.mustExist = true;
    // The same folder every time, never the last one used.
    request.initialFolder = app_.OpenDialogFolder();
    const auto chosen = prompter_.OpenFileDialog(request);
    if (chosen) OpenDocumentFile(*chosen);
}

bool TarnwickWindowApp::OpenDocumentFile(const std::string& path) {
    if (!document_->SaveModified()) return false;
    if (!document_->OnOpenDocument(path)) return false;
    // The framework's initial update of the view for the opened document.
    view_->OnInitialUpdate();
    frame_->AddToRecentFileList(QString::fromStdString(document_->GetPathName().empty()
                                                           ? path
                                                           : document_->GetPathName()));
    frame_->UpdateCommandUI();
    return true;
}

void TarnwickWindowApp::OnSaveLog() {
    FileDialogRequest request;
    request.title = GuiTextUtf8(kTxtSaveLogTitle);
    request.filter = GuiTextUtf8(kTxtSaveLogFilter);
    request.defaultExtension = "txt";
    request.initialFolder = HomeFolder();
    request.initialName = GuiTextUtf8(kTxtSaveLogName) + " " +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm")).toStdString() +
                          ".txt";
    request.pathMustExist = true;
    request.overwritePrompt = true;
    const auto chosen = prompter_.SaveFileDialog(request);
    if (!chosen) return;
    const QString path = QString::fromStdString(*chosen);
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool html = suffix == QStringLiteral("html") || suffix == QStringLiteral("htm");
    const QByteArray bytes = (html ? view_->toHtml() : view_->toPlainText() + QLatin1Char('\n')).toUtf8();
    // A file that had the name before is replaced only by a complete log.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        prompter_.MessageBox(
            GuiText(kTxtSaveLogFailed).arg(path, file.errorString()).toStdString(),
            MessageIcon::Exclamation, MessageButtons::Ok);
    }
}

void TarnwickWindowApp::OnOpenLogFolder() {
    const QString folder = QString::fromStdString(LogFolder());
    QDir().mkpath(folder);
    const bool shown = showFolder ? showFolder(folder)
                                  : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    if (!shown)
        prompter_.MessageBox(GuiText(kTxtLogFolderFailed).arg(folder).toStdString(),
                             MessageIcon::Exclamation, MessageButtons::Ok);
}

void TarnwickWindowApp::OnStation() {
    if (!station_) station_ = std::make_unique<StationWindow>(app_, frame_.get());
    // "Station..." sends the open document; the operator may pick another
    // in the window.
    if (!station_->Busy() && document_ && !document_->GetPathName().empty())
        station_->SetDocumentPath(QString::fromStdString(document_->GetPathName()));
    station_->show();
    station_->raise();
    station_->activateWindow();
}

void TarnwickWindowApp::OnAbout() {
    AboutDialog dialog(frame_.get());
    dialog.exec();
}

}  // namespace tarnwick::gui
