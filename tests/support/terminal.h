// A small terminal: renders what a program wrote into the lines a screen
// would show. It knows line feeds, carriage returns and the cursor
// horizontal absolute sequence ESC [ n G; nothing else moves the cursor.
#pragma once

#include <string>
#include <vector>

namespace zeb_test {

// The screen's lines, trailing blanks removed; a final empty line (the
// cursor's line after a last line feed) is kept.
std::vector<std::string> RenderScreen(const std::string& output);

// Splits text at line feeds into lines, as a file viewer shows them.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace zeb_test
