/*
 * Runs test code in a forked child and brings its results back through files in a temporary
 * folder. RunInChild prepares the folder, lets RunChild fork and wait, and then collects the exit
 * status, the output, the facts and the files left in the working folder, all before the folder is
 * removed. The path of the facts file is set in the child just before the body runs, so Fact and
 * FactPlatform have to be called from there.
 */
#include "tests/support/child_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "simwin/bus.h"

namespace zeb_test {

namespace {

namespace fs = std::filesystem;

std::string g_factsPath;

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TempFolder::TempFolder() {
    char pattern[] = "/tmp/zeb-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    base_ = pattern;
    work_ = base_ + "/work";
    if (::mkdir(work_.c_str(), 0755) != 0) {
        std::perror("mkdir");
        std::abort();
    }
}

TempFolder::~TempFolder() {
    std::error_code error;
    fs::remove_all(base_, error);
    if (error) {
        std::fprintf(stderr, "cannot remove %s: %s\n", base_.c_str(), error.message().c_str());
    }
}

ChildOutcome RunChild(const TempFolder& folder, const std::function<int()>& body,
                      std::chrono::seconds limit) {
    const std::string outputPath = folder.Base() + "/stdout";
    // Text still buffered here would be copied by the fork and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.Work().c_str()) != 0 ||
            std::freopen(outputPath.c_str(), "w", stdout) == nullptr) {
            _exit(125);
        }
        const int result = body();
        std::fflush(nullptr);
        // _exit keeps the child from returning into the test runner and from removing the parent's
        // folder. It does not flush stdio, hence the call above. The mask gives what a shell sees:
        // -1 becomes 255 and 256 becomes 0.
        _exit(result & 0xFF);
    }
    ChildOutcome outcome;
    if (pid < 0) {
        std::perror("fork");
        return outcome;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Blocks this time, so that the killed child is collected and its status is known.
            waitpid(pid, &status, 0);
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An exit with 3 gives 3, and a death by SIGKILL gives -9.
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    const std::vector<std::uint8_t> output = ReadBytes(outputPath);
    outcome.output.assign(output.begin(), output.end());
    return outcome;
}

// Opens and closes the file for each fact, so what was recorded before a crash survives. A newline
// in the value would split the fact in two.
void Fact(const std::string& key, const std::string& value) {
    std::ofstream out(g_factsPath, std::ios::app);
    out << key << '=' << value << '\n';
}

void FactPlatform() {
    std::string violations;
    for (const std::string& violation : zeb_simwin::Recorded().violations) {
        violations += violation + ";";
    }
    Fact("violations", violations);
    Fact("open handles", std::to_string(zeb_simwin::OpenHandleCount()));
}

ChildResult RunInChild(const std::function<int()>& body, const Setup& setup) {
    const TempFolder folder;
    if (setup) {
        setup(folder.Work());
    }
    const std::string factsPath = folder.Base() + "/facts";
    const ChildOutcome outcome = RunChild(
        folder,
        [&] {
            g_factsPath = factsPath;
            return body();
        },
        std::chrono::seconds(60));
    ChildResult result;
    result.exitStatus = outcome.exitStatus;
    result.output = outcome.output;
    std::ifstream facts(factsPath);
    for (std::string line; std::getline(facts, line);) {
        // Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c". A repeated
        // key keeps its last value.
        const auto equals = line.find('=');
        result.facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Top level only: a folder is listed by name, without its contents.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.Work())) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (entry.is_directory(error)) {
            result.files[name + "/"] = {};
        } else if (!error && entry.exists(error)) {
            result.files[name] = ReadBytes(entry.path().string());
        }
    }
    return result;
}

}  // namespace zeb_test
