// The model-description builder: parses every line into parts, poses and
// frame lists, paints the skin as it goes, then places each part's vertices
// in every frame by interpolating the key poses and hands the result to the
// alias-model writer's checks.
#include "kit/modeldesc.h"

#include "kit/desc.h"
#include "kit/draw.h"
#include "kit/palette.h"
#include "kit/wad.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kit {

namespace {

using desc::Bad;
using desc::Integer;
using desc::IsNumber;
using desc::LineError;
using desc::Number;

// Coordinates stay well inside what a model's byte-quantised frames can hold
// with any useful precision.
float Coord(const std::string &w) {
    // The size test runs on the double, before narrowing to float. The callers below read every
    // position through here, so corners, pivots, moves and turns share the same limit; scale
    // factors are read separately and have their own.
    double v = Number(w, "coordinate");
    if (std::fabs(v) > 4096) Bad("coordinates lie within -4096..4096");
    return float(v);
}
// Checks the word count before reading, so callers may pass an `at` close to or past the end of
// the line and then step on by the words they used. `what` only names the item in the message.
Vec3 Three(const std::vector<std::string> &w, size_t at, const char *what) {
    if (at + 3 > w.size()) Bad(std::string(what) + " needs three numbers");
    return {Coord(w[at]), Coord(w[at + 1]), Coord(w[at + 2])};
}

const std::map<std::string, int> &Ramps() {
    static const std::map<std::string, int> r = {
        {"grey", kGrey}, {"brown", kBrown}, {"steel", kSteel}, {"green", kGreen}, {"red", kRed},
        {"rust", kRust}, {"gold", kGold}, {"skin", kSkin}, {"purple", kPurple}, {"pink", kPink},
        {"tan", kTan}, {"olive", kOlive}, {"yellow", kYellow}, {"blue", kBlue}, {"fire", kFire}, {"glow", kGlow}};
    return r;
}

// A colour at w[at]: a ramp name and an optional shade 0-15 after it (default
// 8), or a palette index 0-254. Advances `at` past what it used.
int Colour(const std::vector<std::string> &w, size_t &at) {
    // `at` moves past one or two words. "fire 12" uses both, while "fire style" uses only the
    // first, leaving "style" for the caller to read.
    if (at >= w.size()) Bad("a colour is missing");
    auto it = Ramps().find(w[at]);
    // A plain palette index takes no shade: in "40 3" the 3 is left over, and the caller rejects
    // it as an extra word.
    if (it == Ramps().end()) return Integer(w[at++], "colour", 0, 254);
    at++;
    int shade = 8;
    // Only a word starting with a digit counts as a shade, which lets the shade be left out before
    // another keyword. A word such as "-3" is therefore not consumed here either.
    if (at < w.size() && !w[at].empty() && (isdigit((unsigned char)w[at][0]))) shade = Integer(w[at++], "shade", 0, 15);
    return RampColour(it->second, shade);
}
// Unlike Colour this takes a ramp name alone, because a gradient supplies its own shades; it
// leaves `at` unchanged.
int RampOf(const std::vector<std::string> &w, size_t at) {
    if (at >= w.size()) Bad("a colour ramp is missing");
    auto it = Ramps().find(w[at]);
    if (it == Ramps().end()) Bad("\"" + w[at] + "\" is not a colour ramp");
    return it->second;
}

// Skin texels, y growing downward. A width or height of 0 is just the unset state; ReadRect
// accepts sizes from 1 up.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
// Limits the numbers but does not compare them with the skin. For part rectangles that test waits
// until Finish, so a part line may come before the skin line.
Rect ReadRect(const std::vector<std::string> &w, size_t at, const char *what) {
    if (at + 4 > w.size()) Bad(std::string(what) + " needs X Y W H");
    Rect r{Integer(w[at], "x", 0, 4096), Integer(w[at + 1], "y", 0, 4096), Integer(w[at + 2], "width", 1, 4096),
           Integer(w[at + 3], "height", 1, 4096)};
    return r;
}

// --- transforms -------------------------------------------------------------------

struct Xf {
    // Maps a point p to m * p + t, rows first. The default is the identity, so the helpers below
    // set only the entries that differ from it.
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 t{0, 0, 0};
};
Vec3 Apply(const Xf &x, const Vec3 &p) {
    Vec3 o;
    for (int i = 0; i < 3; i++) o[i] = x.m[i][0] * p[0] + x.m[i][1] * p[1] + x.m[i][2] * p[2] + x.t[i];
    return o;
}
// a after b.
Xf Compose(const Xf &a, const Xf &b) {
    // Applying the result equals Apply(a, Apply(b, p)): the matrices multiply, and b's offset is
    // itself carried through a before a's offset is added. The order matters; swapping the
    // arguments makes a part turn about the wrong point.
    Xf o;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) o.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        o.t[i] = a.m[i][0] * b.t[0] + a.m[i][1] * b.t[1] + a.m[i][2] * b.t[2] + a.t[i];
    }
    return o;
}
Xf Translate(const Vec3 &v) {
    Xf x;
    x.t = v;
    return x;
}
Xf Scale(const Vec3 &s) {
    Xf x;
    for (int i = 0; i < 3; i++) x.m[i][i] = s[i];
    return x;
}
// Pitch tips the front (+x) down, yaw turns it to the left (+y), roll lifts
// the left side; applied roll, then pitch, then yaw, as entity angles are.
Xf Rotation(const Vec3 &angles) {
    // Checked by hand for 90 degrees: pitch sends (1, 0, 0) to (0, 0, -1), yaw sends (1, 0, 0) to
    // (0, 1, 0), and roll sends (0, 1, 0) to (0, 0, 1). The angles are in degrees.
    const double k = M_PI / 180;
    double p = angles[0] * k, y = angles[1] * k, r = angles[2] * k;
    Xf roll, pitch, yaw;
    roll.m[1][1] = float(std::cos(r)), roll.m[1][2] = float(-std::sin(r));
    roll.m[2][1] = float(std::sin(r)), roll.m[2][2] = float(std::cos(r));
    pitch.m[0][0] = float(std::cos(p)), pitch.m[0][2] = float(std::sin(p));
    pitch.m[2][0] = float(-std::sin(p)), pitch.m[2][2] = float(std::cos(p));
    yaw.m[0][0] = float(std::cos(y)), yaw.m[0][1] = float(-std::sin(y));
    yaw.m[1][0] = float(std::sin(y)), yaw.m[1][1] = float(std::cos(y));
    return Compose(yaw, Compose(pitch, roll));
}
Vec3 Neg(const Vec3 &v) { return {-v[0], -v[1], -v[2]}; }

// --- the description ------------------------------------------------------------

enum class Shape { Box, Pyramid, Diamond, Cylinder };

// `lo` is below `hi` on every axis, which PartCmd enforces and the cylinder caps divide by.
// `parent` is an index into Description::parts, -1 for none, and is lower than the part's own
// index. `turn` is the part's built-in rotation, applied in every pose. `line` is kept for errors
// found only after all lines are read.
struct Part {
    std::string name;
    Shape shape = Shape::Box;
    Vec3 lo{}, hi{};
    int sides = 8;
    Rect skin, front;
    bool has_front = false;
    int parent = -1;
    Vec3 pivot{};
    Vec3 turn{0, 0, 0};
    int line = 0;
    std::vector<Vec3> rest; // the part's vertices before any pose
};

// What a pose does to one part.
struct PartState {
    // The defaults change nothing, so a part that a pose leaves out stays as it was built.
    Vec3 turn{0, 0, 0}, move{0, 0, 0}, scale{1, 1, 1};
};
struct Pose {
    std::map<int, PartState> parts; // by part index; -1 is the whole model ("all")
};
// Returns by value and adds nothing to the map, so the poses can be read through const references
// while frames are made.
PartState StateOf(const Pose &p, int part) {
    auto it = p.parts.find(part);
    return it == p.parts.end() ? PartState{} : it->second;
}
// Brings an angle into -180 up to but not including 180. fmod keeps the sign of its input, hence
// the correction for negatives: 350 gives 530, then 170, then -10; -190 gives -10, then 350, then
// 170. Exactly 180 becomes -180.
float Wrap180(float d) {
    d = std::fmod(d + 180.0f, 360.0f);
    if (d < 0) d += 360;
    return d - 180;
}
// Angles turn the shorter way, so a looped spin keeps turning on.
PartState Lerp(const PartState &a, const PartState &b, float f) {
    // Each angle is blended on its own. From 350 to 10 the difference is -340, wrapped to 20, so
    // halfway is 360 and not 180. The result may lie outside 0..360, which the sine and cosine in
    // Rotation accept.
    PartState o;
    for (int k = 0; k < 3; k++) {
        o.turn[k] = a.turn[k] + Wrap180(b.turn[k] - a.turn[k]) * f;
        o.move[k] = a.move[k] + (b.move[k] - a.move[k]) * f;
        o.scale[k] = a.scale[k] + (b.scale[k] - a.scale[k]) * f;
    }
    return o;
}

// Finish fills its default entry by position, so a change in the order of these fields must be
// matched there. `keys` holds pose names, not poses; `interval` matters only for a group.
struct FrameList {
    std::string name; // a single frame's name, or the base of numbered ones
    bool numbered = false;
    bool group = false;
    int count = 1;
    float interval = 0.1f;
    bool loop = false;
    std::vector<std::string> keys;
    int line = 0;
};

// Gathers what the lines say until Finish turns it into a model. `skin_w` of 0 means that no skin
// line has been read. `part_index` maps a name to its place in `parts`, so parts may only be
// appended, not removed or reordered.
struct Description {
    int skin_w = 0, skin_h = 0;
    Image8 skin;
    std::vector<Part> parts;
    std::map<std::string, int> part_index;
    std::map<std::string, Pose> poses;
    std::vector<FrameList> frames;
    Vec3 eye{0, 0, 24};
    bool eye_set = false;
    int flags = 0;
    int sync = 0;
};

// Each value is a bit of its own, so several names on one line can be joined with OR.
const std::map<std::string, int> &FlagNames() {
    static const std::map<std::string, int> f = {{"rocket", 1}, {"smoke", 2},  {"blood", 4},  {"rotate", 8},
                                                 {"spark", 16}, {"gore", 32}, {"tracer", 64}, {"magic", 128}};
    return f;
}

// The image exists only after the skin command, whose smallest width is 4, so 0 is free to mean
// "not yet". The drawing commands call this before they touch any pixels.
void NeedSkin(const Description &d) {
    if (d.skin_w == 0) Bad("paint after a \"skin W H\" line");
}

void Paint(Description &d, const std::vector<std::string> &w) {
    NeedSkin(d);
    Rect r = ReadRect(w, 1, "paint");
    // Word 0 is the command and words 1 to 4 the rectangle, so the colour starts at 5. Colour
    // moves `at` on by one or two, and whatever remains must be exactly "style" and a style name.
    size_t at = 5;
    int colour = Colour(w, at);
    TextureStyle style = TextureStyle::Solid;
    if (at < w.size()) {
        if (w[at] != "style" || at + 2 != w.size()) Bad("usage: paint X Y W H COLOUR [SHADE] [style STYLE]");
        if (!ParseTextureStyle(w[at + 1], style)) Bad("unknown style \"" + w[at + 1] + "\"");
    }
    if (style == TextureStyle::Solid) {
        FillRect(d.skin, r.x, r.y, r.w, r.h, colour);
        return;
    }
    // A pattern in the colour's ramp, cut to the rectangle.
    Image8 t = MakeTexture("paint", std::max(r.w, 16), std::max(r.h, 16), style, colour & 0xF0);
    // The pattern is made at least 16 texels on a side even for a smaller rectangle, and only its
    // top-left part is copied. Its colour is the ramp start: 0x48 becomes 0x40, so a shade given
    // with a style has no effect.
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) {
            // The rectangle may extend beyond the skin; texels past the right or bottom edge are
            // skipped, since writing them would land in the next row or outside the pixel array.
            int dx = r.x + x, dy = r.y + y;
            if (dx < d.skin.width && dy < d.skin.height && x < t.width && y < t.height)
                d.skin.pixels[size_t(dy) * d.skin.width + dx] = t.pixels[size_t(y) * t.width + x];
        }
}

// "shade X Y W H RAMP FROM TO [across]": the ramp's shades FROM..TO from the
// top of the rectangle to its bottom (or from its left to its right).
void ShadeCmd(Description &d, const std::vector<std::string> &w) {
    NeedSkin(d);
    if (w.size() != 8 && !(w.size() == 9 && w[8] == "across")) Bad("usage: shade X Y W H RAMP FROM TO [across]");
    Rect r = ReadRect(w, 1, "shade");
    int ramp = RampOf(w, 5);
    int from = Integer(w[6], "shade", 0, 15), to = Integer(w[7], "shade", 0, 15);
    bool across = w.size() == 9;
    int n = across ? r.w : r.h;
    // One row or column per step, with both end shades reached exactly. Height 5 from shade 2 to
    // 12 gives 2, 5, 7, 10, 12, halves being rounded up. FROM may be larger than TO, which
    // reverses the gradient. A single step would divide by zero, so it takes FROM.
    for (int i = 0; i < n; i++) {
        int s = n == 1 ? from : int(std::lround(from + double(to - from) * i / (n - 1)));
        if (across)
            FillRect(d.skin, r.x + i, r.y, 1, r.h, RampColour(ramp, s));
        else
            FillRect(d.skin, r.x, r.y + i, r.w, 1, RampColour(ramp, s));
    }
}

void PartCmd(Description &d, const std::vector<std::string> &w, int line) {
    const char *usage = "part NAME box|pyramid|diamond|cylinder X1 Y1 Z1 X2 Y2 Z2 skin X Y W H [front X Y W H] "
                        "[sides N] [parent NAME] [pivot X Y Z] [turn P Y R]";
    // Nine words cover the command, the name, the shape and two corners; everything from word 9 on
    // is an option.
    if (w.size() < 9) Bad(std::string("usage: ") + usage);
    Part p;
    p.name = w[1];
    p.line = line;
    if (p.name == "all") Bad("\"all\" names the whole model in poses; a part needs another name");
    if (d.part_index.count(p.name)) Bad("part \"" + p.name + "\" is defined twice");
    static const std::map<std::string, Shape> shapes = {
        {"box", Shape::Box}, {"pyramid", Shape::Pyramid}, {"diamond", Shape::Diamond}, {"cylinder", Shape::Cylinder}};
    auto sh = shapes.find(w[2]);
    if (sh == shapes.end()) Bad("shape must be box, pyramid, diamond or cylinder, not \"" + w[2] + "\"");
    p.shape = sh->second;
    Vec3 a = Three(w, 3, "a corner"), b = Three(w, 6, "a corner");
    // The two corners may come in any order and are sorted here per axis. The pivot starts at the
    // middle of the box and stays there unless a pivot option replaces it.
    for (int k = 0; k < 3; k++) {
        p.lo[k] = std::min(a[k], b[k]);
        p.hi[k] = std::max(a[k], b[k]);
        if (!(p.hi[k] > p.lo[k])) Bad("part \"" + p.name + "\" has no volume");
        p.pivot[k] = (p.lo[k] + p.hi[k]) / 2;
    }
    bool have_skin = false;
    // Options may come in any order, and a repeated one replaces the earlier. Each branch steps
    // over its keyword and values, so a new option must advance `i` by its exact word count or its
    // values are read as keywords.
    for (size_t i = 9; i < w.size();) {
        const std::string &o = w[i];
        if (o == "skin") {
            p.skin = ReadRect(w, i + 1, "skin");
            have_skin = true;
            i += 5;
        } else if (o == "front") {
            p.front = ReadRect(w, i + 1, "front");
            p.has_front = true;
            i += 5;
        } else if (o == "sides") {
            if (i + 1 >= w.size()) Bad("sides needs a number");
            p.sides = Integer(w[i + 1], "sides", 3, 32);
            i += 2;
        } else if (o == "parent") {
            if (i + 1 >= w.size()) Bad("parent needs a part name");
            // The parent must already be listed. That rules out cycles and puts parents ahead of
            // their children, on which Placements depends. The part itself is entered only at the
            // end, so it can't name itself.
            auto it = d.part_index.find(w[i + 1]);
            if (it == d.part_index.end()) Bad("parent \"" + w[i + 1] + "\" is not a part defined above");
            p.parent = it->second;
            i += 2;
        } else if (o == "pivot") {
            p.pivot = Three(w, i + 1, "pivot");
            i += 4;
        } else if (o == "turn") {
            p.turn = Three(w, i + 1, "turn");
            i += 4;
        } else {
            Bad("unknown part option \"" + o + "\"");
        }
    }
    if (!have_skin) Bad("part \"" + p.name + "\" needs \"skin X Y W H\" (where its faces lie on the skin)");
    if (p.has_front && p.shape != Shape::Box) Bad("only a box has a front face of its own");
    // The index is the size before the push, which is where the part lands.
    d.part_index[p.name] = int(d.parts.size());
    d.parts.push_back(std::move(p));
}

void PoseCmd(Description &d, const std::vector<std::string> &w) {
    if (w.size() < 2) Bad("usage: pose NAME [like POSE] [PART turn P Y R | PART move X Y Z | PART scale S [S S]] ...");
    // Creates the pose or reopens an existing one, so a second line with the same name adds to the
    // first. The reference stays valid during the lookups below because map entries don't move.
    Pose &pose = d.poses[w[1]];
    size_t i = 2;
    if (i < w.size() && w[i] == "like") {
        if (i + 1 >= w.size()) Bad("like needs a pose name");
        auto it = d.poses.find(w[i + 1]);
        // The pose being defined is already in the map at this point, so finding it proves
        // nothing; the name comparison is what refuses "pose a like a".
        if (it == d.poses.end() || it->first == w[1]) Bad("pose \"" + w[i + 1] + "\" is not defined above");
        // Copies every part state and drops whatever this pose held before. The words after it
        // then change single values of the copy.
        pose = it->second;
        i += 2;
    }
    while (i < w.size()) {
        // -1 is the key for the whole model, which can't clash with a part index.
        int part = -1;
        if (w[i] != "all") {
            auto it = d.part_index.find(w[i]);
            if (it == d.part_index.end()) Bad("\"" + w[i] + "\" is not a part defined above");
            part = it->second;
        }
        if (i + 1 >= w.size()) Bad("\"" + w[i] + "\" needs turn, move or scale");
        const std::string &op = w[i + 1];
        // Starts from the identity state, or from the one copied or set earlier. Turn, move and
        // scale fill separate fields, so "arm turn 0 0 90 arm move 0 0 2" keeps both.
        PartState &s = pose.parts[part];
        if (op == "turn") {
            s.turn = Three(w, i + 2, "turn");
            i += 5;
        } else if (op == "move") {
            s.move = Three(w, i + 2, "move");
            i += 5;
        } else if (op == "scale") {
            // One factor for every axis, or three.
            if (i + 2 >= w.size()) Bad("scale needs a number");
            // Both following words must be numbers to count as the other two factors. In "arm
            // scale 2 leg turn 0 90 0" the word after 2 is a part name, so 2 applies to all three
            // axes.
            bool three = i + 4 < w.size() && IsNumber(w[i + 3]) && IsNumber(w[i + 4]);
            if (three) {
                for (int k = 0; k < 3; k++) s.scale[k] = float(Number(w[i + 2 + k], "scale"));
                i += 5;
            } else {
                float f = float(Number(w[i + 2], "scale"));
                s.scale = {f, f, f};
                i += 3;
            }
            // Zero would flatten the part and a negative factor could mirror it, turning its
            // triangles inside out, since their winding is fixed before posing. Written as a
            // negated range so that NaN fails as well.
            for (float f : s.scale)
                if (!(f > 0 && f <= 64)) Bad("scale factors lie above 0 and at most 64");
        } else {
            Bad("\"" + op + "\" is not turn, move or scale");
        }
    }
}

// frame NAME POSE | frames BASE COUNT POSE... [loop] | group NAME COUNT SECONDS POSE... [loop]
void FrameCmd(Description &d, const std::vector<std::string> &w, int line) {
    FrameList f;
    f.line = line;
    // Set in all three branches; the last one is "group", because Run sends only these three
    // commands here.
    size_t keys_from;
    if (w[0] == "frame") {
        if (w.size() != 3) Bad("usage: frame NAME POSE");
        f.name = w[1];
        keys_from = 2;
    } else if (w[0] == "frames") {
        if (w.size() < 4) Bad("usage: frames BASE COUNT POSE [POSE ...] [loop]");
        f.name = w[1];
        f.numbered = true;
        f.count = Integer(w[2], "frame count", 1, 256);
        keys_from = 3;
    } else {
        if (w.size() < 5) Bad("usage: group NAME COUNT SECONDS POSE [POSE ...] [loop]");
        f.name = w[1];
        f.group = true;
        f.count = Integer(w[2], "pose count", 2, 256);
        f.interval = float(Number(w[3], "seconds"));
        if (!(f.interval > 0 && f.interval <= 60)) Bad("seconds must be above 0 and at most 60");
        keys_from = 4;
    }
    for (size_t i = keys_from; i < w.size(); i++) {
        // "loop" is special only as the last word of frames or group. With a single frame it is
        // read as a pose name.
        if (w[i] == "loop" && i + 1 == w.size() && w[0] != "frame") {
            f.loop = true;
            break;
        }
        // Names are not looked up yet. Finish does that after the last line, so a frame may use a
        // pose defined further down.
        f.keys.push_back(w[i]);
    }
    // Reached by a line such as "frames run 6 loop", which has enough words but whose only key was
    // taken as the loop mark.
    if (f.keys.empty()) Bad("a frame needs at least one pose");
    // The count is the highest number appended, so its digits give the longest name: "run" with 10
    // frames needs 5 characters.
    size_t longest = f.name.size() + ((f.numbered || f.group) ? std::to_string(f.count).size() : 0);
    if (f.name.empty() || longest > 16) Bad("frame name \"" + f.name + "\" and its number must fit 16 characters");
    d.frames.push_back(std::move(f));
}

void Run(Description &d, const std::vector<std::string> &w, int line) {
    // Expects at least one word in `w`. Each command handler reports a problem through Bad and
    // relies on it not returning.
    const std::string &c = w[0];
    if (c == "skin") {
        if (d.skin_w) Bad("a model has one skin");
        if (w.size() < 3) Bad("usage: skin WIDTH HEIGHT [COLOUR [SHADE]]");
        d.skin_w = Integer(w[1], "skin width", 4, 1024);
        d.skin_h = Integer(w[2], "skin height", 4, 1008);
        size_t at = 3;
        // Colour moves `at` past the words it used, so comparing `at` with the word count
        // afterwards catches anything extra. The line and disc commands do the same.
        int fill = at < w.size() ? Colour(w, at) : RampColour(kGrey, 8);
        if (at != w.size()) Bad("usage: skin WIDTH HEIGHT [COLOUR [SHADE]]");
        d.skin = NewImage("skin", d.skin_w, d.skin_h, fill);
    } else if (c == "paint") {
        Paint(d, w);
    } else if (c == "shade") {
        ShadeCmd(d, w);
    } else if (c == "line") {
        NeedSkin(d);
        if (w.size() < 6) Bad("usage: line X0 Y0 X1 Y1 COLOUR [SHADE]");
        int v[4];
        for (int k = 0; k < 4; k++) v[k] = Integer(w[1 + size_t(k)], "position", 0, 4096);
        size_t at = 5;
        int colour = Colour(w, at);
        if (at != w.size()) Bad("usage: line X0 Y0 X1 Y1 COLOUR [SHADE]");
        Line(d.skin, v[0], v[1], v[2], v[3], colour);
    } else if (c == "disc") {
        NeedSkin(d);
        if (w.size() < 5) Bad("usage: disc X Y R COLOUR [SHADE]");
        int x = Integer(w[1], "x", 0, 4096), y = Integer(w[2], "y", 0, 4096), r = Integer(w[3], "radius", 1, 1024);
        size_t at = 4;
        int colour = Colour(w, at);
        if (at != w.size()) Bad("usage: disc X Y R COLOUR [SHADE]");
        FillCircle(d.skin, x, y, r, colour);
    } else if (c == "eye") {
        if (w.size() != 4) Bad("usage: eye X Y Z");
        d.eye = Three(w, 1, "eye");
        d.eye_set = true;
    } else if (c == "flags") {
        for (size_t i = 1; i < w.size(); i++) {
            auto it = FlagNames().find(w[i]);
            // Names and numbers can be mixed and add up over several lines: "flags rotate 16"
            // gives 8 | 16 = 24.
            d.flags |= it != FlagNames().end() ? it->second : Integer(w[i], "flag", 0, 0x7FFFFFFF);
        }
    } else if (c == "sync") {
        if (w.size() != 2 || (w[1] != "random" && w[1] != "fixed")) Bad("usage: sync random|fixed");
        // Stores 1 for random and 0 for fixed.
        d.sync = w[1] == "random";
    } else if (c == "part") {
        PartCmd(d, w, line);
    } else if (c == "pose") {
        PoseCmd(d, w);
    } else if (c == "frame" || c == "frames" || c == "group") {
        FrameCmd(d, w, line);
    } else {
        Bad("unknown command \"" + c + "\"");
    }
}

// --- geometry --------------------------------------------------------------------

struct Mesh {
    // `rest`, `owner` and the model's skin_vertices grow together, one entry per vertex, and
    // triangles index all three. Add vertices through Face so that they stay in step.
    AliasModel &m;
    std::vector<Vec3> rest; // one per model vertex
    std::vector<int> owner; // the part each vertex belongs to
};

Vec3 Centre(const Part &p) { return {(p.lo[0] + p.hi[0]) / 2, (p.lo[1] + p.hi[1]) / 2, (p.lo[2] + p.hi[2]) / 2}; }

// Adds one face (3 or 4 corners with their skin positions) as triangles
// wound clockwise seen from outside the (convex) part.
void Face(Mesh &mesh, int part, const Vec3 &centre, const std::vector<Vec3> &pos, const std::vector<std::array<int, 2>> &st) {
    // Vertices are not shared between faces, even where corners meet, because a vertex has only
    // one skin position and neighbouring faces need different ones.
    int base = int(mesh.rest.size());
    for (size_t k = 0; k < pos.size(); k++) {
        mesh.rest.push_back(pos[k]);
        mesh.owner.push_back(part);
        mesh.m.skin_vertices.push_back({st[k][0], st[k][1], false});
    }
    // A fan around the first corner: n corners give n - 2 triangles, so a box side gives 2 and a
    // 32-sided cylinder cap 30. The corners must form a convex outline in order, in either
    // direction.
    for (size_t k = 1; k + 1 < pos.size(); k++) {
        int a = base, b = base + int(k), c = base + int(k) + 1;
        const Vec3 &pa = pos[0], &pb = pos[k], &pc = pos[k + 1];
        Vec3 u{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]}, v{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        // The cross product (c - a) x (b - a) points towards the side from which a, b, c run
        // clockwise. `out` is three times the vector from the part's centre to the triangle's
        // middle; only the sign of their product is used. If it is negative the triangle faces
        // inward, and swapping two corners turns it round.
        Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        Vec3 out{pa[0] + pb[0] + pc[0] - 3 * centre[0], pa[1] + pb[1] + pc[1] - 3 * centre[1],
                 pa[2] + pb[2] + pc[2] - 3 * centre[2]};
        if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0) std::swap(b, c);
        // All triangles are marked as front-facing and no vertex is on the seam, so skin positions
        // are used as given, without the half-width shift for back faces.
        mesh.m.triangles.push_back({{a, b, c}, true});
    }
}

// The corners of a rectangle on the skin in the order bottom-left, top-left,
// top-right, bottom-right.
std::vector<std::array<int, 2>> Corners(const Rect &r) {
    // The far edges are x + w and y + h, not one less: these are borders between texels. "Bottom"
    // is the larger y.
    return {{r.x, r.y + r.h}, {r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}};
}
// The order is one base corner, the tip, the other base corner, matching how BuildPart passes the
// positions. The rectangle 0 0 32 16 pointing up gives (0, 16), (16, 0), (32, 16).
std::vector<std::array<int, 2>> Triangle(const Rect &r, bool upward) {
    if (upward) return {{r.x, r.y + r.h}, {r.x + r.w / 2, r.y}, {r.x + r.w, r.y + r.h}};
    return {{r.x, r.y}, {r.x + r.w / 2, r.y + r.h}, {r.x + r.w, r.y}};
}

void BuildPart(Mesh &mesh, int index, const Part &p) {
    const Vec3 c = Centre(p);
    const Vec3 &lo = p.lo, &hi = p.hi;
    switch (p.shape) {
    case Shape::Box: {
        // The bits of k choose the high side: 1 for x, 2 for y, 4 for z. Corner 5 is therefore
        // high x, low y, high z.
        auto corner = [&](int k) { return Vec3{k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]}; };
        // Each face's corners bottom-left, top-left, top-right, bottom-right
        // seen from outside, so its skin rectangle shows upright.
        static const int faces[6][4] = {{1, 5, 7, 3}, {2, 6, 4, 0}, {3, 7, 6, 2},
                                        {0, 4, 5, 1}, {4, 6, 7, 5}, {2, 0, 1, 3}};
        // The faces come in the order +x, -x, +y, -y, top, bottom, and face 0 alone may use the
        // front rectangle. Reordering the table would move the front picture to another side.
        for (int f = 0; f < 6; f++) {
            std::vector<Vec3> pos;
            for (int k = 0; k < 4; k++) pos.push_back(corner(faces[f][k]));
            Face(mesh, index, c, pos, Corners(f == 0 && p.has_front ? p.front : p.skin));
        }
        break;
    }
    case Shape::Pyramid: {
        Vec3 apex{c[0], c[1], hi[2]};
        Vec3 base[4] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]}, {lo[0], hi[1], lo[2]}};
        // Four sides with the full skin rectangle squeezed into a triangle on each, then the base:
        // 16 vertices and 6 triangles.
        for (int k = 0; k < 4; k++) Face(mesh, index, c, {base[k], apex, base[(k + 1) % 4]}, Triangle(p.skin, true));
        Face(mesh, index, c, {base[0], base[1], base[2], base[3]}, Corners(p.skin));
        break;
    }
    case Shape::Diamond: {
        Vec3 top{c[0], c[1], hi[2]}, bottom{c[0], c[1], lo[2]};
        // The ring touches the middle of the box's four sides at half height. The upper faces show
        // the skin triangle tip up and the lower ones tip down, 24 vertices and 8 triangles in
        // all.
        Vec3 ring[4] = {{hi[0], c[1], c[2]}, {c[0], hi[1], c[2]}, {lo[0], c[1], c[2]}, {c[0], lo[1], c[2]}};
        for (int k = 0; k < 4; k++) {
            Face(mesh, index, c, {ring[k], top, ring[(k + 1) % 4]}, Triangle(p.skin, true));
            Face(mesh, index, c, {ring[k], bottom, ring[(k + 1) % 4]}, Triangle(p.skin, false));
        }
        break;
    }
    case Shape::Cylinder: {
        const int n = p.sides;
        // Separate radii fit the outline to the box, so an oblong box gives an ellipse.
        float rx = (hi[0] - lo[0]) / 2, ry = (hi[1] - lo[1]) / 2;
        auto at = [&](int k, float z) {
            double a = 2 * M_PI * k / n;
            return Vec3{c[0] + rx * float(std::cos(a)), c[1] + ry * float(std::sin(a)), z};
        };
        const Rect &r = p.skin;
        for (int k = 0; k < n; k++) {
            // Both edges are rounded down before subtracting, so the strips meet without gaps and
            // end at the full width. Width 32 over 5 sides has edges 0, 6, 12, 19, 25, 32 and
            // strips 6, 6, 7, 6, 7 wide.
            Rect strip{r.x + r.w * k / n, r.y, r.w * (k + 1) / n - r.w * k / n, r.h};
            Face(mesh, index, c, {at(k, lo[2]), at(k, hi[2]), at(k + 1, hi[2]), at(k + 1, lo[2])}, Corners(strip));
        }
        // The caps: fans whose skin positions are the corners' places across the rectangle.
        auto cap_st = [&](const Vec3 &v) {
            return std::array<int, 2>{r.x + int(std::lround((v[0] - lo[0]) / (hi[0] - lo[0]) * r.w)),
                                      r.y + int(std::lround((v[1] - lo[1]) / (hi[1] - lo[1]) * r.h))};
        };
        // Both caps list their corners in the same direction; Face works out the winding for each.
        // With the sides this makes 6n vertices and 4n - 4 triangles, 48 and 28 for 8 sides.
        for (float z : {lo[2], hi[2]}) {
            std::vector<Vec3> pos;
            std::vector<std::array<int, 2>> st;
            for (int k = 0; k < n; k++) {
                pos.push_back(at(k, z));
                st.push_back(cap_st(pos.back()));
            }
            Face(mesh, index, c, pos, st);
        }
        break;
    }
    }
}

// Where every part sits in one pose: its own turn, move and scale about its
// pivot, after its parent's placement; "all" last.
std::vector<Xf> Placements(const Description &d, const std::vector<PartState> &states, const PartState &all) {
    // `states` needs one entry per part, in the order of `parts`.
    std::vector<Xf> out(d.parts.size());
    for (size_t i = 0; i < d.parts.size(); i++) {
        const Part &p = d.parts[i];
        const PartState &s = states[i];
        // Read from the right: bring the pivot to the origin, scale, apply the part's built-in
        // turn, then the pose's turn, and go back. With the pivot at z 10 and scale 2, a vertex at
        // z 12 goes to 2, 4 and then 14. Scaling comes first so that it follows the part's own
        // unturned axes.
        Xf local = Compose(Translate(p.pivot), Compose(Rotation(s.turn), Compose(Rotation(p.turn), Compose(Scale(s.scale), Translate(Neg(p.pivot))))));
        local = Compose(Translate(s.move), local);
        // The parent's entry is already filled because parents have lower indices. It carries the
        // parent's turn, move and scale on to the child, so pivots are given in the unposed
        // model's coordinates, not relative to the parent.
        out[i] = p.parent >= 0 ? Compose(out[size_t(p.parent)], local) : local;
    }
    // The whole model turns and scales about its origin, not about a pivot. This waits until every
    // part is placed; inside the loop a child would receive it once through its parent and again
    // by itself.
    Xf whole = Compose(Translate(all.move), Compose(Rotation(all.turn), Scale(all.scale)));
    for (auto &x : out) x = Compose(whole, x);
    return out;
}

bool Finish(Description &d, AliasModel &m) {
    if (!d.skin_w) Bad("no \"skin W H\" line");
    if (d.parts.empty()) Bad("no parts");
    // Tested only now, when the skin size is certain to be known. A rectangle may end exactly at
    // the skin's edge: x 16 with width 16 fits a skin 32 wide.
    for (const auto &p : d.parts)
        for (const Rect *r : {&p.skin, p.has_front ? &p.front : nullptr})
            if (r && (r->x + r->w > d.skin_w || r->y + r->h > d.skin_h)) {
                throw LineError{"line " + std::to_string(p.line) + ": part \"" + p.name +
                                "\" reaches outside the skin"};
            }
    // Without frame lines the model gets a single unposed frame.
    if (d.frames.empty()) d.frames.push_back({"frame1", false, false, 1, 0.1f, false, {"rest"}, 0});

    m = {};
    m.skin_width = d.skin_w;
    m.skin_height = d.skin_h;
    m.eye = d.eye;
    m.flags = d.flags;
    m.sync_type = d.sync;
    Mesh mesh{m, {}, {}};
    // The mesh is built once, before any frame, so all poses have the same vertices in the same
    // order and the triangles fit each of them.
    for (size_t i = 0; i < d.parts.size(); i++) BuildPart(mesh, int(i), d.parts[i]);

    // The engine floods the region of a skin's top-left colour with its
    // neighbours' colour: a black top-left texel keeps the painting as drawn.
    d.skin.pixels[0] = 0;
    m.skins.push_back({{d.skin}, {}});

    const Pose rest;
    auto pose_of = [&](const FrameList &f, const std::string &name) -> const Pose & {
        // Tested before the map, so "rest" means the unposed model whatever the description
        // defines.
        if (name == "rest") return rest;
        auto it = d.poses.find(name);
        if (it == d.poses.end())
            throw LineError{"line " + std::to_string(f.line) + ": pose \"" + name + "\" is not defined"};
        return it->second;
    };
    auto make_pose = [&](const FrameList &f, int i, const std::string &name) {
        // Where frame i lies along the keys: evenly from the first key to the
        // last, or (looped) around them and back towards the first.
        size_t nk = f.keys.size();
        // Three keys over 5 frames give u = 0, 0.5, 1, 1.5, 2, ending on the last key. Two keys
        // looped over 4 frames give 0, 0.5, 1, 1.5: the last frame is halfway back to the first
        // key, which is not repeated. A single unlooped frame stays at the first key.
        double u = 0;
        if (f.loop) u = double(i) * nk / f.count;
        else if (f.count > 1 && nk > 1) u = double(i) * (nk - 1) / (f.count - 1);
        // The whole part of u picks the key and the fraction blends towards the next. At the last
        // key an unlooped list uses that key twice, while a looped one wraps round to key 0.
        size_t k0 = std::min(size_t(u), nk - 1);
        size_t k1 = f.loop ? (k0 + 1) % nk : std::min(k0 + 1, nk - 1);
        float frac = float(u - double(k0));
        const Pose &a = pose_of(f, f.keys[k0]), &b = pose_of(f, f.keys[k1]);
        std::vector<PartState> states;
        for (size_t p = 0; p < d.parts.size(); p++) states.push_back(Lerp(StateOf(a, int(p)), StateOf(b, int(p)), frac));
        auto place = Placements(d, states, Lerp(StateOf(a, -1), StateOf(b, -1), frac));
        MdlPose pose;
        pose.name = name;
        // `owner` picks the placement of the part each vertex came from, applied to its unposed
        // position.
        for (size_t v = 0; v < mesh.rest.size(); v++) pose.vertices.push_back(Apply(place[size_t(mesh.owner[v])], mesh.rest[v]));
        return pose;
    };
    for (const auto &f : d.frames) {
        MdlFrame frame;
        for (int i = 0; i < f.count; i++) {
            std::string name = f.numbered || f.group ? f.name + std::to_string(i + 1) : f.name;
            frame.poses.push_back(make_pose(f, i, name));
            // End times add up rather than repeat: 0.1 seconds and 3 poses give 0.1, 0.2, 0.3.
            // Counting from i + 1 keeps the first above 0.
            if (f.group) frame.intervals.push_back(f.interval * float(i + 1));
            if (!f.group) {
                // Outside a group each pose becomes a frame entry of its own, and `frame` is reset
                // because it has just been moved from. A group collects all its poses first and is
                // stored after the loop.
                m.frames.push_back(std::move(frame));
                frame = {};
            }
        }
        if (f.group) m.frames.push_back(std::move(frame));
    }
    return true;
}

} // namespace

// On failure `out` is left empty, even if Finish had filled part of it. `error` may be null.
bool BuildModelDescription(const std::string &text, AliasModel &out, std::string *error) {
    Description d;
    out = {};
    bool ok = desc::EachLine(text, [&](const std::vector<std::string> &words, int line) { Run(d, words, line); }, error);
    try {
        // Runs only when every line was accepted. Finish works outside EachLine, so the errors it
        // throws must be caught here.
        if (ok) Finish(d, out);
    } catch (const LineError &e) {
        if (error) *error = e.msg;
        ok = false;
    }
    if (!ok) {
        out = {};
        return false;
    }
    // What the writer refuses (too many vertices, triangles or frames) is
    // found here too, so a description fails with a reason, not an empty file.
    std::string why;
    // The bytes are thrown away; only whether there are any, and the reason if not, is used.
    if (BuildMdl(out, &why).empty()) {
        if (error) *error = why;
        out = {};
        return false;
    }
    return true;
}

} // namespace kit
