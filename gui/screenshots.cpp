/*
 * Makes PNG pictures of the program's windows and dialogs in two ways. TakeScreenshots builds each
 * dialog itself, shows it without its modal loop, grabs it and hides it again. TakeDocScene runs
 * one named scene against the real program: a DialogWatcher polls the top-level widgets on a
 * timer, pictures each dialog a command opens and answers it so the command goes on. Environment
 * variables name the document file, the station's ports, the panel process to cut and a lock
 * folder. Every picture goes through Save, which first lets pending events run so layouts and
 * queued updates are painted.
 */
#include "gui/screenshots.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTextCursor>
#include <QThread>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/message_format.h"
#include "app/string_table.h"
#include "document/tarnwick_doc.h"
#include "gui/dialogs.h"
#include "gui/font_dialog.h"
#include "gui/gui_texts.h"
#include "gui/main_frame.h"
#include "gui/qt_ports.h"
#include "gui/qt_status_dialog.h"
#include "gui/station_texts.h"
#include "gui/station_window.h"
#include "gui/tarnwick_view.h"
#include "gui/window_app.h"
#include "link/serial_port.h"

namespace tarnwick::gui {
namespace {

// Five rounds rather than one, so that events posted while earlier ones were handled (layouts,
// repaints, queued calls) are handled too before a picture is taken.
void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Renders the widget into a pixmap and writes it as name plus ".png" in dir; the outcome goes to
// stderr, and a failed write returns false, which the callers fold into their result with &=.
bool Save(QWidget* widget, const QDir& dir, const QString& name) {
    Settle();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// Shows a dialog without its modal loop, takes its picture, closes it.
bool Shoot(QDialog& dialog, const QDir& dir, const QString& name) {
    // Only show, never exec, so the call returns at once; hiding leaves the object for its scope
    // to destroy.
    dialog.show();
    dialog.raise();
    const bool ok = Save(&dialog, dir, name);
    dialog.hide();
    return ok;
}

// The station window with four bays as a production run shows them: one
// writing, one waiting for its panel to boot, one whose panel ended Ok and
// one whose panel failed.
bool ShootStation(TarnwickWindowApp& app, QWidget* parent, const QDir& dir) {
    using station::BayPhase;
    using station::BayStatus;
    using station::PanelResult;
    // The window lives on the stack under the given parent and goes away when the picture is
    // taken; the four port names show four forms a bay can be named by: a by-id device path, a
    // plain device, a COM name and an rfc2217 address.
    StationWindow window(app.App(), parent);
    window.SetDocumentPath(QStringLiteral("/home/service/KV60.img"));
    window.SetContinuous(true);
    window.SetRecordPath(QStringLiteral("/home/service/production.jsonl"));
    const QString ports[] = {QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A10K3V2Q-if00-port0"),
                             QStringLiteral("/dev/ttyUSB1"), QStringLiteral("COM1"),
                             QStringLiteral("rfc2217://ser2net-3:4001")};
    for (const QString& port : ports) window.AddBay(port);

    BayStatus writing;
    writing.phase = BayPhase::Writing;
    writing.stateText = station::PhaseText(BayPhase::Writing);
    writing.percent = 42;
    writing.bytesPerSecond = 11200;
    writing.secondsLeft = 131;
    writing.panelsOk = 6;
    writing.lastPanelType = "KV60";
    writing.lastResult = PanelResult::Ok;
    writing.running = true;
    BayStatus waiting;
    waiting.phase = BayPhase::WaitingForBoot;
    waiting.stateText = station::PhaseText(BayPhase::WaitingForBoot);
    waiting.secondsLeft = -1;
    waiting.panelsOk = 5;
    waiting.lastPanelType = "KV60";
    waiting.lastResult = PanelResult::Ok;
    waiting.running = true;
    BayStatus ok;
    ok.phase = BayPhase::Finished;
    ok.stateText = station::ResultText(PanelResult::Ok);
    ok.panelsOk = 7;
    ok.lastPanelType = "KV60";
    ok.lastResult = PanelResult::Ok;
    BayStatus failed;
    failed.phase = BayPhase::Finished;
    // The failed bay carries message 10012 twice: after the result word in its state text and
    // alone as its last message.
    failed.stateText = station::ResultText(PanelResult::Failed) + ": " + Text(10012);
    failed.panelsOk = 4;
    failed.panelsFailed = 1;
    failed.lastPanelType = "KV40";
    failed.lastResult = PanelResult::Failed;
    failed.lastMessage = Text(10012);
    const BayStatus shown[] = {writing, waiting, ok, failed};
    // Rows follow the order of AddBay, so row 0 gets the writing status and row 3 the failed one.
    for (int row = 0; row < 4; ++row) window.ShowStatus(row, shown[row]);
    window.resize(1010, 340);
    window.show();
    window.raise();
    const bool saved = Save(&window, dir, QStringLiteral("dialog-station"));
    window.hide();
    return saved;
}

// A short log as a real session writes it: normal lines and red bold ones.
void WriteSampleLog(CTarnwickView& view) {
    auto text = [](unsigned id) { return Text(id); };
    std::string open = text(11026);
    // Only the first "%s" of text 11026 is replaced; a text without one is logged unchanged.
    if (auto at = open.find("%s"); at != std::string::npos) open.replace(at, 2, "/home/service/KV10.img");
    view.AppendLog(open);
    view.AppendLog("Windows CE:\t4.20\r\n");
    view.AppendLog(text(11012));
    view.AppendLog(text(11023));
    // FormatText fills text 11027 with the type name and the two numbers, in this order.
    view.AppendLog(FormatText(text(11027), {std::string("KV10"), std::int64_t{1}, std::int64_t{5}}));
    view.AppendLog(text(10010) + "\r\n", kLogRed, kLogBold);
    view.AppendLog(text(11021), kLogRed, kLogBold);
}

}  // namespace

// mkpath also makes missing parent folders; when it fails, 1 is returned before any picture. ok
// stays true only if every Save wrote its file, and the result is 0 for that case and 1 otherwise.
int TakeScreenshots(TarnwickWindowApp& app, const char* folder) {
    QDir dir;
    if (!dir.mkpath(QString::fromLocal8Bit(folder))) return 1;
    dir.setPath(QString::fromLocal8Bit(folder));
    const bool impex = app.App().impexMode != 0;
    const QString mode = impex ? QStringLiteral("impex") : QStringLiteral("normal");
    CMainFrame* frame = app.Frame();
    bool ok = true;

    frame->showNormal();
    frame->resize(720, 420);
    WriteSampleLog(*app.View());
    frame->UpdateCommandUI();
    ok &= Save(frame, dir, QStringLiteral("main-") + mode);

    // The File menu as it opens.
    QMenu* menu = frame->FileMenu();
    // The menu pops up at the frame's top-left corner in screen coordinates, is grabbed and hidden
    // again without choosing an item.
    menu->popup(frame->mapToGlobal(QPoint(0, 0)));
    ok &= Save(menu, dir, QStringLiteral("menu-file-") + mode);
    menu->hide();

    {
        InterfaceDialog dialog(impex, frame);
        dialog.SetPort(app.App().port);
        dialog.SetBaud(app.App().baudRate);
        dialog.SetErase(app.App().eraseFlash != 0);
        // The same dialog is named by its number: 137 in impex mode, 132 otherwise.
        ok &= Shoot(dialog, dir, impex ? QStringLiteral("dialog-interface-137")
                                       : QStringLiteral("dialog-interface-132"));
    }
    // In impex mode the pictures end with the interface dialog and the station window; the
    // remaining dialogs are only pictured in normal mode, and the log is cleared on both exits.
    if (impex) {
        ok &= ShootStation(app, frame, dir);
        app.View()->ClearLog();
        return ok ? 0 : 1;
    }

    {
        AboutDialog dialog(frame);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-about"));
    }
    {
        // One dialog yields two pictures: first the bold connect text, then the normal text with
        // the bar shown and 420 of a total of 1000 added.
        QtStatusDialog dialog(frame);
        dialog.show();
        dialog.SetCaption(Text(10062));
        dialog.SetTextEmphasis(true);
        dialog.SetText(Text(10061));
        ok &= Save(&dialog, dir, QStringLiteral("dialog-status-connect"));
        dialog.SetTextEmphasis(false);
        dialog.SetCaption(Text(10050));
        dialog.SetText(Text(10059));
        dialog.ShowProgress();
        dialog.SetTotal(1000);
        dialog.AddProgress(420);
        ok &= Save(&dialog, dir, QStringLiteral("dialog-status-progress"));
        // PostClose only posts the accept; Settle lets it run before the dialog leaves its scope.
        dialog.PostClose();
        Settle();
    }
    {
        ComponentDialog dialog(frame);
        dialog.SetMask(0x20000101);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-components"));
    }
    {
        std::vector<VariantEntry> variants(2);
        variants[0] = {"KV10-1", "KV10 mit 32 MB Flash", 0x02000000, 0x04000000, 0x00040000,
                       0x00000000, "KV10"};
        variants[1] = {"KV10-2", "KV10 mit 64 MB Flash", 0x04000000, 0x08000000, 0x00040000,
                       0x00000000, "KV10"};
        VariantDialog dialog(variants, frame);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-variants"));
    }
    {
        // The font dialog starts from the view's current font and the dialog's own point limits.
        LogFontDialog dialog(app.View()->font(), LogFontDialog::kMinPoints,
                             LogFontDialog::kMaxPoints, frame);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-font"));
    }
    {
        QMessageBox box(frame);
        box.setWindowTitle(GuiText(kStrAppTitle));
        box.setIcon(QMessageBox::Question);
        // The file name replaces "%1" in the save question.
        box.setText(GuiText(kStrSaveQuestion).replace(QStringLiteral("%1"), QStringLiteral("KV10.img")));
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        ok &= Shoot(box, dir, QStringLiteral("dialog-save-question"));
    }
    {
        FileDialogRequest request;
        request.title = Text(kStrOpenTitle);
        request.filter = GuiTextUtf8(kStrOpenFilter);
        request.mustExist = true;
        request.initialFolder = app.App().OpenDialogFolder();
        // The last argument false makes an open dialog; the export dialog below passes true for a
        // save dialog.
        TarnwickFileDialog dialog(frame, request, false);
        dialog.resize(640, 400);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-open"));
    }
    {
        FileDialogRequest request;
        request.filter = Text(10100);
        request.mustExist = true;
        TarnwickFileDialog dialog(frame, request, false);
        dialog.resize(640, 400);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-import-file"));
    }
    {
        FileDialogRequest request;
        request.filter = Text(10103);
        // pathMustExist makes the dialog refuse a typed name in a folder that does not exist;
        // overwritePrompt asks before an existing file is replaced.
        request.pathMustExist = true;
        request.overwritePrompt = true;
        TarnwickFileDialog dialog(frame, request, true);
        dialog.resize(640, 400);
        ok &= Shoot(dialog, dir, QStringLiteral("dialog-export-file"));
    }
    app.View()->ClearLog();
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The pictures of the technician's guides. Each scene runs the real program
// (against panelsim where a panel takes part) and grabs the windows and
// dialogs it meets on the way; docs/pictures/pictures.list names the pictures
// each scene yields, and scripts/screenshot --docs runs them all.
namespace {

// An unset variable yields an empty string, so callers cannot tell it from one set to nothing.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Takes the pictures of the dialogs a command opens while it runs, answers
// them as a technician would (the default button, the offered choice, the
// file the scene names) and lets the command go on.
class DialogWatcher : public QObject {
public:
    // The timer fires every 40 ms and keeps firing while a command's modal dialogs run their own
    // event loops, which is how the watcher reaches them; it stops when the watcher is destroyed.
    DialogWatcher(QDir dir, QString scene) : dir_(std::move(dir)), scene_(std::move(scene)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
        timer_.start(40);
    }
    // False once any picture failed to save; RunCommand folds it into the scene's result.
    bool ok = true;
    // Seconds the boot wait's countdown runs before its picture is taken.
    int bootPictureAfterTicks = 30;
    // Percent at which the progress picture is taken, and the panel (its
    // process) is cut off in the scene of the pulled cable.
    int progressPercent = 35;
    // A process id; 0 leaves the panel alone, a positive id is killed once, right after the
    // progress picture.
    pid_t cutPanel = 0;

private:
    // set::insert reports true only the first time, so each suffix is pictured at most once per
    // scene; later dialogs of the same kind are still answered.
    bool Once(const QString& suffix) { return taken_.insert(suffix).second; }
    void Take(QWidget* w, const QString& suffix) {
        if (Once(suffix)) ok &= Save(w, dir_, scene_ + QLatin1Char('-') + suffix);
    }
    // A dialog is answered on its third look, when it has laid itself out.
    bool Ripe(QWidget* w) { return ++seen_[w] >= 3; }

    void Look() {
        // The status dialog is not held back by Ripe: it is checked on every look, since its text
        // and bar keep changing while it stays open.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* status = qobject_cast<QtStatusDialog*>(w)) {
                OnStatus(*status);
            } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (!Ripe(w)) continue;
                Take(box, QStringLiteral("message"));
                // The button is chosen in this order: the default button, then the escape button,
                // then the first button; clicking it ends the box's modal loop.
                QAbstractButton* button = box->defaultButton();
                if (button == nullptr) button = box->escapeButton();
                if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().front();
                if (button != nullptr) button->click();
                seen_.erase(w);
            } else if (auto* components = qobject_cast<ComponentDialog*>(w)) {
                if (!Ripe(w)) continue;
                Take(components, QStringLiteral("components"));
                components->accept();
                seen_.erase(w);
            } else if (auto* method = qobject_cast<VerifyMethodDialog*>(w)) {
                if (!Ripe(w)) continue;
                Take(method, QStringLiteral("method"));
                method->accept();
                seen_.erase(w);
            } else if (auto* variants = qobject_cast<VariantDialog*>(w)) {
                if (!Ripe(w)) continue;
                Take(variants, QStringLiteral("variants"));
                variants->accept();
                seen_.erase(w);
            } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
                if (!Ripe(w)) continue;
                files->resize(640, 400);
                // The picture shows the folder of the scene's files and the
                // name typed into the name field, as a technician would.
                const QString chosen = QString::fromStdString(Env("TARNWICK_SCREENSHOT_FILE"));
                files->setDirectory(QFileInfo(chosen).absolutePath());
                files->selectFile(QFileInfo(chosen).fileName());
                // Ten rounds with 20 ms pauses give the dialog about 200 ms to list the folder
                // before the picture.
                for (int i = 0; i < 10; ++i) {
                    Settle();
                    QThread::msleep(20);
                }
                // Only when the dialog has a child of that name; otherwise the name given to
                // selectFile stands.
                if (auto* field = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    field->setText(QFileInfo(chosen).fileName());
                Take(files, QStringLiteral("file"));
                // Called through the meta-object, so the dialog's overridden accept and its checks
                // on the typed path run as for a click.
                QMetaObject::invokeMethod(files, "accept");
                seen_.erase(w);
            }
        }
    }

    void OnStatus(QtStatusDialog& status) {
        // The tick count only grows, so the boot picture is taken once, on the tick where the
        // count reaches bootPictureAfterTicks while a time-left text is visible.
        if (status.TimeLeftField()->isVisible() && !status.TimeLeftField()->text().isEmpty() &&
            ++bootTicks_ == bootPictureAfterTicks)
            Take(&status, QStringLiteral("boot"));
        QProgressBar* bar = status.ProgressBar();
        // A hidden bar or an empty range gives no progress picture, which also keeps the division
        // below from being by zero.
        if (!bar->isVisible() || bar->maximum() <= bar->minimum()) return;
        // Integer percent of the bar's range: a value of 42 on 0..100 gives 42, which reaches the
        // default 35 and takes the picture.
        const int percent = 100 * (bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
        if (percent < progressPercent) return;
        Take(&status, QStringLiteral("progress"));
        // Once on "cut" sends SIGKILL a single time, after the progress picture has been saved.
        if (cutPanel > 0 && Once(QStringLiteral("cut"))) ::kill(cutPanel, SIGKILL);
    }

    QDir dir_;
    QString scene_;
    QTimer timer_;
    std::set<QString> taken_;
    std::map<QWidget*, int> seen_;
    int bootTicks_ = 0;
};

// The main window as the guides show it: small enough for a page, wide
// enough for the log's lines.
void FrameForPage(CMainFrame* frame) {
    frame->showNormal();
    frame->resize(940, 330);
    frame->UpdateCommandUI();
    Settle();
}

// The log's last lines are what a step ends with; a block that is read from
// its head (the panel information) is shown from its first line.
bool SaveFrame(TarnwickWindowApp& app, const QDir& dir, const QString& name, bool fromTop = false) {
    FrameForPage(app.Frame());
    // The cursor goes to the log's start or end, and ensureCursorVisible scrolls the view to it
    // before the grab.
    app.View()->moveCursor(fromTop ? QTextCursor::Start : QTextCursor::End);
    app.View()->ensureCursorVisible();
    return Save(app.Frame(), dir, name);
}

// A command of the File menu, run as the menu runs it, with the watcher
// answering its dialogs; then the window with the log it left.
bool RunCommand(TarnwickWindowApp& app, const QDir& dir, const QString& scene, unsigned command,
                DialogWatcher& watcher) {
    FrameForPage(app.Frame());
    // Runs the command as the menu would; its dialogs are pictured and answered by the watcher
    // while it runs.
    app.Frame()->RouteCommand(command);
    Settle();
    // The bitwise & evaluates both sides, so the end picture is taken even when the watcher
    // already failed; only identify is shown from the log's first line.
    return watcher.ok & SaveFrame(app, dir, scene + QStringLiteral("-end"), command == kCmdIdentify);
}

bool SceneStart(TarnwickWindowApp& app, const QDir& dir) {
    FrameForPage(app.Frame());
    bool ok = Save(app.Frame(), dir, QStringLiteral("start-window"));
    QMenu* menu = app.Frame()->FileMenu();
    menu->popup(app.Frame()->mapToGlobal(QPoint(0, 0)));
    ok &= Save(menu, dir, QStringLiteral("start-menu"));
    menu->hide();
    return ok;
}

// Two pictures of the same dialog: port 0 is set once to a device path and once to an rfc2217
// address, both at 115200 baud with erasing off.
bool SceneInterface(TarnwickWindowApp& app, const QDir& dir) {
    const bool impex = app.App().impexMode != 0;
    bool ok = true;
    for (const auto& [name, device] :
         {std::pair{QStringLiteral("interface-device"), std::string("/dev/ttyUSB0")},
          std::pair{QStringLiteral("interface-server"), std::string("rfc2217://portserver:4001")}}) {
        InterfaceDialog dialog(impex, app.Frame());
        dialog.SetPort(0);
        dialog.SetDevicePath(0, device);
        dialog.SetBaud(115200);
        dialog.SetErase(false);
        ok &= Shoot(dialog, dir, name);
    }
    return ok;
}

// The open dialog is preset to the scene file's folder and name, then the file is opened directly
// rather than through the dialog.
bool SceneOpen(TarnwickWindowApp& app, const QDir& dir) {
    bool ok = true;
    {
        FileDialogRequest request;
        request.title = Text(kStrOpenTitle);
        request.filter = GuiTextUtf8(kStrOpenFilter);
        request.mustExist = true;
        request.initialFolder = std::filesystem::path(Env("TARNWICK_SCREENSHOT_FILE")).parent_path().string();
        request.initialName = std::filesystem::path(Env("TARNWICK_SCREENSHOT_FILE")).filename().string();
        TarnwickFileDialog dialog(app.Frame(), request, false);
        dialog.resize(640, 400);
        ok &= Shoot(dialog, dir, QStringLiteral("open-file"));
    }
    app.OpenDocumentFile(Env("TARNWICK_SCREENSHOT_FILE"));
    ok &= SaveFrame(app, dir, QStringLiteral("open-end"));
    // The save question is only shown and pictured, never answered, so the document stays as
    // opened.
    QMessageBox box(app.Frame());
    box.setWindowTitle(GuiText(kStrAppTitle));
    box.setIcon(QMessageBox::Question);
    box.setText(GuiText(kStrSaveQuestion)
                    .replace(QStringLiteral("%1"),
                             QString::fromStdString(std::filesystem::path(Env("TARNWICK_SCREENSHOT_FILE"))
                                                        .filename()
                                                        .string())));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    ok &= Shoot(box, dir, QStringLiteral("open-save-question"));
    return ok;
}

bool SceneStation(TarnwickWindowApp& app, const QDir& dir) {
    // The station command must have created the window that Station returns; without it the scene
    // fails at once.
    app.Frame()->RouteCommand(kCmdStation);
    StationWindow* station = app.Station();
    if (station == nullptr) return false;
    station->SetDocumentPath(QString::fromStdString(Env("TARNWICK_SCREENSHOT_FILE")));
    // The ports come from a comma-separated list, and empty entries are skipped.
    for (const QString& port : QString::fromStdString(Env("TARNWICK_SCREENSHOT_PORTS"))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts))
        station->AddBay(port);
    station->resize(1180, 330);
    station->show();
    Settle();
    station->StartAll();
    // The bays run on their own threads; a panel that never answers ends
    // with its boot wait, long before this bound.
    QElapsedTimer waited;
    waited.start();
    // Each round handles events for up to 50 ms and pauses 20 ms, until no bay is busy or 180
    // seconds have passed.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    } while (station->Busy() && waited.elapsed() < 180000);
    Settle();
    const bool ok = Save(station, dir, QStringLiteral("station"));
    station->hide();
    // The picture is saved even when the bound ran out, but the scene then counts as failed.
    return ok && waited.elapsed() < 180000;
}

}  // namespace

// Built once and kept; each name matches a branch or a command entry in TakeDocScene.
const std::vector<std::string>& DocSceneNames() {
    static const std::vector<std::string> names{
        "start", "interface", "open", "import", "download", "upload", "identify", "verify",
        "tofile", "station", "fail-held", "fail-no-answer", "fail-type", "fail-cable"};
    return names;
}

// Returns a message when the folder or any folder above it has a CMakeLists.txt and app, gui and
// docs subfolders, and an empty string otherwise. Errors go to ec: an unresolvable path gives an
// empty start and no check, and a failed lookup counts as absent.
std::string SceneFolderProblem(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The folder itself or any folder above it.
    for (fs::path at = fs::weakly_canonical(fs::path(folder), ec); !at.empty(); at = at.parent_path()) {
        const bool checkout = fs::exists(at / "CMakeLists.txt", ec) && fs::is_directory(at / "app", ec) &&
                              fs::is_directory(at / "gui", ec) && fs::is_directory(at / "docs", ec);
        if (checkout) return at.string() + " is the program's source tree";
        // The parent of a root is the root itself, so without this stop the loop would never end.
        if (at == at.root_path()) break;
    }
    return {};
}

// Both the scene file's folder and the working directory are checked; either one inside a source
// tree ends the scene with 1 before any folder is made.
int TakeDocScene(TarnwickWindowApp& app, const char* folder, const std::string& scene) {
    // A stranger must recognise the folder a picture shows.
    for (const std::string& shown :
         {std::filesystem::path(Env("TARNWICK_SCREENSHOT_FILE")).parent_path().string(),
          std::filesystem::current_path().string()}) {
        if (const std::string problem = SceneFolderProblem(shown); !problem.empty()) {
            std::fprintf(stderr, "scene %s: %s; make the pictures in a neutral home folder\n",
                         scene.c_str(), problem.c_str());
            return 1;
        }
    }
    QDir dir;
    if (!dir.mkpath(QString::fromLocal8Bit(folder))) return 1;
    dir.setPath(QString::fromLocal8Bit(folder));
    const QString name = QString::fromStdString(scene);
    bool ok = false;
    if (scene == "start") {
        ok = SceneStart(app, dir);
    } else if (scene == "interface") {
        ok = SceneInterface(app, dir);
    } else if (scene == "open") {
        ok = SceneOpen(app, dir);
    } else if (scene == "station") {
        ok = SceneStation(app, dir);
    } else {
        // All four fail scenes run the download command; only fail-cable is also given a process
        // to cut here.
        static const std::map<std::string, unsigned> commands{
            {"import", kCmdImportCe},   {"download", kCmdDownload},      {"upload", kCmdUpload},
            {"identify", kCmdIdentify}, {"verify", kCmdVerify},          {"tofile", kCmdExportCe},
            {"fail-held", kCmdDownload}, {"fail-no-answer", kCmdDownload}, {"fail-type", kCmdDownload},
            {"fail-cable", kCmdDownload}};
        const auto command = commands.find(scene);
        if (command == commands.end()) {
            std::fprintf(stderr, "no picture scene %s\n", scene.c_str());
            return 1;
        }
        DialogWatcher watcher(dir, name);
        // atoi gives 0 for an unset or non-numeric variable, which leaves the panel alone.
        if (scene == "fail-cable") watcher.cutPanel = std::atoi(Env("TARNWICK_SCREENSHOT_PANEL_PID").c_str());
        // The port's lock folders are changed only when the variable is set and not empty.
        if (const std::string locks = Env("TARNWICK_SCREENSHOT_LOCKS"); !locks.empty())
            ThePort().SetLockFolders({locks});
        ok = RunCommand(app, dir, name, command->second, watcher);
    }
    // The log is cleared after every scene, whichever branch ran and whether it succeeded.
    app.View()->ClearLog();
    return ok ? 0 : 1;
}

}  // namespace tarnwick::gui
