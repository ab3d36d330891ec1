// The dialogs behind the ports: the status dialog with its Cancel, the
// interface settings in both forms, component and variant selection.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <atomic>
#include <thread>

#include "app/error_state.h"
#include "gui/dialogs.h"
#include "gui/gui_texts.h"
#include "gui/qt_ports.h"
#include "gui/qt_status_dialog.h"
#include "gui/ui_thread.h"
#include "link/tls_channel.h"
#include "gui_test_env.h"
#include "ports/run_worker.h"

using namespace tarnwick;
using namespace tarnwick::gui;
using namespace tarnwick::testing;

namespace {

// Finds the button by its objectName, such as "ok1" or "cancel2", and clicks it.
void Press(QDialog* dialog, const char* button) {
    dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test, so PendingErrors sees only the errors of the current test.
    void init() { ClearErrors(); }

    void statusDialogCancelOnlyRecordsTheRequest() {
        QtStatusHost host;
        bool barHiddenAtFirst = false;
        // Read when the dialog is created, before the worker calls ShowProgress.
        host.onCreated = [&](QtStatusDialog& d) { barHiddenAtFirst = !d.ProgressBar()->isVisible(); };
        std::atomic<bool> sawCancel{false};
        std::atomic<bool> mayEnd{false};
        bool stayedOpen = false;
        int barAfterCancel = -1;
        QString caption;
        // The lambda gets the status dialog while RunWorker is running.
        ModalAnswer::When<QtStatusDialog>([&](QtStatusDialog* d) {
            // Wait until the worker has moved some data.
            auto* poll = new QTimer(d);
            connect(poll, &QTimer::timeout, d, [&, d, poll] {
                // The worker adds 1000 of a total of 4000, which is 25 %; polling waits until the
                // bar both shows that value and is visible.
                if (d->ProgressBar()->value() != 25 || !d->ProgressBar()->isVisible()) return;
                poll->stop();
                caption = d->windowTitle();
                // Esc, Cancel and close are all tried; the checks below expect the dialog to stay
                // visible and the bar to stay at 25, so cancelling only sets the flag.
                QTest::keyClick(d, Qt::Key_Escape);  // Esc is Cancel too
                d->CancelButton()->click();
                d->close();
                QCoreApplication::processEvents();
                stayedOpen = d->isVisible();
                barAfterCancel = d->ProgressBar()->value();
                // Releases the worker only after the measurements, so the dialog still exists
                // while it is being read.
                mayEnd = true;
            });
            poll->start(5);
        });
        const bool ok = RunWorker(
            host,
            [&](StatusDialog& d) {
                d.SetCaption("Transfer");
                d.SetText("Daten werden transferiert ...");
                d.ShowProgress();
                d.SetTotal(4000);
                d.AddProgress(1000);
                while (!d.IsCancelled()) std::this_thread::yield();
                sawCancel = true;
                while (!mayEnd) std::this_thread::yield();
                // Afterwards the test expects two pending errors, the first carrying code 0x32
                // from this call.
                ReportError(0x3E, 0x32);
                return false;
            },
            {0x3F, 0x72, std::nullopt});
        QVERIFY(!ok);
        // The bar is hidden until ShowProgress is called.
        QVERIFY(barHiddenAtFirst);
        QVERIFY(sawCancel);
        QVERIFY(stayedOpen);
        QCOMPARE(barAfterCancel, 25);
        QCOMPARE(caption, QStringLiteral("Transfer"));
        const auto errors = PendingErrors();
        QCOMPARE(errors.size(), size_t(2));
        QCOMPARE(errors[0].code, 0x32u);
    }

    void statusDialogPercentageRule() {
        QtStatusHost host;
        int shown = -1;
        QVERIFY(RunWorker(
            host,
            [&](StatusDialog& d) {
                auto& qd = dynamic_cast<QtStatusDialog&>(d);
                d.SetTotal(50);  // below 100: 100 % at once
                d.AddProgress(1);
                shown = qd.ProgressBar()->value();
                return true;
            },
            {0x3F, 0x72, std::nullopt}));
        QCOMPARE(shown, 100);
        // Positions above 100 are clamped to 100, 42 passes through unchanged, and 0x10032 is
        // expected to come out as 50 (0x32).
        QCOMPARE(QtStatusDialog::BarPosition(250), 100);
        QCOMPARE(QtStatusDialog::BarPosition(42), 42);
        QCOMPARE(QtStatusDialog::BarPosition(0x10032), 50);
    }

    // The boot wait's time left stands where the bar would, above the prompt,
    // which keeps its text; it is gone once the wait is over.
    void statusDialogShowsTheTimeLeftOfTheBootWait() {
        QtStatusHost host;
        QString shown, prompt;
        bool visible = false, hiddenAfter = false;
        QVERIFY(!RunWorker(
            host,
            [&](StatusDialog& d) {
                auto& qd = dynamic_cast<QtStatusDialog&>(d);
                d.SetText("Bitte das Bediengerät booten ...");
                // 272 s is 4 min 32 s, shown as "noch 4:32".
                d.ShowTimeLeft(272);
                // The widgets are read on the dialog's own thread, because the worker lambda runs
                // on another one.
                CallOnThreadOf(&qd, [&] {
                    shown = qd.TimeLeftField()->text();
                    visible = qd.TimeLeftField()->isVisible();
                    prompt = qd.TextField()->text();
                });
                d.HideTimeLeft();
                CallOnThreadOf(&qd, [&] { hiddenAfter = !qd.TimeLeftField()->isVisible(); });
                return false;
            },
            {0x35, 0x71, std::nullopt}));
        QCOMPARE(shown, QStringLiteral("noch 4:32"));
        QVERIFY(visible);
        QCOMPARE(prompt, QStringLiteral("Bitte das Bediengerät booten ..."));
        QVERIFY(hiddenAfter);
    }

    void normalSettingsFormOpensWithTheStoredChoice() {
        QtChoices choices;
        // Port index 1, 57600 baud, erase ticked, no device path.
        InterfaceChoice stored{1, 57600, true, {}};
        InterfaceDialog* seen = nullptr;
        bool com3Hidden = false, rate230400Hidden = false, eraseHidden = false;
        bool com2 = false, rate57600 = false;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            seen = d;
            // Index 1 is the second port, BaudButton(2) is 57600, and the normal form hides the
            // third port, the fifth rate and the erase box.
            com2 = d->PortButton(1)->isChecked();
            rate57600 = d->BaudButton(2)->isChecked();
            com3Hidden = !d->PortButton(2)->isVisible();
            rate230400Hidden = !d->BaudButton(4)->isVisible();
            eraseHidden = !d->EraseBox()->isVisible();
            Press(d, "ok1");
        });
        // false selects the normal form; true, further down, selects the impex form.
        const auto chosen = choices.ChooseInterface(stored, false);
        QVERIFY(seen);
        QVERIFY(com2 && rate57600 && com3Hidden && rate230400Hidden && eraseHidden);
        QVERIFY(chosen);
        QCOMPARE(chosen->port, 1);
        QCOMPARE(chosen->baud, 57600u);
        QCOMPARE(chosen->eraseAll, true);  // the invisible box still carries the flag
    }

    void aRateNotInTheTableOpensAsTheFirstOne() {
        QtChoices choices;
        bool first = false;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            first = d->BaudButton(0)->isChecked();
            Press(d, "ok1");
        });
        // 9600 is not in the rate table, so the first button is preselected; the result shows that
        // the first rate is 19200.
        const auto chosen = choices.ChooseInterface({0, 9600, false, {}}, false);
        QVERIFY(first);
        QVERIFY(chosen);
        QCOMPARE(chosen->baud, 19200u);
    }

    void cancelGivesNothing() {
        QtChoices choices;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            // A change made before Cancel is thrown away; the result is empty.
            d->PortButton(0)->setChecked(true);
            Press(d, "cancel2");
        });
        QVERIFY(!choices.ChooseInterface({1, 57600, true, {}}, false));
    }

    void impexFormOffersFourPortsTheFifthRateAndErase() {
        QtChoices choices;
        bool rate230400 = false, eraseShown = false, com4Shown = false;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            rate230400 = d->BaudButton(4)->isChecked();
            eraseShown = d->EraseBox()->isVisible();
            com4Shown = d->PortButton(3)->isVisible();
            d->PortButton(3)->setChecked(true);
            // The typed path replaces the stored "/dev/pts/9".
            d->DeviceBox()->setEditText(QStringLiteral("/dev/ttyUSB7"));
            d->EraseBox()->setChecked(false);
            Press(d, "ok1");
        });
        const auto chosen = choices.ChooseInterface({2, 230400, true, "/dev/pts/9"}, true);
        QVERIFY(rate230400 && eraseShown && com4Shown);
        QVERIFY(chosen);
        QCOMPARE(chosen->port, 3);
        QCOMPARE(chosen->baud, 230400u);
        QCOMPARE(chosen->eraseAll, false);
        QCOMPARE(chosen->devicePath, std::string("/dev/ttyUSB7"));
    }

    // The read-back choice belongs to the erase choice unticked, and is
    // carried through the dialog.
    void impexFormOffersTheReadBackWithoutTheCompleteErase() {
        QtChoices choices;
        bool enabledWithErase = true, enabledWithout = false, shown = false;
        ModalAnswer::When<InterfaceDialog>([&](InterfaceDialog* d) {
            shown = d->ExactSkipBox()->isVisible();
            // The read-back box is disabled while erase is ticked and becomes enabled once erase
            // is unticked.
            enabledWithErase = d->ExactSkipBox()->isEnabled();
            d->EraseBox()->setChecked(false);
            enabledWithout = d->ExactSkipBox()->isEnabled();
            d->ExactSkipBox()->setChecked(true);
            Press(d, "ok1");
        });
        InterfaceChoice current{0, 230400, true, {}};
        const auto chosen = choices.ChooseInterface(current, true);
        QVERIFY(shown && !enabledWithErase && enabledWithout);
        QVERIFY(chosen);
        QCOMPARE(chosen->eraseAll, false);
        QCOMPARE(chosen->exactSkip, true);
    }

    void theVerifyAsksQuickOrExact() {
        QtChoices choices;
        bool exactFirst = false;
        ModalAnswer::When<VerifyMethodDialog>([&](VerifyMethodDialog* d) {
            exactFirst = d->ExactButton()->isChecked();
            d->QuickButton()->click();
            Press(d, "ok1");
        });
        // The stored method is preselected; the second round shows that Cancel gives nothing even
        // after a change.
        const auto chosen = choices.ChooseVerifyMethod(CompareMethod::Exact);
        QVERIFY(exactFirst);
        QVERIFY(chosen);
        QCOMPARE(*chosen, CompareMethod::Quick);
        ModalAnswer::When<VerifyMethodDialog>([&](VerifyMethodDialog* d) {
            d->ExactButton()->click();
            Press(d, "cancel2");
        });
        QVERIFY(!choices.ChooseVerifyMethod(CompareMethod::Quick));
    }

    void theDevicePathFollowsThePort() {
        // The impex form keeps a device path for each port index, and a path typed into the box
        // stays with its port when the selection moves away and back.
        InterfaceDialog dialog(true);
        dialog.SetDevicePath(0, "/dev/pts/3");
        dialog.SetDevicePath(2, "/dev/ttyUSB0");
        dialog.SetPort(0);
        QCOMPARE(dialog.GetDevicePath(), std::string("/dev/pts/3"));
        dialog.PortButton(2)->setChecked(true);
        QCOMPARE(dialog.GetDevicePath(), std::string("/dev/ttyUSB0"));
        dialog.DeviceBox()->setEditText(QStringLiteral("/dev/ttyUSB1"));
        dialog.PortButton(0)->setChecked(true);
        dialog.PortButton(2)->setChecked(true);
        QCOMPARE(dialog.GetDevicePath(), std::string("/dev/ttyUSB1"));
    }

    void theTlsFilesAndTheLastCertificateAreShown() {
        InterfaceDialog before(true);
        auto* last = before.findChild<QLabel*>(QStringLiteral("tlsLastCertificate"));
        QVERIFY(last != nullptr);
        // The remembered certificate is shared across the process, so the "no connection" text can
        // only be checked while nothing has been remembered yet.
        if (!tarnwick::LastSeenCertificate()) QCOMPARE(last->text(), GuiText(kTxtTlsNoConnection));

        tarnwick::ServerCertificate c;
        c.subject = "ds-hall3";
        c.notAfter = "2027-12-13 07:00 UTC";
        // Only dialogs built after this call show the URL, subject and expiry; the dialog built
        // earlier is not checked again.
        tarnwick::RememberSeenCertificate({"rfc2217+tls://ds-hall3:4433", c});
        InterfaceDialog dialog(true);
        const QString shown = dialog.findChild<QLabel*>(QStringLiteral("tlsLastCertificate"))->text();
        QVERIFY2(shown.contains(QStringLiteral("rfc2217+tls://ds-hall3:4433")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("ds-hall3")) && shown.contains(QStringLiteral("2027-12-13 07:00 UTC")),
                 qPrintable(shown));

        // The fields in order are caFile, pin, certFile and keyFile.
        tarnwick::TlsOptions options{"/etc/plant-ca.crt", "SHA256:AA", "/home/s/laptop.crt", "/home/s/laptop.key"};
        dialog.SetTlsFiles(options);
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("tlsCaFile"))->text(), QStringLiteral("/etc/plant-ca.crt"));
        // Surrounding spaces are expected to be trimmed when the value is read back.
        dialog.findChild<QLineEdit*>(QStringLiteral("tlsKeyFile"))->setText(QStringLiteral(" /home/s/other.key "));
        const tarnwick::TlsOptions back = dialog.GetTlsFiles();
        QCOMPARE(back.caFile, options.caFile);
        QCOMPARE(back.certFile, options.certFile);
        QCOMPARE(back.keyFile, std::string("/home/s/other.key"));
        QCOMPARE(back.pin, options.pin);  // not in the dialog, kept as it was
    }

    void componentMasks_data() {
        QTest::addColumn<uint>("offered");
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<uint>("expected");
        // In every row bit 0x100 stays only when the configuration is chosen: 0x20000101 becomes
        // 0x20000001 without it, and an offer of only 0x100 becomes 0.
        QTest::newRow("download, firmware") << 0x20000101u << false << 0x20000001u;
        QTest::newRow("download, with configuration") << 0x20000101u << true << 0x20000101u;
        QTest::newRow("upload, firmware") << 0x100u << false << 0u;
        QTest::newRow("upload, with configuration") << 0x100u << true << 0x100u;
    }

    void componentMasks() {
        QFETCH(uint, offered);
        QFETCH(bool, withConfig);
        QFETCH(uint, expected);
        QtChoices choices;
        bool firmwareFirst = false;
        ModalAnswer::When<ComponentDialog>([&](ComponentDialog* d) {
            firmwareFirst = d->FirmwareButton()->isChecked();
            if (withConfig) d->WithConfigButton()->click();
            Press(d, "ok1");
        });
        // Offered and preselected masks are the same here.
        const auto mask = choices.ChooseComponents(offered, offered);
        QVERIFY(firmwareFirst);
        QVERIFY(mask);
        QCOMPARE(*mask, std::uint32_t(expected));
    }

    void componentCancel() {
        QtChoices choices;
        ModalAnswer::When<ComponentDialog>([&](ComponentDialog* d) { Press(d, "cancel2"); });
        QVERIFY(!choices.ChooseComponents(0x20000101, 0x20000101));
    }

    void twoVariantsAreListedAndTheSecondCanBeChosen() {
        std::vector<VariantEntry> variants(2);
        // The fields are the name, the text the box lists, flash size, DRAM size, bootloader size,
        // flash bank start and type, as the details text below shows.
        variants[0] = {"KV10-1", "Klein", 0x00400000, 0x01000000, 0x00040000, 0x00000000, "KV10"};
        variants[1] = {"KV10-2", "Groß", 0x00800000, 0x02000000, 0x00080000, 0x00100000, "KV10"};
        QtChoices choices;
        QStringList listed;
        QString type, firstDetails, secondDetails;
        bool editable = true;
        ModalAnswer::When<VariantDialog>([&](VariantDialog* d) {
            for (int i = 0; i < d->VariantBox()->count(); ++i) listed << d->VariantBox()->itemText(i);
            editable = d->VariantBox()->isEditable();
            type = d->TypeField()->text();
            firstDetails = d->DetailsField()->toPlainText();
            // Changing the selection refreshes the details at once.
            d->VariantBox()->setCurrentIndex(1);
            secondDetails = d->DetailsField()->toPlainText();
            Press(d, "ok1");
        });
        const auto index = choices.ChooseVariant(variants);
        QCOMPARE(listed, (QStringList{QStringLiteral("Klein"), QStringLiteral("Groß")}));
        QVERIFY(!editable);
        QCOMPARE(type, QStringLiteral("KV10"));
        QCOMPARE(firstDetails, QStringLiteral("Flashgröße:\t0x00400000\nDRAM-Größe:\t0x01000000\n"
                                              "Größe Bootloader:\t0x00040000\n"
                                              "Start Flashbank:\t0x00000000\n"));
        QVERIFY(secondDetails.startsWith(QStringLiteral("Flashgröße:\t0x00800000\n")));
        QVERIFY(index);
        QCOMPARE(*index, size_t(1));
    }

    void oneVariantAndNone() {
        std::vector<VariantEntry> one(1);
        one[0] = {"KV10-1", "Einzig", 1, 2, 3, 4, "KV10"};
        QtChoices choices;
        ModalAnswer::When<VariantDialog>([&](VariantDialog* d) { Press(d, "ok1"); });
        const auto index = choices.ChooseVariant(one);
        QVERIFY(index);
        QCOMPARE(*index, size_t(0));
        ModalAnswer::When<VariantDialog>([&](VariantDialog* d) { Press(d, "cancel2"); });
        QVERIFY(!choices.ChooseVariant(one));
        // An empty list gives nothing.
        QVERIFY(!choices.ChooseVariant({}));
    }

    void messageBoxAnswersAndTexts() {
        QtPrompter prompter;
        QString text;
        // Makes the next message box answer No and captures its text into text.
        auto answered = AnswerMessageBox(QMessageBox::No, &text);
        QCOMPARE(prompter.MessageBox("Änderungen in Neu speichern?", MessageIcon::Question,
                                     MessageButtons::YesNoCancel),
                 MessageAnswer::No);
        QVERIFY(*answered);
        QCOMPARE(text, QStringLiteral("Änderungen in Neu speichern?"));
    }

    void tableFiltersBecomeQtFilters() {
        // A "description|pattern||" table entry becomes one Qt filter: the description, then the
        // pattern in both its given case and lower case.
        QCOMPARE(QtNameFilters("Image Datei  (*.img)|*.IMG||"),
                 QStringList{QStringLiteral("Image Datei  (*.img) (*.IMG *.img)")});
        QCOMPARE(QtNameFilters("Export image (*.exp)|*.EXP||"),
                 QStringList{QStringLiteral("Export image (*.exp) (*.EXP *.exp)")});
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
