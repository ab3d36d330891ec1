// Menus and dialogs in every language the program ships: within each menu
// (and in the menu bar) no two entries share a mnemonic, so that Alt and the
// letter reach exactly one entry; and every text of a dialog fits the control
// it stands in at the font the control is drawn with, so that nothing is cut.
// The checks walk the widgets the program builds, not a copy of the texts.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <functional>
#include <memory>

#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "gui/dialogs.h"
#include "gui/font_dialog.h"
#include "gui/gui_texts.h"
#include "gui/main_frame.h"
#include "gui/qt_status_dialog.h"
#include "gui/station_window.h"
#include "gui/window_app.h"
#include "gui_test_env.h"
#include "link/device_info.h"

using namespace tarnwick;
using namespace tarnwick::gui;
using namespace tarnwick::testing;

namespace {

// Every language the program ships: German is built in, the others come
// from their language file beside the program.
struct ShippedLanguage {
    const char* name;
    const char* locale;
    const char* file;  // nullptr: the built-in table
};

constexpr ShippedLanguage kLanguages[] = {
    {"German", "de_DE.UTF-8", nullptr},
    {"English", "en_US.UTF-8", "TarnwickRes409.DLL"},
};

// The locale as the program takes it up at start-up.
void SelectLocale(const ShippedLanguage& language) {
    ::setenv("LANG", language.locale, 1);
    // A file loaded for an earlier row stays in force until another one is.
    UnloadLanguageFile();
}

void LoadLanguageAsTheProgramDoes(const ShippedLanguage& language) {
    SelectLocale(language);
    CTarnwickApp& app = TheApp();
    app.LocateProgram(TARNWICK_BIN_DIR "/tarnwick");
    app.LoadUserLanguage();
}

void AddLanguageRows() {
    QTest::addColumn<int>("language");
    for (int i = 0; i < static_cast<int>(std::size(kLanguages)); ++i)
        QTest::newRow(kLanguages[i].name) << i;
}

// The letter that Alt reaches, upper case; null when the text has none.
QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;  // "&&" is a plain "&"
            continue;
        }
        return text[i + 1].toUpper();
    }
    return {};
}

// "Menu: X in "A" and "B"" for every letter two shown entries share.
QStringList MnemonicClashes(const QString& where, const QStringList& texts) {
    QStringList clashes;
    QHash<QChar, QString> seen;
    for (const QString& text : texts) {
        const QChar letter = Mnemonic(text);
        if (letter.isNull()) continue;
        if (seen.contains(letter))
            clashes << QStringLiteral("%1: %2 in \"%3\" and \"%4\"")
                           .arg(where, letter, seen.value(letter), text);
        else
            seen.insert(letter, text);
    }
    return clashes;
}

QStringList ShownTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        if (a->isVisible() && !a->isSeparator()) texts << a->text();
    return texts;
}

QString WithoutMnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QString Describe(const QWidget* dialog, const QWidget* control, const QString& text,
                 const QSize& needed, const QRect& room) {
    return QStringLiteral("%1/%2 \"%3\": needs %4x%5, has %6x%7")
        .arg(dialog->objectName(), control->objectName().isEmpty()
                                        ? QString::fromLatin1(control->metaObject()->className())
                                        : control->objectName(),
             text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

// The room a check box or radio button leaves its text beside the indicator,
// as the style draws it.
QRect ButtonTextRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.rect = button->rect();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QRadioButton*>(button)) element = QStyle::SE_RadioButtonContents;
    else if (qobject_cast<const QCheckBox*>(button)) element = QStyle::SE_CheckBoxContents;
    return button->style()->subElementRect(element, &option, button);
}

// Every text of the dialog that a person can see and that does not fit its
// control at the control's font.
QStringList CutTexts(const QWidget* dialog) {
    QStringList cut;
    for (const QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog)) continue;
        const QFontMetrics metrics(w->font());
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            const QString shown = label->buddy() ? WithoutMnemonic(label->text()) : label->text();
            const QRect room = label->contentsRect();
            // A wrapped text breaks between words only: a word wider than
            // the field is cut all the same.
            const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
            const QSize needed =
                metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, shown).size();
            if (needed.width() > room.width() || needed.height() > room.height())
                cut << Describe(dialog, w, shown, needed, room);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            const QString shown = WithoutMnemonic(button->text());
            const QRect room = ButtonTextRoom(button);
            const QSize needed = metrics.size(Qt::TextSingleLine, shown);
            if (needed.width() > room.width() || needed.height() > room.height())
                cut << Describe(dialog, w, shown, needed, room);
        } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            const QString shown = WithoutMnemonic(group->title());
            const QRect room = group->contentsRect();
            const QSize needed = metrics.size(Qt::TextSingleLine, shown);
            if (needed.width() > room.width())
                cut << Describe(dialog, w, shown, needed, room);
        }
    }
    return cut;
}

// The mnemonics of a dialog's controls, which Alt reaches the same way.
QStringList DialogMnemonicClashes(const QWidget* dialog) {
    QStringList texts;
    for (const QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(w); label && label->buddy())
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            texts << button->text();
        else if (const auto* group = qobject_cast<const QGroupBox*>(w))
            texts << group->title();
    }
    return MnemonicClashes(dialog->objectName(), texts);
}

// A dialog as the program shows it: polished, laid out, on screen.
QStringList ProblemsOf(QDialog& dialog) {
    dialog.show();
    QCoreApplication::processEvents();
    QStringList problems = CutTexts(&dialog) + DialogMnemonicClashes(&dialog);
    dialog.hide();
    return problems;
}

// The dialogs of the program, each made as its command makes it.
struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
};

std::vector<DialogCase> ProgramDialogs() {
    // The longest panel type name, with two variants so that the list shows.
    std::vector<VariantEntry> variants(2);
    for (auto& v : variants) {
        v.panelTypeName = PanelTypeName(0x0980);
        v.flashSize = 0x00400000;
        v.dramSize = 0x04000000;
        v.loaderSize = 0x00010000;
        v.flashStart = 0xBFC00000;
    }
    variants[0].description = "KV40, 4 MB Flash, 32 MB DRAM";
    variants[1].description = "KV40, 4 MB Flash, 64 MB DRAM";
    return {
        {"about", [] { return std::make_unique<AboutDialog>(); }},
        {"interface", [] { return std::make_unique<InterfaceDialog>(false); }},
        {"interface IMPEX", [] { return std::make_unique<InterfaceDialog>(true); }},
        {"components", [] { return std::make_unique<ComponentDialog>(); }},
        {"verify method", [] { return std::make_unique<VerifyMethodDialog>(CompareMethod::Exact); }},
        {"variants", [variants] { return std::make_unique<VariantDialog>(variants); }},
        {"font",
         [] {
             return std::make_unique<LogFontDialog>(QApplication::font(), LogFontDialog::kMinPoints,
                                                    LogFontDialog::kMaxPoints);
         }},
        {"status", [] { return std::make_unique<QtStatusDialog>(); }},
        {"station",
         [] {
             // With a bay, so that a row's buttons are checked too.
             auto station = std::make_unique<StationWindow>(TheApp());
             station->AddBay(QStringLiteral("COM1"));
             return station;
         }},
    };
}

// The texts the workers put into the status dialog; the boot prompt stands
// in bold.
struct StatusText {
    unsigned id;
    bool bold;
};
constexpr StatusText kStatusTexts[] = {
    {10054, false}, {10055, true},  {10056, false}, {10058, false},
    {10059, false}, {10060, false}, {10061, true},  {11123, false},
};

// The status dialog's text field with the worker's text in it, as the worker
// sets it.
class StatusDialogWithText : public QtStatusDialog {
public:
    void Show(const StatusText& text) {
        OnTextEmphasis(text.bold);
        OnText(Text(text.id));
    }
};

}  // namespace

class LanguageLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void init() { Env().ForgetSettings(); }
    void cleanupTestCase() {
        SelectLocale(kLanguages[0]);
    }

    // A language file added to the build must get its row above.
    void everyShippedLanguageFileIsChecked() {
        QStringList listed;
        for (const auto& language : kLanguages)
            if (language.file) listed << QString::fromLatin1(language.file);
        const QStringList shipped =
            QDir(QStringLiteral(TARNWICK_BIN_DIR))
                .entryList({QStringLiteral("TarnwickRes*.DLL")}, QDir::Files, QDir::Name);
        QVERIFY(!shipped.isEmpty());
        listed.sort();
        QCOMPARE(shipped, listed);
    }

    void menuMnemonicsAreUnique_data() { AddLanguageRows(); }
    void menuMnemonicsAreUnique() {
        QFETCH(int, language);
        const ShippedLanguage& shipped = kLanguages[language];
        QStringList clashes;
        for (const bool impex : {false, true}) {
            SelectLocale(shipped);
            TarnwickWindowApp app;
            const std::vector<std::string> args =
                impex ? std::vector<std::string>{"-IMPEX"} : std::vector<std::string>{};
            QCOMPARE(app.InitInstance(args, WindowStartOptions()),
                     TarnwickWindowApp::Start::Interactive);
            QCOMPARE(LanguageFileLoaded(), shipped.file != nullptr);
            CMainFrame* frame = app.Frame();
            // The recent files are numbered entries of the File menu too; one
            // name holds an "&" of its own.
            for (const char* name : {"a.img", "b & c.img", "d.img", "e.img"})
                frame->AddToRecentFileList(QString::fromLatin1(name));
            // The mode's entries come and go when the menu opens.
            frame->FileMenu()->popup(QPoint(10, 10));
            QCoreApplication::processEvents();
            frame->FileMenu()->hide();

            const QString mode = impex ? QStringLiteral("IMPEX") : QStringLiteral("normal");
            clashes += MnemonicClashes(mode + QStringLiteral(" menu bar"),
                                ShownTexts(frame->menuBar()->actions()));
            int menus = 0;
            for (QAction* title : frame->menuBar()->actions()) {
                if (!title->menu()) continue;
                ++menus;
                const QStringList entries = ShownTexts(title->menu()->actions());
                QVERIFY(!entries.isEmpty());
                clashes += MnemonicClashes(mode + QLatin1Char(' ') + title->text(), entries);
            }
            QCOMPARE(menus, 4);
            // The mode's own entries and the recent files are among the checked.
            const QStringList fileEntries = ShownTexts(frame->FileMenu()->actions());
            QCOMPARE(fileEntries.contains(frame->Action(kCmdExportCe)->text()), impex);
            QCOMPARE(fileEntries.filter(QRegularExpression(QStringLiteral("^&[1-4] "))).size(), 4);
        }
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QLatin1Char('\n'))));
    }

    void dialogTextsFitTheirControls_data() { AddLanguageRows(); }
    void dialogTextsFitTheirControls() {
        QFETCH(int, language);
        const ShippedLanguage& shipped = kLanguages[language];
        LoadLanguageAsTheProgramDoes(shipped);
        QCOMPARE(LanguageFileLoaded(), shipped.file != nullptr);
        QStringList problems;
        for (const DialogCase& dialog : ProgramDialogs()) {
            auto made = dialog.make();
            const QStringList found = ProblemsOf(*made);
            QVERIFY2(made->findChildren<QWidget*>().size() > 2, dialog.name);
            problems += found;
        }
        // The one text field of the status dialog, with each text it shows.
        for (const StatusText& text : kStatusTexts) {
            StatusDialogWithText status;
            status.Show(text);
            QCOMPARE(status.TextField()->text(), QString::fromStdString(Text(text.id)));
            problems += ProblemsOf(status);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The check itself catches a cut label and a clash: the English texts
    // as they were before they were mended.
    void theChecksSeeACutLabelAndAClash() {
        QCOMPARE(MnemonicClashes(QStringLiteral("File"),
                                 {QStringLiteral("&Save\tCtrl+S"), QStringLiteral("&Settings..."),
                                  QStringLiteral("&1 b && c.img"), QStringLiteral("E&xport CE"),
                                  QStringLiteral("E&xit")})
                     .size(),
                 2);
        QDialog dialog;
        dialog.setObjectName(QStringLiteral("narrow"));
        auto* label = new QLabel(QStringLiteral("Target device:"), &dialog);
        label->setGeometry(0, 0, label->fontMetrics().horizontalAdvance(QStringLiteral("Target devic")),
                           label->fontMetrics().height());
        auto* radio = new QRadioButton(QStringLiteral("Firmware + configuration"), &dialog);
        radio->setGeometry(0, 40, radio->fontMetrics().horizontalAdvance(radio->text()), 30);
        const QStringList problems = ProblemsOf(dialog);
        QCOMPARE(problems.size(), 2);
        QVERIFY(problems[0].contains(QStringLiteral("Target device:")));
        QVERIFY(problems[1].contains(QStringLiteral("Firmware + configuration")));
    }
};

QTEST_MAIN(LanguageLayoutTest)
#include "language_layout_test.moc"
