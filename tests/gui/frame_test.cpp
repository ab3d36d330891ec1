// The main window: menus and toolbar in both modes, the availability of
// Download, Save and Save As through a document's life, the window position,
// the single copy, and how a command line starts the program.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "app/instance_lock.h"
#include "app/log_file.h"
#include "app/settings.h"
#include "document/tarnwick_doc.h"
#include "gui/dialogs.h"
#include "gui/gui_texts.h"
#include "gui/main_frame.h"
#include "gui/tarnwick_view.h"
#include "gui/window_app.h"
#include "gui_test_env.h"

using namespace tarnwick;
using namespace tarnwick::gui;
using namespace tarnwick::testing;

namespace {

// What a person sees in a menu: the texts, "—" for a separator.
QStringList Shown(QMenu* menu) {
    QStringList shown;
    for (QAction* a : menu->actions()) {
        // Invisible actions are skipped so that both modes can be compared against what the popup
        // really lists; a hidden separator is dropped along with the rest.
        if (!a->isVisible()) continue;
        shown << (a->isSeparator() ? QStringLiteral("—") : a->text());
    }
    return shown;
}

// Shows the menu and hides it again, processing events after each step, so that anything the frame
// does while the menu is on screen has run before the entries are read. The repeated calls below
// check that reopening neither adds nor duplicates entries.
void OpenAndClose(QMenu* menu) {
    menu->popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    menu->hide();
    QCoreApplication::processEvents();
}

// Toolbar buttons are identified by objectName, not by text, so the expected lists hold ids such
// as "cmd57601", with "—" marking a separator as in Shown.
QStringList ToolbarCommands(QToolBar* bar) {
    QStringList ids;
    for (QAction* a : bar->actions())
        ids << (a->isSeparator() ? QStringLiteral("—") : a->objectName());
    return ids;
}

// The bytes are copied unchanged, so the log checks below would see any '\r' the program wrote.
std::string ReadWholeFile(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Builds an NB0 with one section of 6000 bytes from CodeLikeData and returns its path; the tests
// use it as the input whose import succeeds.
std::string WriteValidNb0(const TempFolder& folder, const std::string& name) {
    Nb0Section section;
    section.Data(CodeLikeData(6000));
    const std::string path = folder.File(name);
    WriteBytes(path, BuildNb0({section}));
    return path;
}

}  // namespace

// Each slot makes its own TarnwickWindowApp, and all of them read and write the one INI file that
// Env() keeps in its private config folder.
class FrameTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every slot: deleting the INI makes each test a first start. The default geometry
    // and the -1 defaults passed to GetProfileInt below depend on this.
    void init() { Env().ForgetSettings(); }

    void normalModeMenuHasNoImpexEntries() {
        TarnwickWindowApp app;
        // With no arguments the program starts interactive with an untitled document, which is why
        // the title reads "Neu".
        QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        CMainFrame* frame = app.Frame();
        QCOMPARE(frame->windowTitle(), QStringLiteral("Neu - Tarnwick"));
        const QStringList expected{QStringLiteral("Ö&ffnen...\tStrg+O"),
                                   QStringLiteral("S&peichern\tStrg+S"),
                                   QStringLiteral("Speichern &unter..."),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Download"),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Einstellungen..."),
                                   QStringLiteral("—"),
                                   QStringLiteral("Letzte Datei"),
                                   QStringLiteral("—"),
                                   QStringLiteral("Protokoll speichern &als..."),
                                   QStringLiteral("Protokoll&ordner öffnen"),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Beenden")};
        // Three rounds: opening the menu again must leave the same entries, and the separators
        // around "Letzte Datei" must stay single.
        for (int i = 0; i < 3; ++i) {
            OpenAndClose(frame->FileMenu());
            QCOMPARE(Shown(frame->FileMenu()), expected);
        }
        QStringList bar;
        for (QAction* a : frame->menuBar()->actions()) bar << a->text();
        QCOMPARE(bar, (QStringList{QStringLiteral("&Datei"), QStringLiteral("&Ansicht"),
                                   QStringLiteral("Forma&t"), QStringLiteral("&?")}));
        // Normal mode has four command buttons; with -IMPEX the toolbar holds one more id,
        // "cmd32772", between the same ones.
        QCOMPARE(ToolbarCommands(frame->ToolBar()),
                 (QStringList{"cmd57601", "cmd57603", "—", "cmd32771", "cmd32773"}));
        // Tool tips and prompts from the command strings.
        QCOMPARE(frame->Action(kCmdDownload)->toolTip(), QStringLiteral("Transfer"));
        // The status tip is compared exactly, trailing space included.
        QCOMPARE(frame->Action(kCmdDownload)->statusTip(),
                 QStringLiteral("Transfer der Daten zum Gerät "));
        QCOMPARE(frame->Action(kCmdSettings)->toolTip(), QStringLiteral("Einstellungen"));
        QCOMPARE(frame->Action(kCmdFileOpen)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(frame->Action(kCmdFileSave)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QVERIFY(!frame->statusBar()->isVisible());
        // After ForgetSettings there is no recent file, so the "Letzte Datei" placeholder is
        // present but disabled.
        QVERIFY(!frame->Action(kCmdMruFirst)->isEnabled());
    }

    void impexMenuHasOneSeparatorBeforeImport() {
        TarnwickWindowApp app;
        // "-IMPEX" alone still starts interactive. It adds the upload, panel, station and CE
        // entries, with one separator above Import CE.
        QCOMPARE(app.InitInstance({"-IMPEX"}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        CMainFrame* frame = app.Frame();
        const QStringList expected{QStringLiteral("Ö&ffnen...\tStrg+O"),
                                   QStringLiteral("S&peichern\tStrg+S"),
                                   QStringLiteral("Speichern &unter..."),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Download"),
                                   QStringLiteral("Up&load"),
                                   QStringLiteral("Bediengerät-I&nfo"),
                                   QStringLiteral("Bediengerät p&rüfen..."),
                                   QStringLiteral("&Station..."),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Einstellungen..."),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Import CE"),
                                   QStringLiteral("E&xport CE"),
                                   QStringLiteral("—"),
                                   QStringLiteral("Letzte Datei"),
                                   QStringLiteral("—"),
                                   QStringLiteral("Protokoll speichern &als..."),
                                   QStringLiteral("Protokoll&ordner öffnen"),
                                   QStringLiteral("—"),
                                   QStringLiteral("&Beenden")};
        for (int i = 0; i < 4; ++i) {
            OpenAndClose(frame->FileMenu());
            QCOMPARE(Shown(frame->FileMenu()), expected);
        }
        QCOMPARE(ToolbarCommands(frame->ToolBar()),
                 (QStringList{"cmd57601", "cmd57603", "—", "cmd32771", "cmd32772", "cmd32773"}));
        // Upload and Import CE need no document, so they are enabled at start. Export CE is off
        // because the document is still empty.
        QVERIFY(frame->Action(kCmdUpload)->isEnabled());
        QVERIFY(frame->Action(kCmdImportCe)->isEnabled());
        QVERIFY(!frame->Action(kCmdExportCe)->isEnabled());
        QCOMPARE(frame->Action(kCmdUpload)->toolTip(), QStringLiteral("Rücktransfer"));
        // The panel information needs no document; the verify compares one.
        QVERIFY(frame->Action(kCmdIdentify)->isEnabled());
        QVERIFY(!frame->Action(kCmdVerify)->isEnabled());
        QCOMPARE(frame->Action(kCmdIdentify)->statusTip(),
                 QStringLiteral("Liest Typ, Speicheraufteilung und Images des Bediengeräts"));
    }

    void saveAndDownloadFollowTheDocument() {
        TempFolder folder;
        const std::string nb0 = WriteValidNb0(folder, "image.NB0");
        const std::string img = folder.File("saved.img");
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX"}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        CMainFrame* frame = app.Frame();
        // Calls UpdateCommandUI before reading the flags, so each check sees the enabled states
        // for the document as it is at that moment. The order is Download, Save, Save As, Export
        // CE, Verify.
        auto state = [frame] {
            frame->UpdateCommandUI();
            return QList<bool>{frame->Action(kCmdDownload)->isEnabled(),
                               frame->Action(kCmdFileSave)->isEnabled(),
                               frame->Action(kCmdFileSaveAs)->isEnabled(),
                               frame->Action(kCmdExportCe)->isEnabled(),
                               frame->Action(kCmdVerify)->isEnabled()};
        };
        // Empty document: nothing to send or save.
        QCOMPARE(state(), (QList<bool>{false, false, false, false, false}));

        // Import: a valid image set, modified.
        auto chosen = AnswerFileDialog(nb0);
        // The answer is set up before RouteCommand because the file dialog is modal and
        // RouteCommand returns only after it closes. The watcher's timer fires inside that modal
        // loop, and *chosen being true proves the dialog came up and was answered.
        QVERIFY(frame->RouteCommand(kCmdImportCe));
        QVERIFY(*chosen);
        // A freshly imported image counts as modified, so Save is enabled along with everything
        // else.
        QVERIFY(app.Document()->IsModified());
        QCOMPARE(state(), (QList<bool>{true, true, true, true, true}));

        // Save As: no longer modified, so only Save As stays.
        auto saved = AnswerFileDialog(img);
        QVERIFY(frame->RouteCommand(kCmdFileSaveAs));
        QVERIFY(*saved);
        // The message prints the view's log, so a failed save shows the program's own explanation.
        QVERIFY2(std::filesystem::exists(img), qPrintable(app.View()->toPlainText()));
        // Saving clears the modified flag: Save goes grey while Download, Save As, Export CE and
        // Verify stay enabled.
        QCOMPARE(state(), (QList<bool>{true, false, true, true, true}));
        QCOMPARE(frame->windowTitle(), QStringLiteral("saved.img - Tarnwick"));
        // The saved path becomes the first recent file, both in the frame and in the INI under
        // "Recent File List"/"File1" (checked below). Its menu text is "&1 " followed by the full
        // path.
        QCOMPARE(frame->RecentFiles().value(0), QString::fromStdString(img));
        // The recent file takes the place of "Letzte Datei" in the menu.
        OpenAndClose(frame->FileMenu());
        const QStringList shown = Shown(frame->FileMenu());
        QVERIFY(!shown.contains(QStringLiteral("Letzte Datei")));
        QVERIFY(shown.contains(QStringLiteral("&1 ") + QString::fromStdString(img)));
        QCOMPARE(GetProfileString("Recent File List", "File1", ""), img);

        // A failed import: greyed, even though parts may be present.
        const std::string bad = folder.File("bad.NB0");
        // 300 bytes of 0x5A do not form a valid NB0. The failure shows a message box, which is
        // answered with Ok and whose text is captured.
        WriteBytes(bad, std::vector<std::uint8_t>(300, 0x5A));
        auto badChosen = AnswerFileDialog(bad);
        QString message;
        auto answered = AnswerMessageBox(QMessageBox::Ok, &message);
        QVERIFY(frame->RouteCommand(kCmdImportCe));
        QVERIFY(*badChosen);
        QVERIFY2(*answered, qPrintable(app.View()->toPlainText()));
        QVERIFY(!message.isEmpty());
        // After the failed import the document is not usable, so all five actions go grey, Save As
        // included.
        QVERIFY(!app.Document()->IsUsable());
        QCOMPARE(state(), (QList<bool>{false, false, false, false, false}));

        // Opening the saved document: everything back, not modified.
        auto opened = AnswerFileDialog(img);
        // Reopening the saved file brings back the state seen after Save As: usable and not
        // modified.
        QVERIFY(frame->RouteCommand(kCmdFileOpen));
        QVERIFY(*opened);
        QCOMPARE(state(), (QList<bool>{true, false, true, true, true}));
        QVERIFY(app.View()->toPlainText().contains(QStringLiteral("Ok")));
    }

    // Four starts in a row, each app in its own scope so that it is destroyed before the INI is
    // read.
    void positionIsStoredOnCloseAndRestored() {
        {
            TarnwickWindowApp app;
            QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
            // First start: the default corner and height, and a width that
            // the log's widest line with its values fits in.
            const int width = app.Frame()->DefaultWidth();
            // On a first start the frame sits at (50, 50) and is 450 pixels high.
            QCOMPARE(app.Frame()->geometry(), QRect(50, 50, width, 450));
            // Never wider than the screen (offscreen: 800 pixels).
            const int screen = QGuiApplication::primaryScreen()->availableGeometry().width() - 100;
            // The width is clamped: at least 350, at most the screen minus 100. On an 800-pixel
            // screen the limit is 700, so a widest log line of 900 gives 700 and one of 200 gives
            // 350.
            QCOMPARE(width, std::max(350, std::min(app.View()->WidestLogLinePixels(), screen)));
            const QFontMetrics metrics(QFont(CTarnwickView::DefaultFace(), CTarnwickView::kDefaultPoints));
            const int release = qRound(app.View()->TabStopPixels()) +
                                metrics.horizontalAdvance(QStringLiteral("V 255.255.255.255"));
            QVERIFY2(width > release, qPrintable(QString::number(width)));
            QVERIFY(app.View()->viewport()->width() >= release);
            app.Frame()->setGeometry(120, 130, 500, 400);
            QVERIFY(app.Frame()->close());
        }
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Left", 0), 120);
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Top", 0), 130);
        // The stored right and bottom are left plus width and top plus height: 120 + 500 = 620 and
        // 130 + 400 = 530.
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Right", 0), 620);
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Bottom", 0), 530);
        // Show_Cmd is 1 after closing normal and 3 after closing maximised; the value 2, for
        // minimised, is written by hand further down.
        QCOMPARE(GetProfileInt("POSITION", "Show_Cmd", 0), 1);
        {
            TarnwickWindowApp app;
            QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
            QCOMPARE(app.Frame()->geometry(), QRect(120, 130, 500, 400));
            app.Frame()->showMaximized();
            QCoreApplication::processEvents();
            QVERIFY(app.Frame()->close());
        }
        QCOMPARE(GetProfileInt("POSITION", "Show_Cmd", 0), 3);
        // While maximised, the stored rectangle is still the normal one (120 to 620), so
        // showNormal on the next start restores exactly that.
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Left", 0), 120);
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Right", 0), 620);
        {
            TarnwickWindowApp app;
            QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
            QVERIFY(app.Frame()->isMaximized());
            app.Frame()->showNormal();
            QCoreApplication::processEvents();
            QCOMPARE(app.Frame()->geometry(), QRect(120, 130, 500, 400));
            app.Frame()->hide();
        }
        // Closed minimised: the next start shows the window normal.
        WriteProfileInt("POSITION", "Show_Cmd", 2);
        {
            TarnwickWindowApp app;
            QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
            // A stored Show_Cmd of 2 is not restored: the window comes up neither minimised nor
            // maximised.
            QVERIFY(!app.Frame()->isMaximized());
            QVERIFY(!app.Frame()->isMinimized());
            app.Frame()->hide();
        }
    }

    void positionIsWrittenEvenWhenTheSaveQuestionCancelsTheClose() {
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        app.Frame()->setGeometry(70, 80, 400, 300);
        app.Document()->SetModifiedFlag(true);
        QString question;
        auto answered = AnswerMessageBox(QMessageBox::Cancel, &question);
        // Cancel in the save question makes close() return false and the window stays visible. The
        // position has been written all the same, as Rect_Norm_Left = 70 shows.
        QVERIFY(!app.Frame()->close());
        QVERIFY(*answered);
        // The question names the untitled document "Neu".
        QCOMPARE(question, QStringLiteral("Änderungen in Neu speichern?"));
        QVERIFY(app.Frame()->isVisible());
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Left", 0), 70);
        // With the modified flag cleared the second close asks nothing, so no answer needs to be
        // set up.
        app.Document()->SetModifiedFlag(false);
        QVERIFY(app.Frame()->close());
    }

    void batchImportRunsThroughTheWindowAndKeepsThePosition() {
        TempFolder folder;
        const std::string nb0 = WriteValidNb0(folder, "batch.NB0");
        // A preset value that a batch run must leave alone.
        WriteProfileInt("POSITION", "Rect_Norm_Left", 33);
        TarnwickWindowApp app;
        bool statusShown = false;
        // Records that a status dialog was created during the batch import.
        app.StatusHost().onCreated = [&](QtStatusDialog&) { statusShown = true; };
        // A batch import returns Finished, writes batch.img next to the NB0, keeps Rect_Norm_Left
        // at 33 and writes no Show_Cmd (the -1 default), even though the frame is shown.
        QCOMPARE(app.InitInstance({"-IMPEX", "-IMPORT", nb0}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Finished);
        QVERIFY(statusShown);
        QVERIFY(app.Frame()->isVisible());
        QVERIFY(std::filesystem::exists(folder.File("batch.img")));
        QCOMPARE(GetProfileInt("POSITION", "Rect_Norm_Left", 0), 33);
        QCOMPARE(GetProfileInt("POSITION", "Show_Cmd", -1), -1);
    }

    // Every job's log lines go into the day's file with a stamp; emptying the
    // window (opening a document) loses nothing there; Save log as writes the
    // log as it stands, as text or as HTML with its colours.
    void theLogIsKept() {
        TempFolder folder;
        const std::string nb0 = WriteValidNb0(folder, "kept.NB0");
        const std::string bad = folder.File("bad.NB0");
        WriteBytes(bad, std::vector<std::uint8_t>(300, 0x5A));
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX"}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        CMainFrame* frame = app.Frame();
        const std::string kept = app.KeptLogFile().Path();
        QCOMPARE(QString::fromStdString(kept),
                 QString::fromStdString(DailyLogPath(LogFolder(), std::time(nullptr))));
        // rfind with position 0 is a prefix test: the kept file lies in the logs folder under the
        // XDG_STATE_HOME that Env() set.
        QVERIFY(kept.rfind(Env().Folder().File("state") + "/tarnwick/logs/", 0) == 0);

        auto badChosen = AnswerFileDialog(bad);
        auto answered = AnswerMessageBox(QMessageBox::Ok);
        QVERIFY(frame->RouteCommand(kCmdImportCe));
        QVERIFY(*badChosen && *answered);
        const QString shown = app.View()->toPlainText();
        QVERIFY(shown.contains(QStringLiteral("Import abgebrochen")));

        // As text and as HTML with the red of the closing line.
        const std::string text = folder.File("log.txt"), html = folder.File("log.html");
        auto savedText = AnswerFileDialog(text);
        QVERIFY(frame->RouteCommand(kCmdSaveLog));
        QVERIFY(*savedText);
        // The text file is the view's text followed by one newline.
        QCOMPARE(QString::fromStdString(ReadWholeFile(text)), shown + QLatin1Char('\n'));
        auto savedHtml = AnswerFileDialog(html);
        QVERIFY(frame->RouteCommand(kCmdSaveLog));
        QVERIFY(*savedHtml);
        const std::string page = ReadWholeFile(html);
        QVERIFY(page.find("<html") != std::string::npos);
        QVERIFY(page.find("Import abgebrochen") != std::string::npos);
        QVERIFY(page.find("#ff0000") != std::string::npos);

        // A new job empties the window, not the file.
        auto chosen = AnswerFileDialog(nb0);
        QVERIFY(frame->RouteCommand(kCmdImportCe));
        QVERIFY(*chosen);
        // A successful import clears the window, so the earlier "Import abgebrochen" is gone from
        // the view.
        QVERIFY(!app.View()->toPlainText().contains(QStringLiteral("Import abgebrochen")));
        const std::string day = ReadWholeFile(kept);
        // The day's file holds both jobs in order. The first "  Import CE" header is followed by
        // its abort line, and a second header, searched from first + 1 so the first is not found
        // again, is followed by "Ok".
        const std::size_t first = day.find("  Import CE\n");
        QVERIFY2(first != std::string::npos, day.c_str());
        QVERIFY(day.find("Import abgebrochen \n", first) != std::string::npos);
        const std::size_t second = day.find("  Import CE\n", first + 1);
        QVERIFY2(second != std::string::npos, day.c_str());
        QVERIFY(day.find("Ok\n", second) != std::string::npos);
        // Lines in the kept file end in '\n' only.
        QVERIFY(day.find('\r') == std::string::npos);

        // The folder of the kept files, made when missing.
        QString opened;
        // Replaces the folder opener so that no file manager starts; it records the path and
        // returns true as success.
        app.showFolder = [&opened](const QString& path) {
            opened = path;
            return true;
        };
        QVERIFY(frame->RouteCommand(kCmdOpenLogFolder));
        QCOMPARE(opened, QString::fromStdString(LogFolder()));
    }

    // How the desktop program starts for a command line: interactive or
    // finished, the exit status a script reads, and the interface values it
    // stores. Keywords only the console knows start no batch run here.
    void startUpTable() {
        TempFolder folder;
        const std::string nb0 = WriteValidNb0(folder, "image.NB0");
        const std::string img = folder.File("image.img");
        {
            // Its own scope: this batch run only produces image.img for the rows that need a valid
            // file.
            TarnwickWindowApp maker;
            QCOMPARE(maker.InitInstance({"-IMPEX", "-IMPORT", nb0}, WindowStartOptions()),
                     TarnwickWindowApp::Start::Finished);
        }
        QVERIFY(std::filesystem::exists(img));
        WriteBytes(folder.File("bad.NB0"), std::vector<std::uint8_t>(300, 0x42));
        // A line that never answers: the boot wait runs until Cancel.
        const int line = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(line >= 0 && ::grantpt(line) == 0 && ::unlockpt(line) == 0);
        const std::string silent = ::ptsname(line);

        enum class Then { Nothing, AnswerMessage, CancelBootWait };
        using S = TarnwickWindowApp::Start;
        const struct Row {
            const char* name;
            std::vector<std::string> args;
            S start;
            int exitStatus;  // read only after a batch run
            // The values expected in SETTINGS DEVICE and BAUDRATE, with -1 meaning not written.
            // From the rows, -COM1 gives 0, -COM2 gives 1 and -COM3 gives 2, and -38400 gives
            // 38400.
            int device, baudRate;
            Then then;
            const char* message = "";  // the message box a failure shows
            bool opensTheFile = false;  // the document of the command line is open
            std::string hint = {};      // the log names the console's keywords
        } rows[] = {
            {"nothing", {}, S::Interactive, 0, -1, -1, Then::Nothing},
            // "Open with" of a file manager: the file alone opens.
            {"a file alone", {img}, S::Interactive, 0, -1, -1, Then::Nothing, "", true},
            {"console info", {"-INFO", img}, S::Interactive, 0, -1, -1, Then::Nothing, "", true,
             "-INFO gehört zu tarnwick-cli und wird hier nicht ausgeführt\n"},
            {"console export", {"-IMPEX", "-EXPORTCE=" + folder.File("o"), img}, S::Interactive, 0, -1,
             -1, Then::Nothing, "", true,
             "-EXPORTCE=" + folder.File("o") + " gehört zu tarnwick-cli und wird hier nicht ausgeführt\n"},
            {"console transfer into a file",
             {"-IMPEX", "-TOFILE", "-VARIANT=KV40-1", "--quiet", "-COM3", "-57600", img}, S::Interactive,
             0, 2, 57600, Then::Nothing, "", true,
             "-TOFILE, -VARIANT=KV40-1, --quiet gehört zu tarnwick-cli und wird hier nicht ausgeführt\n"},
            {"file before the command", {img, "-DOWNLOAD"}, S::Interactive, 0, -1, -1, Then::Nothing},
            {"import", {"-IMPEX", "-IMPORT", nb0, "-38400"}, S::Finished, 0, -1, 38400, Then::Nothing},
            {"import of a broken file", {"-IMPEX", "-IMPORT", folder.File("bad.NB0")}, S::Finished, 1,
             -1, -1, Then::AnswerMessage, "Ungültiger Import-Header"},
            {"download of a missing file", {"-COM2", "-DOWNLOAD", folder.File("missing.img")},
             S::Finished, 1, 1, -1, Then::AnswerMessage, "Datei nicht gefunden"},
            {"download cancelled", {"-COM1=" + silent, "-DOWNLOAD", img}, S::Finished, 1, 0, -1,
             Then::CancelBootWait, "Der Vorgang wurde vom Anwender abgebrochen"},
        };
        for (const Row& row : rows) {
            // Each row starts without settings, so DEVICE and BAUDRATE show only what that row's
            // command line stored.
            Env().ForgetSettings();
            std::shared_ptr<bool> answered, cancelled;
            QString message;
            // The answers are set up before InitInstance because the boxes and the status dialog
            // open inside it.
            if (row.then != Then::Nothing) answered = AnswerMessageBox(QMessageBox::Ok, &message);
            if (row.then == Then::CancelBootWait)
                cancelled = ModalAnswer::When<QtStatusDialog>(
                    [](QtStatusDialog* d) { d->CancelButton()->click(); });
            TarnwickWindowApp app;
            QVERIFY2(app.InitInstance(row.args, WindowStartOptions()) == row.start, row.name);
            if (row.start == S::Finished)
                QVERIFY2(app.BatchExitStatus() == row.exitStatus, row.name);
            else
                QVERIFY2(!app.App().IsBatchMode() && app.Frame()->isVisible(), row.name);
            QVERIFY2(GetProfileInt("SETTINGS", "DEVICE", -1) == row.device, row.name);
            QVERIFY2(GetProfileInt("SETTINGS", "BAUDRATE", -1) == row.baudRate, row.name);
            if (answered) QVERIFY2(*answered && message == QString::fromUtf8(row.message),
                                   qPrintable(QString::fromUtf8(row.name) + ": " + message));
            if (cancelled) QVERIFY2(*cancelled, row.name);
            if (row.start == S::Interactive) {
                // The file is open only where opensTheFile is set. "file before the command"
                // starts interactive with no document and no hint.
                QVERIFY2(app.Document()->GetPathName() == (row.opensTheFile ? img : std::string()),
                         row.name);
                const QString log = app.View()->toPlainText();
                // The log must end with the hint, and "tarnwick-cli" must appear once when there
                // is a hint and not at all otherwise. In the transfer row the hint lists "-TOFILE,
                // -VARIANT=KV40-1, --quiet", while -COM3 and -57600 are still stored as 2 and
                // 57600.
                QVERIFY2(log.endsWith(QString::fromStdString(row.hint)) &&
                             log.count(QStringLiteral("tarnwick-cli")) == (row.hint.empty() ? 0 : 1),
                         qPrintable(QString::fromUtf8(row.name) + ": " + log));
            }
            // Each row's frame is hidden before the next row begins.
            app.Frame()->hide();
        }
        ::close(line);
        // Neither the export nor the transfer into a file ran.
        QVERIFY(!std::filesystem::exists(folder.File("o")));
        // No output file is left from either the -EXPORTCE row or the -TOFILE row.
        QVERIFY(!std::filesystem::exists(folder.File("image.exp")));
    }

    void aSecondCopyEndsSilentlyWithoutTouchingSettings() {
        // A lock held by the test itself plays the running copy.
        InstanceLock other;
        QCOMPARE(other.Acquire(), InstanceLock::Result::Acquired);
        TarnwickWindowApp app;
        // With a batch command it ends as the console does (status 3), so
        // that a script never reads it as a finished download.
        QCOMPARE(app.InitInstance({"-COM2", "-DOWNLOAD", "x.img"}, WindowStartOptions()),
                 TarnwickWindowApp::Start::OtherCopyBatch);
        QVERIFY(app.Frame() == nullptr);
        QCOMPARE(GetProfileInt("SETTINGS", "DEVICE", -1), -1);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-COM2"}, {"x.img"}, {"-DOWNLOAD"}, {"x.img", "-DOWNLOAD"}}) {
            TarnwickWindowApp interactive;
            QCOMPARE(interactive.InitInstance(args, WindowStartOptions()), TarnwickWindowApp::Start::OtherCopy);
        }
        QCOMPARE(GetProfileInt("SETTINGS", "DEVICE", -1), -1);
    }

    void aboutShowsTheVersion() {
        AboutDialog about;
        QCOMPARE(about.VersionField(), QStringLiteral("V 6.0   Build 0.8"));
        QCOMPARE(about.windowTitle(), QStringLiteral("Info über Tarnwick"));
    }
};

// QTEST_MAIN creates the QApplication after kGuiEnvironmentReady has already set the XDG folders
// and LANG.
QTEST_MAIN(FrameTest)
#include "frame_test.moc"
