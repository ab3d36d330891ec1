// The transfer commands through the window against the real panelsim on its
// pseudo-terminal: a batch download from the command line, a refused panel
// whose message box the test answers, Cancel pressed in the status dialog,
// the window keeping away from the document while a worker (upload or
// import) has it, and the interface settings command.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <fstream>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "app/error_state.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "document/tarnwick_doc.h"
#include "gui/dialogs.h"
#include "gui/gui_texts.h"
#include "gui/main_frame.h"
#include "gui/qt_status_dialog.h"
#include "gui/tarnwick_view.h"
#include "gui/window_app.h"
#include "gui_test_env.h"
#include "link/device_info.h"
#include "link/panelsim_process.h"
#include "link/serial_port.h"

using namespace tarnwick;
using namespace tarnwick::gui;
using namespace tarnwick::testing;

namespace {

// Builds the path of a panelsim configuration under the source tree's sim/panels folder, for
// example PanelConfig("kv60.cfg") gives TARNWICK_SOURCE_DIR + "/sim/panels/kv60.cfg".
std::string PanelConfig(const char* name) {
    return std::string(TARNWICK_SOURCE_DIR) + "/sim/panels/" + name;
}

// An image document of one Windows CE image for a type-0x200 panel, made by
// the window's own batch import.
std::string MakeDocument(const TempFolder& folder, std::size_t dataSize) {
    // The section's data is random bytes of the requested size, so the tests use 2000 to 60000
    // bytes of data in each document.
    Nb0Section section;
    section.Hardware(0x0200).Data(RandomData(dataSize));
    const std::string nb0 = folder.File("image.NB0");
    WriteBytes(nb0, BuildNb0({section}));
    // The import runs entirely inside InitInstance; any start result other than Finished gives an
    // empty string, which each caller checks with QVERIFY. On success the path folder/image.img is
    // returned without checking that the file exists.
    TarnwickWindowApp app;
    if (app.InitInstance({"-IMPEX", "-IMPORT", nb0}, WindowStartOptions()) !=
        TarnwickWindowApp::Start::Finished)
        return {};
    return folder.File("image.img");
}

// The lines of the log with their colour: "R:" for red bold, "N:" for normal.
QStringList ColouredLines(const CTarnwickView& view) {
    // Each non-empty block becomes one entry, so the empty block after the last line break adds
    // nothing.
    QStringList lines;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty()) continue;
        // Only the first fragment of a block decides its prefix, so a line counts as red only if
        // its start is red.
        const QTextCharFormat f = block.begin().fragment().charFormat();
        // Red needs exactly the colour 255,0,0 and a weight of at least Bold; a red line that is
        // not bold gets "N:".
        const bool red = f.foreground().color() == QColor(255, 0, 0) && f.fontWeight() >= QFont::Bold;
        lines << (red ? QStringLiteral("R:") : QStringLiteral("N:")) + block.text();
    }
    return lines;
}

// Watches the frame's reads of the document while a status dialog is up,
// with the idle update running every millisecond: a frame that read the
// document during a worker would do so many times over, and under
// ThreadSanitizer each such read is a reported race.
class DocumentReadsDuringWorkers {
public:
    // Must be built after InitInstance, because it wraps whatever state functions the frame holds
    // at that moment; functions installed later would not be counted.
    explicit DocumentReadsDuringWorkers(CMainFrame& frame) {
        // An idle interval of 1 ms gives the frame as many chances as possible to read the
        // document while a worker's dialog is up.
        frame.SetIdleInterval(1);
        FrameState& s = frame.state;
        // Each query is swapped for a wrapper that still returns the original result, so the frame
        // behaves the same while its reads are counted.
        s.hasValidImageSet = Watch(s.hasValidImageSet);
        s.isSaveEnabled = Watch(s.isSaveEnabled);
        s.isSaveAsEnabled = Watch(s.isSaveAsEnabled);
        s.documentTitle = Watch(s.documentTitle);
        // Proof that the idle update had its chances: ticks of a timer as
        // fast as the idle one, counted while a worker's dialog is up.
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            // A tick counts only while a status dialog is modal, so Ticks() > 0 shows the event
            // loop ran during a worker, and a Reads() of 0 is then meaningful.
            if (StatusDialogUp()) ++ticks_;
        });
        ticker_.start(1);
    }
    int Reads() const { return reads_; }
    int Ticks() const { return ticks_; }

private:
    // The active modal widget is the only signal used, so a read made while some other modal
    // dialog is up is not counted.
    static bool StatusDialogUp() {
        return qobject_cast<QtStatusDialog*>(QApplication::activeModalWidget()) != nullptr;
    }
    template <typename R>
    std::function<R()> Watch(std::function<R()> inner) {
        // inner is captured by value, so the wrapper does not depend on the field it replaced.
        return [this, inner] {
            if (StatusDialogUp()) ++reads_;
            return inner();
        };
    }

    // Both counters are plain ints touched only from the event loop's thread, in the wrappers and
    // the ticker slot.
    int reads_ = 0;
    int ticks_ = 0;
    // Owned by this object, so the ticker stops when the watcher goes out of scope at the end of
    // the test.
    QTimer ticker_;
};

// The colour of the log line that reads text, invalid when there is none.
QColor LineColour(const CTarnwickView& view, const QString& text) {
    // The whole block text must match exactly, including leading spaces. The colour comes from the
    // block's first fragment.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        if (block.text() == text) return block.begin().fragment().charFormat().foreground().color();
    // A default-constructed QColor is invalid, so a missing line fails a comparison with any real
    // colour.
    return {};
}

// Table texts end in CRLF, which the log turns into block breaks, so every "\r\n" is removed to
// compare with a block's text. For example, "Ok\r\n" becomes "Ok".
QString Line(unsigned id) {
    QString text = QString::fromStdString(Text(id));
    text.remove(QStringLiteral("\r\n"));
    return text;
}

}  // namespace

class TransferTest : public QObject {
    Q_OBJECT
private slots:
    // Settings, the error state and the device info are reset before each test, so no test sees
    // values from an earlier one.
    void init() {
        Env().ForgetSettings();
        ClearErrors();
        TheDeviceInfo().Reset();
    }
    // Closing the port after each test frees the pseudo-terminal before the next test starts its
    // own panelsim.
    void cleanup() { ThePort().Close(); }

    void batchDownloadRunsThroughTheWindow() {
        // Tests that need the simulator skip rather than fail when its binary is absent.
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        const std::string img = MakeDocument(folder, 3000);
        QVERIFY(!img.empty());
        Panelsim sim;
        // --dump makes the simulator write its flash contents to flash.bin, whose size is checked
        // at the end to show that data arrived.
        QVERIFY(sim.Start({"-c", PanelConfig("kv60.cfg"), "--dump", folder.File("flash.bin")},
                          folder.Path()));
        TarnwickWindowApp app;
        int dialogs = 0;
        QStringList captions;
        // Every status dialog the app creates is counted. Its captions are collected from
        // windowTitleChanged, so only titles set after creation are recorded.
        app.StatusHost().onCreated = [&](QtStatusDialog& d) {
            ++dialogs;
            connect(&d, &QWidget::windowTitleChanged, &d,
                    [&captions](const QString& c) { captions << c; });
        };
        // With a command given on the command line, InitInstance runs it through and returns
        // Finished instead of staying interactive.
        QCOMPARE(app.InitInstance({"-COM1=" + sim.Path(), "-DOWNLOAD", img}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Finished);
        // The log is read before Stop, while the app and its view are still alive.
        const QStringList lines = ColouredLines(*app.View());
        sim.Stop();
        QCOMPARE(dialogs, 2);  // connect, then the download
        QVERIFY(captions.contains(QString::fromStdString(Text(10062))));
        QVERIFY(captions.contains(QString::fromStdString(Text(10050))));
        QVERIFY2(lines.contains(QStringLiteral("N:") + Line(11023)), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains(QStringLiteral("N:Ok")), qPrintable(lines.join('\n')));
        // The run must end with the red closing line, not just contain it.
        QCOMPARE(lines.last(), QStringLiteral("R:") + QString::fromStdString(Text(10055)));
        QVERIFY(std::filesystem::file_size(folder.File("flash.bin")) > 0);
        // A batch run leaves the window position alone.
        QCOMPARE(GetProfileInt("POSITION", "Show_Cmd", -1), -1);
    }

    void aPanelOfAnotherTypeIsRefusedWithAMessageBox() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        const std::string img = MakeDocument(folder, 2000);
        Panelsim sim;
        // A configuration other than kv60.cfg, which the other download tests use for this same
        // document.
        QVERIFY(sim.Start({"-c", PanelConfig("kv40.cfg")}, folder.Path()));
        TarnwickWindowApp app;
        QString shown;
        // The answer is armed before InitInstance because the box appears during the batch run.
        // answered later shows that a box was actually met, and shown holds its text.
        auto answered = AnswerMessageBox(QMessageBox::Ok, &shown);
        QCOMPARE(app.InitInstance({"-COM1=" + sim.Path(), "-DOWNLOAD", img}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Finished);
        sim.Stop();
        QVERIFY(*answered);
        QCOMPARE(shown, QString::fromStdString(Text(10012)));
        const QStringList lines = ColouredLines(*app.View());
        // The error's line in the normal style, then the closing line in red.
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("N:") + QString::fromStdString(Text(10012)));
        // The closing line is compared as the table text with its ends trimmed and exactly one
        // trailing space added.
        QCOMPARE(lines.last(), QStringLiteral("R:") + Line(11021).trimmed() + QLatin1Char(' '));
    }

    void cancelInTheStatusDialogStopsTheDownload() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        // 60000 bytes, sent to a throttled simulator, keep the download running long enough for
        // the timer below to find it under way.
        const std::string img = MakeDocument(folder, 60000);
        Panelsim sim;
        QVERIFY(sim.Start({"-c", PanelConfig("kv60.cfg"), "--throttle"}, folder.Path()));
        TarnwickWindowApp app;
        // Without a command the app stays interactive, so the download is started by routing the
        // command.
        QCOMPARE(app.InitInstance({"-COM1=" + sim.Path()}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Interactive);
        QVERIFY(app.OpenDocumentFile(img));

        bool pressed = false;
        bool stayedAfterPress = false;
        QTimer presser;
        // Polls every 5 ms and acts at most once. It acts only when the modal status dialog has
        // the download caption and its progress bar is visible and above zero, so Cancel lands in
        // the middle of the transfer.
        connect(&presser, &QTimer::timeout, this, [&] {
            auto* d = qobject_cast<QtStatusDialog*>(QApplication::activeModalWidget());
            if (pressed || !d) return;
            if (d->windowTitle() != QString::fromStdString(Text(10050))) return;
            if (!d->ProgressBar()->isVisible() || d->ProgressBar()->value() == 0) return;
            d->CancelButton()->click();
            pressed = true;
            // Lets the click be handled before checking that the dialog is still shown, meaning
            // Cancel does not close it at once.
            QCoreApplication::processEvents();
            stayedAfterPress = d->isVisible();
        });
        presser.start(5);
        QString shown;
        auto answered = AnswerMessageBox(QMessageBox::Ok, &shown);
        // RouteCommand returns only after the whole download, including its modal dialog and the
        // cancel message box, has ended.
        QVERIFY(app.Frame()->RouteCommand(kCmdDownload));
        presser.stop();
        sim.Stop();
        QVERIFY(pressed);
        QVERIFY(stayedAfterPress);
        QVERIFY(*answered);
        QCOMPARE(shown, QString::fromStdString(Text(10010)));
        // The closing line here keeps its table text untrimmed, unlike the refused-panel case.
        QCOMPARE(ColouredLines(*app.View()).last(), QStringLiteral("R:") + Line(11021));
        // The document is as it was: nothing stays placed.
        QVERIFY(!app.Document()->IsModified());
    }

    void uploadAsksForTheComponentsAndFillsANewDocument() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        const std::string img = MakeDocument(folder, 2500);
        Panelsim sim;
        // --preload makes the simulator start out holding the document built above, which the
        // upload then reads back.
        QVERIFY(sim.Start({"-c", PanelConfig("kv60.cfg"), "--preload", img}, folder.Path()));
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX", "-COM1=" + sim.Path()}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Interactive);
        // The connect worker, then the upload worker filling the new document.
        DocumentReadsDuringWorkers watch(*app.Frame());
        bool firmwareFirst = false;
        // Answers the next ComponentDialog by recording whether the firmware choice is checked by
        // default, then pressing the button named ok1.
        ModalAnswer::When<ComponentDialog>([&](ComponentDialog* d) {
            firmwareFirst = d->FirmwareButton()->isChecked();
            d->findChild<QPushButton*>(QStringLiteral("ok1"))->click();
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdUpload));
        sim.Stop();
        QVERIFY(firmwareFirst);
        const QStringList lines = ColouredLines(*app.View());
        QVERIFY2(lines.contains(QStringLiteral("N:Ok")), qPrintable(lines.join('\n')));
        // The exact mask of parts the upload put into the new document.
        QCOMPARE(app.Document()->PresentMask(), 0x20000001u);
        QVERIFY(app.Document()->IsModified());
        QVERIFY(watch.Ticks() > 0);
        QCOMPARE(watch.Reads(), 0);
        // Caught up as the workers ended.
        QVERIFY(app.Frame()->Action(kCmdDownload)->isEnabled());
        // Save is checked only after a forced command update, while Download must already be
        // enabled without one.
        app.Frame()->UpdateCommandUI();
        QVERIFY(app.Frame()->Action(kCmdFileSave)->isEnabled());
        QCOMPARE(app.Frame()->windowTitle(), QStringLiteral("Neu - Tarnwick"));
        // Cleared so the app's teardown sees an unmodified document.
        app.Document()->SetModifiedFlag(false);
    }

    // Needs no simulator, so this test does not skip.
    void anImportLeavesTheDocumentToTheCompressionJobUntilItEnds() {
        // The compression job of a 6 MB import: parts come and go on the
        // worker thread while the window's idle update keeps firing.
        TempFolder folder;
        Nb0Section section;
        // 6 * 1024 * 1024 = 6291456 bytes of code-like data, large enough that the compression job
        // spans many idle ticks.
        section.Area(0x00800000).Data(CodeLikeData(6 * 1024 * 1024));
        const std::string nb0 = folder.File("large.NB0");
        WriteBytes(nb0, BuildNb0({section}));
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX"}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Interactive);
        DocumentReadsDuringWorkers watch(*app.Frame());
        // Arms the file dialog to choose the NB0 file. chosen later proves the dialog appeared.
        auto chosen = AnswerFileDialog(nb0);
        QVERIFY(app.Frame()->RouteCommand(kCmdImportCe));
        QVERIFY(*chosen);
        // On failure the message shows the whole log text.
        QVERIFY2(app.Document()->IsUsable(), qPrintable(app.View()->toPlainText()));
        QVERIFY(watch.Ticks() > 0);
        QCOMPARE(watch.Reads(), 0);
        // Caught up without anyone asking: Download is there at once.
        QVERIFY2(app.Frame()->Action(kCmdDownload)->isEnabled(),
                 qPrintable(app.View()->toPlainText()));
        QVERIFY(app.Frame()->Action(kCmdFileSave)->isEnabled());
        app.Document()->SetModifiedFlag(false);
    }

    void panelInformationAndVerifyFromTheFileMenu() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        const std::string img = MakeDocument(folder, 2500);
        Panelsim sim;
        // The panel holds the document but for one byte of the image's data.
        QVERIFY(sim.Start({"-c", PanelConfig("kv60.cfg"), "--preload", img, "--patch", "0xBFC50050=00"},
                          folder.Path()));
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX", "-COM1=" + sim.Path()}, WindowStartOptions()),
                 TarnwickWindowApp::Start::Interactive);
        QStringList captions;
        app.StatusHost().onCreated = [&](QtStatusDialog& d) {
            connect(&d, &QWidget::windowTitleChanged, &d,
                    [&captions](const QString& c) { captions << c; });
        };
        // Identify runs before verify, which gives the caption Text(11120) as well as the
        // verify's.
        QVERIFY(app.OpenDocumentFile(img));
        QVERIFY(app.Frame()->RouteCommand(kCmdIdentify));
        // The verify asks how; "exact (read back)" names the byte.
        bool quickFirst = false;
        // Records that the quick method is the default, then chooses the exact one and accepts.
        ModalAnswer::When<VerifyMethodDialog>([&](VerifyMethodDialog* d) {
            quickFirst = d->QuickButton()->isChecked();
            d->ExactButton()->click();
            d->accept();
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdVerify));
        QVERIFY(quickFirst);
        sim.Stop();
        QVERIFY(captions.contains(QString::fromStdString(Text(11120))));
        QVERIFY(captions.contains(QString::fromStdString(Text(11121))));
        const QString text = app.View()->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Images im Bediengerät: 1")), qPrintable(text));
        QCOMPARE(LineColour(*app.View(), QStringLiteral("  Checksumme falsch")), QColor(255, 0, 0));
        const QString differs = QStringLiteral("  ab Adresse 0xBFC50050");
        QCOMPARE(LineColour(*app.View(), differs), QColor(255, 0, 0));
        const QStringList lines = ColouredLines(*app.View());
        // Guards against a log with fewer than two lines, so value lookup never goes out of range.
        QCOMPARE(lines.size() >= 2 ? lines[lines.size() - 2] : QString(), QStringLiteral("R:") + Line(11117));
        QCOMPARE(lines.last(), QStringLiteral("N:") + Line(11125));
        // Identify and verify must only read: the simulator reports no write or erase requests.
        QCOMPARE(sim.ReportNumber("requests_write"), 0L);
        QCOMPARE(sim.ReportNumber("requests_erase"), 0L);
        QVERIFY(!app.Document()->IsModified());
    }

    void transferIntoAFileAsksForTheFileAndTheVariant() {
        TempFolder folder;
        const std::string img = MakeDocument(folder, 2500);
        // The program's INI file with two variants of the document's panel type.
        std::ofstream(folder.File("tarnwick.INI"))
            << "[KV60-VARIANTS]\nKV60-1=Klein\nKV60-2=Gross\n"
               "[KV60-1]\nSIZE_FLASH=0x00400000\nSIZE_DRAM=0x01000000\nSIZE_LOADER=0x00050000\n"
               "START_FLASH=0xBFC00000\n"
               "[KV60-2]\nSIZE_FLASH=0x00800000\nSIZE_DRAM=0x02000000\nSIZE_LOADER=0x00050000\n"
               "START_FLASH=0xBFC00000\n";
        StartOptions options;
        options.programFile = folder.File("tarnwick");
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX"}, options), TarnwickWindowApp::Start::Interactive);
        QVERIFY(app.OpenDocumentFile(img));
        QStringList listed;
        // Answers the file dialog by typing a name, arming the variant answer for the next step,
        // and accepting after 100 ms so that the dialog's own loop is running when accept comes.
        ModalAnswer::When<QFileDialog>([&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(QString::fromStdString(folder.File("out.EXP")));
            // The variant dialog comes next.
            ModalAnswer::When<VariantDialog>([&](VariantDialog* d) {
                for (int i = 0; i < d->VariantBox()->count(); ++i) listed << d->VariantBox()->itemText(i);
                // Index 1 is "Gross", whose SIZE_FLASH of 0x00800000 is what FlashSize() must
                // report afterwards.
                d->VariantBox()->setCurrentIndex(1);
                d->findChild<QPushButton*>(QStringLiteral("ok1"))->click();
            });
            QTimer::singleShot(100, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdExportCe));
        QCOMPARE(listed, (QStringList{QStringLiteral("Klein"), QStringLiteral("Gross")}));
        QVERIFY(std::filesystem::exists(folder.File("out.exp")));
        QCOMPARE(FlashSize(), 0x00800000u);
        const QStringList lines = ColouredLines(*app.View());
        QVERIFY2(lines.contains(QStringLiteral("N:Ok")), qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), QStringLiteral("R:") + QString::fromStdString(Text(10055)));
        // The stored dialog path keeps the name exactly as typed, with "out.EXP" in upper case.
        QCOMPARE(GetProfileString("FILE_DIALOGS", "Export_Dialog", ""), folder.File("out.EXP"));

        // "out" typed: the added extension names the file just written, which
        // is asked for; Cancel in the variant choice then leaves it as it was
        // and is told as the person's cancel.
        const std::vector<std::uint8_t> written = ReadBytes(folder.File("out.exp"));
        QString question, told;
        std::shared_ptr<bool> cancelled;
        // The answers are nested to follow the order of the dialogs: the file dialog, then the
        // question about the existing file, answered Yes, then the variant dialog, answered with
        // cancel2.
        ModalAnswer::When<QFileDialog>([&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(QString::fromStdString(folder.File("out")));
            ModalAnswer::When<QMessageBox>([&](QMessageBox* box) {
                question = box->text();
                ModalAnswer::When<VariantDialog>([&](VariantDialog* d) {
                    // The message box after the variant cancel is armed from inside the variant
                    // answer, so it catches only the box that follows Cancel.
                    AnswerMessageBox(QMessageBox::Ok, &told);
                    d->findChild<QPushButton*>(QStringLiteral("cancel2"))->click();
                });
                box->button(QMessageBox::Yes)->click();
            });
            QTimer::singleShot(100, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdExportCe));
        QVERIFY2(question.startsWith(QString::fromStdString(folder.File("out.exp"))), qPrintable(question));
        QCOMPARE(told, QString::fromStdString(Text(10010)));
        // The bytes on disk match the first export, so the cancelled run did not overwrite the
        // file.
        QVERIFY(ReadBytes(folder.File("out.exp")) == written);
        QCOMPARE(ColouredLines(*app.View()).last(), QStringLiteral("R:") + Line(11021));
    }

    void settingsCommandShowsAndStoresTheChoice() {
        // Stored values that the dialog must show as checked when it opens.
        WriteProfileInt("SETTINGS", "DEVICE", 1);
        WriteProfileInt("SETTINGS", "BAUDRATE", 57600);
        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        bool checked = false;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            // Port button 1 and rate button 2 must match the stored values. The normal form is
            // expected, because the app was started without -IMPEX.
            checked = d->PortButton(1)->isChecked() && d->BaudButton(2)->isChecked() &&
                      !d->IsImpexForm();
            d->findChild<QPushButton*>(QStringLiteral("ok1"))->click();
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdSettings));
        QVERIFY(checked);
        QCOMPARE(GetProfileInt("SETTINGS", "DEVICE", -1), 1);
        QCOMPARE(GetProfileInt("SETTINGS", "BAUDRATE", -1), 57600);
        // OK also writes ERASE_FLASH, here as 1, even though the test never set it.
        QCOMPARE(GetProfileInt("SETTINGS", "ERASE_FLASH", -1), 1);

        // A rate stored by hand that the dialog does not offer.
        WriteProfileInt("SETTINGS", "BAUDRATE", 9600);
        // The value in use is set along with the stored one, because the app read its settings at
        // start.
        app.App().baudRate = 9600;
        bool first = false;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            // 9600 matches no offered rate, so the first button is checked. OK then stores its
            // rate, 19200, both in the settings and in use.
            first = d->BaudButton(0)->isChecked();
            d->findChild<QPushButton*>(QStringLiteral("ok1"))->click();
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdSettings));
        QVERIFY(first);
        QCOMPARE(GetProfileInt("SETTINGS", "BAUDRATE", -1), 19200);
        QCOMPARE(app.App().baudRate, 19200u);

        // Cancel changes nothing, neither the settings nor the values in use.
        QFile before(QString::fromStdString(Env().SettingsFile()));
        // The file's raw bytes are kept, so any rewrite made by Cancel, even of the same values,
        // would show up.
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();
        before.close();
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            d->PortButton(0)->setChecked(true);
            d->BaudButton(3)->setChecked(true);
            d->findChild<QPushButton*>(QStringLiteral("cancel2"))->click();
        });
        QVERIFY(app.Frame()->RouteCommand(kCmdSettings));
        QFile after(QString::fromStdString(Env().SettingsFile()));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), stored);
        // The values in use stay port 1 and 19200, even though buttons 0 and 3 were checked before
        // Cancel.
        QCOMPARE(app.App().port, std::uint16_t(1));
        QCOMPARE(app.App().baudRate, 19200u);
    }
};

QTEST_MAIN(TransferTest)
#include "transfer_test.moc"
