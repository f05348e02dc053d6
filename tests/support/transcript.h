// The expected screen of a run that saves both regions on a terminal, in
// one fixture (tests/fixtures/transcript.txt) that the README shows and
// every check of the program's output reads.
#pragma once

#include <string>
#include <vector>

namespace zeb_test {

struct Transcript {
    // The five banner lines; the build line holds a sample date.
    std::vector<std::string> banner;
    // The lines behind the banner, from "Devices found: 1" to "Success!"
    // (the fixture ends that line; the line behind it is not here).
    std::vector<std::string> run;
    // Pieces of `run`: the four lines up to the first download, and the
    // line that announces each download.
    std::vector<std::string> dumping;
    std::string userAnnounce;
    std::string debugAnnounce;
};

const Transcript& TheTranscript();

// The text of the README's copy of the transcript, and of the fixture.
std::string ReadmeTranscript();
std::string FixtureTranscript();

}  // namespace zeb_test
