// The map description language: one command per line (boxes, rooms, stairs,
// entities, lights, brush-entity blocks), read into a MapDescription that the
// compiler turns into a map. tools/docs/map.md documents the language.
#include "kit/map.h"
#include "kit/wad.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kit {

// Reads the text line by line into a MapDescription: ParseMapDescription puts worldspawn at entity
// 0, then Tokenize splits each line and Parser::Line hands the tokens to the command's method. Box
// commands all end in AddBox, which files the box under the open block's entity or else under
// worldspawn; key and value pairs all go through Pairs. The Parser carries the line number, the
// open block and the last entity from line to line, so the order of lines matters. The first
// failure stops the parse with a message in `error`, leaving `out` partly filled.
const std::string *MapEntity::Find(const std::string &key) const {
    for (auto &kv : keys)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

// A key that is already present keeps its place and takes the new value, so keys stay unique, stay
// in order of first use, and the last setting wins.
void MapEntity::Set(const std::string &key, const std::string &value) {
    for (auto &kv : keys)
        if (kv.first == key) { kv.second = value; return; }
    keys.emplace_back(key, value);
}

namespace {

struct Token {
    std::string text;
    // Kept because quoting changes the meaning: a quoted "12" is not taken as a positional number,
    // and a quoted word is refused as a command or an option.
    bool quoted = false;
};

struct Parser {
    // Both are references to the caller's objects, so boxes and entities land in the result as
    // they are read; worldspawn must already be in desc.entities before a line is handled.
    MapDescription &desc;
    std::string &error;
    Parser(MapDescription &d, std::string &e) : desc(d), error(e) {}
    // Raised by ParseMapDescription before each line is handled, so the first line is 1; it goes
    // into messages and is stored in boxes and entities.
    int line = 0;
    // An index rather than a pointer, since entities declared inside the block can make
    // desc.entities reallocate.
    int block_entity = -1; // index of the open "begin" entity, -1 outside
    // Where the open block began, for messages about it that are raised on a later line.
    int block_line = 0;
    int last_entity = -1;  // the entity "key" lines add to

    // Returns false so that callers can write `return Fail(...)` and pass the failure straight up.
    bool Fail(const std::string &why) {
        char buf[32];
        snprintf(buf, sizeof buf, "line %d: ", line);
        error = buf + why;
        return false;
    }

    // Static, so it reports through `why` without a line number; ParseMapDescription adds that
    // with Fail. An empty or comment line succeeds with no tokens, while "" gives one empty quoted
    // token.
    static bool Tokenize(const std::string &text, std::vector<Token> &out, std::string &why) {
        size_t i = 0, n = text.size();
        while (i < n) {
            unsigned char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r') { i++; continue; }
            // Tested where a token would start, so a # or // inside a word or a quoted string is
            // ordinary text: `a#b` is one token, `a #b` is the token `a` and a comment.
            if (c == '#' || (c == '/' && i + 1 < n && text[i + 1] == '/')) break;
            Token t;
            if (c == '"') {
                // There are no escapes: the next quote ends the string, so a value can never
                // contain one.
                size_t end = text.find('"', i + 1);
                if (end == std::string::npos) { why = "unterminated quoted string"; return false; }
                t.text = text.substr(i + 1, end - i - 1);
                t.quoted = true;
                i = end + 1;
            } else {
                size_t start = i;
                while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '"') i++;
                t.text = text.substr(start, i - start);
            }
            // Unsigned, so bytes of 128 and above don't turn negative and fail as control
            // characters. A tab inside quotes is refused here too.
            for (unsigned char ch : t.text)
                if (ch < 32 || ch == 127) { why = "control character in the text"; return false; }
            out.push_back(std::move(t));
        }
        return true;
    }

    bool Number(const Token &t, double &v, const char *what) {
        const char *s = t.text.c_str();
        char *end = nullptr;
        errno = 0;
        v = strtod(s, &end);
        // `*end` catches trailing text such as `12x`; errno catches values out of range for a
        // double; isfinite catches `inf` and `nan`, which strtod accepts.
        if (t.text.empty() || *end || errno || !std::isfinite(v))
            return Fail(std::string("expected a number for ") + what + ", found \"" + t.text + "\"");
        return true;
    }

    bool Coord(const Token &t, double &v) {
        if (!Number(t, v, "a coordinate")) return false;
        if (std::fabs(v) > kMapCoordLimit) {
            char buf[96];
            snprintf(buf, sizeof buf, "coordinate %g beyond the map's limit of +-%g", v, kMapCoordLimit);
            return Fail(buf);
        }
        return true;
    }

    bool Integer(const Token &t, int &v, int lo, int hi, const char *what) {
        const char *s = t.text.c_str();
        char *end = nullptr;
        errno = 0;
        long l = strtol(s, &end, 10);
        if (t.text.empty() || *end || errno)
            return Fail(std::string("expected a whole number for ") + what + ", found \"" + t.text + "\"");
        // Compared as long before the cast, so a value too large for int is refused instead of
        // wrapped. Both ends of the range are allowed.
        if (l < lo || l > hi) {
            char buf[96];
            snprintf(buf, sizeof buf, "%s %ld out of range %d..%d", what, l, lo, hi);
            return Fail(buf);
        }
        v = int(l);
        return true;
    }

    // A test without an error message, for optional positions. It lets through `nan` or `1.5`,
    // which Coord or Integer then refuses with a proper message.
    static bool IsNumber(const Token &t) {
        if (t.quoted || t.text.empty()) return false;
        char *end = nullptr;
        strtod(t.text.c_str(), &end);
        return *end == 0;
    }

    bool TextureName(const std::string &name) {
        if (name.empty()) return Fail("empty texture name");
        if (int(name.size()) > kMapMaxTextureName)
            return Fail("texture name \"" + name + "\" longer than 15 characters");
        // The = is barred because Options splits SIDE=TEXTURE at the first one; a name holding it
        // could not be told from an option.
        for (unsigned char c : name)
            if (c <= 32 || c >= 127 || c == '=' || c == '"')
                return Fail("bad character in texture name \"" + name + "\"");
        return true;
    }

    // Lowers the text but not the prefix, so the prefix must be given in lower case.
    static bool StartsWithNoCase(const std::string &s, const char *prefix) {
        for (size_t i = 0; prefix[i]; i++)
            if (i >= s.size() || tolower((unsigned char)s[i]) != prefix[i]) return false;
        return true;
    }

    // The name decides: `SKY1` is sky, `*lava1` is lava, and any other name starting with * or !
    // is water, such as `*teleport`. Names without these marks are solid, so `lava1` is a solid
    // wall.
    static int ContentsOfTexture(const std::string &tex) {
        if (StartsWithNoCase(tex, "sky")) return kContentsSky;
        if (tex[0] != '*' && tex[0] != '!') return kContentsSolid;
        std::string low;
        for (char c : tex) low += char(tolower((unsigned char)c));
        if (low.find("lava") != std::string::npos) return kContentsLava;
        if (low.find("slime") != std::string::npos) return kContentsSlime;
        return kContentsWater;
    }

    bool Key(const std::string &key, const std::string &value) {
        if (key.empty()) return Fail("empty key");
        if (int(key.size()) > kMapMaxKeyLength) return Fail("key \"" + key.substr(0, 20) + "...\" too long");
        if (int(value.size()) > kMapMaxValueLength) return Fail("value of \"" + key + "\" too long");
        return true;
    }

    // KEY VALUE pairs from tokens[from..] into entity e.
    bool Pairs(const std::vector<Token> &tok, size_t from, MapEntity &e) {
        if ((tok.size() - from) % 2) return Fail("key \"" + tok.back().text + "\" has no value");
        for (size_t i = from; i + 1 < tok.size(); i += 2) {
            if (!Key(tok[i].text, tok[i + 1].text)) return false;
            // Worldspawn is recognised by address, so `e` must refer to the element in
            // desc.entities; a copy would slip past this test and the one for "origin".
            if (tok[i].text == "classname" && &e == &desc.entities[0])
                return Fail("worldspawn's classname cannot change");
            // The limit counts new keys alone, so an entity that is full can still have an
            // existing key changed.
            if (!e.Find(tok[i].text) && int(e.keys.size()) >= kMapMaxKeys)
                return Fail("more than 64 keys in one entity");
            if (tok[i].text == "origin" && &e != &desc.entities[0]) {
                // An origin given as a key places the entity like X Y Z does.
                std::vector<Token> parts;
                std::string why;
                // The result can be ignored: the value has already been through Tokenize, so it
                // holds no quote or control character that could make this fail. The key keeps its
                // text as written, unlike in Origin.
                Tokenize(tok[i + 1].text, parts, why);
                if (parts.size() != 3) return Fail("\"origin\" needs three numbers");
                for (int k = 0; k < 3; k++)
                    if (!Coord(parts[k], e.origin[k])) return false;
                e.has_origin = true;
            }
            e.Set(tok[i].text, tok[i + 1].text);
        }
        return true;
    }

    // Looked up anew for each box, as the entity array may have moved since the block was opened.
    MapEntity &Target() { return desc.entities[block_entity >= 0 ? block_entity : 0]; }

    bool AddBox(MapBox b) {
        // Counts boxes over all entities together, not per entity.
        if (desc.box_count >= kMapMaxBoxes) return Fail("more than 16384 boxes");
        for (int k = 0; k < 3; k++) {
            if (b.mins[k] > b.maxs[k]) std::swap(b.mins[k], b.maxs[k]);
            if (!(b.maxs[k] - b.mins[k] > 0)) return Fail("box has no volume");
            // Coord has checked the typed numbers, but Room builds walls outside its corners: with
            // a corner on the limit and walls 16 thick, the wall reaches 16 units past it.
            if (std::fabs(b.mins[k]) > kMapCoordLimit || std::fabs(b.maxs[k]) > kMapCoordLimit)
                return Fail("box reaches beyond the map's limit of +-4096");
        }
        b.line = line;
        Target().boxes.push_back(b);
        desc.box_count++;
        return true;
    }

    bool Corners(const std::vector<Token> &tok, size_t at, double mins[3], double maxs[3]) {
        if (tok.size() < at + 6) return Fail("\"" + tok[0].text + "\" needs six coordinates");
        for (int k = 0; k < 3; k++) {
            if (!Coord(tok[at + k], mins[k]) || !Coord(tok[at + 3 + k], maxs[k])) return false;
            // The two corners may be given in any order; callers such as Stairs can rely on mins
            // <= maxs. Equal values pass here and are refused later by AddBox.
            if (mins[k] > maxs[k]) std::swap(mins[k], maxs[k]);
        }
        return true;
    }

    // The order of the names is a contract: side / 2 is the axis and an odd side faces its
    // negative direction, so "south" is 3, axis 1, toward -y. Room and the box textures index by
    // it.
    static int SideOf(const std::string &w) {
        static const char *names[6][2] = {{"east", "+x"}, {"west", "-x"}, {"north", "+y"},
                                          {"south", "-y"}, {"top", "+z"},  {"bottom", "-z"}};
        for (int s = 0; s < 6; s++)
            if (w == names[s][0] || w == names[s][1]) return s;
        return -1;
    }

    // The trailing SIDE=TEXTURE and name=value options of a box-like command.
    bool Options(const std::vector<Token> &tok, size_t from, std::string sides[6], double *thick) {
        for (size_t i = from; i < tok.size(); i++) {
            const std::string &w = tok[i].text;
            size_t eq = w.find('=');
            // Splits at the first =, so a second one ends up in the texture name and is refused
            // there. If a side is named twice, the last one counts.
            if (tok[i].quoted || eq == std::string::npos) return Fail("unexpected \"" + w + "\"");
            std::string name = w.substr(0, eq), value = w.substr(eq + 1);
            // Callers that have no thickness pass null; the word then falls through to SideOf and
            // fails as an unknown side.
            if (name == "thick" && thick) {
                Token t{value, false};
                if (!Number(t, *thick, "thick")) return false;
                if (!(*thick >= 1 && *thick <= 1024)) return Fail("thick must be 1..1024");
                continue;
            }
            int s = SideOf(name);
            if (s < 0) return Fail("unknown side \"" + name + "\" (east west north south top bottom, +x..-z)");
            if (!TextureName(value)) return false;
            sides[s] = value;
        }
        return true;
    }

    bool BoxCommand(const std::vector<Token> &tok) {
        const std::string &cmd = tok[0].text;
        MapBox b;
        if (!Corners(tok, 1, b.mins, b.maxs)) return false;
        size_t next = 7;
        if (cmd == "air" || cmd == "clip") {
            if (tok.size() > 7) return Fail("\"" + cmd + "\" takes only six coordinates");
            b.contents = cmd == "air" ? kContentsEmpty : kContentsPlayerClip;
            return AddBox(b);
        }
        std::string tex;
        // The texture is optional at this point: a word holding = is left for Options, and `next`
        // stays on it.
        if (next < tok.size() && (tok[next].quoted || tok[next].text.find('=') == std::string::npos))
            tex = tok[next++].text;
        if (cmd == "box") {
            if (tex.empty()) return Fail("\"box\" needs a texture");
            if (!TextureName(tex)) return false;
            // Contents follow the main texture alone; a SIDE=TEXTURE option changes how a side
            // looks, not what the box is.
            b.contents = ContentsOfTexture(tex);
        } else {
            static const struct { const char *cmd; int contents; const char *tex; } kinds[] = {
                {"solid", kContentsSolid, "wall"}, {"water", kContentsWater, "*water"},
                {"slime", kContentsSlime, "*slime"}, {"lava", kContentsLava, "*lava"},
                {"sky", kContentsSky, "sky"},
            };
            // Here the command sets the contents, whatever the texture says: `water` with `*lava1`
            // is still water. A missing texture falls back to the one in the table.
            for (auto &k : kinds)
                if (cmd == k.cmd) {
                    b.contents = k.contents;
                    if (tex.empty()) tex = k.tex;
                }
            if (!TextureName(tex)) return false;
            bool liquid = b.contents == kContentsWater || b.contents == kContentsSlime || b.contents == kContentsLava;
            if (liquid && tex[0] != '*' && tex[0] != '!')
                return Fail("a " + cmd + " box needs a texture beginning with \"*\", not \"" + tex + "\"");
            if (b.contents == kContentsSky && !StartsWithNoCase(tex, "sky"))
                return Fail("a sky box needs a texture beginning with \"sky\", not \"" + tex + "\"");
        }
        std::string sides[6];
        if (!Options(tok, next, sides, nullptr)) return false;
        for (int s = 0; s < 6; s++) b.textures[s] = sides[s].empty() ? tex : sides[s];
        return AddBox(b);
    }

    bool Room(const std::vector<Token> &tok) {
        double lo[3], hi[3];
        if (!Corners(tok, 1, lo, hi)) return false;
        if (tok.size() < 8 || tok[7].text.find('=') != std::string::npos) return Fail("\"room\" needs a texture");
        const std::string &tex = tok[7].text;
        if (!TextureName(tex)) return false;
        std::string sides[6];
        double t = 16;
        if (!Options(tok, 8, sides, &t)) return false;
        // Walls cover the corners so the six boxes seal the interior.
        for (int s = 0; s < 6; s++) {
            int axis = s / 2;
            MapBox b;
            // Axes before the wall's own stay at the interior size and the rest grow by t, so
            // walls meet without overlapping. For 0 0 0 to 256 256 256 and t = 16, the east wall
            // is x 256..272 with y and z -16..272, the north wall is x 0..256, y 256..272, z
            // -16..272, and the top covers just 0..256 in x and y.
            for (int k = 0; k < 3; k++) {
                b.mins[k] = lo[k] - (k < axis ? 0 : t);
                b.maxs[k] = hi[k] + (k < axis ? 0 : t);
            }
            if (s % 2 == 0) b.mins[axis] = hi[axis]; else b.maxs[axis] = lo[axis];
            std::string wt = sides[s].empty() ? tex : sides[s];
            // Worked out per wall, so `top=sky1` makes the ceiling a sky box while the other walls
            // stay solid.
            b.contents = ContentsOfTexture(wt);
            for (auto &x : b.textures) x = wt;
            if (!AddBox(b)) return false;
        }
        return true;
    }

    bool Stairs(const std::vector<Token> &tok) {
        double lo[3], hi[3];
        if (!Corners(tok, 1, lo, hi)) return false;
        if (tok.size() < 10) return Fail("\"stairs\" needs six coordinates, a step count, a direction and a texture");
        int steps;
        if (!Integer(tok[7], steps, 1, kMapMaxStairSteps, "step count")) return false;
        const std::string &dir = tok[8].text;
        int axis = dir == "+x" || dir == "-x" ? 0 : dir == "+y" || dir == "-y" ? 1 : -1;
        if (axis < 0) return Fail("stairs climb toward +x, -x, +y or -y, not \"" + dir + "\"");
        bool up = dir[0] == '+';
        const std::string &tex = tok[9].text;
        if (!TextureName(tex)) return false;
        std::string sides[6];
        if (!Options(tok, 10, sides, nullptr)) return false;
        // `steps` is at least 1 here, so the division holds. From 32 0 0 to 160 48 64 with 4
        // steps, run is 32 and rise 16: the tops are at 16, 32, 48 and 64.
        double run = (hi[axis] - lo[axis]) / steps, rise = (hi[2] - lo[2]) / steps;
        for (int i = 0; i < steps; i++) {
            MapBox b;
            for (int k = 0; k < 3; k++) { b.mins[k] = lo[k]; b.maxs[k] = hi[k]; }
            // The last step takes the far edge itself, as summing rounded runs could miss it by a
            // hair. Neighbours compute their common edge by the same expression, so no gap opens
            // between them.
            double a = lo[axis] + run * i, c = i + 1 == steps ? hi[axis] : lo[axis] + run * (i + 1);
            // Climbing toward the negative direction mirrors the span about the box: with x
            // 32..160 and 4 steps, the first and lowest step lies at 128..160 and the last at
            // 32..64.
            if (up) { b.mins[axis] = a; b.maxs[axis] = c; }
            else { b.mins[axis] = hi[axis] - (c - lo[axis]); b.maxs[axis] = hi[axis] - (a - lo[axis]); }
            // Just the top changes; every step starts at the box's bottom, so the stairs are
            // filled underneath.
            b.maxs[2] = i + 1 == steps ? hi[2] : lo[2] + rise * (i + 1);
            b.contents = ContentsOfTexture(tex);
            for (int s = 0; s < 6; s++) b.textures[s] = sides[s].empty() ? tex : sides[s];
            if (!AddBox(b)) return false;
        }
        return true;
    }

    bool NewEntity(const std::string &classname) {
        if (int(desc.entities.size()) >= kMapMaxEntities) return Fail("more than 4096 entities");
        if (!Key("classname", classname)) return false;
        if (classname == "worldspawn") return Fail("worldspawn is the first entity already; use \"worldspawn\" for its keys");
        MapEntity e;
        e.keys.emplace_back("classname", classname);
        e.line = line;
        desc.entities.push_back(std::move(e));
        // From here on "key" lines go to this entity, even when it was declared inside a block
        // that is still open.
        last_entity = int(desc.entities.size()) - 1;
        return true;
    }

    bool Origin(const std::vector<Token> &tok, size_t at, MapEntity &e) {
        for (int k = 0; k < 3; k++)
            if (!Coord(tok[at + k], e.origin[k])) return false;
        e.has_origin = true;
        char buf[96];
        // The key is rounded to six significant digits while e.origin keeps the full number:
        // 1234.5678 is written as 1234.57.
        snprintf(buf, sizeof buf, "%g %g %g", e.origin[0], e.origin[1], e.origin[2]);
        e.Set("origin", buf);
        return true;
    }

    bool Line(const std::vector<Token> &tok) {
        const std::string &cmd = tok[0].text;
        if (tok[0].quoted) return Fail("a line starts with a command, not a quoted string");
        if (cmd == "box" || cmd == "solid" || cmd == "water" || cmd == "slime" || cmd == "lava" || cmd == "sky" ||
            cmd == "air" || cmd == "clip")
            return BoxCommand(tok);
        if (cmd == "room") return Room(tok);
        if (cmd == "stairs") return Stairs(tok);
        if (cmd == "worldspawn") {
            // Allowed inside a block too: it sends later "key" lines to worldspawn, but boxes
            // still go to the block.
            if (!Pairs(tok, 1, desc.entities[0])) return false;
            last_entity = 0;
            return true;
        }
        if (cmd == "key") {
            if (last_entity < 0) return Fail("\"key\" before any entity");
            if (tok.size() != 3) return Fail("\"key\" takes a key and a value");
            return Pairs(tok, 1, desc.entities[last_entity]);
        }
        if (cmd == "texture") {
            if (tok.size() < 4 || tok.size() > 5) return Fail("\"texture\" takes a name, a width, a height and a style");
            if (!TextureName(tok[1].text)) return false;
            MapTextureDecl d;
            if (!Integer(tok[2], d.width, 16, kMapMaxTextureSize, "width") ||
                !Integer(tok[3], d.height, 16, kMapMaxTextureSize, "height"))
                return false;
            if (d.width % 16 || d.height % 16) return Fail("texture sizes must be multiples of 16");
            if (tok.size() == 5) {
                TextureStyle style;
                d.style = tok[4].text;
                if (!ParseTextureStyle(d.style, style)) return Fail("unknown texture style \"" + d.style + "\"");
            }
            // A second declaration of the same name replaces the first.
            desc.textures[tok[1].text] = d;
            return true;
        }
        if (cmd == "entity" || cmd == "light") {
            bool light = cmd == "light";
            if (!light && tok.size() < 2) return Fail("\"entity\" needs a classname");
            if (!NewEntity(light ? "light" : tok[1].text)) return false;
            // Taken after NewEntity has grown the array; it stays valid because nothing below adds
            // another entity.
            MapEntity &e = desc.entities.back();
            size_t at = light ? 1 : 2;
            // All three must be unquoted numbers to count as a position; otherwise an entity's
            // words are read as key and value pairs from here.
            if (at + 3 <= tok.size() && IsNumber(tok[at]) && IsNumber(tok[at + 1]) && IsNumber(tok[at + 2])) {
                if (!Origin(tok, at, e)) return false;
                at += 3;
            } else if (light) {
                return Fail("\"light\" needs a position");
            }
            if (light) {
                if (at < tok.size() && IsNumber(tok[at])) {
                    double v;
                    if (!Number(tok[at], v, "the light level")) return false;
                    if (!(v > 0 && v <= 10000)) return Fail("light level must be above 0 and at most 10000");
                    e.Set("light", tok[at].text);
                    at++;
                }
                // Reached with or without a level, but a lone number is always taken as the level,
                // so a style needs a level before it.
                if (at < tok.size() && IsNumber(tok[at])) {
                    int style;
                    if (!Integer(tok[at], style, 0, 63, "light style")) return false;
                    e.Set("style", tok[at].text);
                    at++;
                }
            }
            return Pairs(tok, at, e);
        }
        if (cmd == "begin") {
            if (block_entity >= 0) return Fail("\"begin\" inside the block opened at line " + std::to_string(block_line));
            if (tok.size() < 2) return Fail("\"begin\" needs a classname");
            if (!NewEntity(tok[1].text)) return false;
            // NewEntity has just set last_entity to the new entity, so both indices name the block
            // until another entity or worldspawn line moves last_entity.
            block_entity = last_entity;
            block_line = line;
            return Pairs(tok, 2, desc.entities.back());
        }
        if (cmd == "end") {
            if (block_entity < 0) return Fail("\"end\" without \"begin\"");
            if (tok.size() != 1) return Fail("\"end\" takes nothing after it");
            bool any = false;
            // Air boxes don't count, since they add nothing the entity could consist of.
            for (auto &b : desc.entities[block_entity].boxes) any |= b.contents != kContentsEmpty;
            if (!any) return Fail("the block opened at line " + std::to_string(block_line) + " has no boxes");
            // (a block of clip boxes alone is an invisible wall the game can move)
            block_entity = -1;
            return true;
        }
        return Fail("unknown command \"" + cmd + "\"");
    }
};

} // namespace

bool ParseMapDescription(const std::string &text, MapDescription &out, std::string &error) {
    out = MapDescription();
    error.clear();
    MapEntity world;
    // Put in directly because NewEntity refuses this classname; index 0 is what Target, Pairs and
    // the final check take to be the world.
    world.keys.emplace_back("classname", "worldspawn");
    out.entities.push_back(std::move(world));
    Parser p(out, error);
    if (text.size() > size_t(kMapMaxTextSize)) {
        error = "description larger than 4 MB";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        error = "description holds a NUL byte";
        return false;
    }
    size_t pos = 0;
    // With <=, the text after the last newline is read as a line as well, even when empty; `pos`
    // then becomes size + 1 and ends the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        p.line++;
        std::vector<Token> tok;
        std::string why;
        if (!Parser::Tokenize(text.substr(pos, nl - pos), tok, why)) return p.Fail(why);
        // Line reads tok[0] unchecked, so blank and comment lines must be skipped here.
        if (!tok.empty() && !p.Line(tok)) return false;
        pos = nl + 1;
    }
    if (p.block_entity >= 0) {
        // Built by hand rather than with Fail, to name the line of the "begin" instead of the last
        // line of the text.
        error = "line " + std::to_string(p.block_line) + ": \"begin\" has no \"end\"";
        return false;
    }
    bool any = false;
    // Stricter than the check at "end": clip boxes don't count here, and neither do boxes inside
    // blocks.
    for (auto &b : out.entities[0].boxes) any |= b.contents != kContentsEmpty && b.contents != kContentsPlayerClip;
    if (!any) {
        error = "the map has no world boxes";
        return false;
    }
    return true;
}

} // namespace kit
