/*
 * Builds the program's fixed-size Qt dialogs, each placed in dialog units through DialogUnits,
 * with every text taken from GuiText. The caller sets values before running a dialog and reads
 * them back after. OK accepts and Cancel rejects. InterfaceDialog keeps one device path per port
 * and swaps the combo's text whenever the checked port changes. Its port and baud lookups go
 * through a copy of the InterfaceSettingsDialog logic. VariantDialog accepts only a listed entry
 * and shows that entry's sizes in hexadecimal.
 */
#include "gui/dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "app/tarnwick_app.h"
#include "gui/dialog_units.h"
#include "gui/gui_texts.h"
#include "gui/icons.h"
#include "link/tls_channel.h"
#include "transfer/interface_settings.h"
#include "transfer/transfer_view.h"

namespace tarnwick::gui {
namespace {

// Only a title bar, system menu and close button are requested for every dialog here.
constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The button is owned by the dialog, and the object name lets code find it by name. Setting
// autoDefault together with default means only the default button takes Enter, even when another
// button has focus.
QPushButton* MakeButton(QDialog* dialog, const QString& text, const char* name, bool isDefault) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    return button;
}

}  // namespace

// ---- About ----------------------------------------------------------------

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(GuiText(kTxtAboutCaption));
    const DialogUnits du(this);

    auto* icon = new QLabel(this);
    // A square pixmap, 21 horizontal dialog units on each side.
    icon->setPixmap(ProgramIcon().pixmap(du.X(21), du.X(21)));
    du.Place(icon, 11, 17, 21, 20);

    auto* product = new QLabel(GuiText(kTxtAboutProduct), this);
    product->setObjectName(QStringLiteral("product"));
    du.Place(product, 40, 10, 119, 8);
    auto* notice = new QLabel(GuiText(kTxtAboutNotice), this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setWordWrap(true);
    du.Place(notice, 40, 25, 170, 16);
    auto* label = new QLabel(GuiText(kTxtAboutVersionLabel), this);
    du.Place(label, 40, 46, 40, 8);
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("version1010"));
    du.Place(version_, 80, 46, 100, 8);

    auto* ok = MakeButton(this, GuiText(kTxtOk), "ok1", true);
    du.Place(ok, 160, 58, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // A fixed size of 217 by 79 dialog units, so the layout cannot be stretched.
    setFixedSize(du.Size(217, 79));

    // "V " and the version with its build, as the program reports it.
    version_->setText(QString::fromStdString(VersionText()));
}

QString AboutDialog::VersionField() const { return version_->text(); }

// ---- Interface settings ---------------------------------------------------

std::vector<std::string> InterfaceDialog::SerialDevicesPresent() {
    // The call is qualified, so it reaches the free function of the same name rather than calling
    // this static member again.
    return tarnwick::SerialDevicesPresent();
}

InterfaceDialog::InterfaceDialog(bool impexMode, QWidget* parent)
    : QDialog(parent, kDialogFlags), impex_(impexMode) {
    setObjectName(impexMode ? QStringLiteral("InterfaceDialog137")
                            : QStringLiteral("InterfaceDialog132"));
    setWindowTitle(GuiText(kTxtInterfaceCaption));
    const DialogUnits du(this);
    // The device row is this platform's addition: it sits above the buttons,
    // which move down by its height.
    constexpr int kDeviceRow = 26;

    // The IMPEX form shows 4 ports and 5 rates, the normal form 2 and 4. Each group box is 13 + 13
    // × count units high: 2 ports give 39.
    const int portCount = impexMode ? 4 : 2;
    const int baudCount = impexMode ? 5 : 4;

    auto* portGroup = new QGroupBox(GuiText(kTxtPortGroup), this);
    du.Place(portGroup, 7, 7, 70, 13 + 13 * portCount);
    ports_ = new QButtonGroup(this);
    // All four radios exist in both forms, with the extras hidden, so ids 0 to 3 always have a
    // button for button() and checkedId().
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QStringLiteral("COM%1").arg(i + 1), this);
        radio->setObjectName(QStringLiteral("port%1").arg(1000 + i));
        du.Place(radio, 15, 19 + 13 * i, 50, 10);
        radio->setVisible(i < portCount);
        ports_->addButton(radio, i);
    }

    auto* baudGroup = new QGroupBox(GuiText(kTxtBaudGroup), this);
    du.Place(baudGroup, 90, 7, 75, 13 + 13 * baudCount);
    bauds_ = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        // Each label is the rate at index i of InterfaceBaudTable, which is read at indexes 0 to
        // 4.
        auto* radio = new QRadioButton(QString::number(InterfaceBaudTable()[static_cast<size_t>(i)]), this);
        radio->setObjectName(QStringLiteral("baud%1").arg(1004 + i));
        du.Place(radio, 98, 19 + 13 * i, 60, 10);
        radio->setVisible(i < baudCount);
        bauds_->addButton(radio, i);
    }
    // Children are stacked in creation order: the radios above the frames.
    portGroup->lower();
    // Lowering both frames keeps the radios on top, where they receive clicks.
    baudGroup->lower();

    erase_ = new QCheckBox(GuiText(kTxtEraseFlash), this);
    erase_->setObjectName(QStringLiteral("erase1025"));
    // Only a download that keeps sectors leaves images out: the read-back
    // choice belongs to the erase choice unticked.
    exactSkip_ = new QCheckBox(GuiText(kTxtExactSkip), this);
    exactSkip_->setObjectName(QStringLiteral("exactSkip"));
    constexpr int kExactRow = 12;
    int y = impexMode ? 95 : 84;
    if (impexMode) {
        auto* note = new QLabel(GuiText(kTxtRs485Note), this);
        note->setObjectName(QStringLiteral("rs485note"));
        du.Place(note, 7, 95, 158, 10);
        du.Place(erase_, 7, 110, 158, 10);
        du.Place(exactSkip_, 17, 110 + kExactRow, 148, 10);
        // In the IMPEX form the device row starts at 124 + 12 = 136, below the read-back row.
        y = 124 + kExactRow;
    } else {
        // Present but not visible: their values are exchanged all the same.
        du.Place(erase_, 7, 84, 158, 10);
        erase_->hide();
        // In the normal form both boxes share one hidden spot at y 84.
        du.Place(exactSkip_, 7, 84, 158, 10);
        exactSkip_->hide();
        y = 84;
    }
    // Ticking erase greys out the read-back choice, and unticking it enables the choice again.
    // Because exactSkip_ is the context object, the connection ends when that box is destroyed.
    connect(erase_, &QCheckBox::toggled, exactSkip_, [this](bool erase) { exactSkip_->setEnabled(!erase); });

    auto* deviceLabel = new QLabel(GuiText(kTxtDeviceLabel), this);
    du.Place(deviceLabel, 7, y, 158, 8);
    device_ = new QComboBox(this);
    device_->setObjectName(QStringLiteral("device"));
    device_->setEditable(true);
    // With NoInsert, a typed path stays only as edit text and is never added to the list.
    device_->setInsertPolicy(QComboBox::NoInsert);
    device_->setToolTip(GuiText(kTxtDeviceHint));
    // The list holds the devices present when the dialog is built.
    for (const auto& path : SerialDevicesPresent()) device_->addItem(QString::fromStdString(path));
    du.Place(device_, 7, y + 10, 158, 14);
    deviceLabel->setBuddy(device_);

    // The files of an encrypted line (rfc2217+tls://), below the device, and
    // whom the last encrypted connection's certificate named.
    int tlsY = y + 28;
    // The caption is HTML-escaped and then bolded, so markup inside a translated text shows
    // literally.
    auto* tlsLabel = new QLabel(QStringLiteral("<b>%1</b>").arg(GuiText(kTxtTlsGroup).toHtmlEscaped()), this);
    du.Place(tlsLabel, 7, tlsY, 158, 8);
    tlsY += 11;
    // Captures tlsY by reference. Each call places a label, an edit and a browse button, moves
    // tlsY down 23 units, and returns the edit for the caller to keep.
    const auto fileRow = [&](unsigned label, const char* name) {
        auto* text = new QLabel(GuiText(label), this);
        du.Place(text, 7, tlsY, 158, 8);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        du.Place(edit, 7, tlsY + 9, 140, 12);
        text->setBuddy(edit);
        auto* browse = new QPushButton(GuiText(kTxtBrowseFile), this);
        browse->setObjectName(QString::fromLatin1(name) + QStringLiteral("Browse"));
        du.Place(browse, 149, tlsY + 9, 16, 12);
        connect(browse, &QPushButton::clicked, this, [this, edit]() {
            // The file dialog opens at the edit's current text. Cancelling returns an empty
            // string, which leaves the field as it was.
            const QString chosen = QFileDialog::getOpenFileName(this, QString(), edit->text());
            if (!chosen.isEmpty()) edit->setText(chosen);
        });
        tlsY += 23;
        return edit;
    };
    caFile_ = fileRow(kTxtTlsCaFile, "tlsCaFile");
    certFile_ = fileRow(kTxtTlsCertFile, "tlsCertFile");
    keyFile_ = fileRow(kTxtTlsKeyFile, "tlsKeyFile");
    lastCertificate_ = new QLabel(TlsCertificateText(), this);
    lastCertificate_->setObjectName(QStringLiteral("tlsLastCertificate"));
    lastCertificate_->setWordWrap(true);
    lastCertificate_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    du.Place(lastCertificate_, 7, tlsY, 158, 26);
    // The TLS block adds 11 for its heading, 3 × 23 for the file rows and 28 for the certificate
    // label: 108 units in all.
    constexpr int kTlsBlock = 11 + 3 * 23 + 28;

    // The normal form puts the buttons at 101 + 26 + 108 = 235 units. The IMPEX form puts them at
    // 140 + 12 + 26 + 108 = 286.
    const int buttonY = (impexMode ? 140 + kExactRow : 101) + kDeviceRow + kTlsBlock;
    auto* cancel = MakeButton(this, GuiText(kTxtAbbruch), "cancel2", false);
    du.Place(cancel, 19, buttonY, 50, 14);
    auto* ok = MakeButton(this, GuiText(kTxtOk), "ok1", true);
    du.Place(ok, 99, buttonY, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The heights are 133 + 26 + 108 = 267 units for the normal form and 175 + 12 + 26 + 108 = 321
    // for IMPEX.
    setFixedSize(du.Size(172, (impexMode ? 175 + kExactRow : 133) + kDeviceRow + kTlsBlock));

    // devicePaths_ must hold all four ports before ShowDeviceOf indexes it. Because shownPort_ is
    // still -1, the first call saves nothing back.
    for (int i = 0; i < 4; ++i) devicePaths_.push_back(PortDevicePath(i));
    // The first port and rate are checked before idToggled is connected, so no handler runs for
    // these defaults.
    ports_->button(0)->setChecked(true);
    bauds_->button(0)->setChecked(true);
    ShowDeviceOf(0);
    // idToggled fires for the button losing its check as well as the one gaining it. Only the
    // gaining one switches the shown path.
    connect(ports_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) ShowDeviceOf(id);
    });
}

QRadioButton* InterfaceDialog::PortButton(int index) const {
    // Every button in the group was made as a QRadioButton. An id with no button gives null.
    return static_cast<QRadioButton*>(ports_->button(index));
}

QRadioButton* InterfaceDialog::BaudButton(int index) const {
    return static_cast<QRadioButton*>(bauds_->button(index));
}

void InterfaceDialog::ShowDeviceOf(int port) {
    // Saves the edited text under the port shown until now, then loads the new port's stored path.
    // A port of -1 only saves.
    if (shownPort_ >= 0) devicePaths_[static_cast<size_t>(shownPort_)] = device_->currentText().toStdString();
    shownPort_ = port;
    if (port >= 0) device_->setEditText(QString::fromStdString(devicePaths_[static_cast<size_t>(port)]));
}

void InterfaceDialog::SetPort(int port) {
    // The lookup is the settings logic's; the dialog only checks the button.
    if (port < 0 || port > 0xFFFF) return;
    logic_.SetPort(static_cast<std::uint16_t>(port));
    // logic_ turns the port into portChoice. If no button has that id, the checked button stays as
    // it was.
    if (auto* b = ports_->button(logic_.portChoice)) b->setChecked(true);
}

void InterfaceDialog::SetBaud(std::uint32_t baud) {
    logic_.SetBaud(baud);
    if (auto* b = bauds_->button(logic_.baudChoice)) b->setChecked(true);
}

void InterfaceDialog::SetErase(bool erase) {
    erase_->setChecked(erase);
    // setChecked emits toggled only on a change, so the enabled state is set here directly.
    // Otherwise a value equal to the current one would leave it unsynced.
    exactSkip_->setEnabled(!erase);
}

void InterfaceDialog::SetExactSkip(bool exact) { exactSkip_->setChecked(exact); }

bool InterfaceDialog::GetExactSkip() const { return exactSkip_->isChecked(); }

int InterfaceDialog::GetPort() const {
    // A copy lets this const getter apply the checked id (-1 when none) without changing the
    // stored choice. The same holds for GetBaud.
    tarnwick::InterfaceSettingsDialog exchanged = logic_;
    exchanged.portChoice = ports_->checkedId();
    return exchanged.GetPort();
}

std::uint32_t InterfaceDialog::GetBaud() const {
    tarnwick::InterfaceSettingsDialog exchanged = logic_;
    exchanged.baudChoice = bauds_->checkedId();
    return exchanged.GetBaud();
}

bool InterfaceDialog::GetErase() const { return erase_->isChecked(); }

void InterfaceDialog::SetDevicePath(int port, const std::string& path) {
    // Only ports 0 to 3 have entries. The combo updates at once only for the shown port; any other
    // path appears when its port is checked.
    if (port < 0 || port > 3) return;
    devicePaths_[static_cast<size_t>(port)] = path;
    if (port == shownPort_) device_->setEditText(QString::fromStdString(path));
}

std::string InterfaceDialog::GetDevicePath() const {
    // Reads the combo's text, which belongs to the shown port, with surrounding spaces removed.
    return device_->currentText().trimmed().toStdString();
}

void InterfaceDialog::SetTlsFiles(const tarnwick::TlsOptions& options) {
    // The whole options object is kept, so fields with no control here come back unchanged from
    // GetTlsFiles.
    tls_ = options;
    caFile_->setText(QString::fromStdString(options.caFile));
    certFile_->setText(QString::fromStdString(options.certFile));
    keyFile_->setText(QString::fromStdString(options.keyFile));
}

tarnwick::TlsOptions InterfaceDialog::GetTlsFiles() const {
    tarnwick::TlsOptions options = tls_;
    options.caFile = caFile_->text().trimmed().toStdString();
    options.certFile = certFile_->text().trimmed().toStdString();
    options.keyFile = keyFile_->text().trimmed().toStdString();
    return options;
}

QString InterfaceDialog::TlsCertificateText() const {
    const auto seen = tarnwick::LastSeenCertificate();
    // With no certificate seen, the no-connection text is shown. Otherwise the template gets %1
    // the URL, %2 the subject and %3 the expiry.
    if (!seen) return GuiText(kTxtTlsNoConnection);
    return GuiText(kTxtTlsLastConnection)
        .arg(QString::fromStdString(seen->url), QString::fromStdString(seen->certificate.subject),
             QString::fromStdString(seen->certificate.notAfter));
}

// ---- Component selection --------------------------------------------------

ComponentDialog::ComponentDialog(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName(QStringLiteral("ComponentDialog"));
    setWindowTitle(GuiText(kTxtComponentCaption));
    const DialogUnits du(this);
    firmware_ = new QRadioButton(GuiText(kTxtFirmware), this);
    firmware_->setObjectName(QStringLiteral("radio1012"));
    du.Place(firmware_, 23, 18, 110, 10);
    withConfig_ = new QRadioButton(GuiText(kTxtFirmwareAndConfig), this);
    withConfig_->setObjectName(QStringLiteral("radio1013"));
    du.Place(withConfig_, 23, 34, 125, 10);
    // Always opens with "Firmware" checked.
    firmware_->setChecked(true);

    auto* cancel = MakeButton(this, GuiText(kTxtAbbruch), "cancel2", false);
    du.Place(cancel, 23, 55, 50, 14);
    auto* ok = MakeButton(this, GuiText(kTxtOk), "ok1", true);
    du.Place(ok, 79, 55, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(du.Size(154, 87));
}

std::uint32_t ComponentDialog::GetMask() const {
    // ComponentMask receives the stored mask with 1 for the firmware-with-configuration choice,
    // else 0.
    return ComponentMask(componentMask_, withConfig_->isChecked() ? 1 : 0);
}

// ---- Verify method --------------------------------------------------------

VerifyMethodDialog::VerifyMethodDialog(CompareMethod current, QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName(QStringLiteral("VerifyMethodDialog"));
    setWindowTitle(GuiText(kTxtVerifyMethodCaption));
    const DialogUnits du(this);
    quick_ = new QRadioButton(GuiText(kTxtVerifyQuick), this);
    quick_->setObjectName(QStringLiteral("quick"));
    du.Place(quick_, 23, 18, 125, 10);
    exact_ = new QRadioButton(GuiText(kTxtVerifyExact), this);
    exact_->setObjectName(QStringLiteral("exact"));
    du.Place(exact_, 23, 34, 125, 10);
    (current == CompareMethod::Exact ? exact_ : quick_)->setChecked(true);

    auto* cancel = MakeButton(this, GuiText(kTxtAbbruch), "cancel2", false);
    du.Place(cancel, 23, 55, 50, 14);
    auto* ok = MakeButton(this, GuiText(kTxtOk), "ok1", true);
    du.Place(ok, 79, 55, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(du.Size(154, 87));
}

CompareMethod VerifyMethodDialog::Chosen() const {
    // Anything but the exact radio being checked gives Quick.
    return exact_->isChecked() ? CompareMethod::Exact : CompareMethod::Quick;
}

// ---- Variant selection ----------------------------------------------------

VariantDialog::VariantDialog(const std::vector<VariantEntry>& variants, QWidget* parent)
    : QDialog(parent, kDialogFlags), variants_(variants) {
    setObjectName(QStringLiteral("VariantDialog"));
    setWindowTitle(GuiText(kTxtVariantCaption));
    const DialogUnits du(this);

    // The label keeps the template's width unless its text needs more in
    // the language in use; the type field then starts after it and keeps its
    // right edge, so that no text is cut.
    auto* targetLabel = new QLabel(GuiText(kTxtTargetLabel), this);
    targetLabel->setObjectName(QStringLiteral("targetLabel"));
    // The label is at least 40 units wide. The type field starts at 59 units or one unit past the
    // label, whichever is further. Its width keeps the right edge at 223 units: a 50-unit label
    // gives a left edge of 69 and a width of 154.
    const int labelWidth =
        std::max(du.X(40), targetLabel->fontMetrics().size(0, targetLabel->text()).width());
    targetLabel->setGeometry(du.X(18), du.Y(15), labelWidth, du.Y(8));
    type_ = new QLabel(this);
    type_->setObjectName(QStringLiteral("type1011"));
    type_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int typeLeft = std::max(du.X(59), du.X(18) + labelWidth + du.X(1));
    type_->setGeometry(typeLeft, du.Y(15), du.X(59 + 164) - typeLeft, du.Y(10));
    auto* variantLabel = new QLabel(GuiText(kTxtVariantLabel), this);
    du.Place(variantLabel, 18, 26, 120, 8);

    // A list the person cannot type into: OK always designates an entry.
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("combo1012"));
    combo_->setEditable(false);
    du.Place(combo_, 19, 42, 207, 13);

    details_ = new QTextEdit(this);
    details_->setObjectName(QStringLiteral("details1024"));
    details_->setReadOnly(true);
    details_->setAcceptRichText(false);
    du.Place(details_, 19, 58, 207, 50);

    auto* cancel = MakeButton(this, GuiText(kTxtAbbrechen), "cancel2", false);
    du.Place(cancel, 59, 123, 50, 14);
    auto* ok = MakeButton(this, GuiText(kTxtOk), "ok1", true);
    du.Place(ok, 144, 123, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(du.Size(264, 162));

    // The type shown is the first entry's name.
    if (!variants_.empty()) type_->setText(QString::fromStdString(variants_.front().panelTypeName));
    for (const auto& v : variants_) combo_->addItem(QString::fromStdString(v.description));
    // An empty list leaves nothing selected and OK disabled, so accept() cannot run with no entry.
    combo_->setCurrentIndex(variants_.empty() ? -1 : 0);
    ok->setEnabled(!variants_.empty());
    // Called directly because the index was set before the signal was connected. With an empty
    // list, index 0 is out of range and the field is cleared.
    ShowVariantDetails(0);
    connect(combo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { ShowVariantDetails(index); });
}

void VariantDialog::ShowVariantDetails(int index) {
    // The background of menus, as a field that only informs.
    QPalette palette = details_->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Window));
    // The palette is reset on every call, before the range check, so even a cleared field keeps
    // the window colour.
    details_->setPalette(palette);
    if (index < 0 || index >= static_cast<int>(variants_.size())) {
        details_->clear();
        return;
    }
    const VariantEntry& v = variants_[static_cast<size_t>(index)];
    auto line = [](unsigned id, std::uint32_t value) {
        char number[16];
        // Always eight hex digits: 1048576 gives "0x00100000", 11 bytes with the terminator, which
        // fits in 16.
        std::snprintf(number, sizeof number, "0x%08x", value);
        return GuiText(id) + QStringLiteral(":\t") + QString::fromLatin1(number);
    };
    // A tab stop 18 'x' widths out lines the values up after labels of different lengths.
    details_->setTabStopDistance(details_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 18);
    details_->setPlainText(line(kStrVariantFlash, v.flashSize) + QLatin1Char('\n') +
                           line(kStrVariantDram, v.dramSize) + QLatin1Char('\n') +
                           line(kStrVariantLoader, v.loaderSize) + QLatin1Char('\n') +
                           line(kStrVariantStart, v.flashStart) + QLatin1Char('\n'));
}

void VariantDialog::accept() {
    const int index = combo_->currentIndex();
    // An invalid index leaves the dialog open and chosen_ unchanged, so ChosenIndex() only ever
    // reports an entry picked with OK.
    if (index < 0 || index >= static_cast<int>(variants_.size())) return;
    chosen_ = index;
    QDialog::accept();
}

}  // namespace tarnwick::gui
