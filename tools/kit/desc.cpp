// The description languages' shared line walk and number readers.
#include "kit/desc.h"

#include "kit/gamedir.h"

#include <cmath>
#include <cstdlib>

namespace kit::desc {

// Walks a description line by line and hands the words to a callback; the number readers throw
// through Bad, which the walk turns into a false return naming the line.
void Bad(const std::string &msg) { throw LineError{msg}; }

double Number(const std::string &w, const char *what) {
    char *end = nullptr;
    double v = strtod(w.c_str(), &end);
    // An empty word also leaves `end` on the terminator, hence its own test; "1e999" overflows to
    // infinity and is refused.
    if (w.empty() || *end || !std::isfinite(v)) Bad(std::string(what) + " must be a number, not \"" + w + "\"");
    return v;
}

int Integer(const std::string &w, const char *what, int lo, int hi) {
    double v = Number(w, what);
    // Tested as a double because casting an out-of-range value to int is undefined; "1e2" passes
    // as 100.
    if (v != std::floor(v) || v < lo || v > hi)
        Bad(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return int(v);
}

// Unlike Number, this accepts "inf" and "nan".
bool IsNumber(const std::string &w) {
    char *end = nullptr;
    strtod(w.c_str(), &end);
    return !w.empty() && !*end;
}

bool EachLine(const std::string &text, const std::function<void(const std::vector<std::string> &, int)> &line,
              std::string *error) {
    size_t pos = 0;
    int line_no = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::vector<std::string> words = SplitWords(text.substr(pos, nl - pos));
        // After the last line this exceeds text.size(), ending the loop.
        pos = nl + 1;
        // Counted before the blank-line skip so reported numbers match the text.
        line_no++;
        if (words.empty()) continue;
        try {
            line(words, line_no);
        } catch (const LineError &e) {
            if (error) *error = "line " + std::to_string(line_no) + ": " + e.msg;
            return false;
        }
    }
    return true;
}

} // namespace kit::desc
