/*
 * Builds and runs the main window: the menus, a toolbar that offers one of two button sets, a
 * status bar that stays hidden, the recent-file list and the saved window position. Menu entries,
 * buttons and keys are QActions kept in actions_ by command id; a trigger checks IsEnabledNow and
 * then hands the id to RouteCommand, which looks up the handler that the application registered
 * with SetHandler. The enabled state of every entry comes from UpdateCommandUI, which reads the
 * document only through the FrameState functions. It runs on a 250 ms timer, when the File menu
 * opens, after each command and when the last worker ends. While any worker runs, it leaves
 * everything as it is.
 */
#include "gui/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app/settings.h"
#include "gui/gui_texts.h"
#include "gui/icons.h"
#include "gui/station_texts.h"
#include "gui/tarnwick_view.h"

namespace tarnwick::gui {
namespace {

// Settings section holding the normal window rectangle and the show state, read by RestorePosition
// and written by SavePosition.
constexpr const char* kPositionSection = "POSITION";
constexpr const char* kRecentSection = "Recent File List";
// Command ids that have no menu entry: the first is the key of the cut action in actions_ and part
// of its object name, and the other two decide which key each pane shortcut gets.
constexpr unsigned kCmdEditCut = 57635;
constexpr unsigned kCmdNextPane = 57680;
constexpr unsigned kCmdPrevPane = 57681;

// The program's title: the first field of the document string.
QString ProgramTitle() {
    // Takes the text before the first newline, or the whole string when it has none; an empty
    // result falls back to the plain application title.
    const QString title = GuiText(kStrDocTemplate).section(QLatin1Char('\n'), 0, 0);
    return title.isEmpty() ? GuiText(kStrAppTitle) : title;
}

}  // namespace

// The order matters: BuildMenus must fill actions_ before LoadToolbar and the visibility lambda
// look actions up by id, and it must create fileMenu_ and recentPlaceholder_ before
// RebuildRecentEntries inserts entries next to them.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(ProgramIcon());
    BuildMenus();

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar59392"));
    toolbar_->setIconSize(QSize(16, 15));
    toolbar_->setMovable(true);
    toolbar_->setFloatable(true);
    toolbar_->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // Starts with the normal button set; the application can switch to the set with the upload
    // button later with LoadToolbar(true).
    LoadToolbar(false);
    // Keeps the View menu's check mark in step however the toolbar is shown or hidden, including
    // by the toggle handler below.
    connect(toolbar_, &QToolBar::visibilityChanged, this,
            [this](bool visible) { actions_.value(kCmdToolbar)->setChecked(visible); });

    BuildStatusBar();
    // The list is read from the profile once here; after that, AddToRecentFileList and
    // RemoveFromRecentFileList keep the memory and the profile in step.
    LoadRecentFileList();
    RebuildRecentEntries();

    // The toolbar follows the document while the program is idle. The timer
    // also fires inside the modal loop of a status dialog; UpdateCommandUI
    // then leaves the worker's document alone.
    idle_ = new QTimer(this);
    idle_->setInterval(250);
    connect(idle_, &QTimer::timeout, this, [this] {
        // A hidden window is skipped, so no document is read before the window is first shown.
        if (isVisible()) UpdateCommandUI();
    });
    idle_->start();
    UpdateTitle();
}

// Creates a menu action for a command, with the command id as its key in actions_ and in the
// object name. The command id is also the text id of its prompt, which PromptPart and TipPart
// split into a status tip and a tooltip. The tooltip is set only when its part is not empty. A
// second call with the same id would replace the earlier entry in actions_.
QAction* CMainFrame::MakeAction(unsigned command, unsigned textId) {
    auto* action = new QAction(GuiText(textId), this);
    action->setObjectName(QStringLiteral("cmd%1").arg(command));
    const QString prompt = GuiText(command);
    action->setStatusTip(PromptPart(prompt));
    const QString tip = TipPart(prompt);
    if (!tip.isEmpty()) action->setToolTip(tip);
    const QIcon icon = ToolbarIcon(command);
    if (!icon.isNull()) action->setIcon(icon);
    // The lambda captures only the id, so a command's handler can be registered or replaced with
    // SetHandler at any time after the action exists.
    connect(action, &QAction::triggered, this, [this, command] {
        // A key may fire before the idle update caught up with the document.
        if (IsEnabledNow(command)) RouteCommand(command);
    });
    actions_.insert(command, action);
    return action;
}

void CMainFrame::BuildMenus() {
    fileMenu_ = menuBar()->addMenu(GuiText(kTxtMenuFile));
    fileMenu_->setObjectName(QStringLiteral("menuFile"));
    auto* open = MakeAction(kCmdFileOpen, kTxtMenuOpen);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    auto* save = MakeAction(kCmdFileSave, kTxtMenuSave);
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    fileMenu_->addAction(open);
    fileMenu_->addAction(save);
    fileMenu_->addAction(MakeAction(kCmdFileSaveAs, kTxtMenuSaveAs));
    fileMenu_->addSeparator();
    fileMenu_->addAction(MakeAction(kCmdDownload, kTxtMenuDownload));
    fileMenu_->addAction(MakeAction(kCmdUpload, kTxtMenuUpload));
    fileMenu_->addAction(MakeAction(kCmdIdentify, kTxtMenuIdentify));
    fileMenu_->addAction(MakeAction(kCmdVerify, kTxtMenuVerify));
    fileMenu_->addAction(MakeAction(kCmdStation, kTxtMenuStation));
    fileMenu_->addSeparator();
    fileMenu_->addAction(MakeAction(kCmdSettings, kTxtMenuSettings));
    fileMenu_->addAction(MakeAction(kCmdImportCe, kTxtMenuImport));
    fileMenu_->addAction(MakeAction(kCmdExportCe, kTxtMenuExport));
    fileMenu_->addSeparator();
    // The greyed entry marks where the recent files go: RebuildRecentEntries inserts them just
    // above it and hides it while the list is not empty.
    recentPlaceholder_ = MakeAction(kCmdMruFirst, kTxtMenuRecent);
    recentPlaceholder_->setEnabled(false);
    fileMenu_->addAction(recentPlaceholder_);
    fileMenu_->addSeparator();
    // The log goes home after a failed job: saved as it stands, or taken from
    // the folder where every job's log is kept.
    fileMenu_->addAction(MakeAction(kCmdSaveLog, kTxtMenuSaveLog));
    fileMenu_->addAction(MakeAction(kCmdOpenLogFolder, kTxtMenuOpenLogFolder));
    fileMenu_->addSeparator();
    fileMenu_->addAction(MakeAction(kCmdExit, kTxtMenuExit));
    // Brings the entries up to date the moment the menu opens, so it never shows a state up to one
    // timer tick old.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] {
        UpdateCommandUI();
        RebuildRecentEntries();
    });

    auto* viewMenu = menuBar()->addMenu(GuiText(kTxtMenuView));
    viewMenu->setObjectName(QStringLiteral("menuView"));
    auto* toolbarToggle = MakeAction(kCmdToolbar, kTxtMenuToolbar);
    // Starts checked because the toolbar is added visible; after that the visibilityChanged
    // connection keeps the mark right.
    toolbarToggle->setCheckable(true);
    toolbarToggle->setChecked(true);
    viewMenu->addAction(toolbarToggle);

    auto* formatMenu = menuBar()->addMenu(GuiText(kTxtMenuFormat));
    formatMenu->setObjectName(QStringLiteral("menuFormat"));
    formatMenu->addAction(MakeAction(kCmdFont, kTxtMenuFont));

    auto* helpMenu = menuBar()->addMenu(GuiText(kTxtMenuHelp));
    helpMenu->setObjectName(QStringLiteral("menuHelp"));
    helpMenu->addAction(MakeAction(kCmdAbout, kTxtMenuAbout));

    // The framework's own commands of the frame.
    SetHandler(kCmdToolbar, [this] { toolbar_->setVisible(!toolbar_->isVisible()); });
    // Goes through closeEvent, so the position is saved and canClose can still stop the exit.
    SetHandler(kCmdExit, [this] { close(); });

    // Edit Cut does nothing in the log; F6 and Shift+F6 move between panes,
    // and the log is the only one.
    auto* cut = new QAction(this);
    cut->setObjectName(QStringLiteral("cmd%1").arg(kCmdEditCut));
    cut->setShortcut(QKeySequence::Cut);
    cut->setShortcutContext(Qt::WindowShortcut);
    addAction(cut);
    actions_.insert(kCmdEditCut, cut);
    connect(cut, &QAction::triggered, this, [this] {
        if (view_) view_->OnEditCut();
    });
    // Both keys do the same thing, because focusing the view is the only move between panes there
    // is.
    for (unsigned command : {kCmdNextPane, kCmdPrevPane}) {
        auto* pane = new QShortcut(command == kCmdNextPane ? QKeySequence(Qt::Key_F6)
                                                           : QKeySequence(Qt::SHIFT | Qt::Key_F6),
                                   this);
        connect(pane, &QShortcut::activated, this, [this] {
            if (view_) view_->setFocus();
        });
    }
}

// The three indicator labels take their texts from the ids in the list and are disabled. They
// exist only as parts of the bar, which is hidden right away.
void CMainFrame::BuildStatusBar() {
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statusbar59393"));
    for (unsigned id : {59137u, 59138u, 59139u}) {
        auto* indicator = new QLabel(GuiText(id), bar);
        indicator->setObjectName(QStringLiteral("indicator%1").arg(id));
        indicator->setEnabled(false);
        bar->addPermanentWidget(indicator);
    }
    setStatusBar(bar);
    // Created and hidden at once; no menu entry shows it again.
    bar->hide();
}

// QMainWindow takes ownership of the central widget. The view must be set before RestorePosition
// if a first start is to get the width taken from the log; without a view, DefaultWidth returns
// 350.
void CMainFrame::SetView(CTarnwickView* view) {
    view_ = view;
    setCentralWidget(view);
}

// Rebuilds the button set from the same QActions the menu uses, so the buttons always show the
// same enabled state as the menu entries. The property records which set is loaded, 129 for the
// one with the upload button and 128 otherwise.
void CMainFrame::LoadToolbar(bool impex) {
    toolbar_->clear();
    toolbar_->addAction(actions_.value(kCmdFileOpen));
    toolbar_->addAction(actions_.value(kCmdFileSave));
    toolbar_->addSeparator();
    toolbar_->addAction(actions_.value(kCmdDownload));
    if (impex) toolbar_->addAction(actions_.value(kCmdUpload));
    toolbar_->addAction(actions_.value(kCmdSettings));
    toolbar_->setProperty("resource", impex ? 129 : 128);
}

// Replaces any handler already registered for the id; an empty function counts as no handler in
// RouteCommand.
void CMainFrame::SetHandler(unsigned command, std::function<void()> handler) {
    handlers_[command] = std::move(handler);
}

// Counts starts and ends, so nested workers keep the UI frozen until the last one ends: true,
// true, false leaves 1, and only a second false reaches 0 and updates. Surplus ends are clamped at
// 0.
void CMainFrame::SetWorkerRunning(bool running) {
    workersRunning_ += running ? 1 : -1;
    if (workersRunning_ < 0) workersRunning_ = 0;
    // The worker is gone and the document ours again: catch up at once.
    if (workersRunning_ == 0) UpdateCommandUI();
}

void CMainFrame::SetIdleInterval(int milliseconds) { idle_->setInterval(milliseconds); }

// Returns false when a worker runs or when the id has no usable handler; otherwise it runs the
// handler and refreshes the UI, because the command may have changed the document. The enabled
// check itself is done by the action's trigger through IsEnabledNow, not here.
bool CMainFrame::RouteCommand(unsigned command) {
    // One worker at a time: nothing starts while one runs.
    if (WorkerRunning()) return false;
    const auto it = handlers_.find(command);
    if (it == handlers_.end() || !it->second) return false;
    // Copy: a handler may replace handlers while it runs.
    const auto handler = it->second;
    handler();
    UpdateCommandUI();
    return true;
}

// Refreshes first, so the check sees the current document rather than the last timer tick. A
// command with no QAction counts as enabled.
bool CMainFrame::IsEnabledNow(unsigned command) {
    if (WorkerRunning()) return false;
    UpdateCommandUI();
    QAction* action = actions_.value(command);
    return !action || action->isEnabled();
}

// Any FrameState function that is not set counts as false, so with no document only the commands
// that need nothing stay enabled.
void CMainFrame::UpdateCommandUI() {
    // Every rule below reads the document (even the title does).
    if (WorkerRunning()) return;
    OnUpdateDownload();
    OnUpdateUpload();
    OnUpdateImport();
    OnUpdateExport();
    OnUpdatePanelCommands();
    actions_.value(kCmdFileSave)->setEnabled(state.isSaveEnabled && state.isSaveEnabled());
    actions_.value(kCmdFileSaveAs)->setEnabled(state.isSaveAsEnabled && state.isSaveAsEnabled());
    // A hidden window reports its toolbar as hidden too, so before the first show the mark stays
    // on instead of turning off.
    actions_.value(kCmdToolbar)->setChecked(toolbar_->isVisible() || !isVisible());
    UpdateTitle();
}

void CMainFrame::OnUpdateDownload() {
    actions_.value(kCmdDownload)
        ->setEnabled(state.hasValidImageSet && state.hasValidImageSet());
}

// In IMPEX mode, upload is always enabled; it needs no image set.
void CMainFrame::OnUpdateUpload() {
    QAction* upload = actions_.value(kCmdUpload);
    if (state.impexMode && state.impexMode()) {
        upload->setEnabled(true);
        return;
    }
    // Removed for the rest of the run; toolbar 128 has no such button.
    if (!uploadRemoved_) {
        fileMenu_->removeAction(upload);
        uploadRemoved_ = true;
    }
}

void CMainFrame::OnUpdateImport() {
    QAction* import = actions_.value(kCmdImportCe);
    if (state.impexMode && state.impexMode()) {
        // The separator goes above Import only once, the first time IMPEX mode is seen, so
        // repeated updates do not stack separators.
        if (!separatorAdded_) {
            auto* separator = new QAction(this);
            separator->setSeparator(true);
            fileMenu_->insertAction(import, separator);
            separatorAdded_ = true;
        }
        import->setEnabled(true);
        return;
    }
    if (!importRemoved_) {
        fileMenu_->removeAction(import);
        importRemoved_ = true;
    }
}

void CMainFrame::OnUpdateExport() {
    QAction* exportCe = actions_.value(kCmdExportCe);
    // In IMPEX mode, export needs a valid image set, like download; outside it, the entry is taken
    // out of the File menu once.
    if (state.impexMode && state.impexMode()) {
        exportCe->setEnabled(state.hasValidImageSet && state.hasValidImageSet());
        return;
    }
    if (!exportRemoved_) {
        fileMenu_->removeAction(exportCe);
        exportRemoved_ = true;
    }
}

void CMainFrame::OnUpdatePanelCommands() {
    QAction* identify = actions_.value(kCmdIdentify);
    QAction* verify = actions_.value(kCmdVerify);
    QAction* station = actions_.value(kCmdStation);
    // Identify and Station need nothing from the document; only verify depends on the image set.
    if (state.impexMode && state.impexMode()) {
        identify->setEnabled(true);
        station->setEnabled(true);
        // A verify compares the panel with the document's images.
        verify->setEnabled(state.hasValidImageSet && state.hasValidImageSet());
        return;
    }
    if (!panelCommandsRemoved_) {
        fileMenu_->removeAction(identify);
        fileMenu_->removeAction(verify);
        fileMenu_->removeAction(station);
        panelCommandsRemoved_ = true;
    }
}

// Builds "document - program". With no document title, the text starts with the separator. The
// window title is set only when it changes, so the timer tick does not touch it each time.
void CMainFrame::UpdateTitle() {
    const QString document = state.documentTitle ? state.documentTitle() : QString();
    const QString title = document + QStringLiteral(" - ") + ProgramTitle();
    if (windowTitle() != title) setWindowTitle(title);
}

// ---- Recent files ---------------------------------------------------------

void CMainFrame::LoadRecentFileList() {
    // Empty or missing keys are skipped, so gaps close up: File1 "a", File2 empty, File3 "b" load
    // as the list a, b.
    recent_.clear();
    for (int i = 1; i <= kRecentFiles; ++i) {
        const std::string path =
            GetProfileString(kRecentSection, "File" + std::to_string(i), "");
        if (!path.empty()) recent_ << QString::fromStdString(path);
    }
}

// Writes all four keys every time, with empty strings for the unused slots, so an entry dropped
// from the list does not come back at the next start.
void CMainFrame::StoreRecentFileList() const {
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString path = i <= recent_.size() ? recent_[i - 1] : QString();
        WriteProfileString(kRecentSection, "File" + std::to_string(i), path.toStdString());
    }
}

// The path is stored in absolute form, and any older copy is removed before it goes to the front.
// Example: a, b, c, d plus c gives c, a, b, d; adding e then gives e, c, a, b, as the fifth entry
// is cut off.
void CMainFrame::AddToRecentFileList(const QString& path) {
    if (path.isEmpty()) return;
    const QString full = QFileInfo(path).absoluteFilePath();
    recent_.removeAll(full);
    recent_.prepend(full);
    while (recent_.size() > kRecentFiles) recent_.removeLast();
    StoreRecentFileList();
    RebuildRecentEntries();
}

void CMainFrame::RemoveFromRecentFileList(const QString& path) {
    // Removes both the absolute and the given spelling, since entries may have been stored in
    // either form. When neither matched, nothing is written or rebuilt.
    if (recent_.removeAll(QFileInfo(path).absoluteFilePath()) + recent_.removeAll(path) == 0)
        return;
    StoreRecentFileList();
    RebuildRecentEntries();
}

// Old entries are taken out of the menu at once but deleted later with deleteLater, which keeps
// each QAction alive until control returns to the event loop.
void CMainFrame::RebuildRecentEntries() {
    for (QAction* action : recentActions_) {
        fileMenu_->removeAction(action);
        action->deleteLater();
    }
    recentActions_.clear();
    // With no recent file the greyed "Letzte Datei" holds the place.
    recentPlaceholder_->setVisible(recent_.isEmpty());
    for (int i = 0; i < recent_.size(); ++i) {
        const QString path = recent_[i];
        QString shown = path;
        // Doubling each ampersand makes a path show it literally instead of as a mnemonic marker;
        // the leading "&1" to "&4" stay the access keys.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), this);
        action->setObjectName(QStringLiteral("cmd%1").arg(kCmdMruFirst + static_cast<unsigned>(i)));
        action->setStatusTip(PromptPart(GuiText(kCmdMruFirst)));
        connect(action, &QAction::triggered, this, [this, path] {
            // The path is captured by value, so the entry opens the file it shows even after the
            // list has changed; nothing happens while openRecent is unset.
            if (openRecent) openRecent(path);
        });
        fileMenu_->insertAction(recentPlaceholder_, action);
        recentActions_ << action;
    }
}

// ---- Position ---------------------------------------------------------------

int CMainFrame::RestorePosition() {
    // With no saved values, the window opens at 50,50, as wide as DefaultWidth gives and 450
    // pixels high, because the bottom defaults to 500.
    const int left = GetProfileInt(kPositionSection, "Rect_Norm_Left", 50);
    const int top = GetProfileInt(kPositionSection, "Rect_Norm_Top", 50);
    // A first start opens wide enough for the log's values ("V 1.2" cut
    // from "V 1.2.0.3" helps nobody); the size the user gives it is kept.
    const int right = GetProfileInt(kPositionSection, "Rect_Norm_Right", left + DefaultWidth());
    const int bottom = GetProfileInt(kPositionSection, "Rect_Norm_Bottom", 500);
    int showCmd = GetProfileInt(kPositionSection, "Show_Cmd", 1);
    // A window closed minimised comes back normal.
    if (showCmd == 2) showCmd = 1;
    // A rectangle turned inside out by hand would give a window nobody can
    // see or grab; it keeps its corner and gets a usable size.
    const int width = right - left >= 100 ? right - left : 350;
    const int height = bottom - top >= 80 ? bottom - top : 450;
    setGeometry(left, top, width, height);
    // Any saved value other than 3, including an unknown one, opens the window normal.
    return showCmd == 3 ? 3 : 1;
}

// Example: a widest log line of 620 pixels on a screen 1920 pixels wide gives min(620, 1820) =
// 620. On a screen 400 pixels wide, the limit of 300 is raised back to 350 by the final max.
int CMainFrame::DefaultWidth() const {
    constexpr int kDescribedWidth = 350;
    if (!view_) return kDescribedWidth;
    int width = std::max(kDescribedWidth, view_->WidestLogLinePixels());
    // Never wider than the screen it opens on.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 100);
    return std::max(kDescribedWidth, width);
}

void CMainFrame::SavePosition() {
    // The normal geometry is the unmaximised rectangle, so a maximised window saves the size it
    // comes back to; the current geometry is used when that rectangle is not valid.
    QRect normal = normalGeometry();
    if (!normal.isValid()) normal = geometry();
    // Uses the same codes RestorePosition reads: 2 minimised, 3 maximised, 1 otherwise.
    const int showCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
    WriteProfileInt(kPositionSection, "Rect_Norm_Left", normal.left());
    WriteProfileInt(kPositionSection, "Rect_Norm_Top", normal.top());
    WriteProfileInt(kPositionSection, "Rect_Norm_Right", normal.left() + normal.width());
    WriteProfileInt(kPositionSection, "Rect_Norm_Bottom", normal.top() + normal.height());
    WriteProfileInt(kPositionSection, "Show_Cmd", showCmd);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The position first: it is kept even when the save question then
    // stops the close.
    SavePosition();
    // With canClose unset, the close always goes ahead.
    if (canClose && !canClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace tarnwick::gui
