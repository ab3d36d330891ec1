// The station window driven as an operator drives it, with the real station
// behind it and a real panelsim behind each port: the menu entry of IMPEX
// mode, ports added by typing them, Start all, a bay whose panel ends Ok
// (green), one whose panel is of another type (red, with its message), one
// whose panel stays silent and is stopped by its own Stop button while the
// others keep what they showed, and the bay's log. Without
// panels: the ports a bay refuses, the set-up kept for the next start, a
// station that cannot be prepared, and the shown times.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTextBlock>
#include <QTextDocument>
#include <filesystem>

#include "app/settings.h"
#include "app/string_table.h"
#include "gui/gui_texts.h"
#include "gui/main_frame.h"
#include "gui/station_texts.h"
#include "gui/station_window.h"
#include "gui/tarnwick_view.h"
#include "gui/window_app.h"
#include "gui_test_env.h"
#include "link/panelsim_process.h"

using namespace tarnwick;
using namespace tarnwick::gui;
using namespace tarnwick::testing;
using station::PanelResult;
using station::BayPhase;
using station::BayStatus;

namespace {

constexpr int kPanelMs = 60000;  // only a failing test waits this long

std::string PanelConfig(const char* name) {
    return std::string(TARNWICK_SOURCE_DIR) + "/sim/panels/" + name;
}

// An image document for a type-0x200 panel (kv60), made by the window's own
// batch import.
std::string MakeDocument(const TempFolder& folder, std::size_t dataSize = 3000) {
    Nb0Section section;
    section.Hardware(0x0200).Data(RandomData(dataSize));
    const std::string nb0 = folder.File("image.NB0");
    WriteBytes(nb0, BuildNb0({section}));
    TarnwickWindowApp app;
    if (app.InitInstance({"-IMPEX", "-IMPORT", nb0}, WindowStartOptions()) !=
        TarnwickWindowApp::Start::Finished)
        return {};
    return folder.File("image.img");
}

// Opens the station window the way the operator does: File, "Station...".
StationWindow* OpenStation(TarnwickWindowApp& app) {
    QAction* entry = app.Frame()->Action(kCmdStation);
    if (!entry || !app.Frame()->FileMenu()->actions().contains(entry)) return nullptr;
    entry->trigger();
    return app.Station();
}

// Types a port into the port field and presses "Hinzufügen".
void TypePort(StationWindow& window, const QString& port) {
    window.PortField()->setEditText(port);
    window.AddButton()->click();
}

QString Cell(const StationWindow& window, int row, int column) {
    return window.Table()->item(row, column)->text();
}

// The row's colour; invalid when it has none.
QColor RowColour(const StationWindow& window, int row) {
    const QBrush brush = window.Table()->item(row, StationWindow::kColPort)->background();
    return brush.style() == Qt::NoBrush ? QColor() : brush.color();
}

QString Message(unsigned id) { return QString::fromStdString(Text(id)); }

// The red bold lines of a log view.
QStringList RedLines(const CTarnwickView& view) {
    QStringList lines;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        // An empty block has no fragment to ask.
        if (block.text().isEmpty()) continue;
        const QTextCharFormat f = block.begin().fragment().charFormat();
        if (f.foreground().color() == QColor(255, 0, 0)) lines << block.text();
    }
    return lines;
}

}  // namespace

class StationWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { Env().ForgetSettings(); }

    void theMenuEntryIsThereInImpexModeOnly() {
        for (const bool impex : {false, true}) {
            TarnwickWindowApp app;
            const std::vector<std::string> args =
                impex ? std::vector<std::string>{"-IMPEX"} : std::vector<std::string>{};
            QCOMPARE(app.InitInstance(args, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
            app.Frame()->UpdateCommandUI();
            StationWindow* window = OpenStation(app);
            QCOMPARE(window != nullptr, impex);
            if (!window) continue;
            QVERIFY(window->isVisible());
            QCOMPARE(app.Frame()->Action(kCmdStation)->text(), GuiText(kTxtMenuStation));
            // Opened again, it is the same window with the same bays.
            TypePort(*window, QStringLiteral("COM2"));
            window->hide();
            QCOMPARE(OpenStation(app), window);
            QCOMPARE(window->Ports(), QStringList{QStringLiteral("COM2")});
        }
    }

    void twoPanelsEndAndAStoppedOneLeavesTheOthersAlone() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        const std::string img = MakeDocument(folder);
        QVERIFY(!img.empty());
        for (const char* sub : {"ok", "other", "silent"}) std::filesystem::create_directory(folder.File(sub));
        Panelsim good, otherType, silent;
        QVERIFY(good.Start({"-c", PanelConfig("kv60.cfg"), "--dump", folder.File("ok/flash.bin")},
                           folder.File("ok")));
        QVERIFY(otherType.Start({"-c", PanelConfig("kv40.cfg")}, folder.File("other")));
        QVERIFY(silent.Start({"-c", PanelConfig("kv60.cfg"), "--boot-delay", "never"},
                             folder.File("silent")));

        TarnwickWindowApp app;
        QCOMPARE(app.InitInstance({"-IMPEX"}, WindowStartOptions()), TarnwickWindowApp::Start::Interactive);
        QVERIFY(app.OpenDocumentFile(img));
        StationWindow* window = OpenStation(app);
        QVERIFY(window);
        // "Station..." sends the open document.
        QCOMPARE(window->DocumentPath(), QString::fromStdString(img));
        for (const Panelsim* sim : {&good, &otherType, &silent})
            TypePort(*window, QString::fromStdString(sim->Path()));
        QCOMPARE(window->BayCount(), 3);

        // The UI thread keeps turning while the bays run.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(5);

        window->StartAllButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->ShownStatus(0).lastResult == PanelResult::Ok &&
                                     window->ShownStatus(1).lastResult == PanelResult::Failed,
                                 kPanelMs);
        // The silent panel's bay still waits for its boot while the others
        // have ended; the set-up cannot change under it.
        QVERIFY(window->ShownStatus(2).running);
        QCOMPARE(window->ShownStatus(2).phase, station::BayPhase::WaitingForBoot);
        QVERIFY(!window->AddButton()->isEnabled());
        QVERIFY(!window->DocumentField()->isEnabled());
        QVERIFY(window->StopAllButton()->isEnabled());
        // The bays read the interface values: the settings wait for the station.
        QString said;
        auto answered = AnswerMessageBox(QMessageBox::Ok, &said);
        QVERIFY(app.Frame()->RouteCommand(kCmdSettings));
        QVERIFY(*answered);
        QCOMPARE(said, GuiText(kTxtSettingsWhileRunning));
        // Ending the program while a panel runs asks first; No keeps both.
        QString asked;
        auto refused = AnswerMessageBox(QMessageBox::No, &asked);
        QVERIFY(!app.Frame()->close());
        QVERIFY(*refused);
        QCOMPARE(asked, GuiText(kTxtCloseWhileRunning));
        QVERIFY(window->ShownStatus(2).running);

        QCOMPARE(RowColour(*window, 0), StationWindow::OkColour());
        QCOMPARE(Cell(*window, 0, StationWindow::kColGood), QStringLiteral("1"));
        QCOMPARE(Cell(*window, 0, StationWindow::kColFailed), QStringLiteral("0"));
        QVERIFY(!Cell(*window, 0, StationWindow::kColPanelType).isEmpty());
        QVERIFY(Cell(*window, 0, StationWindow::kColMessage).isEmpty());

        QCOMPARE(RowColour(*window, 1), StationWindow::FailedColour());
        QCOMPARE(Cell(*window, 1, StationWindow::kColMessage), Message(10012));
        QCOMPARE(Cell(*window, 1, StationWindow::kColFailed), QStringLiteral("1"));
        QCOMPARE(RowColour(*window, 2), QColor());

        // The silent bay's own Stop: its panel is cancelled, the others keep
        // what they showed.
        QToolButton* stop = window->BayButton(2, 1);
        QVERIFY(stop->isEnabled());
        stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->ShownStatus(2).running, kPanelMs);
        // Stopped while it waited for its boot, the bay touched no panel: no
        // result, no colour, nothing counted.
        QVERIFY(window->ShownStatus(2).lastResult == PanelResult::None);
        QCOMPARE(RowColour(*window, 2), QColor());
        QCOMPARE(Cell(*window, 2, StationWindow::kColFailed), QStringLiteral("0"));
        QVERIFY(Cell(*window, 2, StationWindow::kColMessage).isEmpty());
        QCOMPARE(window->BayButton(2, 1)->text(), GuiText(kTxtBayStop));
        QCOMPARE(RowColour(*window, 0), StationWindow::OkColour());
        QCOMPARE(Cell(*window, 0, StationWindow::kColGood), QStringLiteral("1"));
        QVERIFY(!window->Busy());
        QVERIFY(window->AddButton()->isEnabled());
        QVERIFY(window->StartAllButton()->isEnabled());
        QVERIFY(ticks > 10);

        // The failed bay's log on demand: its closing line in red.
        BayLogDialog* log = window->ShowBayLog(1);
        QVERIFY(log && log->isVisible());
        QVERIFY(log->windowTitle().contains(QString::fromStdString(otherType.Path())));
        QVERIFY(log->View()->toPlainText().contains(Message(10012)));
        QVERIFY(!RedLines(*log->View()).isEmpty());
        // The good panel holds the document.
        good.Stop();
        QVERIFY(std::filesystem::file_size(folder.File("ok/flash.bin")) > 0);
    }

    // In continuous mode the first Stop lets the running panel finish, the
    // second cancels it: the panel ends as a cancelled download ends (red,
    // the cancel's message, counted as failed).
    void aSecondStopCancelsTheRunningPanel() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        TempFolder folder;
        const std::string img = MakeDocument(folder, 60000);
        QVERIFY(!img.empty());
        Panelsim slow;
        QVERIFY(slow.Start({"-c", PanelConfig("kv60.cfg"), "--throttle"}, folder.Path()));
        StationWindow window(TheApp());
        window.SetDocumentPath(QString::fromStdString(img));
        window.SetContinuous(true);
        TypePort(window, QString::fromStdString(slow.Path()));
        window.StartAllButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.ShownStatus(0).phase == station::BayPhase::Writing, kPanelMs);

        window.StopAllButton()->click();
        QVERIFY(window.ShownStatus(0).running);
        QCOMPARE(window.BayButton(0, 1)->text(), GuiText(kTxtBayCancel));
        QVERIFY(Cell(window, 0, StationWindow::kColState).endsWith(GuiText(kTxtBayStopsAfterPanel)));
        window.BayButton(0, 1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.ShownStatus(0).running, kPanelMs);
        QVERIFY(window.ShownStatus(0).lastResult == PanelResult::Cancelled);
        QCOMPARE(RowColour(window, 0), StationWindow::FailedColour());
        QCOMPARE(Cell(window, 0, StationWindow::kColMessage), Message(10010));
        QCOMPARE(Cell(window, 0, StationWindow::kColFailed), QStringLiteral("1"));
        QCOMPARE(Cell(window, 0, StationWindow::kColGood), QStringLiteral("0"));
        QCOMPARE(window.BayButton(0, 1)->text(), GuiText(kTxtBayStop));
        QVERIFY(!window.BayButton(0, 1)->isEnabled());
    }

    // A record that cannot be written stops the station; the window says why.
    void aRecordThatFailsStopsTheStationWithItsReason() {
        if (!QFile::exists(QString::fromStdString(PanelsimPath()))) QSKIP("panelsim not built");
        if (!QFile::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full");
        TempFolder folder;
        const std::string img = MakeDocument(folder);
        Panelsim panel;
        QVERIFY(panel.Start({"-c", PanelConfig("kv60.cfg")}, folder.Path()));
        StationWindow window(TheApp());
        window.SetDocumentPath(QString::fromStdString(img));
        window.SetContinuous(true);
        window.SetRecordPath(QStringLiteral("/dev/full"));
        TypePort(window, QString::fromStdString(panel.Path()));
        window.StartAllButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.ShownStatus(0).lastResult != PanelResult::None &&
                                     !window.Busy(),
                                 kPanelMs);
        QCOMPARE(window.ShownStatus(0).panelsOk + window.ShownStatus(0).panelsFailed, 1u);
        QCOMPARE(window.MessageField()->text(),
                 QString::fromStdString(window.CurrentStation()->StoppedBecause()));
        QVERIFY(!window.MessageField()->text().isEmpty());
    }

    // What a bay refuses when it is added: nothing, a name given twice, a
    // second name of a device already in the station.
    void aDeviceGetsOneBayOnly_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<unsigned>("refusal");  // 0: accepted
        const QString device = QString::fromStdString(Env().Folder().File("ttyFake"));
        const QString link = QString::fromStdString(Env().Folder().File("by-id-fake"));
        QTest::newRow("same name") << "COM3" << "COM3" << unsigned(kTxtPortInStation);
        QTest::newRow("name in another case") << "COM3" << "com3" << unsigned(kTxtPortInStation);
        QTest::newRow("COM3 and its device") << "COM3" << device << unsigned(kTxtSameDevice);
        QTest::newRow("a link and its device") << link << device << unsigned(kTxtSameDevice);
        QTest::newRow("URL in another case") << "rfc2217://Server:4001" << "rfc2217://server:4001"
                                             << unsigned(kTxtSameDevice);
        QTest::newRow("two devices") << "COM3" << "COM4" << 0u;
        QTest::newRow("two URLs") << "rfc2217://server:4001" << "rfc2217://server:4002" << 0u;
    }
    void aDeviceGetsOneBayOnly() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(unsigned, refusal);
        const std::string device = Env().Folder().File("ttyFake");
        const std::string link = Env().Folder().File("by-id-fake");
        WriteBytes(device, {});
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(device, link);
        WriteProfileString("PORTS", "COM3", device);

        StationWindow window(TheApp());
        QVERIFY(window.AddBay(first));
        QVERIFY(!window.AddBay(QStringLiteral("   ")));
        QCOMPARE(window.AddBay(second), refusal == 0);
        QCOMPARE(window.BayCount(), refusal == 0 ? 2 : 1);
        if (refusal != 0) {
            QVERIFY(window.MessageField()->text().startsWith(
                GuiText(refusal).section(QLatin1Char('%'), 0, 0)));
            QVERIFY(window.MessageField()->text().contains(second));
        }
    }

    void theOfferedPortsAreTheSettingsPortsAndTheDevicesPresent() {
        WriteProfileString("PORTS", "COM2", "/dev/ttyUSB7");
        const std::vector<OfferedPort> offered = OfferedPorts();
        QVERIFY(offered.size() >= 4);
        QCOMPARE(offered[1].port, QStringLiteral("COM2"));
        QVERIFY(offered[1].shown.contains(QStringLiteral("/dev/ttyUSB7")));
        // Picking an entry gives the bay its port, not the text shown.
        StationWindow window(TheApp());
        window.PortField()->setCurrentIndex(1);
        window.AddButton()->click();
        QCOMPARE(window.Ports(), QStringList{QStringLiteral("COM2")});
        QCOMPARE(window.PortField()->currentText(), QString());
    }

    // Enter in the port field adds the port (and opens no file browser);
    // a failed panel's row reads from its state's start, its port's reason
    // is the message, and the counts stay with their port when the list
    // changes.
    void theRowsReadAsAnOperatorReadsThem() {
        StationWindow window(TheApp());
        window.show();
        window.PortField()->setEditText(QStringLiteral("rfc2217://panel-server.hall4.example:4001"));
        QTest::keyClick(window.PortField()->lineEdit(), Qt::Key_Return);
        QCOMPARE(window.Ports(), QStringList{QStringLiteral("rfc2217://panel-server.hall4.example:4001")});
        QCOMPARE(window.PortField()->currentText(), QString());
        QVERIFY(window.Table()->textElideMode() == Qt::ElideRight);

        BayStatus waiting;
        waiting.running = true;
        waiting.phase = BayPhase::WaitingForPort;
        waiting.stateText = station::PhaseText(BayPhase::WaitingForPort);
        waiting.waitReason = "panel-server.hall4.example Port 4001 weist die Verbindung ab";
        waiting.panelsOk = 3;
        waiting.panelsCancelled = 1;
        window.ShowStatus(0, waiting);
        QCOMPARE(Cell(window, 0, StationWindow::kColMessage), QString::fromStdString(waiting.waitReason));
        QCOMPARE(Cell(window, 0, StationWindow::kColGood), QStringLiteral("3"));
        QCOMPARE(Cell(window, 0, StationWindow::kColFailed), QStringLiteral("1"));
        window.AddBay(QStringLiteral("COM2"));
        QCOMPARE(Cell(window, 0, StationWindow::kColGood), QStringLiteral("3"));
    }

    void theSetUpIsKeptForTheNextStart() {
        {
            StationWindow window(TheApp());
            window.AddBay(QStringLiteral("COM1"));
            window.AddBay(QStringLiteral("rfc2217://server:4001"));
            window.AddBay(QStringLiteral("COM2"));
            window.RemoveBay(0);
            window.SetCommand(station::StationCommand::Verify);
            window.SetContinuous(true);
            window.SetRecordPath(QStringLiteral("/srv/record.jsonl"));
        }
        StationWindow window(TheApp());
        QCOMPARE(window.Ports(),
                 (QStringList{QStringLiteral("rfc2217://server:4001"), QStringLiteral("COM2")}));
        QVERIFY(window.Command() == station::StationCommand::Verify);
        QVERIFY(window.ContinuousBox()->isChecked());
        QCOMPARE(window.RecordField()->text(), QStringLiteral("/srv/record.jsonl"));
        QCOMPARE(window.Table()->rowCount(), 2);
        QCOMPARE(Cell(window, 1, StationWindow::kColPort), QStringLiteral("COM2"));
    }

    // A record file that cannot be opened stops the start before any panel
    // is touched, and the window says why.
    void aStationThatCannotBePreparedStartsNoBay() {
        TempFolder folder;
        StationWindow window(TheApp());
        window.AddBay(QStringLiteral("COM1"));
        window.SetDocumentPath(QString::fromStdString(folder.File("missing.img")));
        window.SetRecordPath(QString::fromStdString(folder.File("no/such/folder/record.jsonl")));
        window.StartAllButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kPanelMs);
        QVERIFY(window.MessageField()->isVisible() || !window.isVisible());
        QVERIFY(!window.MessageField()->text().isEmpty());
        QVERIFY(window.CurrentStation() == nullptr);
        QVERIFY(!window.ShownStatus(0).running);
        QCOMPARE(window.ShownStatus(0).panelsFailed, 0u);
    }

    void timesLeftAreShownAsMinutesAndSeconds_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unknown") << -1 << QString();
        QTest::newRow("zero") << 0 << QStringLiteral("0:00");
        QTest::newRow("boot wait") << 300 << QStringLiteral("5:00");
        QTest::newRow("under a minute") << 59 << QStringLiteral("0:59");
        QTest::newRow("an hour and more") << 3725 << QStringLiteral("1:02:05");
    }
    void timesLeftAreShownAsMinutesAndSeconds() {
        QFETCH(int, seconds);
        QFETCH(QString, shown);
        QCOMPARE(TimeLeftText(seconds), shown);
    }
};

QTEST_MAIN(StationWindowTest)
#include "station_window_test.moc"
