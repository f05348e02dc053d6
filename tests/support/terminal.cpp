/*
 * Turns captured program output into lines of text, either by replaying the cursor moves so that
 * later characters cover earlier ones, or by cutting at line feeds alone.
 */
#include "tests/support/terminal.h"

#include <cstdlib>

namespace zeb_test {

std::vector<std::string> RenderScreen(const std::string& output) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
                ++end;
            }
            if (end < output.size() && output[end] == 'G') {
                // No digits leave an empty string, which atoi turns into 0, so ESC [ G goes to
                // column 0 like ESC [ 1 G; ESC [ 5 G gives index 4.
                const int n = std::atoi(output.substr(i + 2, end - i - 2).c_str());
                column = n > 0 ? static_cast<std::size_t>(n - 1) : 0;
            }
            i = end;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) {
                line.resize(column + 1, ' ');
            }
            line[column++] = c;
        }
    }
    for (std::string& line : lines) {
        // For a line of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    return lines;
}

}  // namespace zeb_test
