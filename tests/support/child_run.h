// Runs a piece of the tool, or a whole program, in a forked child, the way
// the program runs: fresh globals, its own working folder, standard output
// of its own (a file, so that the console reads as redirected unless the
// simulated bus says it is a terminal), and a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zeb_test {

// A fresh folder under /tmp, removed with all it holds when the object goes:
// "work" is the child's working folder; its output files lie beside it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Base() const { return base_; }
    const std::string& Work() const { return work_; }

private:
    std::string base_;
    std::string work_;
};

struct ChildOutcome {
    int exitStatus = -1;    // the body's result as the shell sees it (0..255), or -signal
    bool timedOut = false;  // killed at the time limit
    std::string output;     // everything the child wrote to standard output
};

// Forks; the child enters folder.Work(), writes its standard output to
// folder.Base()/stdout, runs body() and exits with its result. The child is
// killed when it outlives `limit`.
ChildOutcome RunChild(const TempFolder& folder, const std::function<int()>& body,
                      std::chrono::seconds limit);

struct ChildResult {
    int exitStatus = 0;  // the body's result as the shell sees it (0..255), or -signal
    std::string output;  // everything the child wrote to standard output
    std::map<std::string, std::vector<std::uint8_t>>
        files;  // the working folder afterwards; a folder's name ends in '/'
    std::map<std::string, std::string> facts;  // see Fact()
};

// Prepares the working folder before the child starts.
using Setup = std::function<void(const std::string& folder)>;

// RunChild in a folder of its own, with a limit of 60 s; the result holds
// the working folder's files and the child's facts.
ChildResult RunInChild(const std::function<int()>& body, const Setup& setup = {});

// In the child: records a fact for the parent to check.
void Fact(const std::string& key, const std::string& value);
// In the child: records the simulated platform's violations and open handles.
void FactPlatform();

}  // namespace zeb_test
