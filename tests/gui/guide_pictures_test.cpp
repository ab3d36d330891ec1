// The technician's guides cannot go stale: every picture a guide shows is one
// that docs/pictures/pictures.list names, of the guide's own language, stored
// small, and made by a scene the program knows (the same list drives
// scripts/screenshot --docs); every listed picture exists in both languages.
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gui/screenshots.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDocs = fs::path(TARNWICK_SOURCE_DIR) / "docs";
// "A few tens of KiB": a picture beyond this is no longer a window cropped
// and stored small.
constexpr std::uintmax_t kMaxPictureBytes = 80 * 1024;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// picture -> scene, as the list gives them.
std::map<std::string, std::string> ListedPictures(std::set<std::string>& scenes) {
    std::map<std::string, std::string> pictures;
    std::istringstream lines(ReadFile(kDocs / "pictures" / "pictures.list"));
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string scene, names;
        std::getline(fields, scene, '|');
        std::getline(fields, names, '|');
        scenes.insert(Trim(scene));
        std::istringstream words(names);
        for (std::string name; words >> name;) pictures[name] = Trim(scene);
    }
    return pictures;
}

bool IsPng(const fs::path& path) {
    return ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// The width in the PNG's header (big-endian, after the signature and the
// IHDR chunk's length and type).
unsigned PngWidth(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 24) return 0;
    unsigned width = 0;
    for (int i = 16; i < 20; ++i) width = (width << 8) | static_cast<unsigned char>(bytes[i]);
    return width;
}

// The file column of each scene in the list.
std::vector<std::string> ListedSceneFiles() {
    std::vector<std::string> files;
    std::istringstream lines(ReadFile(kDocs / "pictures" / "pictures.list"));
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string scene, names, file;
        std::getline(fields, scene, '|');
        std::getline(fields, names, '|');
        std::getline(fields, file, '|');
        files.push_back(Trim(file));
    }
    return files;
}

}  // namespace

class GuidePicturesTest : public QObject {
    Q_OBJECT
private slots:
    void listAndProgramAgree() {
        std::set<std::string> scenes;
        const auto pictures = ListedPictures(scenes);
        QVERIFY(!pictures.empty());
        const auto& known = tarnwick::gui::DocSceneNames();
        const std::set<std::string> program(known.begin(), known.end());
        for (const auto& scene : scenes)
            QVERIFY2(program.count(scene), ("the program makes no scene " + scene).c_str());
        for (const auto& scene : program)
            QVERIFY2(scenes.count(scene), ("the list has no line for scene " + scene).c_str());
        for (const auto& [name, scene] : pictures)
            for (const char* language : {"de", "en"}) {
                const fs::path file = kDocs / "pictures" / language / (name + ".png");
                QVERIFY2(fs::exists(file) && IsPng(file), ("missing " + file.string()).c_str());
                QVERIFY2(fs::file_size(file) <= kMaxPictureBytes, ("too large: " + file.string()).c_str());
            }
    }

    // The folder a picture shows is a stranger's home folder, never the
    // checkout the pictures were made in.
    void sceneFoldersAreNeverTheSourceTree() {
        const std::string source = TARNWICK_SOURCE_DIR;
        QVERIFY(!tarnwick::gui::SceneFolderProblem(source).empty());
        QVERIFY(!tarnwick::gui::SceneFolderProblem(source + "/docs/pictures").empty());
        QVERIFY(!tarnwick::gui::SceneFolderProblem(source + "/build/sample").empty());
        const fs::path neutral = fs::temp_directory_path() / "tarnwick-neutral-home" / "Panels";
        fs::create_directories(neutral);
        QVERIFY(tarnwick::gui::SceneFolderProblem(neutral.string()).empty());
        fs::remove_all(neutral.parent_path());
        // Each scene's files lie in the run's folder that scripts/screenshot
        // makes, never at a fixed place.
        for (const std::string& file : ListedSceneFiles())
            QVERIFY2(file.rfind("$DOC", 0) == 0 || file.rfind("$NB0", 0) == 0 || file.rfind("$WORK/", 0) == 0,
                     ("scene file outside the run's folder: " + file).c_str());
        const std::string script = ReadFile(fs::path(source) / "scripts" / "screenshot");
        QVERIFY(script.find("WORK=$home/Panels") != std::string::npos);
        QVERIFY(script.find("cd \"$home\"") != std::string::npos);
    }

    // Every picture of the window's log is as wide as the others.
    void logPicturesHaveOneWidth() {
        std::set<std::string> scenes;
        const auto pictures = ListedPictures(scenes);
        for (const char* language : {"de", "en"}) {
            std::map<unsigned, std::string> widths;
            for (const auto& [name, scene] : pictures) {
                const bool log = name == "start-window" ||
                                 (name.size() > 4 && name.substr(name.size() - 4) == "-end");
                if (!log) continue;
                const fs::path file = kDocs / "pictures" / language / (name + ".png");
                widths[PngWidth(file)] += name + " ";
            }
            QVERIFY2(widths.size() == 1, (std::string(language) + ": " + [&] {
                                              std::string all;
                                              for (const auto& [w, names] : widths)
                                                  all += std::to_string(w) + ": " + names + "; ";
                                              return all;
                                          }()).c_str());
        }
    }

    void guidesShowListedPictures_data() {
        QTest::addColumn<QString>("guide");
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "guide-en.md" << "en";
        QTest::newRow("German") << "anleitung-de.md" << "de";
    }
    void guidesShowListedPictures() {
        QFETCH(QString, guide);
        QFETCH(QString, language);
        std::set<std::string> scenes;
        const auto pictures = ListedPictures(scenes);
        const std::string text = ReadFile(kDocs / guide.toStdString());
        QVERIFY(!text.empty());
        // Every image or link to a picture file, wherever it points.
        const std::regex reference(R"(\]\(([^)\s]+\.(png|jpg|jpeg|gif|svg))\))");
        std::set<std::string> shown;
        for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
            const std::string target = (*it)[1];
            const std::string prefix = "pictures/" + language.toStdString() + "/";
            QVERIFY2(target.rfind(prefix, 0) == 0 && target.size() > prefix.size() + 4 &&
                         target.substr(target.size() - 4) == ".png",
                     (target + " is not a picture of " + prefix).c_str());
            const std::string name = target.substr(prefix.size(), target.size() - prefix.size() - 4);
            QVERIFY2(pictures.count(name), (target + " is not in pictures.list").c_str());
            QVERIFY2(fs::exists(kDocs / target), (target + " does not exist").c_str());
            shown.insert(name);
        }
        // A guide that shows less than half the pictures has lost its steps.
        QVERIFY2(shown.size() * 2 >= pictures.size(), "the guide shows few of the pictures");
    }
};

QTEST_MAIN(GuidePicturesTest)
#include "guide_pictures_test.moc"
