// Alias models, sprites and picture models in a whole local game under a
// display: kit-built boxes of both generations with their shadows, a model
// halfway between two frames, the player in translated colours, fullbright
// texels in the dark, skin groups by time, sprites facing the view or turned
// by their angles, a picture model on the screen, the view model in the frame
// the server's statistic names, and a teleported entity drawn at its new
// place at once.
#include "world_fixture.h"
#include "reference.h"

#include "kit/draw.h"
#include "kit/image.h"
#include "kit/lmp.h"
#include "kit/mdl.h"
#include "kit/palette.h"
#include "kit/spr.h"

#include <cmath>

namespace {

using wtest::DifferingShare;
using wtest::MeanLevel;

// The player carries the view box as its weapon, showing frame 2; a mover
// stands in the room for the teleport test.
std::string Program() {
    return gamefix::ProgramSource({
        .put_client = gamefix::PutClientAt("0 -200 24", 8) +
                      "    self.weapon_model = \"progs/v_box.mdl\";\n    self.weapon_frame = 2;\n",
        .tail = R"(void worldspawn() {
    precache_model("progs/box.mdl");
    precache_model("progs/v_box.mdl");
    precache_model("progs/player.mdl");
}
void info_player_start() {}
void light() {}
void mover() {
    self.solid = 0;
    self.movetype = 0;
    SetModel(self, "progs/box.mdl");
}
)",
    });
}

// A room lit from its west side, with the mover in its north-east corner.
const char *kRoom = R"(
texture floor1 64 64 checker
texture brick1 64 64 bricks
worldspawn "message" "Model Room"
room -256 -256 0 256 256 192 brick1 bottom=floor1
light -220 0 120 380
light 0 -40 150 170
light 0 -180 160 140
entity info_player_start 0 -200 24
entity mover 200 200 16
)";

// Looking north and a little down at the middle of the room.
const float kEye[3] = {0, -150, 64};
const float kLook[3] = {12, 90, 0};

kit::Image8 MarkImage() {
    // Red top-left, blue bottom-right, a yellow frame: every turn and flip shows.
    kit::Image8 img = kit::NewImage("mark", 32, 32, kit::kTransparentIndex);
    kit::FillRect(img, 2, 2, 14, 14, kit::RampColour(kit::kRed, 10));
    kit::FillRect(img, 16, 16, 14, 14, kit::RampColour(kit::kBlue, 8));
    kit::FrameRect(img, 0, 0, 32, 32, kit::RampColour(kit::kYellow, 4));
    return img;
}

struct ModelRoom : wtest::WorldGame {
    static entity ents[8];

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dir = kit::MakeTempDir("kestrune-models");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = Program(), .program_options = gamefix::RillOptions("models.rill")},
                                       error))
            << error;
        const std::string progs = dir + "/kx1/progs/";
        kit::BoxModelOptions box;
        box.colour = kit::kGold;
        kit::AliasModel m = kit::MakeBoxModel(box);
        ASSERT_TRUE(kit::WriteMdl(progs + "box.mdl", m, &error)) << error;
        m.skin_names.push_back("progs/box2.pcx");
        ASSERT_TRUE(kit::WriteZ2(progs + "box2.mdl", m, &error)) << error;
        ASSERT_TRUE(kit::WriteFile(progs + "box2.pcx", kit::BuildPCX(m.skins[0].images[0]), &error)) << error;

        kit::BoxModelOptions slide;
        slide.mins = {-12, -12, -12};
        slide.maxs = {12, 12, 12};
        slide.frames = 2;
        slide.step = {64, 0, 0};
        slide.colour = kit::kGreen;
        ASSERT_TRUE(kit::WriteMdl(progs + "slide.mdl", kit::MakeBoxModel(slide), &error)) << error;

        // The weapon: a small box ahead of the eye, frame k moved 6k to the left.
        kit::BoxModelOptions weapon;
        weapon.mins = {16, -2, -8};
        weapon.maxs = {30, 2, -4};
        weapon.frames = 3;
        weapon.step = {0, 6, 0};
        weapon.colour = kit::kSteel;
        ASSERT_TRUE(kit::WriteMdl(progs + "v_box.mdl", kit::MakeBoxModel(weapon), &error)) << error;

        kit::BoxModelOptions lamp;
        lamp.fullbright = true;
        lamp.colour = kit::kGrey;
        ASSERT_TRUE(kit::WriteMdl(progs + "lamp.mdl", kit::MakeBoxModel(lamp), &error)) << error;
        kit::BoxModelOptions skins;
        skins.skin_group = 2;
        skins.style = kit::TextureStyle::Solid;
        skins.colour = kit::RampColour(kit::kRed, 10);
        ASSERT_TRUE(kit::WriteMdl(progs + "skins.mdl", kit::MakeBoxModel(skins), &error)) << error;

        for (int type = 0; type <= 3; type++) {
            kit::Sprite s;
            s.orientation = type;
            kit::SpriteFrame f;
            f.images.push_back({MarkImage()});
            s.frames.push_back(f);
            ASSERT_TRUE(kit::WriteSprite(progs + "mark" + std::to_string(type) + ".spr", s, &error)) << error;
        }
        kit::MakeDirs(dir + "/kx1/pics");
        ASSERT_TRUE(kit::WriteLmp(dir + "/kx1/pics/badge.lmp", MarkImage(), &error)) << error;
        WriteMap(kRoom);
    }

    // The weapon is drawn only by the view model test.
    void StartRoom() {
        Start({}, "gl_sun 0; r_drawviewmodel 0");
        ASSERT_TRUE(cl.worldmodel) << wtest::Output();
        for (entity &e : ents) e = entity{};
    }

    // A client-side entity of `model` at a place, for this frame's list.
    static entity *Place(int slot, const char *name, float x, float y, float z, float yaw = 0) {
        entity &e = ents[slot];
        e = entity{};
        e.model = Mod_ForName(name, true);
        e.origin[0] = x, e.origin[1] = y, e.origin[2] = z;
        e.angles[1] = yaw;
        e.alpha = e.scale = 1;
        e.colormap = host_colormap;
        return &e;
    }
    // A shot once the models' light has settled: each frame's light is
    // averaged with the last, starting from black.
    static kit::ImageRGB Steady(const float origin[3], const float angles[3], double time = 10.0,
                                void (*after)() = nullptr) {
        for (int i = 0; i < 6; i++) {
            Draw(origin, angles, time);
            GL_FinishFrame();
        }
        return Shot(origin, angles, time, after);
    }
    // Only these entities are drawn.
    static void Show(std::initializer_list<entity *> list) {
        cl_numvisedicts = 0;
        for (entity *e : list) cl_visedicts[cl_numvisedicts++] = e;
    }
};
entity ModelRoom::ents[8];

// The centre column of the pixels that differ between two shots (-1 for none).
double ChangedColumn(const kit::ImageRGB &a, const kit::ImageRGB &b) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60) {
                sum += x;
                n++;
            }
        }
    return n ? sum / n : -1;
}

// Pixels of a clear hue: red (red well above green and blue), blue (blue well
// above both) or the fire colours (red and green high, blue low).
enum class Hue { Red, Blue, Fire };
bool IsHue(const uint8_t *p, Hue hue) {
    int r = p[0], g = p[1], b = p[2];
    switch (hue) {
    case Hue::Red: return r > 20 && g * 5 < r * 2 && b * 5 < r * 2;
    case Hue::Blue: return b > 15 && r * 3 < b * 2 && g * 3 < b * 2;
    case Hue::Fire: return r > 150 && g > b && b * 3 < r;
    }
    return false;
}
int CountHue(const kit::ImageRGB &img, Hue hue) {
    int n = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) n += IsHue(img.at(x, y), hue);
    return n;
}

TEST_F(ModelRoom, ReferenceBoxesOfBothGenerationsWithTheirShadows) {
    StartRoom();
    Show({});
    kit::ImageRGB empty = Shot(kEye, kLook);
    // Floating 8 units up: each shadow lies on the floor below it.
    Show({Place(0, "progs/box.mdl", -48, 0, 24, 45), Place(1, "progs/box2.mdl", 48, 0, 24, 45)});
    kit::ImageRGB shot = Steady(kEye, kLook);
    EXPECT_EQ(r_stats.alias_polys, 24);
    EXPECT_TRUE(ref::MatchesReference("alias_boxes", shot));

    Cvar_Set("r_shadows", "0");
    kit::ImageRGB unshadowed = Steady(kEye, kLook);
    Cvar_Set("r_shadows", "1");
    // The floor under each box is darker with shadows than without, and
    // nothing else changes: each half of the view has its shadow below the box.
    for (int half = 0; half < 2; half++) {
        int darker = 0, lighter = 0, below_box = 0;
        for (int y = 0; y < shot.height; y++)
            for (int x = half * shot.width / 2; x < (half + 1) * shot.width / 2; x++) {
                int d = (unshadowed.at(x, y)[0] + unshadowed.at(x, y)[1]) - (shot.at(x, y)[0] + shot.at(x, y)[1]);
                darker += d > 20;
                lighter += d < -20;
                below_box += d > 20 && y > shot.height * 3 / 5;
            }
        EXPECT_GT(darker, 200) << "half " << half;
        EXPECT_EQ(below_box, darker) << "half " << half;
        EXPECT_EQ(lighter, 0) << "half " << half;
    }
    EXPECT_GT(DifferingShare(empty, unshadowed), 0.03);
    // Lit from one side: turned 45 degrees, the box shows the camera its dim
    // south-west face on the left and its bright south-east face on the right.
    EXPECT_GT(MeanLevel(unshadowed, 113, 118, 123, 134), MeanLevel(unshadowed, 95, 118, 105, 134) + 15);
}

TEST_F(ModelRoom, ReferenceModelHalfwayBetweenTwoFrames) {
    StartRoom();
    Show({});
    kit::ImageRGB empty = Shot(kEye, kLook);
    entity *e = Place(0, "progs/slide.mdl", -32, 0, 20);
    Show({e});
    kit::ImageRGB first = Steady(kEye, kLook, 20.0);
    e->frame = 1;
    kit::ImageRGB moved_at_once = Steady(kEye, kLook, 20.0);
    kit::ImageRGB halfway = Steady(kEye, kLook, 20.05);
    kit::ImageRGB second = Steady(kEye, kLook, 20.2);
    EXPECT_EQ(e->lerp.pose_previous, 0);
    EXPECT_EQ(e->lerp.pose_current, 1);
    EXPECT_TRUE(ref::MatchesReference("alias_blend", halfway));
    double c0 = ChangedColumn(empty, first), c1 = ChangedColumn(empty, second), mid = ChangedColumn(empty, halfway);
    EXPECT_NEAR(ChangedColumn(empty, moved_at_once), c0, 1) << "a new frame starts from the old pose";
    EXPECT_GT(c1, c0 + 40);
    EXPECT_NEAR(mid, (c0 + c1) / 2, 6) << "frame 0 at " << c0 << ", frame 1 at " << c1;

    // At slowmo 0.5 the same 0.05 s is only a quarter of the way.
    Cvar_Set("slowmo", "0.5");
    e->frame = 0;
    Shot(kEye, kLook, 30.0);
    Shot(kEye, kLook, 31.0);
    e->frame = 1;
    Shot(kEye, kLook, 32.0);
    kit::ImageRGB slow = Shot(kEye, kLook, 32.05);
    Cvar_Set("slowmo", "1");
    EXPECT_NEAR(ChangedColumn(empty, slow), c0 + (c1 - c0) / 4, 6);
}

TEST_F(ModelRoom, ReferencePlayerInTranslatedColours) {
    StartRoom();
    ASSERT_EQ(cl.maxclients, 1);
    entity &player = cl_entities[1];
    player.model = Mod_ForName("progs/player.mdl", true);
    player.origin[0] = 0, player.origin[1] = -40, player.origin[2] = 24;
    player.angles[0] = player.angles[2] = 0;
    player.angles[1] = 270;   // facing the camera
    player.skinnum = 0;
    player.alpha = player.scale = 1;
    player.frame = 0;
    player.colormap = cl.scores[0].translations;
    cl.scores[0].colors = 0x4D;
    R_TranslateSkin(0);
    Show({&player});
    kit::ImageRGB shot = Steady(kEye, kLook);
    EXPECT_TRUE(ref::MatchesReference("alias_player_colours", shot));
    // Red shirt (64..79) and blue trousers (208..223) instead of the skin's brown and gold.
    int red = CountHue(shot, Hue::Red), blue = CountHue(shot, Hue::Blue);
    EXPECT_GT(red, 300);
    EXPECT_GT(blue, 150);
    Cvar_Set("gl_nocolors", "1");
    kit::ImageRGB plain = Steady(kEye, kLook);
    Cvar_Set("gl_nocolors", "0");
    EXPECT_LT(CountHue(plain, Hue::Red), red / 10) << "gl_nocolors shows the skin as it is";
    EXPECT_LT(CountHue(plain, Hue::Blue), blue / 10);
}

TEST_F(ModelRoom, FullbrightTexelsShineInTheDark) {
    StartRoom();
    Cvar_Set("gl_geocaustics", "0");   // their light on the lit bricks would count as fire colours
    entity *lamp = Place(0, "progs/lamp.mdl", 0, 0, 40);
    lamp->light_offset[0] = lamp->light_offset[1] = lamp->light_offset[2] = -1000;   // black light
    Show({lamp});
    kit::ImageRGB lit = Steady(kEye, kLook);
    Cvar_Set("gl_fbr", "0");
    kit::ImageRGB dark = Steady(kEye, kLook);
    Cvar_Set("gl_fbr", "1");

    // The band of fire colours across the box's middle is bright only with the mask.
    EXPECT_GT(CountHue(lit, Hue::Fire), 100);
    EXPECT_LT(CountHue(dark, Hue::Fire), 10);
    EXPECT_LT(MeanLevel(dark, 150, 100, 170, 130), 8) << "the rest of the box is black in black light";
}

TEST_F(ModelRoom, SkinGroupsAnimateByClientTime) {
    StartRoom();
    Show({Place(0, "progs/skins.mdl", 0, 0, 40)});
    kit::ImageRGB slot0 = Steady(kEye, kLook, 10.0), slot1 = Steady(kEye, kLook, 10.1), slot2 = Steady(kEye, kLook, 10.2);

    EXPECT_GT(DifferingShare(slot0, slot1), 0.01) << "slot 1 shows the second image";
    EXPECT_LT(DifferingShare(slot0, slot2), 0.002) << "slots 2 and 3 repeat the two images";
}

TEST_F(ModelRoom, ReferenceSpritesFacingTheViewAndTurnedByTheirAngles) {
    StartRoom();
    const float up_close[3] = {0, -100, 40}, level[3] = {0, 90, 0};
    kit::ImageRGB facing[3];
    for (int type = 0; type < 3; type++) {
        std::string name = "progs/mark" + std::to_string(type) + ".spr";
        Show({Place(0, name.c_str(), 0, 0, 40, 45)});
        facing[type] = Shot(up_close, level);
    }
    EXPECT_LT(DifferingShare(facing[0], facing[1]), 0.001) << "types 0, 1 and 2 all face the view";
    EXPECT_LT(DifferingShare(facing[0], facing[2]), 0.001);
    Show({Place(0, "progs/mark3.spr", -40, 0, 40, 45), Place(1, "progs/mark2.spr", 40, 0, 40, 45)});
    kit::ImageRGB both = Shot(up_close, level);
    EXPECT_TRUE(ref::MatchesReference("sprite_types", both));
    // Turned 45 degrees from the view, the oriented sprite is narrower than the facing one.
    auto width_of = [&](int x0, int x1) {
        int lo = x1, hi = x0;
        for (int x = x0; x < x1; x++)
            for (int y = 0; y < both.height; y++) {
                const uint8_t *p = both.at(x, y);
                if (IsHue(p, Hue::Red) || IsHue(p, Hue::Blue)) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
            }
        return hi - lo;
    };
    int oriented = width_of(0, 160), facing_width = width_of(160, 320);
    EXPECT_GT(facing_width, 30);
    EXPECT_LT(oriented, facing_width * 0.6) << oriented << " vs " << facing_width;
}

void DrawOverlays() {
    GL_Set2D();
    SCR_DrawScreenPics();
}

TEST_F(ModelRoom, ReferencePictureModelWhereItsEntityShows) {
    StartRoom();
    entity *e = Place(0, "pics/badge.lmp", 0, 0, 40);
    ASSERT_EQ(e->model->type, mod_picture);
    ASSERT_TRUE(e->model->picture);
    Show({e});
    kit::ImageRGB shot = Shot(kEye, kLook, 10.0, DrawOverlays);
    EXPECT_TRUE(ref::MatchesReference("picture_model", shot));
    int x, y;
    ASSERT_TRUE(R_ProjectToScreen(e->origin, &x, &y));
    // Its top-left corner at the projected origin: the red quarter just inside, screen units to pixels.
    float sx = float(shot.width) / scr_width, sy = float(shot.height) / scr_height;
    const uint8_t *red = shot.at(int((x + 8) * sx), int((y + 8) * sy));
    EXPECT_GT(red[0], 120);
    EXPECT_LT(red[2], 80);
    for (const screen_pic &p : cl_screen_pics) EXPECT_FALSE(p.used) << "drawn once and gone";
}

TEST_F(ModelRoom, ReferenceViewModelShowsTheStatisticsFrame) {
    StartRoom();
    ASSERT_EQ(cl.stats[STAT_WEAPONFRAME], 2) << "the server sends the weapon frame";
    ASSERT_GT(cl.stats[STAT_WEAPON], 0);
    ASSERT_STREQ(cl.model_precache[cl.stats[STAT_WEAPON]]->name, "progs/v_box.mdl");
    Show({});
    // As the view code places it: at the eye, turned with the view (entities' pitch is the view's negated).
    for (int k = 0; k < 3; k++) {
        v_view.weapon_origin[k] = kEye[k];
        v_view.weapon_angles[k] = kLook[k];
    }
    v_view.weapon_angles[0] = -kLook[0];
    kit::ImageRGB none = Shot(kEye, kLook);
    Cvar_Set("r_drawviewmodel", "1");
    kit::ImageRGB shot = Steady(kEye, kLook);
    EXPECT_TRUE(ref::MatchesReference("view_model", shot));
    // Frame 0 once its pose blending is over.
    cl.stats[STAT_WEAPONFRAME] = 0;
    Shot(kEye, kLook, 10.0);
    kit::ImageRGB frame0 = Steady(kEye, kLook, 10.5);
    double at2 = ChangedColumn(none, shot), at0 = ChangedColumn(none, frame0);
    ASSERT_GE(at0, 0);
    EXPECT_LT(at2, at0 - 20) << "frame 2 is 12 units further left than frame 0";
}

TEST_F(ModelRoom, ATeleportedEntityIsDrawnAtItsNewPlaceAtOnce) {
    StartRoom();
    ASSERT_TRUE(sv.active);
    edict *mover = nullptr;
    for (int i = 1; i < sv.num_edicts && !mover; i++)
        if (!strcmp(PR_GetString(EDICT_NUM(i)->v.classname), "mover")) mover = EDICT_NUM(i);
    ASSERT_NE(mover, nullptr);
    int num = NUM_FOR_EDICT(mover);
    struct Case {
        float dx;
        bool snaps;
    } cases[] = {{-200, true}, {-40, false}};
    for (const Case &c : cases) {
        Frames(2);
        entity &e = cl_entities[num];
        ASSERT_EQ(e.model, Mod_ForName("progs/box.mdl", false));
        float before = e.origin[0];
        // Drawn standing, then moved by the server and drawn on the next frame.
        const float corner[3] = {0, -150, 64}, north_east[3] = {10, 60, 0};
        Shot(corner, north_east, cl.time);
        mover->v.origin[0] += c.dx;
        SV_Link(mover, false);
        Frames(1);
        ASSERT_NEAR(e.origin[0], before + c.dx, 0.2) << "the client takes the newest position";
        Shot(corner, north_east, cl.time);
        float drawn = e.lerp.origin_previous[0];
        if (c.snaps) EXPECT_NEAR(drawn, before + c.dx, 0.2) << "a jump of " << c.dx << " snaps";
        else EXPECT_NEAR(drawn, before, 0.2) << "a step of " << c.dx << " eases from the old place";
    }
}

} // namespace
