/*
 * Runs a station of serial-port bays that download, verify or identify panels, and shows each bay
 * as one table row. The set-up fields and the bay list are kept in the STATION profile section. A
 * start builds a station::Station from them and prepares it on a worker thread; OnPrepared then
 * starts the bays. The bays report through Relay, which gathers their reports and posts a single
 * TakeRelayed call to the window's thread; that call updates the rows through ShowStatus and
 * AppendBayLog. bays_ and the table rows share one index, and any change to the set-up while idle
 * drops the station and carries its counts into the bays.
 */
#include "gui/station_window.h"

#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <deque>
#include <mutex>

#include "app/settings.h"
#include "app/tarnwick_app.h"
#include "gui/gui_texts.h"
#include "gui/qt_ports.h"
#include "gui/station_texts.h"
#include "gui/tarnwick_view.h"
#include "gui/ui_thread.h"
#include "transfer/serial_device_details.h"

namespace tarnwick::gui {

using station::BayPhase;
using station::BayStatus;
using station::PanelResult;
using station::StationCommand;

namespace {

// Profile section that holds the job, the continuous flag, the record path, the port list and the
// remembered column widths.
constexpr const char* kSetupSection = "STATION";
// A bay in continuous mode writes a few dozen lines per panel; a shift's
// worth stays, the oldest lines go first.
constexpr std::size_t kLogLinesKept = 20000;
// COM1 … COM4 are offered first in the port field and are the only names ComIndex recognises.
constexpr int kPortCount = 4;
// Pixel cap on the port column when a row is built, so that one long URL cannot take the table's
// width.
constexpr int kPortColumnMax = 200;

// QString::fromStdString reads the bytes as UTF-8.
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// COMn (any case) as its index 0 … 3; -1 for any other name.
int ComIndex(const std::string& port) {
    // Exactly four characters: "COM10", "COM" and "COM1 " all give -1.
    if (port.size() != 4) return -1;
    const std::string head = port.substr(0, 3);
    // OR-ing 0x20 folds an ASCII capital to lower case, so "COM3", "com3" and "cOm3" all pass this
    // test.
    if ((head[0] | 0x20) != 'c' || (head[1] | 0x20) != 'o' || (head[2] | 0x20) != 'm') return -1;
    // The digit must lie between '1' and '0' + 4, so "COM0" and "COM5" are rejected.
    if (port[3] < '1' || port[3] > '0' + kPortCount) return -1;
    // "COM3" gives '3' - '1' = 2.
    return port[3] - '1';
}

}  // namespace

// Builds the port field's entries: port is what a bay stores, shown is what the list displays. The
// four COM names come first, each followed by its device path, and then every serial device that
// DescribeSerialDevices reports.
std::vector<OfferedPort> OfferedPorts() {
    std::vector<OfferedPort> offered;
    for (int i = 0; i < kPortCount; ++i) {
        const QString name = QStringLiteral("COM%1").arg(i + 1);
        offered.push_back({name, name + QStringLiteral("  ") + FromUtf8(PortDevicePath(i))});
    }
    for (const SerialDeviceDetails& device : DescribeSerialDevices()) {
        // A device's stable name becomes its port whenever it has one, so that the bay keeps
        // working after the adapter gets another device node.
        const QString port = FromUtf8(device.stableName.empty() ? device.device : device.stableName);
        QStringList details;
        // The raw device name goes into the details only when the stable name was used as the
        // port; otherwise it would appear twice.
        if (!device.stableName.empty()) details << FromUtf8(device.device);
        if (!device.driver.empty()) details << FromUtf8(device.driver);
        if (!device.usbId.empty()) details << FromUtf8(device.usbId);
        if (!device.serialNumber.empty()) details << FromUtf8(device.serialNumber);
        QString shown = port;
        // Example: port "P" with driver "d" and USB id "u" is shown as "P  (d, u)"; with no
        // details it is shown as just "P".
        if (!details.isEmpty()) shown += QStringLiteral("  (") + details.join(QStringLiteral(", ")) + QLatin1Char(')');
        offered.push_back({port, shown});
    }
    return offered;
}

// Returns a key that tells whether two port names reach one device: a COM name is replaced by its
// device path, a URL is lower-cased, and a path is resolved to its real file.
std::string PortIdentity(const std::string& port) {
    std::string name = port;
    if (const int com = ComIndex(port); com >= 0) name = PortDevicePath(com);
    // A URL is not a file, so it is compared without case and is never resolved; its whole text is
    // lower-cased, including any path part.
    if (name.find("://") != std::string::npos) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    // /dev/serial/by-id/… and /dev/ttyUSB0 are one adapter.
    if (char* real = ::realpath(name.c_str(), nullptr)) {
        name = real;
        ::free(real);
    }
    return name;
}

// A negative count means the time left is unknown, and the cell stays empty. Example: 3725 gives
// h=1, m=2, s=5, shown as "1:02:05"; 125 gives "2:05".
QString TimeLeftText(int seconds) {
    if (seconds < 0) return {};
    const int h = seconds / 3600;
    const int m = seconds / 60 % 60;
    const int s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// Row backgrounds: ShowStatus paints a row in the first colour when its last panel ended Ok, and
// in the second when it failed, was cancelled or differed.
QColor StationWindow::OkColour() { return QColor(0xC6, 0xEF, 0xC6); }
QColor StationWindow::FailedColour() { return QColor(0xF7, 0xC4, 0xC4); }

// ---- The bays' reports, handed to the window's thread -----------------------

// Collects what the bays report and posts one call to the window's thread
// for whatever has gathered since the last one: a bay reporting progress
// hundreds of times a second never floods the window's queue, and no bay
// waits for the window.
class StationWindow::Relay : public station::StationObserver {
public:
    // The pointer is only used to post TakeRelayed to the window's thread; the relay itself lives
    // as long as the window does.
    explicit Relay(StationWindow* window) : window_(window) {}

    // Runs on a bay's thread. Only the latest status of each bay is kept, so statuses reported
    // between two posts overwrite one another. Bays that have not reported stay nullopt, and
    // TakeRelayed leaves their rows as they are.
    void BayChanged(std::size_t bay, const BayStatus& status) override {
        const std::lock_guard lock(mutex_);
        if (bay >= statuses_.size()) statuses_.resize(bay + 1);
        statuses_[bay] = status;
        PostOnce();
    }

    // Log lines, unlike statuses, are all kept, in the order they arrived.
    void BayLog(std::size_t bay, const std::string& text, std::uint32_t colour,
                unsigned effects) override {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(bay, LogLine{text, colour, effects});
        PostOnce();
    }

    // statuses is indexed by bay and holds nullopt where nothing was reported; lines keeps each
    // line with its bay's index.
    struct Gathered {
        std::vector<std::optional<BayStatus>> statuses;
        std::vector<std::pair<std::size_t, LogLine>> lines;
    };
    // Clearing posted_ under the same lock as the hand-over means that a report arriving after
    // this call posts a fresh TakeRelayed, so no report is stranded. The clear calls put the
    // moved-from vectors back into a known empty state.
    Gathered Take() {
        const std::lock_guard lock(mutex_);
        posted_ = false;
        Gathered gathered{std::move(statuses_), std::move(lines_)};
        statuses_.clear();
        lines_.clear();
        return gathered;
    }
    // What an ended station left behind belongs to bays that are gone.
    void Drop() { Take(); }

private:
    // Called with mutex_ held: at most one TakeRelayed is pending at any time, however often the
    // bays report.
    void PostOnce() {
        if (posted_) return;
        posted_ = true;
        PostToThreadOf(window_, [window = window_] { window->TakeRelayed(); });
    }

    StationWindow* const window_;
    std::mutex mutex_;
    bool posted_ = false;
    std::vector<std::optional<BayStatus>> statuses_;
    std::vector<std::pair<std::size_t, LogLine>> lines_;
};

// One row's state. Its index in bays_ is its row in table_; AddBay and RemoveBay change both
// together.
struct StationWindow::Bay {
    QString port;
    BayStatus status;
    // The counts of the stations this port was in before the current one:
    // they belong to the port and survive a change of the bay list.
    unsigned carriedOk = 0;
    unsigned carriedFailed = 0, carriedCancelled = 0, carriedDiffers = 0;
    // Set by the first Stop press, so that a second press cancels the panel. ShowStatus clears it
    // once the bay no longer runs.
    bool stopRequested = false;
    // Kept so that a log window opened later can replay it; it is capped at kLogLinesKept.
    std::deque<LogLine> log;
    // QPointer turns null when the dialog deletes itself on close, so the next ShowBayLog builds a
    // new dialog.
    QPointer<BayLogDialog> logDialog;
    // These widgets live in the row's cells, and the table owns them; BuildRow creates them.
    QProgressBar* bar = nullptr;
    QToolButton* start = nullptr;
    QToolButton* stop = nullptr;
    QToolButton* showLog = nullptr;
};

namespace {

// Elides a column's texts on the side where they say least: a port's URL
// loses its scheme first and keeps host and port, a device path keeps the
// end that tells adapters apart.
class ElideDelegate : public QStyledItemDelegate {
public:
    // Puts a fixed elide mode on one column, overriding the table's own mode.
    ElideDelegate(Qt::TextElideMode mode, QObject* parent) : QStyledItemDelegate(parent), mode_(mode) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base class fills the option first, and only the elide mode is then replaced.
        option->textElideMode = mode_;
    }

private:
    Qt::TextElideMode mode_;
};

// Columns whose widths are written to the profile when resized and restored by LoadSetup.
constexpr int kRememberedColumns[] = {StationWindow::kColPort, StationWindow::kColState,
                                      StationWindow::kColProgress, StationWindow::kColPanelType};

}  // namespace

// ---- The bay's log ------------------------------------------------------------

BayLogDialog::BayLogDialog(const QString& port, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint) {
    setObjectName(QStringLiteral("BayLogDialog"));
    // Closing the window deletes it, which nulls the Bay's QPointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    // The port is put in literally in place of "%1".
    setWindowTitle(GuiText(kTxtBayLogCaption).replace(QStringLiteral("%1"), port));
    // The view is initialised here, before ShowBayLog appends the replayed lines to it.
    view_ = new CTarnwickView(this);
    view_->OnInitialUpdate();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    resize(640, 360);
}

// ---- The window -----------------------------------------------------------------

StationWindow::StationWindow(CTarnwickApp& app, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      app_(app),
      relay_(std::make_unique<Relay>(this)) {
    setObjectName(QStringLiteral("StationWindow"));
    setWindowTitle(GuiText(kTxtStationCaption));

    // The set-up grid has four rows: document, job, record file, and the port field with its Add
    // and Remove buttons.
    auto* setup = new QGridLayout;
    auto* documentLabel = new QLabel(GuiText(kTxtStationDocument), this);
    document_ = new QLineEdit(this);
    document_->setObjectName(QStringLiteral("document"));
    documentLabel->setBuddy(document_);
    browseDocument_ = new QPushButton(GuiText(kTxtStationBrowseDocument), this);
    browseDocument_->setObjectName(QStringLiteral("browseDocument"));
    setup->addWidget(documentLabel, 0, 0);
    setup->addWidget(document_, 0, 1);
    setup->addWidget(browseDocument_, 0, 2);

    auto* jobLabel = new QLabel(GuiText(kTxtStationJob), this);
    job_ = new QComboBox(this);
    job_->setObjectName(QStringLiteral("job"));
    // Each entry carries its StationCommand as item data; Command and SetCommand go through this
    // data, never through the index.
    job_->addItem(GuiText(kTxtStationDownload), static_cast<int>(StationCommand::Download));
    job_->addItem(GuiText(kTxtStationVerify), static_cast<int>(StationCommand::Verify));
    job_->addItem(GuiText(kTxtStationIdentify), static_cast<int>(StationCommand::Identify));
    jobLabel->setBuddy(job_);
    // The continuous flag also decides whether the first Stop press lets the current panel finish
    // (see StopBay).
    continuous_ = new QCheckBox(GuiText(kTxtStationContinuous), this);
    continuous_->setObjectName(QStringLiteral("continuous"));
    auto* jobRow = new QHBoxLayout;
    jobRow->addWidget(job_);
    jobRow->addSpacing(12);
    jobRow->addWidget(continuous_);
    jobRow->addStretch(1);
    setup->addWidget(jobLabel, 1, 0);
    setup->addLayout(jobRow, 1, 1, 1, 2);

    auto* recordLabel = new QLabel(GuiText(kTxtStationRecord), this);
    record_ = new QLineEdit(this);
    record_->setObjectName(QStringLiteral("record"));
    recordLabel->setBuddy(record_);
    browseRecord_ = new QPushButton(GuiText(kTxtStationBrowseRecord), this);
    browseRecord_->setObjectName(QStringLiteral("browseRecord"));
    setup->addWidget(recordLabel, 2, 0);
    setup->addWidget(record_, 2, 1);
    setup->addWidget(browseRecord_, 2, 2);

    auto* portLabel = new QLabel(GuiText(kTxtStationPort), this);
    portField_ = new QComboBox(this);
    portField_->setObjectName(QStringLiteral("port"));
    // Offered, or typed: a device path or a device server's URL.
    portField_->setEditable(true);
    // Typed text is never added to the list; PortToAdd takes it as it stands.
    portField_->setInsertPolicy(QComboBox::NoInsert);
    // The list displays the long text, and the bare port is kept as the item data.
    for (const OfferedPort& offered : OfferedPorts()) portField_->addItem(offered.shown, offered.port);
    // Starts empty instead of on the first offered entry.
    portField_->setEditText(QString());
    portLabel->setBuddy(portField_);
    add_ = new QPushButton(GuiText(kTxtStationAdd), this);
    add_->setObjectName(QStringLiteral("add"));
    remove_ = new QPushButton(GuiText(kTxtStationRemove), this);
    remove_->setObjectName(QStringLiteral("remove"));
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(portField_, 1);
    portRow->addWidget(add_);
    portRow->addWidget(remove_);
    setup->addWidget(portLabel, 3, 0);
    setup->addLayout(portRow, 3, 1, 1, 2);
    setup->setColumnStretch(1, 1);

    // The second header is left untitled because that column (kColButtons) holds each row's
    // buttons.
    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("bays"));
    // The bay's buttons beside its port, where a wide message cannot push
    // them out of sight.
    table_->setHorizontalHeaderLabels({GuiText(kTxtColumnPort), QString(), GuiText(kTxtColumnState),
                                       GuiText(kTxtColumnProgress), GuiText(kTxtColumnTimeLeft),
                                       GuiText(kTxtColumnGood), GuiText(kTxtColumnFailed),
                                       GuiText(kTxtColumnPanelType), GuiText(kTxtColumnMessage)});
    table_->setWordWrap(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // Columns fit their contents except the interactive ones set below, and the last column, the
    // message, takes the remaining width.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    // A state reads from its start ("Fehler: …"); a port keeps its end.
    table_->setTextElideMode(Qt::ElideRight);
    // The table owns the delegate. The port column elides on the left, so that the end of a path
    // or URL stays visible.
    table_->setItemDelegateForColumn(kColPort, new ElideDelegate(Qt::ElideLeft, table_));
    table_->horizontalHeader()->setSectionResizeMode(kColPort, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(kColPanelType, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(kColProgress, QHeaderView::Interactive);
    // The default width of 90 pixels can be replaced by a width that LoadSetup restores.
    table_->setColumnWidth(kColProgress, 90);
    // The state of a failed panel carries its message, which has a column
    // of its own: the state keeps its width and shows the rest on hover.
    table_->horizontalHeader()->setSectionResizeMode(kColState, QHeaderView::Interactive);
    table_->setColumnWidth(kColState, 170);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    // Shown only while it holds text (ShowMessage): refusals, preparation, and reasons why the
    // station stopped.
    message_->setStyleSheet(QStringLiteral("color: #C00000; font-weight: bold;"));

    startAll_ = new QPushButton(GuiText(kTxtStationStartAll), this);
    startAll_->setObjectName(QStringLiteral("startAll"));
    stopAll_ = new QPushButton(GuiText(kTxtStationStopAll), this);
    stopAll_->setObjectName(QStringLiteral("stopAll"));
    close_ = new QPushButton(GuiText(kTxtStationClose), this);
    close_->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(startAll_);
    buttons->addWidget(stopAll_);
    buttons->addStretch(1);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(setup);
    layout->addWidget(table_, 1);
    layout->addWidget(message_);
    layout->addLayout(buttons);
    resize(900, 380);

    connect(browseDocument_, &QPushButton::clicked, this, [this] { BrowseDocument(); });
    connect(browseRecord_, &QPushButton::clicked, this, [this] { BrowseRecord(); });
    // The field is cleared only when the bay was added; after a refusal the text stays, so that it
    // can be corrected.
    connect(add_, &QPushButton::clicked, this, [this] {
        if (AddBay(PortToAdd())) portField_->setEditText(QString());
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        const int row = table_->currentRow();
        // currentRow is -1 when no row is selected, and then nothing is removed.
        if (row >= 0) RemoveBay(row);
    });
    connect(startAll_, &QPushButton::clicked, this, [this] { StartAll(); });
    connect(stopAll_, &QPushButton::clicked, this, [this] { StopAll(); });
    // Close asks before it cancels running panels (Escape and the title
    // bar's button alike: they reject the dialog).
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // Enter in the port field adds the port; no button of the window is
    // pressed by an Enter elsewhere either.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    // The field was made editable above, so it has a line edit.
    if (QLineEdit* typed = portField_->lineEdit())
        connect(typed, &QLineEdit::returnPressed, this, [this] {
            if (AddBay(PortToAdd())) portField_->setEditText(QString());
        });
    // Resizes that come from LoadSetup restoring widths are not written back; loadingSetup_ is set
    // only for that stretch.
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        for (const int remembered : kRememberedColumns)
            if (column == remembered && !loadingSetup_)
                WriteProfileInt(kSetupSection, "Column" + std::to_string(column), width);
    });
    // Another set-up is another station: the next start prepares it anew.
    const auto setupChanged = [this] {
        // While bays run, the running station is kept, but the set-up is saved anyway. While idle,
        // the prepared station is dropped, so the next start prepares a station that matches the
        // new set-up.
        if (!Busy()) DropStation();
        SaveSetup();
    };
    connect(document_, &QLineEdit::editingFinished, this, setupChanged);
    connect(record_, &QLineEdit::editingFinished, this, setupChanged);
    // Also fires when SetCommand changes the entry; LoadSetup blocks the signal while it restores
    // the job.
    connect(job_, &QComboBox::currentIndexChanged, this, setupChanged);
    connect(continuous_, &QCheckBox::toggled, this, setupChanged);
    // Remove is enabled only while a row is selected.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateControls(); });

    // LoadSetup adds the stored bays first, so that UpdateControls then sets the buttons of every
    // row.
    LoadSetup();
    UpdateControls();
}

StationWindow::~StationWindow() {
    // The preparing thread holds a raw pointer to the station and posts to this window, so it is
    // joined before either goes.
    if (preparing_.joinable()) preparing_.join();
    // The station goes before the relay it reports to; running bays are
    // cancelled and waited for (the window only ends with the program).
    if (station_) station_->StopAll(true);
    station_.reset();
    // Log windows still open are deleted here; a closed one has already deleted itself and left a
    // null pointer.
    for (Bay& bay : bays_)
        if (bay.logDialog) delete bay.logDialog;
}

// ---- Set-up ------------------------------------------------------------------------

void StationWindow::SetDocumentPath(const QString& path) {
    // Setting the same path again keeps the prepared station.
    if (path == document_->text()) return;
    document_->setText(path);
    if (!Busy()) DropStation();
}

// Leading and trailing blanks are left in the field but stripped from the path that is used.
QString StationWindow::DocumentPath() const { return document_->text().trimmed(); }

void StationWindow::SetCommand(StationCommand command) {
    // findData gives -1 for a command that is not listed, which leaves no entry selected;
    // LoadSetup then falls back to entry 0.
    job_->setCurrentIndex(job_->findData(static_cast<int>(command)));
}

StationCommand StationWindow::Command() const {
    // With no entry selected the data is invalid, and toInt gives 0.
    return static_cast<StationCommand>(job_->currentData().toInt());
}

// The toggled signal runs setupChanged, which drops the station when idle and saves the set-up.
void StationWindow::SetContinuous(bool continuous) { continuous_->setChecked(continuous); }

void StationWindow::SetRecordPath(const QString& path) {
    record_->setText(path);
    if (!Busy()) DropStation();
    // Saved at once, because a path set from outside never goes through the field's
    // editingFinished.
    SaveSetup();
}

// findText matches the displayed text. Choosing "COM1  <path>" therefore gives "COM1", while text
// that matches no entry is returned as typed.
QString StationWindow::PortToAdd() const {
    // A chosen entry stands for its port; anything else was typed.
    const QString text = portField_->currentText().trimmed();
    const int index = portField_->findText(text);
    if (index >= 0) return portField_->itemData(index).toString();
    return text;
}

bool StationWindow::AddBay(const QString& typed) {
    const QString port = typed.trimmed();
    // Empty text is refused, and so is any change to the bay list while the station is busy.
    if (port.isEmpty() || Busy()) return false;
    // One device, one bay: two bays on one line would each see the other's
    // bytes, and both panels would fail.
    const std::string identity = PortIdentity(port.toStdString());
    for (const Bay& bay : bays_) {
        // The same name in another case is refused as already in the station.
        if (bay.port.compare(port, Qt::CaseInsensitive) == 0) {
            ShowMessage(GuiText(kTxtPortInStation).replace(QStringLiteral("%1"), port));
            return false;
        }
        // Different names that resolve to one device are refused too; for example "COM1" and the
        // device path it maps to give the same identity.
        if (PortIdentity(bay.port.toStdString()) == identity) {
            ShowMessage(GuiText(kTxtSameDevice)
                            .replace(QStringLiteral("%1"), bay.port)
                            .replace(QStringLiteral("%2"), port));
            return false;
        }
    }
    // The prepared station was built for the old port list, so it is dropped and its counts are
    // carried.
    DropStation();
    // The Bay is pushed before insertRow, so that BuildRow finds it at the new row's index.
    bays_.push_back(Bay{});
    bays_.back().port = port;
    const int row = static_cast<int>(bays_.size()) - 1;
    table_->insertRow(row);
    BuildRow(row);
    // Clears the message of an earlier refusal.
    ShowMessage({});
    SaveSetup();
    UpdateControls();
    return true;
}

void StationWindow::RemoveBay(int row) {
    // Out-of-range rows are ignored, and so is any removal while busy.
    if (row < 0 || row >= BayCount() || Busy()) return;
    DropStation();
    // The bay's log window goes with it. The rows below move up by one, and their buttons find
    // their new row through rowOf.
    if (bays_[static_cast<std::size_t>(row)].logDialog) delete bays_[static_cast<std::size_t>(row)].logDialog;
    bays_.erase(bays_.begin() + row);
    table_->removeRow(row);
    SaveSetup();
    UpdateControls();
}

QStringList StationWindow::Ports() const {
    QStringList ports;
    for (const Bay& bay : bays_) ports << bay.port;
    return ports;
}

int StationWindow::BayCount() const { return static_cast<int>(bays_.size()); }

// Creates an item in every column, so that ShowStatus's item(row, column) calls never return null.
void StationWindow::BuildRow(int row) {
    Bay& bay = bays_[static_cast<std::size_t>(row)];
    for (int column = 0; column < kColumns; ++column) {
        auto* item = new QTableWidgetItem;
        if (column == kColGood || column == kColFailed || column == kColTimeLeft)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table_->setItem(row, column, item);
    }
    table_->item(row, kColPort)->setText(bay.port);
    table_->item(row, kColPort)->setToolTip(bay.port);
    table_->resizeColumnToContents(kColPort);
    // The column is first fitted to the longest port and then capped at kPortColumnMax (200).
    table_->setColumnWidth(kColPort, std::min(table_->columnWidth(kColPort), kPortColumnMax));
    // The range 0 … 100 matches the clamp in ShowStatus; the table takes ownership of the bar.
    bay.bar = new QProgressBar;
    bay.bar->setRange(0, 100);
    bay.bar->setValue(0);
    bay.bar->setTextVisible(false);
    table_->setCellWidget(row, kColProgress, bay.bar);

    auto* cell = new QWidget;
    auto* buttons = new QHBoxLayout(cell);
    buttons->setContentsMargins(2, 0, 2, 0);
    buttons->setSpacing(2);
    // Tool buttons: as narrow as their texts, so that a row's state and
    // message keep their room.
    const auto makeButton = [cell, buttons](unsigned text) {
        auto* button = new QToolButton(cell);
        button->setText(GuiText(text));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        buttons->addWidget(button);
        return button;
    };
    bay.start = makeButton(kTxtBayStart);
    bay.stop = makeButton(kTxtBayStop);
    bay.showLog = makeButton(kTxtBayLog);
    table_->setCellWidget(row, kColButtons, cell);
    // The buttons find their row when pressed: rows move when one above goes.
    const auto rowOf = [this, cell] {
        for (int r = 0; r < table_->rowCount(); ++r)
            if (table_->cellWidget(r, kColButtons) == cell) return r;
        return -1;
    };
    connect(bay.start, &QPushButton::clicked, this, [this, rowOf] { StartBay(rowOf()); });
    connect(bay.stop, &QPushButton::clicked, this, [this, rowOf] { StopBay(rowOf()); });
    connect(bay.showLog, &QPushButton::clicked, this, [this, rowOf] { ShowBayLog(rowOf()); });
    // A new row shows the ready state with zero counts.
    ShowStatus(row, BayStatus{});
}

// which is 0 for Start, 1 for Stop and anything else for Log; a row out of range gives nullptr.
QToolButton* StationWindow::BayButton(int row, int which) const {
    if (row < 0 || row >= BayCount()) return nullptr;
    const Bay& bay = bays_[static_cast<std::size_t>(row)];
    return which == 0 ? bay.start : which == 1 ? bay.stop : bay.showLog;
}

void StationWindow::SaveSetup() const {
    // Port keys are numbered from 1 up to the count; LoadSetup reads no further than the count, so
    // keys left over from a longer list are ignored.
    WriteProfileInt(kSetupSection, "Ports", BayCount());
    for (int i = 0; i < BayCount(); ++i)
        WriteProfileString(kSetupSection, "Port" + std::to_string(i + 1),
                           bays_[static_cast<std::size_t>(i)].port.toStdString());
    WriteProfileInt(kSetupSection, "Job", static_cast<int>(Command()));
    WriteProfileInt(kSetupSection, "Continuous", continuous_->isChecked() ? 1 : 0);
    // The document path is not part of the stored set-up.
    WriteProfileString(kSetupSection, "Record", record_->text().toStdString());
}

void StationWindow::reject() {
    if (MayEnd()) QDialog::reject();
}

// Restores the column widths first, then the job, the continuous flag and the record path, and
// finally the bays in stored order.
void StationWindow::LoadSetup() {
    loadingSetup_ = true;
    for (const int column : kRememberedColumns) {
        const int width = GetProfileInt(kSetupSection, "Column" + std::to_string(column), 0);
        // A missing width reads as 0 and is ignored like any width outside 24 … 2000.
        if (width >= 24 && width <= 2000) table_->setColumnWidth(column, width);
    }
    loadingSetup_ = false;
    // The blockers last until the function returns. Without them, restoring the job would run
    // setupChanged and save a port count of 0 before the bays are read back.
    const QSignalBlocker blockJob(job_);
    const QSignalBlocker blockContinuous(continuous_);
    SetCommand(static_cast<StationCommand>(GetProfileInt(kSetupSection, "Job", 0)));
    // A stored job that is not in the list falls back to the first entry.
    if (job_->currentIndex() < 0) job_->setCurrentIndex(0);
    continuous_->setChecked(GetProfileInt(kSetupSection, "Continuous", 0) != 0);
    record_->setText(FromUtf8(GetProfileString(kSetupSection, "Record", "")));
    const int count = GetProfileInt(kSetupSection, "Ports", 0);
    // Reads at most 64 ports and skips empty ones; AddBay refuses stored duplicates, so they are
    // dropped.
    for (int i = 1; i <= count && i <= 64; ++i) {
        const std::string port = GetProfileString(kSetupSection, "Port" + std::to_string(i), "");
        if (!port.empty()) AddBay(FromUtf8(port));
    }
    // Clears any refusal message that AddBay showed during loading.
    ShowMessage({});
}

void StationWindow::BrowseDocument() {
    FileDialogRequest request;
    request.title = GuiTextUtf8(kStrOpenTitle);
    request.filter = GuiTextUtf8(kStrOpenFilter);
    request.mustExist = true;
    // The dialog opens in the folder that the application's own Open dialog uses.
    request.initialFolder = app_.OpenDialogFolder();
    QtPrompter prompter(this);
    if (const auto chosen = prompter.OpenFileDialog(request)) SetDocumentPath(FromUtf8(*chosen));
}

void StationWindow::BrowseRecord() {
    FileDialogRequest request;
    request.filter = GuiTextUtf8(kTxtRecordFilter);
    // The folder must exist, but the file may be new.
    request.pathMustExist = true;
    // "jsonl" is added when the chosen name has no extension.
    request.defaultExtension = "jsonl";
    // The record is appended to: choosing an existing file is the usual case.
    request.overwritePrompt = false;
    QtPrompter prompter(this);
    if (const auto chosen = prompter.SaveFileDialog(request)) SetRecordPath(FromUtf8(*chosen));
}

// ---- Running -----------------------------------------------------------------------

bool StationWindow::Busy() const {
    // Busy while preparation runs, or while any row's last shown status says it is running; the
    // statuses only change through ShowStatus.
    if (prepareRunning_) return true;
    for (const Bay& bay : bays_)
        if (bay.status.running) return true;
    return false;
}

// Moves each bay's counts into its carried totals before the station goes, so that the Good and
// Failed columns keep counting. Example: 3 Ok in the old station gives carriedOk += 3 and panelsOk
// = 0; if the next station reports 2, the row shows 5.
void StationWindow::DropStation() {
    if (!station_) return;
    for (Bay& bay : bays_) {
        bay.carriedOk += bay.status.panelsOk;
        bay.carriedFailed += bay.status.panelsFailed;
        bay.carriedCancelled += bay.status.panelsCancelled;
        bay.carriedDiffers += bay.status.panelsDiffers;
        bay.status.panelsOk = bay.status.panelsFailed = bay.status.panelsCancelled = bay.status.panelsDiffers = 0;
    }
    station_.reset();
    // Done after the station is destroyed, so that reports it left in the relay, which carry its
    // old counts, are thrown away.
    relay_->Drop();
}

void StationWindow::StartAll() {
    if (prepareRunning_) return;
    if (!station_) {
        // Without a station, one is prepared first and every bay is started afterwards (nullopt).
        PrepareAndStart(std::nullopt);
        return;
    }
    for (int row = 0; row < BayCount(); ++row)
        if (!bays_[static_cast<std::size_t>(row)].status.running) StartBay(row);
}

void StationWindow::StartBay(int row) {
    if (row < 0 || row >= BayCount() || prepareRunning_) return;
    Bay& bay = bays_[static_cast<std::size_t>(row)];
    if (bay.status.running) return;
    if (!station_) {
        // Preparation then starts only this row.
        PrepareAndStart(row);
        return;
    }
    // A new start forgets a stop pressed during the previous run.
    bay.stopRequested = false;
    station_->StartBay(static_cast<std::size_t>(row));
    // The status is read from the station directly instead of waiting for the relay, so the row
    // and Busy see the bay running at once.
    ShowStatus(row, station_->Status(static_cast<std::size_t>(row)));
    UpdateControls();
}

void StationWindow::StopAll() {
    if (!station_) return;
    for (int row = 0; row < BayCount(); ++row)
        if (bays_[static_cast<std::size_t>(row)].status.running) StopBay(row);
}

void StationWindow::StopBay(int row) {
    if (row < 0 || row >= BayCount() || !station_) return;
    Bay& bay = bays_[static_cast<std::size_t>(row)];
    if (!bay.status.running) return;
    // A continuous bay may finish the panel it has; a second press, or a
    // bay that would stop after this panel anyway, cancels it.
    const bool cancel = bay.stopRequested || !continuous_->isChecked();
    bay.stopRequested = true;
    station_->StopBay(static_cast<std::size_t>(row), cancel);
    ShowStatus(row, station_->Status(static_cast<std::size_t>(row)));
    UpdateControls();
}

void StationWindow::CancelAll() {
    if (!station_) return;
    // Used by MayEnd: every bay is cancelled, not asked to finish its panel.
    station_->StopAll(true);
    for (int row = 0; row < BayCount(); ++row) {
        // stopRequested makes the stop button read Cancel until ShowStatus sees the bay stopped.
        bays_[static_cast<std::size_t>(row)].stopRequested = true;
        ShowStatus(row, station_->Status(static_cast<std::size_t>(row)));
    }
}

bool StationWindow::MayEnd() {
    if (!Busy()) return true;
    // Asked only while busy; No is the default button, so Enter keeps the window open.
    QMessageBox box(QMessageBox::Question, GuiText(kStrAppTitle), GuiText(kTxtCloseWhileRunning),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return false;
    // Yes cancels every bay before the dialog closes.
    CancelAll();
    return true;
}

void StationWindow::PrepareAndStart(std::optional<int> row) {
    // With no bays, a message is shown and no station is built.
    if (bays_.empty()) {
        ShowMessage(GuiText(kTxtNoBays));
        return;
    }
    DropStation();
    station::StationJob job;
    job.command = Command();
    job.documentPath = DocumentPath().toStdString();
    // The components are taken from the application at the moment of starting.
    job.components = app_.batchComponents;
    job.continuous = continuous_->isChecked();
    job.recordPath = record_->text().trimmed().toStdString();
    std::vector<std::string> ports;
    for (const Bay& bay : bays_) ports.push_back(bay.port.toStdString());
    // The station reports to the relay, which is created with the window and lives as long as it
    // does.
    station_ = std::make_unique<station::Station>(app_, std::move(job), std::move(ports), *relay_);
    // prepareRunning_ makes Busy true: the set-up fields and all start buttons stay disabled until
    // OnPrepared.
    prepareRunning_ = true;
    startAfterPrepare_ = row;
    ShowMessage(GuiText(kTxtStationPreparing));
    UpdateControls();
    // The checks read the document and open the record file: not on the
    // window's thread, which keeps drawing the bays meanwhile.
    preparing_ = std::thread([this, prepared = station_.get()] {
        std::string message;
        const bool ok = prepared->Prepare(message);
        // ok and message are copied into the posted call, which runs on the window's thread.
        PostToThreadOf(this, [this, ok, message] { OnPrepared(ok, message); });
    });
}

void StationWindow::OnPrepared(bool ok, const std::string& message) {
    // The thread has finished its work by the time this call runs, so the join only waits for it
    // to return.
    if (preparing_.joinable()) preparing_.join();
    prepareRunning_ = false;
    if (!ok) {
        // A failed preparation drops the station and shows its reason; nothing is started.
        DropStation();
        ShowMessage(FromUtf8(message));
        UpdateControls();
        return;
    }
    ShowMessage({});
    for (int row = 0; row < BayCount(); ++row) {
        ShowStatus(row, station_->Status(static_cast<std::size_t>(row)));
        // nullopt starts every bay, otherwise only the requested row. StartBay now sees a station
        // and no preparation running.
        if (!startAfterPrepare_ || *startAfterPrepare_ == row) StartBay(row);
    }
    UpdateControls();
}

// ---- Showing the bays ---------------------------------------------------------------

void StationWindow::TakeRelayed() {
    // Take clears posted_, so reports that arrive while this call runs post a new one.
    Relay::Gathered gathered = relay_->Take();
    for (auto& [bay, line] : gathered.lines) AppendBayLog(bay, line);
    // Statuses of bays that are gone (index past bays_) and bays without a report are skipped.
    for (std::size_t bay = 0; bay < gathered.statuses.size(); ++bay)
        if (gathered.statuses[bay] && bay < bays_.size())
            ShowStatus(static_cast<int>(bay), *gathered.statuses[bay]);
    // A station that stopped on its own (its record could not be written)
    // says why, and keeps saying it until the next start.
    if (station_ && !prepareRunning_) {
        const std::string because = station_->StoppedBecause();
        if (!because.empty()) ShowMessage(FromUtf8(because));
    }
    UpdateControls();
}

// Keeps the last kLogLinesKept lines: the 20001st line pushes out the first.
void StationWindow::AppendBayLog(std::size_t index, const LogLine& line) {
    if (index >= bays_.size()) return;
    Bay& bay = bays_[index];
    bay.log.push_back(line);
    if (bay.log.size() > kLogLinesKept) bay.log.pop_front();
    // An open log window receives the line at once as well.
    if (bay.logDialog) bay.logDialog->View()->AppendLog(line.text, line.colour, line.effects);
}

// Reuses the open log window, or builds a new one and replays the kept lines into it.
BayLogDialog* StationWindow::ShowBayLog(int row) {
    if (row < 0 || row >= BayCount()) return nullptr;
    Bay& bay = bays_[static_cast<std::size_t>(row)];
    if (!bay.logDialog) {
        bay.logDialog = new BayLogDialog(bay.port, this);
        for (const LogLine& line : bay.log)
            bay.logDialog->View()->AppendLog(line.text, line.colour, line.effects);
    }
    bay.logDialog->show();
    bay.logDialog->raise();
    bay.logDialog->activateWindow();
    return bay.logDialog;
}

const BayStatus& StationWindow::ShownStatus(int row) const {
    // at() throws std::out_of_range for a row that does not exist.
    return bays_.at(static_cast<std::size_t>(row)).status;
}

void StationWindow::ShowStatus(int row, const BayStatus& reported) {
    if (row < 0 || row >= BayCount()) return;
    Bay& bay = bays_[static_cast<std::size_t>(row)];
    bay.status = reported;
    // The station names the port as it was given; the row keeps the name
    // the operator chose.
    bay.status.port = bay.port.toStdString();
    const BayStatus& s = bay.status;
    // Once the bay stops, the next Stop press of a later run begins again as "finish the panel".
    if (!s.running) bay.stopRequested = false;

    QString state = FromUtf8(s.stateText);
    // "Ready" is shown only for an idle bay that has no panel result yet and no text from the
    // station.
    if (state.isEmpty() && !s.running && s.lastResult == PanelResult::None)
        state = GuiText(kTxtBayReady);
    // Example: continuous mode, one Stop press while running: the cell reads "<state> – <stops
    // after panel>".
    if (s.running && bay.stopRequested && continuous_->isChecked())
        state += (state.isEmpty() ? QString() : QStringLiteral(" – ")) + GuiText(kTxtBayStopsAfterPanel);
    table_->item(row, kColState)->setText(state);
    table_->item(row, kColState)->setToolTip(state);
    // A negative percent shows 0, and anything above 100 shows 100.
    bay.bar->setValue(s.percent < 0 ? 0 : std::min(s.percent, 100));
    table_->item(row, kColTimeLeft)->setText(TimeLeftText(s.secondsLeft));
    // Counts from earlier stations plus the current station's count.
    table_->item(row, kColGood)->setText(QString::number(bay.carriedOk + s.panelsOk));
    // Every panel that did not end Ok counts here (failed, cancelled, differing);
    // the tooltip tells them apart.
    const unsigned failedCount = bay.carriedFailed + s.panelsFailed;
    const unsigned cancelledCount = bay.carriedCancelled + s.panelsCancelled;
    const unsigned differsCount = bay.carriedDiffers + s.panelsDiffers;
    // Example: 2 failed, 1 cancelled and 0 differing give "3"; the tooltip lists 2, 1 and 0.
    table_->item(row, kColFailed)->setText(QString::number(failedCount + cancelledCount + differsCount));
    table_->item(row, kColFailed)->setToolTip(
        FromUtf8(station::ResultText(PanelResult::Failed)) + QStringLiteral(" %1, ").arg(failedCount) +
        FromUtf8(station::ResultText(PanelResult::Cancelled)) + QStringLiteral(" %1, ").arg(cancelledCount) +
        FromUtf8(station::ResultText(PanelResult::Differs)) + QStringLiteral(" %1").arg(differsCount));
    // The running panel's type as soon as its handshake has read it.
    table_->item(row, kColPanelType)->setText(FromUtf8(s.running && !s.panelType.empty() ? s.panelType
                                                                                          : s.lastPanelType));
    const bool failed = s.lastResult == PanelResult::Failed || s.lastResult == PanelResult::Cancelled ||
                        s.lastResult == PanelResult::Differs;
    // While the bay waits for its port, the port's own reason (refused,
    // gone, held by another program) is the row's message.
    const QString message = !s.waitReason.empty() ? FromUtf8(s.waitReason)
                            : failed             ? FromUtf8(s.lastMessage)
                                                 : QString();
    table_->item(row, kColMessage)->setText(message);
    table_->item(row, kColMessage)->setToolTip(message);

    // The colour follows the panel that ended last, also while the next one
    // runs, so that the operator sees at a glance which panel to take off.
    QBrush background;
    // A row with no result yet keeps the default background (NoBrush).
    if (s.lastResult == PanelResult::Ok) background = OkColour();
    else if (failed) background = FailedColour();
    for (int column = 0; column < kColumns; ++column)
        if (QTableWidgetItem* item = table_->item(row, column)) item->setBackground(background);
    if (QWidget* cell = table_->cellWidget(row, kColButtons)) {
        // The button cell only paints when its background is filled; with no brush it uses the
        // table's base colour, so it does not keep an old result colour.
        cell->setAutoFillBackground(background.style() != Qt::NoBrush);
        QPalette palette = cell->palette();
        palette.setBrush(QPalette::Window, background.style() != Qt::NoBrush
                                               ? background
                                               : table_->palette().brush(QPalette::Base));
        cell->setPalette(palette);
    }
    // After one press on a running bay, the button offers Cancel.
    bay.stop->setText(GuiText(bay.stopRequested && s.running ? kTxtBayCancel : kTxtBayStop));
    UpdateControls();
}

void StationWindow::ShowMessage(const QString& text) {
    message_->setText(text);
    // The label takes no room while it is empty.
    message_->setVisible(!text.isEmpty());
}

void StationWindow::UpdateControls() {
    const bool busy = Busy();
    bool anyRunning = false;
    bool anyIdle = false;
    for (Bay& bay : bays_) {
        anyRunning |= bay.status.running;
        anyIdle |= !bay.status.running;
        // Every start button stays disabled while preparation runs.
        bay.start->setEnabled(!prepareRunning_ && !bay.status.running);
        bay.stop->setEnabled(bay.status.running);
    }
    for (QWidget* w : {static_cast<QWidget*>(document_), static_cast<QWidget*>(browseDocument_),
                       static_cast<QWidget*>(job_), static_cast<QWidget*>(continuous_),
                       static_cast<QWidget*>(record_), static_cast<QWidget*>(browseRecord_),
                       static_cast<QWidget*>(portField_), static_cast<QWidget*>(add_)})
        w->setEnabled(!busy);
    remove_->setEnabled(!busy && table_->currentRow() >= 0);
    // With no bays, anyIdle stays false and Start all is disabled.
    startAll_->setEnabled(!prepareRunning_ && anyIdle);
    stopAll_->setEnabled(anyRunning);
}

}  // namespace tarnwick::gui
