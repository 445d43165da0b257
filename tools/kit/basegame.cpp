// Draws and assembles the base game: gfx.wad with the console font and every
// status-bar and screen lump, the .lmp pictures of the screen, intermission
// and menus, the palette lumps, the beam, player and grass models, the sky
// box and the grey images of the surface extras, the sounds the client
// registers at start, and the start-up scripts.
#include "kit/basegame.h"

#include "kit/draw.h"
#include "kit/font.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/lmp.h"
#include "kit/mdl.h"
#include "kit/palette.h"
#include "kit/wad.h"
#include "kit/wav.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// --- small pictures ---------------------------------------------------------

Image8 Digit(const std::string &name, char c, int ramp) {
    // A glyph is 8 pixels square, so scale 3 fills the 24 x 24 picture exactly. The cast keeps a
    // character above 127 from turning negative where char is signed.
    Image8 img = NewImage(name, 24, 24, kTransparentIndex);
    DrawGlyph(img, 0, 0, (unsigned char)c, RampColour(ramp, 13), 3, RampColour(ramp, 2));
    return img;
}

Image8 WeaponIcon(const std::string &name, const std::string &label, int state, int w = 24) {
    // state 0: owned, 1: selected, 2..6: the flash frames after pick-up.
    Image8 img = NewImage(name, w, 16);
    int ramp = state == 1 ? kGold : state >= 2 ? kYellow : kSteel;
    Bevel(img, 0, 0, w, 16, ramp);
    // The flash fades as the frames go on: state 2 takes fire shade 15, state 4 shade 11 and state
    // 6 shade 7. A state above 9 would give a negative shade.
    int ink = state == 0 ? RampColour(kGrey, 14) : state == 1 ? RampColour(kGrey, 15) : RampColour(kFire, 15 - 2 * (state - 2));
    DrawText(img, (w - TextWidth(label)) / 2, 4, label, ink, 1, RampColour(kGrey, 1));
    return img;
}

Image8 Icon24(const std::string &name, int ramp, const std::string &label) {
    Image8 img = NewImage(name, 24, 24);
    Bevel(img, 0, 0, 24, 24, ramp);
    DrawText(img, (24 - TextWidth(label)) / 2, 8, label, RampColour(kGrey, 15), 1, RampColour(kGrey, 1));
    return img;
}

Image8 Ammo(const std::string &name, int kind) {
    Image8 img = NewImage(name, 24, 24, kTransparentIndex);
    // kind is the index in the ammo list of WadLumps, so the two orders must agree. A value other
    // than 0, 1 or 2 draws the battery.
    switch (kind) {
    case 0: // shells: three red cases with brass ends
        for (int i = 0; i < 3; i++) {
            FillRect(img, 3 + i * 7, 4, 5, 14, RampColour(kRed, 9));
            FillRect(img, 3 + i * 7, 18, 5, 3, RampColour(kGold, 12));
        }
        break;
    case 1: // nails: grey spikes
        for (int i = 0; i < 4; i++) {
            FillRect(img, 3 + i * 5, 6, 3, 14, RampColour(kGrey, 10));
            FillRect(img, 2 + i * 5, 4, 5, 2, RampColour(kGrey, 13));
        }
        break;
    case 2: // rocket
        FillRect(img, 9, 6, 6, 14, RampColour(kSteel, 9));
        FillRect(img, 10, 2, 4, 4, RampColour(kRed, 10));
        FillRect(img, 6, 16, 12, 4, RampColour(kSteel, 6));
        break;
    default: // cells: a battery
        FillRect(img, 4, 6, 16, 15, RampColour(kYellow, 10));
        FillRect(img, 9, 3, 6, 3, RampColour(kGrey, 11));
        DrawText(img, 8, 9, "+", RampColour(kGrey, 1));
        break;
    }
    return img;
}

Image8 Armour(const std::string &name, int ramp) {
    Image8 img = NewImage(name, 24, 24, kTransparentIndex);
    for (int y = 2; y < 22; y++) {
        // Rows 2 to 11 are 20 pixels wide; from row 12 on, the half width shrinks by one a row,
        // down to a 2-pixel tip at row 21. Row 22 would have no width, which is where the loop
        // stops.
        int half = y < 12 ? 10 : 10 - (y - 12);
        FillRect(img, 12 - half, y, 2 * half, 1, RampColour(ramp, y < 4 ? 13 : 9));
    }
    FrameRect(img, 6, 6, 12, 6, RampColour(ramp, 4));
    return img;
}

Image8 Item16(const std::string &name, int ramp, char letter) {
    Image8 img = NewImage(name, 16, 16, kTransparentIndex);
    FillCircle(img, 8, 8, 7, RampColour(ramp, 8));
    // The lighter disc sits one pixel up and to the left, which leaves a darker rim at the lower
    // right. The 8-pixel letter starts at 4, so it is centred.
    FillCircle(img, 7, 7, 5, RampColour(ramp, 11));
    DrawGlyph(img, 4, 4, letter, RampColour(kGrey, 15), 1, RampColour(kGrey, 1));
    return img;
}

Image8 Key16(const std::string &name, int ramp) {
    Image8 img = NewImage(name, 16, 16, kTransparentIndex);
    FillCircle(img, 5, 5, 4, RampColour(ramp, 12));
    // Punches the hole of the key's ring with the transparent index, so it has to follow the disc
    // it cuts into.
    FillCircle(img, 5, 5, 1, kTransparentIndex);
    FillRect(img, 8, 5, 7, 2, RampColour(ramp, 12));
    FillRect(img, 12, 7, 2, 4, RampColour(ramp, 10));
    return img;
}

Image8 Sigil(const std::string &name, int n) {
    Image8 img = NewImage(name, 8, 16, kTransparentIndex);
    int c = RampColour(kFire, 12);
    FillRect(img, 3, 1, 2, 14, c);
    // Notches alternate left and right down the shaft, three rows apart: n = 3 puts them at rows
    // 3, 6 and 9. The fourth ends at row 13, inside the shaft, which ends at row 14; a fifth would
    // fall below it.
    for (int i = 0; i < n; i++) FillRect(img, i & 1 ? 5 : 1, 3 + i * 3, 2, 2, c);
    return img;
}

// hurt 0 (healthy) .. 4 (nearly dead); pain opens the mouth and squints.
Image8 Face(const std::string &name, int hurt, bool pain, int skin_ramp = kSkin, int eye_ramp = kGrey) {
    Image8 img = NewImage(name, 24, 24);
    Bevel(img, 0, 0, 24, 24, kSteel);
    // Skin darkens one shade for each step of hurt, from 10 down to 6.
    FillCircle(img, 12, 12, 10, RampColour(skin_ramp, 10 - hurt));
    FillRect(img, 4, 2, 16, 4, RampColour(kBrown, 4)); // hair
    int eye_h = pain ? 1 : 2;
    FillRect(img, 7, 9, 3, eye_h, RampColour(eye_ramp, 1));
    FillRect(img, 14, 9, 3, eye_h, RampColour(eye_ramp, 1));
    if (pain)
        FillRect(img, 9, 15, 6, 4, RampColour(kRed, 2));
    else
        FillRect(img, 8, 16, 8, 1, RampColour(kRed, 5));
    // The spread looks random but is fixed: the four wounds land at (4, 11), (11, 16), (4, 13) and
    // (11, 18), so a worse face keeps the marks of the milder ones and adds one.
    for (int i = 0; i < hurt; i++) FillRect(img, 4 + (i * 7) % 14, 11 + (i * 5) % 8, 3, 2, RampColour(kRed, 8));
    return img;
}

Image8 Bar(const std::string &name, int ramp, const std::string &label = "") {
    Image8 img = NewImage(name, 320, 24);
    Bevel(img, 0, 0, 320, 24, ramp);
    for (int x = 24; x < 320; x += 48) FillRect(img, x, 3, 1, 18, RampColour(ramp, 4));
    if (!label.empty()) DrawText(img, 4, 8, label, RampColour(ramp, 13));
    return img;
}

Image8 Disc() {
    Image8 img = NewImage("disc", 24, 24, kTransparentIndex);
    FillCircle(img, 12, 12, 11, RampColour(kSteel, 6));
    FillCircle(img, 12, 12, 8, RampColour(kSteel, 11));
    FillCircle(img, 12, 12, 2, kTransparentIndex);
    Line(img, 4, 12, 9, 12, RampColour(kGrey, 15));
    return img;
}

Image8 Backtile() {
    Image8 img = MakeTexture("backtile", 64, 64, TextureStyle::Noise, kSteel);
    // The low four bits of a colour index serve as its shade within a ramp of 16. Dividing by 3
    // squeezes 0..15 into 0..5: shade 14 becomes 4. The grain survives, but in dark steel.
    for (auto &p : img.pixels) p = uint8_t(RampColour(kSteel, (p & 15) / 3)); // keep it dark
    return img;
}

Image8 NetIcon() {
    Image8 img = NewImage("net", 32, 32, kTransparentIndex);
    Bevel(img, 0, 0, 32, 32, kRed);
    DrawText(img, 4, 4, "NET", RampColour(kGrey, 15), 1, RampColour(kGrey, 1));
    // Height grows by 4 while the top rises by 4, so the bars share a foot: 26 + 2, 22 + 6, 18 +
    // 10 and 14 + 14 all make 28. The last bar is drawn dark.
    for (int i = 0; i < 4; i++) FillRect(img, 5 + i * 6, 26 - i * 4, 4, 2 + i * 4, RampColour(kGrey, i == 3 ? 4 : 14));
    return img;
}

Image8 TurtleIcon() {
    Image8 img = NewImage("turtle", 32, 32, kTransparentIndex);
    FillCircle(img, 15, 17, 10, RampColour(kGreen, 7));
    FillCircle(img, 15, 17, 6, RampColour(kGreen, 11));
    FillCircle(img, 27, 15, 3, RampColour(kGreen, 9));
    for (int dx : {-8, 8})
        for (int dy : {-8, 8}) FillRect(img, 14 + dx, 16 + dy, 3, 3, RampColour(kGreen, 5));
    return img;
}

Image8 RamIcon() {
    Image8 img = NewImage("ram", 32, 32, kTransparentIndex);
    FillRect(img, 2, 8, 28, 16, RampColour(kGreen, 4));
    for (int x = 4; x < 30; x += 4) FillRect(img, x, 24, 2, 4, RampColour(kGold, 12));
    DrawText(img, 4, 12, "RAM", RampColour(kGrey, 15));
    return img;
}

// --- gfx.wad ----------------------------------------------------------------

struct WeaponName {
    // In kWeapons and kExtraWeapons this is a suffix that AddWeapon puts behind inv_, inv2_ and
    // inva1_ to inva5_; in the mirel table it is the whole lump name.
    const char *lump;
    const char *label;
};
const WeaponName kWeapons[] = {{"shotgun", "SG"}, {"sshotgun", "SSG"}, {"nailgun", "NG"}, {"snailgun", "SNG"},
                               {"rlaunch", "GL"}, {"srlaunch", "RL"},  {"lightng", "LG"}};
// Weapons of the second mission pack, loaded only with its switch.
const WeaponName kExtraWeapons[] = {
    {"laser", "LAS"}, {"mjolnir", "HAM"}, {"gren_prox", "PG"}, {"prox_gren", "PGL"}, {"prox", "PRX"}};

void AddWeapon(std::vector<WadLump> &lumps, const WeaponName &w) {
    lumps.push_back(PictureLump(WeaponIcon(std::string("inv_") + w.lump, w.label, 0)));
    lumps.push_back(PictureLump(WeaponIcon(std::string("inv2_") + w.lump, w.label, 1)));
    // Frame f maps to icon state 1 + f, so frames 1 to 5 use the flash states 2 to 6. A weapon
    // makes seven lumps in all.
    for (int f = 1; f <= 5; f++)
        lumps.push_back(PictureLump(WeaponIcon("inva" + std::to_string(f) + "_" + w.lump, w.label, 1 + f)));
}

// Draws the whole set anew on each call. Both the archive and BaseWadLumpNames take their names
// from here, so a lump added to this list reaches both.
std::vector<WadLump> WadLumps() {
    std::vector<WadLump> lumps;
    Image8 font = MakeConchars();
    // The font is the one lump not made by PictureLump: its pixels go in as they are, marked
    // kLumpRaw.
    lumps.push_back({"conchars", kLumpRaw, font.pixels});
    lumps.push_back(PictureLump(Disc()));
    lumps.push_back(PictureLump(Backtile()));
    lumps.push_back(PictureLump(NetIcon()));
    lumps.push_back(PictureLump(TurtleIcon()));
    lumps.push_back(PictureLump(RamIcon()));

    for (int d = 0; d < 10; d++) lumps.push_back(PictureLump(Digit("num_" + std::to_string(d), char('0' + d), kGold)));
    lumps.push_back(PictureLump(Digit("num_minus", '-', kGold)));
    lumps.push_back(PictureLump(Digit("num_colon", ':', kGold)));
    lumps.push_back(PictureLump(Digit("num_slash", '/', kGold)));
    for (int d = 0; d < 10; d++) lumps.push_back(PictureLump(Digit("anum_" + std::to_string(d), char('0' + d), kRed)));
    lumps.push_back(PictureLump(Digit("anum_minus", '-', kRed)));

    for (const auto &w : kWeapons) AddWeapon(lumps, w);
    const char *ammo[] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
    for (int i = 0; i < 4; i++) lumps.push_back(PictureLump(Ammo(ammo[i], i)));
    lumps.push_back(PictureLump(Armour("sb_armor1", kGreen)));
    lumps.push_back(PictureLump(Armour("sb_armor2", kYellow)));
    lumps.push_back(PictureLump(Armour("sb_armor3", kRed)));
    lumps.push_back(PictureLump(Key16("sb_key1", kSteel)));
    lumps.push_back(PictureLump(Key16("sb_key2", kGold)));
    lumps.push_back(PictureLump(Item16("sb_invis", kPurple, 'I')));
    lumps.push_back(PictureLump(Item16("sb_invuln", kRed, 'P')));
    lumps.push_back(PictureLump(Item16("sb_suit", kGreen, 'S')));
    lumps.push_back(PictureLump(Item16("sb_quad", kBlue, 'Q')));
    for (int i = 1; i <= 4; i++) lumps.push_back(PictureLump(Sigil("sb_sigil" + std::to_string(i), i)));

    // Lump numbers start at 1 and hurt at 0: face1 is the healthy face, face5 has hurt 4.
    for (int i = 1; i <= 5; i++) lumps.push_back(PictureLump(Face("face" + std::to_string(i), i - 1, false)));
    for (int i = 1; i <= 5; i++) lumps.push_back(PictureLump(Face("face_p" + std::to_string(i), i - 1, true)));
    lumps.push_back(PictureLump(Face("face_invis", 0, false, kGrey, kPurple)));
    lumps.push_back(PictureLump(Face("face_invul2", 0, false, kGold)));
    lumps.push_back(PictureLump(Face("face_inv2", 0, false, kTan, kPurple)));
    lumps.push_back(PictureLump(Face("face_quad", 0, false, kBlue)));
    lumps.push_back(PictureLump(Bar("sbar", kSteel)));
    lumps.push_back(PictureLump(Bar("ibar", kBrown)));
    lumps.push_back(PictureLump(Bar("scorebar", kSteel)));

    // Mission-pack pictures: only loaded with -sorvanti or -mirel, but cheap
    // enough that those switches work on the base data too.
    for (const auto &w : kExtraWeapons) AddWeapon(lumps, w);
    lumps.push_back(PictureLump(Item16("sb_wsuit", kBlue, 'W')));
    lumps.push_back(PictureLump(Item16("sb_eshld", kGreen, 'E')));
    lumps.push_back(PictureLump(Bar("r_invbar1", kBrown)));
    lumps.push_back(PictureLump(Bar("r_invbar2", kRust)));
    const WeaponName mirel[] = {{"r_lava", "LNG"}, {"r_superlava", "LSN"}, {"r_gren", "MGL"},
                                {"r_multirock", "MRL"}, {"r_plasma", "PLG"}};
    // These go in under their own names and in the plain owned state alone, without the selected
    // and flash pictures AddWeapon would add.
    for (const auto &w : mirel) lumps.push_back(PictureLump(WeaponIcon(w.lump, w.label, 0)));
    lumps.push_back(PictureLump(Item16("r_shield1", kSteel, 'H')));
    lumps.push_back(PictureLump(Item16("r_agrav1", kPink, 'A')));
    lumps.push_back(PictureLump(Icon24("r_teambord", kGold, "")));
    lumps.push_back(PictureLump(Icon24("r_ammolava", kRust, "LAV")));
    lumps.push_back(PictureLump(Icon24("r_ammomulti", kRed, "MUL")));
    lumps.push_back(PictureLump(Icon24("r_ammoplasma", kBlue, "PLA")));
    return lumps;
}

// --- .lmp pictures ----------------------------------------------------------

Image8 Panel(const std::string &name, int w, int h, const std::string &title, int scale, int ramp = kSteel) {
    Image8 img = NewImage(name, w, h);
    Bevel(img, 0, 0, w, h, ramp);
    // Text is 8 * scale pixels high, so a 24-pixel panel at scale 2 leaves (24 - 16) / 2 = 4
    // pixels above and below.
    DrawTextCentred(img, (h - 8 * scale) / 2, title, RampColour(kGrey, 15), scale, RampColour(kGrey, 1));
    return img;
}

Image8 Conback() {
    Image8 img = NewImage("conback", 320, 200);
    Image8 grain = MakeTexture("conback", 64, 64, TextureStyle::Noise, kSteel);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            int g = grain.pixels[size_t(y % 64) * 64 + x % 64] & 15;
            // Integer division makes five bands: y = 0 gives 1, y = 199 gives 1 + 995 / 200 = 5,
            // and a light grain pixel adds one more, so shades run from 1 to 6.
            int shade = 1 + (y * 5) / 200 + (g > 8 ? 1 : 0);
            img.pixels[size_t(y) * 320 + x] = uint8_t(RampColour(kSteel, shade));
        }
    FrameRect(img, 0, 0, 320, 200, RampColour(kSteel, 9));
    // The title goes on after the shading, which writes each pixel and would wipe it out.
    DrawTextCentred(img, 72, "KESTRUNE", RampColour(kSteel, 11), 4, RampColour(kSteel, 0));
    return img;
}

// The player seen from the front, in the translatable shirt and trouser
// ranges (16-31 and 96-111) so the set-up menu can recolour it.
Image8 MenuPlayer() {
    Image8 img = NewImage("menuplyr", 48, 56, kTransparentIndex);
    FillRect(img, 18, 2, 12, 12, RampColour(kSkin, 10));
    FillRect(img, 21, 6, 2, 2, RampColour(kGrey, 1));
    FillRect(img, 25, 6, 2, 2, RampColour(kGrey, 1));
    FillRect(img, 14, 14, 20, 20, RampColour(kBrown, 9));
    FillRect(img, 8, 15, 6, 18, RampColour(kBrown, 7));
    FillRect(img, 34, 15, 6, 18, RampColour(kBrown, 7));
    FillRect(img, 15, 34, 8, 20, RampColour(kGold, 8));
    FillRect(img, 25, 34, 8, 20, RampColour(kGold, 6));
    return img;
}

Image8 MainMenu() {
    Image8 img = NewImage("mainmenu", 240, 112, kTransparentIndex);
    const char *items[] = {"SINGLE PLAYER", "MULTIPLAYER", "OPTIONS", "HELP", "QUIT"};
    for (int i = 0; i < 5; i++) DrawText(img, 0, 20 * i + 2, items[i], RampColour(kGold, 13), 2, RampColour(kBrown, 1));
    return img;
}

Image8 MenuDot(int frame) {
    Image8 img = NewImage("menudot" + std::to_string(frame), 16, 24, kTransparentIndex);
    FillCircle(img, 8, 12, 7, RampColour(kFire, 4));
    // Six frames make one turn of 60 degrees a step: frame 1 has the spark at the right, (12, 12),
    // frame 4 at the left, (4, 12). As rows grow downward, it circles clockwise.
    double a = (frame - 1) * 2 * M_PI / 6;
    // Rounding matters where 4 * cos(a) falls a hair short of a whole number: in frame 3 it is
    // about -2, and cutting -1.999 down to -1 would put the spark off its circle.
    FillCircle(img, 8 + int(std::lround(4 * std::cos(a))), 12 + int(std::lround(4 * std::sin(a))), 2, RampColour(kFire, 15));
    return img;
}

Image8 Plaque() {
    Image8 img = NewImage("qplaque", 32, 144);
    Bevel(img, 0, 0, 32, 144, kBrown);
    const std::string word = "KESTRUNE";
    // At scale 2 a letter takes 16 pixels, both across and down. Eight of them fill 128 of the 144
    // rows, with 8 left at each end; a longer word needs a taller plaque.
    for (size_t i = 0; i < word.size(); i++)
        DrawGlyph(img, 8, 8 + int(i) * 16, word[i], RampColour(kGold, 13), 2, RampColour(kBrown, 1));
    return img;
}

Image8 BigBox() {
    Image8 img = NewImage("bigbox", 72, 72, kTransparentIndex);
    Bevel(img, 0, 0, 72, 72, kSteel);
    FillRect(img, 6, 6, 60, 60, RampColour(kSteel, 2));
    return img;
}

Image8 ClassPicture(const std::string &file, const std::string &title, int ramp) {
    Image8 img = NewImage(file, 160, 120, kTransparentIndex);
    Bevel(img, 0, 0, 160, 120, kSteel);
    FillRect(img, 60, 20, 40, 40, RampColour(ramp, 8));  // body
    FillRect(img, 70, 8, 20, 12, RampColour(ramp, 11));  // head
    FillRect(img, 44, 26, 16, 8, RampColour(ramp, 6));   // arms
    FillRect(img, 100, 26, 16, 8, RampColour(ramp, 6));
    FillRect(img, 62, 60, 12, 32, RampColour(ramp, 5));  // legs
    FillRect(img, 86, 60, 12, 32, RampColour(ramp, 5));
    DrawTextCentred(img, 100, title, RampColour(kGrey, 15), 1, RampColour(kGrey, 1));
    return img;
}

Image8 HelpPage(int page) {
    // page indexes this table directly, so it must lie in 0 to 5. Row 0 is the heading; row 1 is a
    // spacer that the drawing loop skips.
    static const char *const pages[6][12] = {
        {"MOVING", "", "W S A D     walk and step", "arrows      walk and turn", "SPACE       jump / swim up",
         "SHIFT       run", "ALT         sidestep", "mouse       look", "", "", "", ""},
        {"FIGHTING", "", "MOUSE1 CTRL  attack", "1 - 8        choose weapon", "/  wheel     next weapon",
         "", "Pick up armour, health", "and ammunition as you go.", "", "", "", ""},
        {"THE CONSOLE", "", "~ or `  open and close it", "type a command, ENTER", "TAB     completes names",
         "PGUP PGDN  scroll back", "", "map <name>   start a map", "quit         leave", "", "", ""},
        {"PLAYING TOGETHER", "", "Multiplayer > New game", "hosts on UDP port 26000.", "Join game finds servers",
         "on your network, or type", "connect <address>", "", "T       talk to everyone", "", "", ""},
        {"MAKING GAMES", "", "kestrune-kit builds game", "directories: maps, models,", "sounds, pictures, packs.",
         "", "Start the engine with", "-game <dir> to play one.", "", "", "", ""},
        {"KESTRUNE", "", "A first-person engine with", "its own bytecode VM and", "its own content kit.", "",
         "All pictures here were", "drawn by the kit.", "", "", "", ""},
    };
    Image8 img = NewImage("help" + std::to_string(page), 320, 200);
    Bevel(img, 0, 0, 320, 200, kSteel);
    FillRect(img, 8, 8, 304, 184, RampColour(kSteel, 3));
    DrawTextCentred(img, 16, pages[page][0], RampColour(kGold, 13), 2, RampColour(kBrown, 1));
    // Lines start at y = 56 for i = 2 and end with y = 164 for i = 11, which keeps them clear of
    // the page number at 180.
    for (int i = 2; i < 12; i++) DrawText(img, 24, 32 + i * 12, pages[page][i], RampColour(kGrey, 14));
    DrawText(img, 240, 180, std::to_string(page + 1) + " / 6", RampColour(kGrey, 10));
    return img;
}

Image8 Intermission() {
    Image8 img = NewImage("inter", 160, 144, kTransparentIndex);
    DrawText(img, 0, 8, "TIME", RampColour(kGold, 13), 2, RampColour(kBrown, 1));
    DrawText(img, 0, 48, "SECRETS", RampColour(kGold, 13), 2, RampColour(kBrown, 1));
    DrawText(img, 0, 88, "KILLS", RampColour(kGold, 13), 2, RampColour(kBrown, 1));
    return img;
}

// --- the sky box and the world's surface extras -------------------------------

// A grey picture (one byte a pixel) as an opaque RGB image.
ImageRGB GreyImage(const std::vector<int> &grey, int w, int h) {
    ImageRGB img;
    img.width = w, img.height = h, img.channels = 3;
    // The buffer is sized from w and h while the loop below runs over grey, so grey must hold
    // exactly w * h values, each in 0..255, since the cast would wrap a larger one.
    img.pixels.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < grey.size(); i++)
        for (int c = 0; c < 3; c++) img.pixels[i * 3 + c] = uint8_t(grey[i]);
    return img;
}

// The surface extras blend as 2 x texture x what is drawn: their mean must be
// mid-grey (128) or every surface they cover turns brighter or darker.
// Shifts the values until the mean is 128 (clamping can move it once more).
void CentreOnMidGrey(std::vector<int> &grey) {
    // Needs at least one value, as the mean divides by the size. A mean of 103 gives a shift of
    // 25; a value of 240 then stops at 255 rather than 265, so the mean can land below 128 and the
    // next pass corrects it. Four passes bound the work, so a small remainder may stay.
    for (int pass = 0; pass < 4; pass++) {
        long long sum = 0;
        for (int v : grey) sum += v;
        int shift = 128 - int(std::lround(double(sum) / double(grey.size())));
        if (!shift) return;
        for (int &v : grey) v = std::clamp(v + shift, 0, 255);
    }
}

// Pictures that repeat across a surface: every term has a whole number of
// periods across the 64 x 64 tile, so the tiles meet without seams.
constexpr int kTile = 64;
double TileWave(int x, int y, int fx, int fy, double phase) {
    // fx and fy are whole cycles across the tile: with fx = 5, moving x by 64 adds five full turns
    // and the sine repeats. A negative one tilts the wave the other way.
    return std::sin(2 * M_PI * (fx * x + fy * y) / double(kTile) + phase);
}

// "textures/shiny": the bright rippled network that light makes under water.
// A surface shows only a part of it at a time, so the network is fine.
ImageRGB ShinyTexture() {
    constexpr int size = 2 * kTile;
    std::vector<int> grey(size_t(size) * size);
    // TileWave is tied to 64 pixels, so this picture, twice as wide, has its own wave that divides
    // by 128 and closes at its own edges.
    auto wave = [](int x, int y, int fx, int fy, double phase) {
        return std::sin(2 * M_PI * (fx * x + fy * y) / double(size) + phase);
    };
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double f = wave(x, y, 13, 5, 0) + wave(x, y, -6, 14, 1.3) + wave(x, y, 9, -12, 2.1);
            // Bright lines follow the curves where the three waves cancel. At f = 0 the value is
            // 90 + 160 = 250; at f = 0.5 the exponent is -1 and it is 148; farther off it settles
            // near 90.
            double line = std::exp(-f * f * 4);
            grey[size_t(y) * size + x] = int(90 + 160 * line);
        }
    CentreOnMidGrey(grey);
    return GreyImage(grey, size, size);
}

// "textures/geodetail": soft, still blotches of light and shade, a few to a surface.
ImageRGB GeoDetailTexture() {
    std::vector<int> grey(size_t(kTile) * kTile);
    for (int y = 0; y < kTile; y++)
        for (int x = 0; x < kTile; x++) {
            // The weights add up to 1, so g stays within -1..1 and the grey within 88..168, well
            // inside a byte before centring.
            double g = 0.5 * TileWave(x, y, 5, 3, 0.4) + 0.3 * TileWave(x, y, -4, 6, 2.0) + 0.2 * TileWave(x, y, 7, -5, 4.1);
            grey[size_t(y) * kTile + x] = int(128 + 40 * g);
        }
    CentreOnMidGrey(grey);
    return GreyImage(grey, kTile, kTile);
}

// "textures/detail": fine grain, a random value per texel softened by its neighbours.
ImageRGB DetailTexture() {
    std::vector<int> raw(size_t(kTile) * kTile), grey(raw.size());
    // A fixed seed gives the same grain on every run. It must not be 0, which the xor and shift
    // steps would turn into 0 again.
    uint32_t state = 0x2545F491u;
    for (int &v : raw) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps 0..96 to -48..48, evenly about zero.
        v = int(state % 97) - 48;
    }
    for (int y = 0; y < kTile; y++)
        for (int x = 0; x < kTile; x++) {
            int sum = 0;
            // Neighbours wrap round the tile so it repeats without a seam. kTile is added first
            // because % of a negative number is not positive in C++: x = 0 with dx = -1 gives 63
            // this way.
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    sum += raw[size_t((y + dy + kTile) % kTile) * kTile + (x + dx + kTile) % kTile];
            // Nine values of at most 48 add up to 432, so the result stays in 20..236. Dividing by
            // 4 and not by 9 keeps more of the contrast than a true average.
            grey[size_t(y) * kTile + x] = 128 + sum / 4;
        }
    CentreOnMidGrey(grey);
    return GreyImage(grey, kTile, kTile);
}

// The base game's sky box ("gfx/env/pelvosky" + rt, bk, lf, ft, up, dn): a
// blue sky paling toward the horizon in the middle of each side, soft clouds,
// and dark land below it.
constexpr int kSkySide = 128;
// The position is the side number SkyBoxSide tests: 4 must stay up and 5 down, or the wrong branch
// draws them.
const char *const kSkySides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

ImageRGB SkyBoxSide(int side) {
    ImageRGB img;
    img.width = img.height = kSkySide;
    img.channels = 3;
    img.pixels.resize(size_t(kSkySide) * kSkySide * 3);
    const double zenith[3] = {46, 92, 190}, horizon[3] = {176, 200, 226}, land[3] = {58, 66, 48};
    for (int y = 0; y < kSkySide; y++)
        for (int x = 0; x < kSkySide; x++) {
            double c[3];
            // The weights 0.6 and 0.4 keep this in 0..1. The side number shifts both waves, so the
            // sides do not repeat one another.
            double cloud = 0.5 + 0.5 * (0.6 * std::sin((x + side * 37) * 0.11 + std::sin(y * 0.07) * 2) +
                                        0.4 * std::sin((x * 0.05 - y * 0.13) + side));
            // Only the top of the wave becomes cloud, stretched back to 0..1: 0.72 gives 0, 0.86
            // gives 0.5 and 1 gives 1.
            cloud = cloud > 0.72 ? (cloud - 0.72) / 0.28 : 0;
            // Clouds fade out toward every edge where two sides meet, so the
            // box shows no seams: the sides meet the top in the plain zenith.
            if (side == 4) {   // up
                // Distance to the nearest border, so the weight is 0 on the border, 0.5 at 16
                // pixels in and 1 from 32 on.
                int edge = std::min(std::min(x, kSkySide - 1 - x), std::min(y, kSkySide - 1 - y));
                double weight = std::min(1.0, edge / 32.0);
                for (int k = 0; k < 3; k++) c[k] = zenith[k] + (235 - zenith[k]) * cloud * 0.8 * weight;
            } else if (side == 5 || y >= kSkySide / 2) {   // down, and the land below the horizon
                // The underside has one flat shade. On the four sides the land starts at full
                // strength at y = 64 and darkens to about 0.61 at y = 127.
                double dark = side == 5 ? 0.8 : 1 - 0.4 * (y - kSkySide / 2) / double(kSkySide / 2);
                for (int k = 0; k < 3; k++) c[k] = land[k] * dark;
            } else {
                double up = 1 - y / double(kSkySide / 2);   // 1 at the top, 0 at the horizon
                // Halfway up, up = 0.5 gives 0.75, already three quarters of the way from horizon
                // to zenith. At the top it is 1, so row 0 is the same zenith colour the upper side
                // has on its border.
                double level = 1 - (1 - up) * (1 - up);       // flat at the top, where the sides meet it
                double across = std::min(1.0, std::min(x, kSkySide - 1 - x) / 24.0);
                for (int k = 0; k < 3; k++) {
                    double sky = horizon[k] + (zenith[k] - horizon[k]) * level;
                    // 4 * up * (1 - up) is 0 at the top and at the horizon and 1 halfway, so
                    // clouds thin out toward both; across does the same for the left and right
                    // borders over 24 pixels. The 0.8 stops the densest cloud short of the full
                    // 235.
                    c[k] = sky + (235 - sky) * cloud * 0.8 * 4 * up * (1 - up) * across;
                }
            }
            for (int k = 0; k < 3; k++) img.pixels[(size_t(y) * kSkySide + x) * 3 + k] = uint8_t(std::clamp(c[k], 0.0, 255.0));
        }
    return img;
}

// --- models and sounds ------------------------------------------------------

std::vector<uint8_t> Must(std::vector<uint8_t> bytes) { return bytes; }

struct SoundDef {
    const char *path;
    Sound sound;
};

std::vector<SoundDef> Sounds() {
    // Takes its own copy and marks it to repeat from the first sample; the water and wind
    // ambiences go through it.
    auto looped = [](Sound s) {
        s.loop_start = 0;
        return s;
    };
    return {
        {"misc/talk.wav", MakeTone(Wave::Square, 880, 0.08f, 0.3f)},
        {"misc/menu1.wav", MakeTone(Wave::Square, 660, 0.04f, 0.3f)},
        {"misc/menu2.wav", MakeTone(Wave::Square, 990, 0.06f, 0.3f)},
        {"misc/menu3.wav", MakeTone(Wave::Square, 520, 0.05f, 0.3f)},
        {"misc/h2ohit1.wav", MakeSweep(300, 80, 0.35f, 0.8f)},
        {"weapons/r_exp3.wav", MakeSweep(120, 30, 0.9f, 0.9f)},
        {"weapons/tink1.wav", MakeTone(Wave::Sine, 2400, 0.1f, 0.4f)},
        {"weapons/ric1.wav", MakeSweep(3000, 1200, 0.2f, 0.3f)},
        {"weapons/ric2.wav", MakeSweep(2600, 900, 0.25f, 0.3f)},
        {"weapons/ric3.wav", MakeSweep(3400, 1500, 0.18f, 0.3f)},
        {"weapons/lhit.wav", MakeTone(Wave::Saw, 110, 0.3f, 0.4f)},
        {"weapons/lstart.wav", MakeSweep(60, 220, 0.3f, 0.5f)},
        {"wizard/hit.wav", MakeSweep(900, 300, 0.2f, 0.4f)},
        {"hknight/hit.wav", MakeSweep(700, 200, 0.25f, 0.4f)},
        {"ambience/thunder1.wav", MakeSweep(50, 20, 1.5f, 0.95f)},
        {"demon/dland2.wav", MakeSweep(160, 60, 0.15f, 0.6f)},
        {"autofoot.wav", MakeSweep(200, 80, 0.08f, 0.7f)},
        {"ambience/water1.wav", looped(MakeTone(Wave::Noise, 0, 1.0f, 0.15f))},
        {"ambience/wind2.wav", looped(MakeSweep(90, 90, 1.0f, 0.9f))},
    };
}

const char *kZarnoRc = "exec default.cfg\nexec config.cfg\nstuffcmds\n";

// The pieces join into one string, so each line needs its own newline: without it two bind
// commands would run together.
const char *kDefaultCfg =
    "// Default key bindings of the base game. config.cfg, run after this, keeps\n"
    "// the player's own.\n"
    "bind w \"+forward\"\n"
    "bind s \"+back\"\n"
    "bind a \"+moveleft\"\n"
    "bind d \"+moveright\"\n"
    "bind UPARROW \"+forward\"\n"
    "bind DOWNARROW \"+back\"\n"
    "bind LEFTARROW \"+left\"\n"
    "bind RIGHTARROW \"+right\"\n"
    "bind SPACE \"+jump\"\n"
    "bind MOUSE2 \"+jump\"\n"
    "bind MOUSE1 \"+attack\"\n"
    "bind CTRL \"+attack\"\n"
    "bind SHIFT \"+speed\"\n"
    "bind ALT \"+strafe\"\n"
    "bind e \"+moveup\"\n"
    "bind c \"+movedown\"\n"
    "bind PGUP \"+lookup\"\n"
    "bind PGDN \"+lookdown\"\n"
    "bind END \"centerview\"\n"
    "bind 1 \"impulse 1\"\n"
    "bind 2 \"impulse 2\"\n"
    "bind 3 \"impulse 3\"\n"
    "bind 4 \"impulse 4\"\n"
    "bind 5 \"impulse 5\"\n"
    "bind 6 \"impulse 6\"\n"
    "bind 7 \"impulse 7\"\n"
    "bind 8 \"impulse 8\"\n"
    "bind / \"impulse 10\"\n"
    "bind MWHEELUP \"impulse 10\"\n"
    "bind t \"messagemode\"\n"
    "bind y \"messagemode2\"\n"
    "bind TAB \"+showscores\"\n"
    "bind ~ \"toggleconsole\"\n"
    "bind ` \"toggleconsole\"\n"
    "bind PAUSE \"pause\"\n"
    "bind F12 \"screenshot\"\n";

} // namespace

std::vector<std::string> BaseWadLumpNames() {
    std::vector<std::string> names;
    for (const auto &l : WadLumps()) names.push_back(l.name);
    return names;
}

std::vector<PakFile> BaseGameFiles() {
    std::vector<PakFile> files;
    // Takes the data by value and moves it on, so a freshly built picture or sound reaches the
    // list without a copy of its bytes.
    auto add = [&](const std::string &name, std::vector<uint8_t> data) { files.push_back({name, std::move(data)}); };
    auto lmp = [&](const std::string &name, const Image8 &img) { add("gfx/" + name + ".lmp", BuildLmp(img)); };
    auto text = [&](const std::string &name, const std::string &t) { add(name, std::vector<uint8_t>(t.begin(), t.end())); };

    add("gfx.wad", BuildWad(WadLumps(), "WAD2"));
    add("gfx/palette.lmp", PaletteBytes());
    add("gfx/colormap.lmp", MakeColormap());

    lmp("conback", Conback());
    lmp("pause", Panel("pause", 128, 24, "PAUSED", 2));
    lmp("complete", Panel("complete", 192, 24, "COMPLETE", 2, kBrown));
    lmp("inter", Intermission());
    lmp("ranking", Panel("ranking", 168, 24, "RANKING", 2, kBrown));
    lmp("finale", Panel("finale", 288, 24, "CONGRATULATIONS", 2, kBrown));
    lmp("menuplyr", MenuPlayer());
    lmp("qplaque", Plaque());
    lmp("ttl_main", Panel("ttl_main", 96, 24, "MAIN", 2, kBrown));
    lmp("mainmenu", MainMenu());
    // Frames count from 1, as MenuDot turns frame - 1 into the angle; the help pages further down
    // count from 0.
    for (int f = 1; f <= 6; f++) lmp("menudot" + std::to_string(f), MenuDot(f));
    lmp("bigbox", BigBox());
    const struct {
        const char *file, *title;
        int ramp;
    } classes[] = {{"mech3", "MECH", kSteel},    {"spider3", "SPIDER", kOlive}, {"fallen3", "FALLEN", kRust},
                   {"harv3", "HARVESTER", kGold}, {"zepe3", "ZEPPELIN", kTan},  {"herc3", "HERCULES", kRed},
                   {"mamu3", "MAMMOTH", kBrown},  {"heav3", "HEAVY", kBlue}};
    for (const auto &c : classes) lmp(std::string("mech/") + c.file, ClassPicture(c.file, c.title, c.ramp));
    for (int p = 0; p < 6; p++) lmp("help" + std::to_string(p), HelpPage(p));

    // Replacement-image pictures (looked up by name without extension).
    std::vector<uint8_t> tga = BuildTGA(ToRGB(Panel("blankpic", 256, 192, "LOADING", 3)));
    add("gfx/mapshots/blankpic.tga", tga);
    add("gfx/mapshots/blankname.tga", BuildTGA(ToRGB(Panel("blankname", 256, 128, "NEW MAP", 3, kBrown))));
    {
        Image8 menu = NewImage("menu", 128, 64);
        Bevel(menu, 0, 0, 128, 64, kSteel);
        ImageRGB rgba = ToRGB(menu, BasePalette(), true);
        // ToRGB was asked for a fourth channel, so byte 3 of each pixel is its alpha. 200 of 255
        // makes the panel about 78% opaque all over.
        for (size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = 200;
        add("gfx/menu.tga", BuildTGA(rgba));
    }

    // Must hands the bytes through unchanged. If a model came out empty, WriteBaseGame notices
    // before it writes.
    add("progs/bolt.mdl", Must(BuildMdl(MakeBoltModel(kFire, 1))));
    add("progs/bolt2.mdl", Must(BuildMdl(MakeBoltModel(kGlow, 2))));
    add("progs/bolt3.mdl", Must(BuildMdl(MakeBoltModel(kGlow, 3))));
    // The segments of the plain and the star beam effects.
    add("progs/beam.mdl", Must(BuildMdl(MakeBoltModel(kFire, 4))));
    add("progs/star2.mdl", Must(BuildMdl(MakeBoltModel(kGlow, 5))));
    add("progs/player.mdl", Must(BuildMdl(MakePlayerModel())));

    for (int i = 0; i < 6; i++) add(std::string("gfx/env/pelvosky") + kSkySides[i] + ".tga", BuildTGA(SkyBoxSide(i)));
    add("textures/shiny.tga", BuildTGA(ShinyTexture()));
    add("textures/detail.tga", BuildTGA(DetailTexture()));
    add("textures/geodetail.tga", BuildTGA(GeoDetailTexture()));
    add("textures/grass.mdl", Must(BuildMdl(MakeGrassModel())));

    for (const auto &s : Sounds()) add(std::string("sound/") + s.path, BuildWav(s.sound));

    text("default.cfg", kDefaultCfg);
    text("zarno.rc", kZarnoRc);
    return files;
}

bool WriteBaseGame(const std::string &base_dir, std::string *error) {
    return WriteBaseGame(base_dir, BaseGameOptions{}, error);
}

bool WriteBaseGame(const std::string &base_dir, const BaseGameOptions &options, std::string *error) {
    std::string dir = base_dir + "/" + options.game_dir;
    auto files = BaseGameFiles();
    // All files are checked before the first is written, so an empty one leaves the disk
    // untouched.
    for (const auto &f : files)
        if (f.data.empty()) {
            if (error) *error = "internal error: " + f.name + " came out empty";
            return false;
        }
    // Packed, the set becomes one base.pak; otherwise the loop below writes loose files and stops
    // at the first failure, leaving those already written in place.
    if (options.pack) return WritePak(dir + "/base.pak", files, error);
    for (const auto &f : files)
        if (!WriteFile(dir + "/" + f.name, f.data, error)) return false;
    return true;
}

} // namespace kit
