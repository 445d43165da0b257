// The status bar: health, armour, ammunition and the face in 24-pixel digits,
// the inventory bar with weapons, ammunition counts, items and sigils, the
// scoreboards, and the intermission and finale screens. Everything is read
// from the client's statistics and item bits.
#include "render/screen.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "ui/view.h"

#include <algorithm>
#include <cstring>

// Sbar_Init fetches the pictures once into static tables, and the draw functions index those
// tables by digit, weapon, item bit or health. Sbar_Draw sets sb_x0 first, since the helpers that
// place pictures and text on the strip add it to their x. It then picks the inventory, the score
// view or the normal bar from sb_lines, sb_showscores and the player's health. SortedPlayers gives
// the frag strip and both scoreboards their order. The intermission and finale overlays work out
// their own positions and do not depend on Sbar_Draw having run.
bool sb_showscores;

static pic *sb_nums[2][11];   // 0-9 and the minus, normal and alternate
static pic *sb_colon, *sb_slash;
static pic *sb_weapons[7][8]; // plain, highlighted, five flashing frames; column per weapon
static pic *sb_ammo[4];
static pic *sb_armor[3];
static pic *sb_items[6];
static pic *sb_sigil[4];
static pic *sb_faces[5][2];   // normal and pain
static pic *sb_face_invis, *sb_face_invuln, *sb_face_invis_invuln, *sb_face_quad;
static pic *sb_sbar, *sb_ibar, *sb_scorebar, *sb_disc;

// The order must follow the item bits upward from IT_SHOTGUN: DrawInventory tests IT_SHOTGUN << w
// and uses the same w as the picture column.
static const char *const weapon_names[7] = {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"};

static void ShowScores_f() { sb_showscores = true; }
static void HideScores_f() { sb_showscores = false; }

void Sbar_Init() {
    char name[32];
    for (int i = 0; i < 10; i++) {
        Com_sprintf(name, sizeof name, "num_%i", i);
        sb_nums[0][i] = Draw_PicFromWad(name);
        Com_sprintf(name, sizeof name, "anum_%i", i);
        sb_nums[1][i] = Draw_PicFromWad(name);
    }
    sb_nums[0][10] = Draw_PicFromWad("num_minus");
    sb_nums[1][10] = Draw_PicFromWad("anum_minus");
    sb_colon = Draw_PicFromWad("num_colon");
    sb_slash = Draw_PicFromWad("num_slash");
    for (int w = 0; w < 7; w++) {
        Com_sprintf(name, sizeof name, "inv_%s", weapon_names[w]);
        sb_weapons[0][w] = Draw_PicFromWad(name);
        Com_sprintf(name, sizeof name, "inv2_%s", weapon_names[w]);
        sb_weapons[1][w] = Draw_PicFromWad(name);
        // Picture names count the flashing frames from 1 to 5, while the table keeps them in rows
        // 2 to 6, after the plain and highlighted rows.
        for (int f = 0; f < 5; f++) {
            Com_sprintf(name, sizeof name, "inva%i_%s", f + 1, weapon_names[w]);
            sb_weapons[2 + f][w] = Draw_PicFromWad(name);
        }
    }
    // This order is shared with the bits IT_SHELLS << i and the counts STAT_SHELLS + i, so a
    // change here must be made to those as well.
    const char *ammo[4] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
    for (int i = 0; i < 4; i++) sb_ammo[i] = Draw_PicFromWad(ammo[i]);
    for (int i = 0; i < 3; i++) {
        Com_sprintf(name, sizeof name, "sb_armor%i", i + 1);
        sb_armor[i] = Draw_PicFromWad(name);
    }
    // Entry i is drawn when the bit IT_KEY1 << i is set, so the order here must match the item
    // bits.
    const char *items[6] = {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"};
    for (int i = 0; i < 6; i++) sb_items[i] = Draw_PicFromWad(items[i]);
    for (int i = 0; i < 4; i++) {
        Com_sprintf(name, sizeof name, "sb_sigil%i", i + 1);
        sb_sigil[i] = Draw_PicFromWad(name);
    }
    // Index 0 takes "face1", the picture for the lowest health band, and index 4 takes "face5",
    // for 80 and above; DrawFace computes the index from health.
    for (int i = 0; i < 5; i++) {
        Com_sprintf(name, sizeof name, "face%i", i + 1);
        sb_faces[i][0] = Draw_PicFromWad(name);
        Com_sprintf(name, sizeof name, "face_p%i", i + 1);
        sb_faces[i][1] = Draw_PicFromWad(name);
    }
    sb_face_invis = Draw_PicFromWad("face_invis");
    sb_face_invuln = Draw_PicFromWad("face_invul2");
    sb_face_invis_invuln = Draw_PicFromWad("face_inv2");
    sb_face_quad = Draw_PicFromWad("face_quad");
    sb_sbar = Draw_PicFromWad("sbar");
    sb_ibar = Draw_PicFromWad("ibar");
    sb_scorebar = Draw_PicFromWad("scorebar");
    sb_disc = Draw_PicFromWad("disc");
    if (mission_sorvanti) {
        const char *extra[] = {"inv_laser", "inv_mjolnir", "inv_gren_prox", "inv_prox_gren", "inv_prox",
                               "inv2_laser", "inv2_mjolnir", "inv2_gren_prox", "inv2_prox_gren", "inv2_prox",
                               "sb_wsuit", "sb_eshld"};
        for (const char *e : extra) Draw_PicFromWad(e);
    }
    if (mission_mirel) {
        const char *extra[] = {"r_invbar1", "r_invbar2", "r_lava", "r_superlava", "r_gren", "r_multirock", "r_plasma",
                               "r_shield1", "r_agrav1", "r_teambord", "r_ammolava", "r_ammomulti", "r_ammoplasma"};
        for (const char *e : extra) Draw_PicFromWad(e);
    }
    // The flag set by the first command stays set until the second clears it, so the scores show
    // for as long as the key bound to the pair is held.
    Cmd_AddCommand("+showscores", ShowScores_f);
    Cmd_AddCommand("-showscores", HideScores_f);
}

// --- drawing helpers -----------------------------------------------------------------------------------

static int sb_x0;   // left edge of the 320-pixel strip

// The variable is looked up by name on each call, and a missing one counts as opaque. Values
// strictly between 0 and 1 are used as they are: 0.5 gives 0.5, while 1.5 and -1 both give 1.
static float SbarAlpha() {
    cvar *v = Cvar_Find("sbar_alpha");
    // 0 (the default) means opaque: a status bar that cannot be seen helps no one.
    return v && v->value > 0 && v->value < 1 ? v->value : 1;
}

// Here y counts from SBAR_HEIGHT pixels above the bottom of the screen, so the inventory uses
// negative values to reach the strip above the bar. A null picture is skipped, which lets callers
// pass table entries unchecked.
static void SbarPic(int x, int y, const pic *p) {
    if (p) Draw_AlphaPic(sb_x0 + x, scr_height - SBAR_HEIGHT + y, p, SbarAlpha());
}

static void SbarString(int x, int y, const char *text) { Draw_String(sb_x0 + x, scr_height - SBAR_HEIGHT + y, text); }

// Draws a number right-aligned in a field of `digits` cells, each 24 pixels wide. With three
// digits, 7 starts 48 pixels in from x.
static void SbarNum(int x, int y, int num, int digits, int alternate) {
    char text[16];
    Com_sprintf(text, sizeof text, "%i", num);
    int length = Str_Len(text);
    if (length > digits) {
        // A number too long for its field keeps its last characters, so 1234 in three digits shows
        // 234 and a leading minus is lost. The extra byte moved is the terminator.
        memmove(text, text + length - digits, static_cast<size_t>(digits) + 1);
        length = digits;
    }
    x += (digits - length) * 24;
    for (int i = 0; i < length; i++, x += 24) {
        int frame = text[i] == '-' ? 10 : text[i] - '0';
        if (frame < 0 || frame > 10) continue;
        SbarPic(x, y, sb_nums[alternate ? 1 : 0][frame]);
    }
}

static bool Deathmatch() { return cl.gametype == 1; }

static void DrawInventory() {
    SbarPic(0, -24, sb_ibar);
    for (int w = 0; w < 7; w++) {
        if (!(cl.items & (IT_SHOTGUN << w))) continue;
        double since = cl.time - cl.item_gettime[w];
        // Tenths of a second since the pickup. For the first second the five frames run through
        // twice: at 0.7 s flash is 7, and 7 % 5 picks frame 2, row 4 of the table.
        int flash = static_cast<int>(since * 10);
        pic *p;
        // A negative value means the pickup time lies ahead of the client clock. It must take this
        // branch, because a negative remainder below could index before the table.
        if (flash >= 10 || flash < 0) p = sb_weapons[cl.stats[STAT_ACTIVEWEAPON] == (IT_SHOTGUN << w) ? 1 : 0][w];
        else p = sb_weapons[2 + flash % 5][w];
        SbarPic(w * 24, -16, p);
    }
    for (int i = 0; i < 4; i++) {
        char text[8];
        int count = cl.stats[STAT_SHELLS + i];
        // Clamping to 0..999 holds the text to three characters, so a count cannot run into the
        // next one 48 pixels along.
        Com_sprintf(text, sizeof text, "%3i", count < 0 ? 0 : count > 999 ? 999 : count);
        SbarString(i * 48 + 8 + 10, -24, text);
    }
    for (int i = 0; i < 6; i++)
        if (cl.items & (IT_KEY1 << i)) SbarPic(192 + i * 16, -16, sb_items[i]);
    for (int i = 0; i < 4; i++)
        if (cl.items & (IT_SIGIL1 << i)) SbarPic(320 - 32 + i * 8, -16, sb_sigil[i]);
}

// The slots of the players in the game, most frags first; answers their count.
static int SortedPlayers(int order[MAX_SCOREBOARD]) {
    int n = 0;
    if (!cl.scores) return 0;
    for (int i = 0; i < cl.maxclients && i < MAX_SCOREBOARD; i++)
        if (cl.scores[i].name[0]) order[n++] = i;
    // The sort is stable, so players with equal frags stay in slot order and their rows do not
    // trade places from one frame to the next.
    std::stable_sort(order, order + n, [](int a, int b) { return cl.scores[a].frags > cl.scores[b].frags; });
    return n;
}

static void DrawFrags() {
    if (!cl.scores || cl.maxclients <= 1) return;
    int count = std::min(cl.maxclients, 4);
    int order[MAX_SCOREBOARD];
    int n = SortedPlayers(order);
    for (int i = 0; i < n && i < count; i++) {
        const scoreboard &s = cl.scores[order[i]];
        // The high four bits of colors choose the upper colour and the low four the lower one;
        // each picks a row of 16 palette entries, and 8 steps to its middle. For 0x4D this gives
        // 72 and 216.
        int top = (s.colors & 0xF0) + 8, bottom = ((s.colors & 15) << 4) + 8;
        Draw_Fill(sb_x0 + 190 + i * 32, scr_height - 48 + 1, 28, 4, top);
        Draw_Fill(sb_x0 + 190 + i * 32, scr_height - 48 + 5, 28, 3, bottom);
        char text[8];
        Com_sprintf(text, sizeof text, "%3i", s.frags);
        Draw_String(sb_x0 + 190 + i * 32 + 2, scr_height - 48, text);
    }
}

static void DrawFace() {
    int items = cl.items;
    pic *p;
    // The order of the tests decides which face wins: both powers together come before quad, and
    // quad comes before either power alone.
    if ((items & (IT_INVISIBILITY | IT_INVULNERABILITY)) == (IT_INVISIBILITY | IT_INVULNERABILITY)) p = sb_face_invis_invuln;
    else if (items & IT_QUAD) p = sb_face_quad;
    else if (items & IT_INVISIBILITY) p = sb_face_invis;
    else if (items & IT_INVULNERABILITY) p = sb_face_invuln;
    else {
        int health = cl.stats[STAT_HEALTH];
        // Each 20 points of health is one face, so 57 gives index 2, and 100 or more stays at 4.
        // Health of -20 or less would divide to a negative index, hence the clamp that follows.
        int f = health >= 100 ? 4 : health / 20;
        if (f < 0) f = 0;
        p = sb_faces[f][cl.time <= v_faceanimtime ? 1 : 0];
    }
    SbarPic(112, 0, p);
}

static void DrawSoloScores() {
    char text[64];
    Com_sprintf(text, sizeof text, "Monsters:%3i /%3i", cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTALMONSTERS]);
    SbarString(8, 4, text);
    Com_sprintf(text, sizeof text, "Secrets :%3i /%3i", cl.stats[STAT_SECRETS], cl.stats[STAT_TOTALSECRETS]);
    SbarString(8, 12, text);
    int minutes = static_cast<int>(cl.time / 60);
    int seconds = static_cast<int>(cl.time - 60 * minutes);
    // The seconds are printed as two separate digits to keep the leading zero: 125.7 seconds reads
    // as 2:05.
    Com_sprintf(text, sizeof text, "Time :%3i:%i%i", minutes, seconds / 10, seconds % 10);
    SbarString(184, 4, text);
    char level[CL_LEVELNAME_SIZE + 1];
    Str_Copy(level, cl.levelname, sizeof level);
    int length = Str_Len(level);
    // Centres the name on x 232: a character is 8 pixels wide, so half the text is 4 pixels per
    // character, and a 10-letter name starts at 192.
    SbarString(232 - length * 4, 12, level);
}

static void DrawScoreboard() {
    if (!cl.scores) return;
    int order[MAX_SCOREBOARD];
    int n = SortedPlayers(order);
    int y = 40;
    for (int i = 0; i < n; i++, y += 10) {
        const scoreboard &s = cl.scores[order[i]];
        int x = scr_width / 2 - 80;
        Draw_Fill(x, y, 40, 4, (s.colors & 0xF0) + 8);
        Draw_Fill(x, y + 4, 40, 4, ((s.colors & 15) << 4) + 8);
        char text[48];
        Com_sprintf(text, sizeof text, "%3i", s.frags);
        Draw_String(x + 8, y, text);
        Draw_String(x + 64, y, s.name);
    }
}

// Beside a full-width deathmatch status bar: one line per 8 pixels of the bar,
// showing the players around the local one in frag order, the local one in
// brackets. Each line: the player's colours under the frag count, then the name.
static void DrawMiniScoreboard() {
    int order[MAX_SCOREBOARD];
    int n = SortedPlayers(order);
    int rows = sb_lines / 8;
    if (!n || rows < 1) return;
    // Player slots count from 0 and their entities from 1. If the local player is not in the list,
    // mine stays -1 and the rows start from the top.
    int me = cl.viewentity - 1, mine = -1;
    for (int i = 0; i < n; i++)
        if (order[i] == me) mine = i;
    // Puts the local player mid-window, then pulls the window back inside the list. With 10
    // players, 6 rows and the local one at 8, first goes from 5 to 4, showing 4 to 9. The clamp to
    // 0 must come last, since n - rows is negative when there are fewer players than rows.
    int first = mine >= 0 ? mine - rows / 2 : 0;
    if (first > n - rows) first = n - rows;
    if (first < 0) first = 0;
    int x = sb_x0 + 324, y = scr_height - sb_lines;
    // How many 8-pixel characters fit between the name column and the right screen edge; at zero
    // or less the name is left out.
    int name_room = (scr_width - (x + 48)) / 8;
    for (int i = first; i < n && i < first + rows; i++, y += 8) {
        const scoreboard &s = cl.scores[order[i]];
        Draw_Fill(x, y + 1, 40, 3, (s.colors & 0xF0) + 8);
        Draw_Fill(x, y + 4, 40, 4, ((s.colors & 15) << 4) + 8);
        char text[8];
        Com_sprintf(text, sizeof text, "%3i", s.frags < -99 ? -99 : s.frags > 999 ? 999 : s.frags);
        Draw_String(x + 8, y, text);
        if (order[i] == me) {
            Draw_Character(x, y, '[');
            Draw_Character(x + 32, y, ']');
        }
        if (name_room > 0) Draw_String(x + 48, y, s.name, name_room);
    }
}

void Sbar_Draw() {
    if (scr_con_current >= scr_height) return;
    // In deathmatch on a wide screen the strip moves to the left edge to make room for the mini
    // scoreboard; otherwise it is centred, for example at 160 on a 640-pixel screen.
    sb_x0 = Deathmatch() && scr_width > 320 ? 0 : (scr_width - 320) / 2;
    if (sb_lines > 24) {
        DrawInventory();
        if (!Deathmatch()) DrawFrags();
    }
    // This comes before the sb_lines test, so a dead player or a held score key brings up the
    // scores even when the bar itself has no lines.
    if (sb_showscores || cl.stats[STAT_HEALTH] <= 0) {
        SbarPic(0, 0, sb_scorebar);
        if (Deathmatch()) DrawScoreboard();
        else DrawSoloScores();
    } else if (sb_lines) {
        SbarPic(0, 0, sb_sbar);
        // Invulnerability replaces the armour value with a fixed 666 in the alternate digits, and
        // the disc takes the place of the armour icon.
        if (cl.items & IT_INVULNERABILITY) {
            SbarNum(24, 0, 666, 3, 1);
            SbarPic(0, 0, sb_disc);
        } else {
            int armor = cl.stats[STAT_ARMOR];
            SbarNum(24, 0, armor, 3, armor <= 25);
            if (cl.items & IT_ARMOR3) SbarPic(0, 0, sb_armor[2]);
            else if (cl.items & IT_ARMOR2) SbarPic(0, 0, sb_armor[1]);
            else if (cl.items & IT_ARMOR1) SbarPic(0, 0, sb_armor[0]);
        }
        DrawFace();
        int health = cl.stats[STAT_HEALTH];
        SbarNum(136, 0, health, 3, health < 26);
        for (int i = 0; i < 4; i++)
            if (cl.items & (IT_SHELLS << i)) SbarPic(224, 0, sb_ammo[i]);
        int ammo = cl.stats[STAT_AMMO];
        SbarNum(248, 0, ammo, 3, ammo <= 10);
    }
    if (scr_width > 320 && Deathmatch() && sb_lines) DrawMiniScoreboard();
}

// Unlike SbarNum, this takes absolute screen positions and never shortens: a number wider than
// `digits` runs on to the right. Padding spaces draw nothing but still advance x, which aligns
// shorter numbers to the right.
static void DrawBigNumber(int x, int y, int num, int digits) {
    char text[16];
    Com_sprintf(text, sizeof text, "%*i", digits, num);
    for (int i = 0; text[i]; i++, x += 24) {
        if (text[i] == ' ') continue;
        int frame = text[i] == '-' ? 10 : text[i] - '0';
        if (frame >= 0 && frame <= 10 && sb_nums[0][frame]) Draw_Pic(x, y, sb_nums[0][frame]);
    }
}

void Sbar_IntermissionOverlay() {
    if (Deathmatch()) {
        if (pic *p = Draw_CachePic("gfx/ranking.lmp")) Draw_Pic((scr_width - p->width) / 2, 8, p);
        DrawScoreboard();
        return;
    }
    // The layout below is written for a 320 by 200 screen, and these offsets centre it on larger
    // ones.
    int x0 = (scr_width - 320) / 2, y0 = (scr_height - 200) / 2;
    if (pic *p = Draw_CachePic("gfx/complete.lmp")) Draw_Pic(x0 + 64, y0 + 24, p);
    if (pic *p = Draw_CachePic("gfx/inter.lmp")) Draw_Pic(x0, y0 + 56, p);
    int minutes = cl.completed_time / 60, seconds = cl.completed_time - minutes * 60;
    DrawBigNumber(x0 + 160, y0 + 64, minutes, 3);
    if (sb_colon) Draw_Pic(x0 + 234, y0 + 64, sb_colon);
    // Tens and units go out separately because a one-digit field has no zero padding; 65 seconds
    // shows as 1, then 0 and 5.
    DrawBigNumber(x0 + 246, y0 + 64, seconds / 10, 1);
    DrawBigNumber(x0 + 266, y0 + 64, seconds % 10, 1);
    DrawBigNumber(x0 + 160, y0 + 104, cl.stats[STAT_SECRETS], 3);
    if (sb_slash) Draw_Pic(x0 + 232, y0 + 104, sb_slash);
    DrawBigNumber(x0 + 240, y0 + 104, cl.stats[STAT_TOTALSECRETS], 3);
    DrawBigNumber(x0 + 160, y0 + 144, cl.stats[STAT_MONSTERS], 3);
    if (sb_slash) Draw_Pic(x0 + 232, y0 + 144, sb_slash);
    DrawBigNumber(x0 + 240, y0 + 144, cl.stats[STAT_TOTALMONSTERS], 3);
}

void Sbar_FinaleOverlay() {
    // The picture is centred by its own width, and nothing is drawn when the cache returns null.
    if (pic *p = Draw_CachePic("gfx/finale.lmp")) Draw_Pic((scr_width - p->width) / 2, 16, p);
}
