// What the kit's line-based description languages share (game, model and
// sound descriptions): words per line, numbers with a clear reason when a
// word is not one, and the "line N: reason" a bad line stops with.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kit::desc {

// Thrown by a line's reader; EachLine turns it into "line N: msg".
struct LineError {
    std::string msg;
};
[[noreturn]] void Bad(const std::string &msg);

// A finite number, else "WHAT must be a number, not "WORD"".
double Number(const std::string &w, const char *what);
// A whole number from lo to hi, else "WHAT must be a whole number from LO to HI".
int Integer(const std::string &w, const char *what, int lo, int hi);
bool IsNumber(const std::string &w);

// Calls `line` with the words of every line that has any (SplitWords) and
// its 1-based number. A LineError stops the walk: false, with "line N: msg"
// in `error`.
bool EachLine(const std::string &text, const std::function<void(const std::vector<std::string> &, int)> &line,
              std::string *error);

} // namespace kit::desc
