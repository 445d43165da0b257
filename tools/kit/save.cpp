// Save-game and configuration readers.
#include "kit/save.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace kit {

// Converts save games between text and SaveGame, and splits configuration scripts into commands
// that can be searched. ReadSave takes the fixed part line by line through Lines, then continues
// from the same position with Token for the brace blocks; BuildSave writes the same order back.
// ConfigValue and ConfigBinding work on what ParseConfig returns and give the last match, while
// this lookup gives the first. The pointers they return refer into the searched container, so they
// last only while it is unchanged.
const std::string *SaveBlock::Find(const std::string &key) const {
    for (const auto &f : fields)
        if (f.first == key) return &f.second;
    return nullptr;
}

namespace {

// Holds a reference to the text, which must outlive it. A final line without a newline is still
// returned, and a closing newline adds no empty line: "a\n" is one line.
struct Lines {
    const std::string &t;
    size_t pos = 0;
    bool next(std::string &line) {
        if (pos >= t.size()) return false;
        size_t nl = t.find('\n', pos);
        if (nl == std::string::npos) nl = t.size();
        line = t.substr(pos, nl - pos);
        // Drops one carriage return so that files with CRLF endings read the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // May end up one past the text's size after an unterminated last line, which is why
        // readers of pos test with >= or < and not for equality.
        pos = nl + 1;
        return true;
    }
};

// Entity-text tokens: "{", "}" or a quoted (or bare) word; false at the end.
bool Token(const std::string &t, size_t &pos, std::string &out, bool &quoted) {
    while (pos < t.size() && (unsigned char)t[pos] <= ' ') pos++;
    if (pos >= t.size()) return false;
    // Lets the caller tell a structural brace from a quoted string that contains just a brace.
    quoted = false;
    if (t[pos] == '{' || t[pos] == '}') {
        out = t.substr(pos++, 1);
        return true;
    }
    if (t[pos] == '"') {
        size_t end = t.find('"', pos + 1);
        // A missing closing quote makes the rest of the text one word; the block reader then fails
        // for want of a closing brace.
        if (end == std::string::npos) end = t.size();
        out = t.substr(pos + 1, end - pos - 1);
        pos = end < t.size() ? end + 1 : end;
        quoted = true;
        return true;
    }
    size_t start = pos;
    while (pos < t.size() && (unsigned char)t[pos] > ' ' && t[pos] != '{' && t[pos] != '}' && t[pos] != '"') pos++;
    out = t.substr(start, pos - start);
    return true;
}

} // namespace

bool ReadSave(const std::string &text, SaveGame &out, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    // Clears old contents first. After a failure out holds whatever was read up to that point.
    out = {};
    Lines in{text};
    std::string line;
    if (!in.next(line)) return fail("empty save file");
    // atoi gives 0 for text that is not a number, so such a line is refused as a wrong version.
    out.version = atoi(line.c_str());
    if (out.version != 5) return fail("save version " + line + " (should be 5)");
    if (!in.next(out.comment)) return fail("no comment line");
    for (float &p : out.parms) {
        if (!in.next(line)) return fail("spawn parameters cut short");
        p = float(atof(line.c_str()));
    }
    if (!in.next(line)) return fail("no skill line");
    out.skill = atoi(line.c_str());
    if (!in.next(out.map)) return fail("no map line");
    if (!in.next(line)) return fail("no time line");
    out.time = atof(line.c_str());
    for (int i = 0; i < 64; i++) {
        if (!in.next(line)) return fail("light styles cut short");
        out.lightstyles.push_back(line);
    }
    // Blocks are free-form tokens, so line reading stops here and its position is handed on.
    size_t pos = in.pos;
    bool first = true;
    std::string tok;
    bool quoted;
    while (Token(text, pos, tok, quoted)) {
        if (tok != "{" || quoted) return fail("a block does not start with a brace");
        SaveBlock block;
        for (;;) {
            if (!Token(text, pos, tok, quoted)) return fail("end of file without closing brace");
            if (tok == "}" && !quoted) break;
            std::string key = tok, value;
            // A bare closing brace here means that the key has no value, whereas a quoted "}" is
            // an ordinary value.
            if (!Token(text, pos, value, quoted) || (!quoted && value == "}"))
                return fail("key \"" + key + "\" without a value");
            block.fields.emplace_back(key, value);
        }
        if (first)
            out.globals = std::move(block);
        else
            out.entities.push_back(std::move(block));
        first = false;
    }
    // The globals block is required, but a save without entities is accepted.
    if (first) return fail("no globals block");
    return true;
}

std::string BuildSave(const SaveGame &s) {
    std::string t;
    char buf[64];
    auto line = [&](const std::string &l) { t += l + "\n"; };
    line(std::to_string(s.version));
    line(s.comment);
    for (float p : s.parms) {
        snprintf(buf, sizeof buf, "%f", p);
        line(buf);
    }
    line(std::to_string(s.skill));
    line(s.map);
    snprintf(buf, sizeof buf, "%f", s.time);
    line(buf);
    // ReadSave counts on exactly 64 lines here, so missing or empty styles become "m" and any
    // beyond 64 are left out.
    for (int i = 0; i < 64; i++) line(i < int(s.lightstyles.size()) && !s.lightstyles[i].empty() ? s.lightstyles[i] : "m");
    auto block = [&](const SaveBlock &b) {
        t += "{\n";
        for (const auto &f : b.fields) t += "\"" + f.first + "\" \"" + f.second + "\"\n";
        t += "}\n";
    };
    block(s.globals);
    for (const auto &e : s.entities) block(e);
    return t;
}

std::vector<ConfigLine> ParseConfig(const std::string &text) {
    std::vector<ConfigLine> out;
    std::vector<std::string> words;
    auto end_command = [&] {
        // Blank lines and repeated semicolons collect no words and so produce no command.
        if (!words.empty()) {
            ConfigLine l;
            l.command = words[0];
            l.args.assign(words.begin() + 1, words.end());
            out.push_back(std::move(l));
        }
        words.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == ';') {
            end_command();
            i++;
        } else if ((unsigned char)c <= ' ') {
            i++;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') i++;
        } else if (c == '"') {
            // A newline also ends a quoted word, so an unclosed quote cannot swallow the next
            // command.
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"' && text[end] != '\n') end++;
            // An empty pair of quotes still counts as a word, so a variable can be set to an empty
            // value.
            words.push_back(text.substr(i + 1, end - i - 1));
            i = end < text.size() && text[end] == '"' ? end + 1 : end;
        } else {
            // Comments are recognised only where a word could start, so the bare word a//b stays
            // whole.
            size_t start = i;
            while (i < text.size() && (unsigned char)text[i] > ' ' && text[i] != ';' && text[i] != '"') i++;
            words.push_back(text.substr(start, i - start));
        }
    }
    // Finishes a last command that has no newline or semicolon after it.
    end_command();
    return out;
}

// Later lines override earlier ones, as when a script is run in order. Names compare without
// regard to case, and a line with just the name is passed over.
const std::string *ConfigValue(const std::vector<ConfigLine> &lines, const std::string &name) {
    const std::string *found = nullptr;
    for (const auto &l : lines)
        if (strcasecmp(l.command.c_str(), name.c_str()) == 0 && !l.args.empty()) found = &l.args[0];
    return found;
}

// The key ignores case but the word bind must be lower case. An unquoted command of several words
// yields its first word alone.
const std::string *ConfigBinding(const std::vector<ConfigLine> &lines, const std::string &key) {
    const std::string *found = nullptr;
    for (const auto &l : lines)
        if (l.command == "bind" && l.args.size() >= 2 && strcasecmp(l.args[0].c_str(), key.c_str()) == 0)
            found = &l.args[1];
    return found;
}

} // namespace kit
