#pragma once
// The numbers of the station window's texts and of its menu command. They
// are looked up like every other text of the window (GuiText), so that a
// language file translates them too.

namespace tarnwick::gui {

enum StationTextId : unsigned {
    kTxtMenuStation = 30300,  // File menu entry "Station..."
    kCmdStation = 30301,      // its command; the number is also its prompt
    kTxtStationCaption = 30302,
    kTxtStationDocument,      // "Dokument:"
    kTxtStationJob,           // "Auftrag:"
    kTxtStationDownload,
    kTxtStationVerify,
    kTxtStationIdentify,
    kTxtStationContinuous,
    kTxtStationRecord,        // "Protokolldatei:"
    kTxtStationBrowseDocument,
    kTxtStationBrowseRecord,
    kTxtStationPort,          // "Anschluss:" (the field that adds a bay)
    kTxtStationAdd,
    kTxtStationRemove,
    kTxtStationStartAll,
    kTxtStationStopAll,
    kTxtStationClose,

    // Columns of the bay table.
    kTxtColumnPort = 30320,
    kTxtColumnState,
    kTxtColumnProgress,
    kTxtColumnTimeLeft,
    kTxtColumnGood,
    kTxtColumnFailed,
    kTxtColumnPanelType,
    kTxtColumnMessage,

    // A bay's own buttons.
    kTxtBayStart = 30330,
    kTxtBayStop,
    kTxtBayCancel,
    kTxtBayLog,

    // Messages and states of the window.
    kTxtPortInStation = 30340,    // "%1 ist bereits in der Station"
    kTxtSameDevice,               // "%1 und %2 sind dasselbe Gerät"
    kTxtCloseWhileRunning,
    kTxtBayReady,
    kTxtStationPreparing,
    kTxtBayStopsAfterPanel,
    kTxtBayLogCaption,            // "Protokoll %1"
    kTxtRecordFilter,
    kTxtSettingsWhileRunning,
    kTxtNoBays,
};

}  // namespace tarnwick::gui
