#pragma once
// Pictures of the main window and of every dialog, for the documentation
// and for looking at the layout: started by the environment variable
// TARNWICK_SCREENSHOTS=<folder> (scripts/screenshot runs it under Xvfb).
#include <string>
#include <vector>

namespace tarnwick::gui {

class TarnwickWindowApp;

// Writes the PNG files into folder and returns the exit status.
int TakeScreenshots(TarnwickWindowApp& app, const char* folder);

// The scenes of the technician's guides (docs/pictures/pictures.list says
// which pictures each yields): TARNWICK_SCREENSHOT_SCENE=<name> runs one of
// them instead of the whole set above.
const std::vector<std::string>& DocSceneNames();
int TakeDocScene(TarnwickWindowApp& app, const char* folder, const std::string& scene);

// Why a scene must not be taken in folder (the folder its file dialogs show,
// or the folder the program was started in): a picture of the project's own
// checkout (app, bench, build, cli, ...) shows a stranger nothing they will
// find. Empty when the folder is fit for a picture.
std::string SceneFolderProblem(const std::string& folder);

}  // namespace tarnwick::gui
