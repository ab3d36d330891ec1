#pragma once
// The station window: several panels at once, one row per bay. The operator
// picks the document and the job, adds the ports (from the devices present,
// the ports of the settings, or typed), starts and stops all bays or one,
// and opens a bay's log. The station itself runs in the core; the window
// only shows what the bays report and never waits for them: their reports
// arrive on the bays' threads and are handed to the window's thread, where
// the newest state of each bay replaces what was shown.
#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace tarnwick {
class CTarnwickApp;
}

namespace tarnwick::gui {

class CTarnwickView;

// A port the window offers for a new bay: what a bay is given, and what the
// list shows (with the device behind it, or the adapter's details).
struct OfferedPort {
    QString port;
    QString shown;
};

// COM1 … COM4 with the devices the settings give them, then the serial
// devices present, each under its stable name where it has one.
std::vector<OfferedPort> OfferedPorts();

// What a port name leads to, for telling two names of one device apart:
// COMn through the settings, a device path with its links resolved, a URL
// in lower case.
std::string PortIdentity(const std::string& port);

// "m:ss" (or "h:mm:ss"); empty for an unknown time.
QString TimeLeftText(int seconds);

// A bay's log, opened on demand: every line the bay wrote so far in the
// log's own colours, and the new ones as they come.
class BayLogDialog : public QDialog {
    Q_OBJECT
public:
    BayLogDialog(const QString& port, QWidget* parent = nullptr);
    CTarnwickView* View() const { return view_; }

private:
    CTarnwickView* view_;
};

class StationWindow : public QDialog {
    Q_OBJECT
public:
    enum Column {
        kColPort,
        kColButtons,
        kColState,
        kColProgress,
        kColTimeLeft,
        kColGood,
        kColFailed,
        kColPanelType,
        kColMessage,
        kColumns
    };

    explicit StationWindow(CTarnwickApp& app, QWidget* parent = nullptr);
    ~StationWindow() override;

    // The set-up; fixed while a bay runs.
    void SetDocumentPath(const QString& path);
    QString DocumentPath() const;
    void SetCommand(station::StationCommand command);
    station::StationCommand Command() const;
    void SetContinuous(bool continuous);
    void SetRecordPath(const QString& path);
    // Adds a bay for port (trimmed); refuses, with the reason shown, an empty
    // name and a device that is in the station already (under any name).
    bool AddBay(const QString& port);
    void RemoveBay(int row);
    QStringList Ports() const;
    int BayCount() const;

    // The operator's buttons.
    void StartAll();
    void StopAll();
    void StartBay(int row);
    // The first press lets a continuous bay finish its panel and start no
    // new one; a press while a panel runs otherwise cancels it.
    void StopBay(int row);
    BayLogDialog* ShowBayLog(int row);

    // A bay's state as the station reported it last.
    const station::BayStatus& ShownStatus(int row) const;
    // Shows a state in a row as the station's reports do (and the
    // screenshots).
    void ShowStatus(int row, const station::BayStatus& status);
    // True while a bay runs or the station is being prepared.
    bool Busy() const;
    // Cancels every running panel, as a cancelled download ends.
    void CancelAll();
    // Before the program ends: true when no bay runs, or when the operator
    // agrees to cancel the running panels (which are then cancelled).
    bool MayEnd();
    // Close, Escape and the title bar's button: asks first while panels run.
    void reject() override;

    // The row colours of a bay whose last panel ended Ok, and failed.
    static QColor OkColour();
    static QColor FailedColour();

    QTableWidget* Table() const { return table_; }
    QComboBox* PortField() const { return portField_; }
    QComboBox* JobField() const { return job_; }
    QLineEdit* DocumentField() const { return document_; }
    QLineEdit* RecordField() const { return record_; }
    QCheckBox* ContinuousBox() const { return continuous_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* StartAllButton() const { return startAll_; }
    QPushButton* StopAllButton() const { return stopAll_; }
    QLabel* MessageField() const { return message_; }
    // The buttons of a row: Start, Stop and Log.
    QToolButton* BayButton(int row, int which) const;

    // The station behind the window (null before the first start and after
    // a change of the set-up).
    station::Station* CurrentStation() const { return station_.get(); }

private:
    class Relay;
    struct Bay;
    struct LogLine {
        std::string text;
        std::uint32_t colour;
        unsigned effects;
    };

    void BuildRow(int row);
    void TakeRelayed();
    void AppendBayLog(std::size_t bay, const LogLine& line);
    void ShowMessage(const QString& text);
    void UpdateControls();
    // Makes a station for the set-up shown, prepares it off the window's
    // thread, and then starts the bays asked for (all when row is empty).
    void PrepareAndStart(std::optional<int> row);
    void OnPrepared(bool ok, const std::string& message);
    void DropStation();
    void SaveSetup() const;
    void LoadSetup();
    void BrowseDocument();
    void BrowseRecord();
    QString PortToAdd() const;

    CTarnwickApp& app_;
    bool loadingSetup_ = false;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<station::Station> station_;
    std::thread preparing_;
    bool prepareRunning_ = false;
    std::optional<int> startAfterPrepare_;
    std::vector<Bay> bays_;

    QLineEdit* document_;
    QComboBox* job_;
    QCheckBox* continuous_;
    QLineEdit* record_;
    QPushButton* browseDocument_;
    QPushButton* browseRecord_;
    QComboBox* portField_;
    QPushButton* add_;
    QPushButton* remove_;
    QTableWidget* table_;
    QLabel* message_;
    QPushButton* startAll_;
    QPushButton* stopAll_;
    QPushButton* close_;
};

}  // namespace tarnwick::gui
