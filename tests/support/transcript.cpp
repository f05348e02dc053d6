/*
 * Reads the expected screen text from the source tree for tests to compare with. The fixture is
 * split into lines and cut into its named pieces once, on the first call, and later calls return
 * the same object. A file that cannot be read aborts the program, while a README without the block
 * gives an empty string.
 */
#include "tests/support/transcript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/terminal.h"

namespace zeb_test {

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::abort();
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string FixtureTranscript() {
    return ReadText(ZEB_SOURCE_DIR "/tests/fixtures/transcript.txt");
}

// The fenced block behind the heading "## What it prints".
std::string ReadmeTranscript() {
    const std::string readme = ReadText(ZEB_SOURCE_DIR "/README.md");
    const std::size_t heading = readme.find("\n## What it prints\n");
    const std::size_t open = readme.find("```\n", heading);
    const std::size_t close = readme.find("\n```\n", open + 4);
    // Without the heading, open is npos too, but open + 4 then wraps to 3 and close may still be
    // found, so a test of close alone would not do.
    if (heading == std::string::npos || open == std::string::npos || close == std::string::npos) {
        return {};
    }
    // close is the line feed before the fence, and the + 1 keeps it as the text's last character.
    return readme.substr(open + 4, close + 1 - (open + 4));
}

const Transcript& TheTranscript() {
    static const Transcript transcript = [] {
        std::vector<std::string> lines = SplitLines(FixtureTranscript());
        Transcript t;
        if (lines.size() < 12 || !lines.back().empty()) {
            std::fprintf(stderr, "the transcript fixture is too short\n");
            std::abort();
        }
        t.banner.assign(lines.begin(), lines.begin() + 5);
        t.run.assign(lines.begin() + 5, lines.end() - 1);
        t.dumping.assign(t.run.begin(), t.run.begin() + 4);
        t.userAnnounce = t.run[4];
        t.debugAnnounce = t.run[6];
        return t;
    }();
    return transcript;
}

}  // namespace zeb_test
