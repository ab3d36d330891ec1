// tarnwick: the desktop program.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/start_request.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "gui/screenshots.h"
#include "gui/window_app.h"
#include "link/open_lines.h"

namespace {
constexpr unsigned kTextWindowHelp = 11535;
}  // namespace

int main(int argc, char** argv) {
    // The help and the version need no display: a terminal without one gets
    // them instead of the toolkit's complaint.
    switch (tarnwick::ClassifyStart(std::vector<std::string>(argv + 1, argv + argc), false)) {
    case tarnwick::StartRequest::Run:
    case tarnwick::StartRequest::ShortUsage: break;
    case tarnwick::StartRequest::Help: {
        tarnwick::CTarnwickApp& app = tarnwick::TheApp();
        app.LocateProgram();
        app.LoadUserLanguage();
        std::fputs(tarnwick::Text(kTextWindowHelp).c_str(), stdout);
        return 0;
    }
    case tarnwick::StartRequest::Version:
        std::printf("tarnwick %s\n", tarnwick::VersionText().c_str());
        return 0;
    }
    // SIGTERM, SIGHUP and Ctrl+C end the program as before, but give every
    // open serial line its driver flags and exclusive mode back first.
    tarnwick::GiveBackOpenLinesOnTermination();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationName(QStringLiteral("Valdore"));

    std::vector<std::string> args;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());

    tarnwick::gui::TarnwickWindowApp app;
    switch (app.InitInstance(args)) {
    case tarnwick::gui::TarnwickWindowApp::Start::Interactive: break;
    case tarnwick::gui::TarnwickWindowApp::Start::Finished: return app.BatchExitStatus();
    case tarnwick::gui::TarnwickWindowApp::Start::OtherCopy: return 0;
    case tarnwick::gui::TarnwickWindowApp::Start::OtherCopyBatch: return 3;
    case tarnwick::gui::TarnwickWindowApp::Start::Failed: return 1;
    }
    // A hidden aid for the documentation: pictures of the window and of
    // every dialog, then the program ends.
    if (const char* folder = std::getenv("TARNWICK_SCREENSHOTS"); folder && *folder) {
        if (const char* scene = std::getenv("TARNWICK_SCREENSHOT_SCENE"); scene && *scene)
            return tarnwick::gui::TakeDocScene(app, folder, scene);
        return tarnwick::gui::TakeScreenshots(app, folder);
    }
    return QApplication::exec();
}
