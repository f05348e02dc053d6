// Runs a piece of the tool in a forked child, the way the program runs:
// fresh globals, its own working folder, standard output of its own (a
// file, so that the console reads as redirected unless the simulated bus
// says it is a terminal).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
    int exitStatus = 0;  // the body's result as the shell sees it (0..255), or -signal
    std::string output;  // everything the child wrote to standard output
    std::map<std::string, std::vector<std::uint8_t>>
        files;  // the working folder afterwards; a folder's name ends in '/'
    std::map<std::string, std::string> facts;  // see Fact()
};

// Prepares the working folder before the child starts.
using Setup = std::function<void(const std::string& folder)>;

// Forks; the child enters a fresh working folder, redirects standard output,
// runs body() and exits with its result. The child is killed after 60 s.
ChildResult RunInChild(const std::function<int()>& body, const Setup& setup = {});

// In the child: records a fact for the parent to check.
void Fact(const std::string& key, const std::string& value);
// In the child: records the simulated platform's violations and open handles.
void FactPlatform();

}  // namespace testing_support
