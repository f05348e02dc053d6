#include "tests/support/child_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "simwin/bus.h"

namespace testing_support {

namespace {

std::string g_factsPath;

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RemoveTree(const std::string& path) {
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
}

}  // namespace

void Fact(const std::string& key, const std::string& value) {
    std::ofstream out(g_factsPath, std::ios::app);
    out << key << '=' << value << '\n';
}

void FactPlatform() {
    std::string violations;
    for (const std::string& violation : simwin::Recorded().violations) {
        violations += violation + ";";
    }
    Fact("violations", violations);
    Fact("open handles", std::to_string(simwin::OpenHandleCount()));
}

ChildResult RunInChild(const std::function<int()>& body, const Setup& setup) {
    char pattern[] = "/tmp/zeb-test-XXXXXX";
    const std::string base = mkdtemp(pattern);
    const std::string folder = base + "/work";
    ::mkdir(folder.c_str(), 0755);
    if (setup) {
        setup(folder);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        g_factsPath = base + "/facts";
        if (chdir(folder.c_str()) != 0 ||
            std::freopen((base + "/stdout").c_str(), "w", stdout) == nullptr) {
            _exit(125);
        }
        const int result = body();
        std::fflush(nullptr);
        _exit(result & 0xFF);
    }
    ChildResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    const std::vector<std::uint8_t> output = ReadBytes(base + "/stdout");
    result.output.assign(output.begin(), output.end());
    std::ifstream facts(base + "/facts");
    for (std::string line; std::getline(facts, line);) {
        const auto equals = line.find('=');
        result.facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info = {};
            if (name == "." || name == ".." || ::stat((folder + "/" + name).c_str(), &info) != 0) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                result.files[name + "/"] = {};
            } else {
                result.files[name] = ReadBytes(folder + "/" + name);
            }
        }
        closedir(dir);
    }
    RemoveTree(base);
    return result;
}

}  // namespace testing_support
