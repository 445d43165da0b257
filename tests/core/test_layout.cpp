// The layering of the engine's folders: core is the library every other folder
// stands on, so no file in src/core/ includes a header of another engine
// folder, except the platform layer below it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kSource = std::string(KESTRUNE_SOURCE_DIR) + "/src";

// The names in a directory: its subdirectories, or its files.
std::vector<std::string> Names(const std::string &dir, bool directories) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = e->d_type == DT_DIR;
            if (is_dir == directories) names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The header an #include line names (quoted or in angle brackets, with any
// blanks the preprocessor allows), or "" when the line includes nothing.
std::string IncludedPath(const std::string &line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return "";
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) return "";
    size_t end = line.find(line[i] == '"' ? '"' : '>', i + 1);
    if (end == std::string::npos) return "";
    return line.substr(i + 1, end - i - 1);
}

// Whether a file of core may include this header: core's own, the platform
// layer's, and headers from outside the engine (the C++ and C libraries).
bool CoreMayInclude(const std::string &path, const std::set<std::string> &folders) {
    if (path.find("..") != std::string::npos) return false;   // a relative path reaches any folder
    size_t slash = path.find('/');
    if (slash == std::string::npos) return true;
    std::string top = path.substr(0, slash);
    return top == "core" || top == "platform" || !folders.count(top);
}

bool EndsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::set<std::string> EngineFolders() {
    std::vector<std::string> names = Names(kSource, true);
    return {names.begin(), names.end()};
}

TEST(CoreLayout, NoCoreFileIncludesAHeaderOfAFolderAboveIt) {
    std::set<std::string> folders = EngineFolders();
    // A wrong source path would find nothing and pass.
    for (const char *f : {"core", "platform", "server", "ui", "host"}) ASSERT_TRUE(folders.count(f)) << f;

    int scanned = 0;
    for (const std::string &name : Names(kSource + "/core", false)) {
        if (!EndsWith(name, ".h") && !EndsWith(name, ".cpp")) continue;
        std::ifstream in(kSource + "/core/" + name);
        ASSERT_TRUE(in) << name;
        scanned++;
        std::string line;
        for (int number = 1; std::getline(in, line); number++) {
            std::string path = IncludedPath(line);
            if (!path.empty() && !CoreMayInclude(path, folders))
                ADD_FAILURE() << "src/core/" << name << ":" << number << " includes " << path
                              << ": core stands below every folder but platform/";
        }
    }
    EXPECT_GT(scanned, 10);
}

TEST(CoreLayout, IncludeLinesAreReadAsThePreprocessorReadsThem) {
    std::set<std::string> folders = {"core", "platform", "server", "ui", "host", "net"};
    struct {
        const char *line;
        bool allowed;
    } cases[] = {
        {"#include \"core/cvar.h\"", true},
        {"#include \"platform/sys.h\"", true},
        {"#include <cstdio>", true},
        {"#include <sys/stat.h>", true},       // not an engine folder
        {"// #include \"ui/keys.h\"", true},   // a comment
        {"#include \"ui/keys.h\"", false},
        {"  #  include \"host/host.h\"  // the host", false},
        {"#\tinclude <server/server.h>", false},
        {"#include \"../ui/keys.h\"", false},
        {"#include \"core/../net/net.h\"", false},
    };
    for (auto &c : cases) {
        std::string path = IncludedPath(c.line);
        bool allowed = path.empty() || CoreMayInclude(path, folders);
        EXPECT_EQ(allowed, c.allowed) << c.line;
    }
}

} // namespace
