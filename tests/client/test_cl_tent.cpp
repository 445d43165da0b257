// Temporary entities in a whole local game: a kit-built program sends each
// effect number from a server frame and the client's state right after the
// message block is parsed shows what it made (particles, blobs, lights,
// coronas, sounds, beams, emitters, the view kick and flash). Beams and
// lasting emitters are then run frame by frame against their life rules,
// with their overflow messages, the impact normal and the list clearing.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "game_fixture.h"
#include "models/model.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "testutil.h"
#include "ui/keys.h"
#include "ui/view.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A reference to the fixture's captured console text, not a copy. Tests clear it through this name
// before an action whose messages they search or count, and stream it into failed checks to show
// what the console said.
std::string &output = gamefix::Output();

// The program sends the message its te_* globals describe from the next
// frame's start, te_repeat times (each beam's entity te_entity_step further on).
const char *kHead = R"(float te_type = -1;
float te_repeat = 1;
float te_entity_step = 0;
float te_dest = 0;
float te_entity = 0;
float te_version = 1;
vector te_pos, te_pos2, te_pos3;
float te_b0, te_b1, te_b2, te_b3, te_b4, te_b5;
float te_short;
string te_model = "progs/beam.mdl";
)";

// The order of writes per number is the wire format, so a changed field here shifts what the
// client reads for the rest of the block. SendOne returns early for the short layouts; what falls
// through starts with three vectors, to which 18 adds six bytes and 52 adds two. The index n
// matters just to the beam group, where it moves the entity number. SendAll puts te_type back to
// -1, so one request is sent in one frame, and a test can wait for that value.
const char *kTail = R"(void PutVec(vector v) {
    WriteCoord(te_dest, v.x);
    WriteCoord(te_dest, v.y);
    WriteCoord(te_dest, v.z);
}
float OnePoint(float t) {
    return t <= 4 || t == 7 || t == 8 || t == 10 || t == 11 || t == 16 || (t >= 19 && t <= 22) || t == 50 || t == 51;
}
float Beam(float t) { return t == 5 || t == 6 || t == 9 || t == 13 || t == 47; }
void SendOne(float n) {
    float t = te_type;
    WriteByte(te_dest, 23);
    WriteByte(te_dest, t);
    if (OnePoint(t)) {
        PutVec(te_pos);
        return;
    }
    if (Beam(t) || t == 48) {
        WriteShort(te_dest, te_entity + n * te_entity_step);
        PutVec(te_pos);
        PutVec(te_pos2);
        if (t == 48) {
            WriteByte(te_dest, te_b0);
            WriteString(te_dest, te_model);
        }
        return;
    }
    if (t == 12) {
        PutVec(te_pos);
        WriteByte(te_dest, te_b0);
        WriteByte(te_dest, te_b1);
        return;
    }
    if (t == 14 || t == 15) {
        PutVec(te_pos);
        PutVec(te_pos2);
        WriteShort(te_dest, te_short);
        return;
    }
    if (t == 49) {
        WriteByte(te_dest, te_version);
        PutVec(te_pos);
        PutVec(te_pos2);
        WriteByte(te_dest, te_b0);
        WriteByte(te_dest, te_b1);
        WriteByte(te_dest, te_b2);
        WriteByte(te_dest, te_b3);
        WriteByte(te_dest, te_b4);
        return;
    }
    PutVec(te_pos);
    PutVec(te_pos2);
    PutVec(te_pos3);
    if (t == 18) {
        WriteByte(te_dest, te_b0);
        WriteByte(te_dest, te_b1);
        WriteByte(te_dest, te_b2);
        WriteByte(te_dest, te_b3);
        WriteByte(te_dest, te_b4);
        WriteByte(te_dest, te_b5);
    }
    if (t == 52) {
        WriteByte(te_dest, te_b0);
        WriteByte(te_dest, te_b1);
    }
}
void SendAll() {
    for (float n = 0; n < te_repeat; n++) SendOne(n);
    te_type = -1;
}
void worldspawn() { precache_model("progs/player.mdl"); }
void info_player_start() {}
)";

// The start-of-frame snippet tests te_type against 0, and the global starts at -1, so the program
// stays silent through sign-on until a test writes an effect number into it.
std::string Program() {
    return gamefix::ProgramSource({.head = kHead,
                                   .start_frame = " if (te_type >= 0) SendAll(); ",
                                   .put_client = gamefix::kPutClientWithModel,
                                   .tail = kTail});
}

// A hall with a pillar to hit; the player stands at the origin.
const char *kMap = R"(
worldspawn "message" "Effects Hall"
room -512 -512 0 512 512 256 wall
box 200 -32 0 264 32 128 wall
entity info_player_start 0 0 24
)";

// Where the impacts land: just above the floor in front of the player.
const float kImpact[3] = {0, 128, 4};
// The default second point, 96 units straight above the impact (100 - 4), so a beam sent with the
// default payload is vertical and ends in open air.
const float kAbove[3] = {0, 128, 100};
const float kZero[3] = {0, 0, 0};
// Clean() reseeds with this value, so a test that draws random numbers sees the same sequence on
// each run and its percentage checks give a repeatable answer.
constexpr unsigned kSeed = 4242;

// What the client holds right after the block that brought an effect.
struct Snapshot {
    // Set by Watch when a block left something behind. It doubles as the latch that keeps later
    // blocks from overwriting the first result.
    bool taken = false;
    // The client time when the block was parsed. Lifetimes are checked as differences from it, for
    // example die - time = 0.5 for the big explosion's light.
    double time = 0;
    // Copies of the particles, not pointers to them, so they outlive the pool resets in
    // ParticlesOf. The next pointers inside the copies must not be followed.
    std::vector<particle> particles;
    std::array<int, BLOB_LISTS> blobs{};
    std::vector<dlight> lights;
    std::vector<corona> coronas;
    std::vector<channel_t> sounds;     // started with no owning entity
    std::vector<beam> beams;
    std::vector<lasting_emitter> emitters;
    float punch_pitch = 0;
    cshift bonus{};

    // Decides whether a block counts as having shown something. The bonus flash and the time are
    // left out, so an effect that made a flash and nothing else would not be noticed and Send
    // would report failure.
    bool Empty() const {
        int blob_total = 0;
        for (int n : blobs) blob_total += n;
        return particles.empty() && !blob_total && lights.empty() && coronas.empty() && sounds.empty() &&
               beams.empty() && emitters.empty() && !punch_pitch;
    }
};

// Reads the client's global lists without changing them. Slots in the fixed arrays keep old
// contents after use, so each array has its own test for a live entry, and what an earlier effect
// left must be cleared beforehand.
Snapshot Take() {
    Snapshot s;
    s.time = cl.time;
    for (const particle *p = r_active_particles; p; p = p->next) s.particles.push_back(*p);
    for (int i = 0; i < BLOB_LISTS; i++)
        for (const blob *b = r_blob_lists[i]; b; b = b->next) s.blobs[i]++;
    // A light that has run out still holds its radius and colour in the slot, so the end time is
    // compared as well.
    for (const dlight &d : cl_dlights)
        if (d.radius > 0 && d.die >= cl.time) s.lights.push_back(d);
    for (const corona &c : r_coronas)
        if (c.used) s.coronas.push_back(c);
    // Starts above the ambient channels and stops before the static ones, leaving the channels for
    // sounds that come and go. Entity -1 then separates the effects' sounds from those of the
    // player or other entities.
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
        if (snd_channels[i].sfx && snd_channels[i].entnum == -1) s.sounds.push_back(snd_channels[i]);
    // A beam slot is in use while it has a model. The end time is not looked at, so an expired
    // beam would still be listed until the slot is cleared or taken again.
    for (const beam &b : cl_beams)
        if (b.model) s.beams.push_back(b);
    for (const lasting_emitter &e : cl_emitters)
        if (e.active) s.emitters.push_back(e);
    s.punch_pitch = cl.punchangle[0];
    s.bonus = v_cshifts[CSHIFT_BONUS];
    return s;
}

// Shared between the hook, which fills it during a frame, and the tests, which read it afterwards.
// Resetting it arms the hook for the next effect.
Snapshot snap;
// The first parsed block that left anything behind.
void Watch() {
    // Without this return a later block would replace the snapshot, and the lifetimes measured
    // from its time would no longer start at the effect's own message.
    if (snap.taken) return;
    Snapshot s = Take();
    if (s.Empty()) return;
    snap = s;
    snap.taken = true;
}

// The message of one row.
struct Payload {
    // The fields are copied to the te_* globals by Send. The defaults describe a one-point effect
    // on the floor or a vertical beam, so a row names just what differs.
    std::array<float, 3> pos{kImpact[0], kImpact[1], kImpact[2]};
    std::array<float, 3> pos2{kAbove[0], kAbove[1], kAbove[2]};
    std::array<float, 3> pos3{};
    int entity = 0;
    // These go to te_b0 to te_b5 in order, and the layout of the effect number decides how many
    // are written and what they mean: in TE_EXPLOSION2 {40, 8} is a first palette colour and a
    // number of colours.
    std::array<int, 6> bytes{};
    int count = 0;
    const char *model = "progs/beam.mdl";
};

// A radius of 0 means the row expects no light. The default colour is the warm one the explosion
// rows share; TE_TAREXPLOSION overrides it with {1, 0, 1}.
struct Light {
    float radius = 0, life = 0, decay = 0;
    std::array<float, 3> colour{1.0f, 0.5f, 0.25f};
};

using Spawn = std::function<void(const float *pos)>;

// One effect number and what the client must show for it. The particle
// spawners are run on an empty pool to count what they make: `made` are
// called for certain, `chance` may each add theirs.
struct Row {
    // Rows are written with designated initializers, which must follow the order of these members,
    // so moving a member breaks the table. Members left out keep defaults that mean the effect
    // must not make that thing.
    int type;
    Payload msg{};
    Spawn made{};
    Spawn chance{};
    bool counted = true;               // false: the count is random (checked in `more`)
    std::array<int, BLOB_LISTS> blobs{};
    int chance_blobs = 0;              // sparks the chances may add
    Light light{};
    int corona_size = 0, corona_alpha = 0;
    std::vector<int> sounds{};         // one of these starts
    // -1 stands for no emitter because 0 is itself a kind number that a message can carry.
    int emitter_kind = -1;
    const char *beam_model = nullptr;
    std::function<void(const Snapshot &)> more{};
};

// Measures a spawner by running it for real. It empties the particle pool before and after and may
// draw random numbers, so take a snapshot of the live pool first and do not call it between a
// seeding and the effect that depends on it. A null spawner counts as 0.
int ParticlesOf(const Spawn &spawn, const float *pos) {
    if (!spawn) return 0;
    R_ResetParticles();
    spawn(pos);
    int n = 0;
    for (const particle *p = r_active_particles; p; p = p->next) n++;
    R_ResetParticles();
    return n;
}

int Count(const Snapshot &s, const std::function<bool(const particle &)> &pick) {
    int n = 0;
    for (const particle &p : s.particles) n += pick(p);
    return n;
}

// The direction given to the sprays and showers when they are measured. Their number of particles
// is what gets compared, so it need not match the direction the client works out at the impact.
const float kUp[3] = {0, 0, 1};

std::vector<Row> Rows() {
    // The comparison of counts uses bounds: with no `chance` entry the number of particles must
    // match `made` exactly. A `more` check runs after the shared checks have asserted the list
    // sizes, which is why it may index the first beam or emitter directly.
    std::vector<Row> rows = {
        {.type = TE_SPIKE,
         .made = [](const float *p) { R_FxSparkSpray(p, kUp); },
         .chance = [](const float *p) { R_FxFocusBurst(p); R_FxDebrisChunk(p); },
         .blobs = {3},
         .sounds = {TS_TINK, TS_RIC1, TS_RIC2, TS_RIC3},
         .emitter_kind = 10},
        {.type = TE_SUPERSPIKE,
         .made = [](const float *p) { R_FxSparkSpray(p, kUp); R_FxFocusBurst(p); },
         .chance = [](const float *p) { R_FxFocusBeams(p); },
         .blobs = {32},
         .sounds = {TS_TINK, TS_RIC1, TS_RIC2, TS_RIC3},
         .emitter_kind = 10},
        {.type = TE_GUNSHOT,
         .made = [](const float *p) { R_FxSparkShower(p, kUp); },
         .chance = [](const float *p) { R_FxFocusBurst(p); },
         .chance_blobs = 4},
        {.type = TE_EXPLOSION,
         .made = [](const float *p) { R_FxExplosionSmall(p); R_FxBigSparks(p); for (int i = 0; i < 12; i++) R_FxBlob(p, 28, 3); },
         .blobs = {96, 0, 20},
         .light = {500, 0.5f, 200},
         .corona_size = 300,
         .corona_alpha = 320 & 0xFF,
         .sounds = {TS_EXPLOSION},
         .emitter_kind = 10,
         .more =
             [](const Snapshot &s) {
                 // The kick and the flash appear in this row alone; the shared loop demands that
                 // both are zero for the other numbers.
                 EXPECT_FLOAT_EQ(s.punch_pitch, 1);
                 EXPECT_EQ(s.bonus.destcolor[0], 115);
                 EXPECT_EQ(s.bonus.destcolor[1], 126);
                 EXPECT_EQ(s.bonus.destcolor[2], 212);
                 EXPECT_EQ(s.bonus.percent, 10);
                 // Twelve warm dots of sizes 3 to 11; no debris smoke below extra_fx 6.
                 int dots = Count(s, [](const particle &p) {
                     return p.colour[0] == 227 && p.colour[1] == 151 && p.colour[2] == 79 && p.alpha == 128;
                 });
                 EXPECT_EQ(dots, 12);
                 for (const particle &p : s.particles) {
                     if (p.colour[0] == 227 && p.alpha == 128) {
                         EXPECT_TRUE(p.size >= 3 && p.size <= 11) << p.size;
                     }
                 }
             }},
        {.type = TE_TAREXPLOSION,
         .made = [](const float *p) { R_FxExplosion(p); },
         .light = {300, 0.5f, 300, {1, 0, 1}},
         .sounds = {TS_EXPLOSION}},
        {.type = TE_LIGHTNING1, .msg = {.entity = 7}, .beam_model = "progs/bolt.mdl"},
        {.type = TE_LIGHTNING2, .msg = {.entity = 7}, .beam_model = "progs/bolt2.mdl"},
        {.type = TE_WIZSPIKE,
         .made = [](const float *p) { R_FxImpactSpray(p, kZero, 20, 30); },
         .sounds = {TS_WIZARD_HIT}},
        {.type = TE_KNIGHTSPIKE,
         .made = [](const float *p) { R_FxImpactSpray(p, kZero, 226, 20); },
         .sounds = {TS_KNIGHT_HIT}},
        {.type = TE_LIGHTNING3, .msg = {.entity = 7}, .beam_model = "progs/bolt3.mdl"},
        {.type = TE_LAVASPLASH, .made = [](const float *p) { R_FxLavaSplash(p); }},
        {.type = TE_TELEPORT,
         .made = [](const float *p) { R_FxTeleport(p); },
         .corona_size = 2000,
         .corona_alpha = 100,
         .emitter_kind = 11},
        {.type = TE_EXPLOSION2,
         .msg = {.bytes = {40, 8}},
         .made = [](const float *p) { R_FxColouredBurst(p, 40, 8); },
         .light = {300, 0.5f, 300},
         .sounds = {TS_EXPLOSION},
         .more =
             [](const Snapshot &s) {
                 // Every spark is one of the eight palette colours from 40.
                 std::vector<std::array<uint8_t, 3>> range;
                 // The payload bytes are 40 and 8, so the range runs from 40 to 47, and 48 is the
                 // first colour outside it.
                 for (int c = 40; c < 48; c++) {
                     uint8_t rgb[3];
                     R_PaletteColour(c, rgb);
                     range.push_back({rgb[0], rgb[1], rgb[2]});
                 }
                 for (const particle &p : s.particles) {
                     std::array<uint8_t, 3> got{p.colour[0], p.colour[1], p.colour[2]};
                     EXPECT_NE(std::find(range.begin(), range.end(), got), range.end());
                 }
             }},
        {.type = TE_BEAM, .msg = {.entity = 7}, .beam_model = "progs/beam.mdl"},
        {.type = TE_SNOW,
         .msg = {.pos = {-100, 100, 10}, .pos2 = {100, 300, 200}, .count = 77},
         .made = [](const float *) {
             // A spawner is handed just the first point, so the box corners are repeated here.
             // They and the count 77 must be kept equal to the payload above, or the two particle
             // counts drift apart.
             const float a[3] = {-100, 100, 10}, b[3] = {100, 300, 200};
             R_FxRainBox(a, b, 77);
         }},
        {.type = TE_RAIN,
         .msg = {.pos = {-100, 100, 10}, .pos2 = {100, 300, 200}, .count = 55},
         .made = [](const float *) {
             const float a[3] = {-100, 100, 10}, b[3] = {100, 300, 200};
             R_FxRainDrops(a, b, 55);
         },
         .more = [](const Snapshot &s) {
             for (const particle &p : s.particles) EXPECT_EQ(p.kind, PK_RAINDROP);
         }},
        {.type = TE_WIZHIT, .sounds = {TS_WIZARD_HIT}},
        {.type = TE_CURVE,
         .msg = {.pos = {-100, 200, 64}, .pos2 = {100, 200, 64}, .pos3 = {0, 90, 0}},
         .counted = false,
         .more = [](const Snapshot &s) {
             // A corkscrew of crackles: lightning beams only, between the two ends.
             ASSERT_FALSE(s.particles.empty());
             // Both ends lie at y = 200 and the path runs along x, so the distance from 200
             // measures how far the corkscrew swings out. The count is random, hence no `made` for
             // this row.
             for (const particle &p : s.particles) {
                 EXPECT_EQ(p.beam, 1);
                 EXPECT_NEAR(p.origin[1], 200, 40);
             }
         }},
        {.type = TE_CUSTOMPARTICLES,
         .msg = {.pos2 = {250, 300, -5}, .pos3 = {0, 0, 40}, .bytes = {9, 3, 1, 5, 2, 77}},
         .made = [](const float *p) {
             // The second vector carries a colour here: {250, 300, -5} becomes {250, 255, 0}.
             const uint8_t colour[3] = {250, 255, 0};
             R_FxBeamParticles(p, colour, kUp, 9, 3, 1, 5, 2, TE_CUSTOMPARTICLES);
         },
         .more = [](const Snapshot &s) {
             // The bytes {9, 3, 1, 5, 2} reappear in order: 9 goes to the spawner as its first
             // number, then texture 3, bounce 1, size 5 and a life of 2 seconds. Distinct values
             // make a swapped pair of fields show up.
             for (const particle &p : s.particles) {
                 EXPECT_EQ(p.texture, 3);
                 EXPECT_EQ(p.kind, TE_CUSTOMPARTICLES);
                 EXPECT_EQ(p.colour[0], 250);
                 EXPECT_EQ(p.colour[1], 255);   // a coordinate beyond a byte is held at 255, below at 0
                 EXPECT_EQ(p.colour[2], 0);
                 EXPECT_FLOAT_EQ(p.size, 5);
                 EXPECT_FLOAT_EQ(p.bounce, 1);
                 EXPECT_EQ(p.alpha, 200);
                 EXPECT_TRUE(p.additive);
                 EXPECT_NEAR(p.die - s.time, 2, 1e-6);
             }
         }},
        {.type = TE_EXPLOSIONSMALL1,
         .made = [](const float *p) { R_FxImpactBurst(p); },
         .light = {20, 0.1f, 100},
         .sounds = {TS_EXPLOSION}},
        {.type = TE_EXPLOSIONSMALL2,
         .made = [](const float *p) { R_FxDebrisSmoke(p); },
         .light = {80, 0.1f, 200},
         .sounds = {TS_EXPLOSION}},
        {.type = TE_EXPLOSIONSHORT,
         .made = [](const float *p) { R_FxBloodBurst(p); },
         .light = {280, 0.3f, 200},
         .sounds = {TS_EXPLOSION}},
        {.type = TE_EXPLOSIONSMALL3,
         .made = [](const float *p) { R_FxSplashBurst(p); },
         .light = {80, 0.1f, 200},
         .sounds = {TS_EXPLOSION}},
        {.type = TE_FLAMEJET,
         .msg = {.pos2 = {0, 0, 60}, .pos3 = {100, 0, 0}},
         .made = [](const float *p) {
             const float dir[3] = {0, 0, 60}, colour[3] = {100, 0, 0};
             R_FxFlameJet(p, dir, colour);
         }},
        {.type = TE_STARBEAM, .msg = {.entity = 7}, .beam_model = "progs/star2.mdl"},
        {.type = TE_MODELBEAM,
         .msg = {.entity = 7, .bytes = {BEAM_JITTER | BEAM_NO_ROLL}, .model = "progs/bolt2.mdl"},
         .beam_model = "progs/bolt2.mdl",
         .more = [](const Snapshot &s) { EXPECT_EQ(s.beams[0].style, BEAM_JITTER | BEAM_NO_ROLL); }},
        {.type = TE_STATICFX,
         .msg = {.pos2 = {1, 2, 3}, .bytes = {7, 2, 12, 150, 9}},
         .emitter_kind = 7,
         .more = [](const Snapshot &s) {
             // The five bytes after the version are kind 7, life mode 2, 12 seconds, strength 150
             // and extra 9. Strength travels in hundredths, so 150 arrives as 1.5, and the end
             // time is the parse time plus 12.
             const lasting_emitter &e = s.emitters[0];
             EXPECT_EQ(e.life_mode, 2);
             EXPECT_NEAR(e.time - s.time, 12, 1e-6);
             EXPECT_FLOAT_EQ(e.strength, 1.5f);
             EXPECT_EQ(e.extra, 9);
             EXPECT_FLOAT_EQ(e.second[2], 3);
             EXPECT_TRUE(s.particles.empty());   // it makes its particles from the next update on
         }},
        {.type = TE_IMPLOSION, .made = [](const float *p) { R_FxImplode(p); }},
        {.type = TE_STEAM, .made = [](const float *p) { R_FxSteam(p); }},
        {.type = TE_COLOREDCLOUD,
         .msg = {.pos2 = {0, 0, 5}, .pos3 = {10, 20, 30}, .bytes = {25, 0}},
         .made = [](const float *p) {
             const float v[3] = {0, 0, 5};
             const uint8_t c[3] = {10, 20, 30};
             R_FxColourCloud(p, v, c, 25, 0);
         },
         .more = [](const Snapshot &s) {
             for (const particle &p : s.particles) {
                 EXPECT_EQ(p.colour[0], 10);
                 EXPECT_EQ(p.colour[2], 30);
                 for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(p.origin[k], kImpact[k]);   // spread 0: at the point
             }
         }},
    };
    return rows;
}

// Boots a full local game for each test and stops it again. Tests use it in two ways: Send goes
// through the program, the server and the message parser, while Message with CL_ApplyTempEntity
// and UpdateAt drives the client code directly at a time the test picks.
struct TentGame : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;
    // Filled while the game files are written, when the program is assembled, and used afterwards
    // to find its globals by name.
    kit::AsmSymbols syms;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-tent");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = Program(), .maps = {{"fxhall", kMap}}, .symbols = &syms},
                                       error))
            << error;
        gamefix::Boot(dir);
        Cmd_RunLine("map fxhall", 1);
        ASSERT_TRUE(sv.active) << output;
        gamefix::FramesUntil(gamefix::Playing, 20);
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
        gamefix::Frames(2);
        key_dest = key_game;
        // The snapshot is emptied and the hook set last, once the client is playing and two more
        // frames have passed, so that nothing parsed during sign-on can be taken for an effect.
        snap = {};
        cl_parsed_hook = Watch;
    }

    void TearDown() override {
        // The hook goes first, so stopping the game cannot call into the test any more. The
        // console variables are put back because they outlive a test that changed them, and the
        // directory is removed after the game that used it has stopped.
        cl_parsed_hook = nullptr;
        Cvar_Set("extra_fx", "1");
        Cvar_Set("r_staticfx", "1");
        Cvar_Set("gl_xrayblast", "1");
        gamefix::StopGame();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    // Gives a reference straight into the running program's globals, so an assignment is seen by
    // its next frame. An unknown name makes `at` throw, which fails the test instead of writing to
    // a wrong slot.
    float &Global(const char *name) { return pr_globals[syms.globals.at(name)].f; }
    void SetVec(const char *name, const std::array<float, 3> &v) {
        // A vector global takes three consecutive float slots, so the name of the vector gives the
        // place of its first component and the other two follow.
        float *g = &Global(name);
        for (int k = 0; k < 3; k++) g[k] = v[k];
    }

    // Everything an effect can leave, emptied; then the seed.
    static void Clean() {
        // Leaves console variables and the client's time alone, so a test sets the variables it
        // needs before or after this. Seeding comes last, so the random sequence starts at a known
        // point whatever the clearing did.
        R_ResetParticles();
        R_ResetBlobs();
        memset(r_coronas, 0, sizeof r_coronas);
        memset(cl_dlights, 0, sizeof cl_dlights);
        S_StopEverySound(true);
        CL_ClearTEnts();
        memset(&v_cshifts[CSHIFT_BONUS], 0, sizeof(cshift));
        memset(cl.punchangle, 0, sizeof cl.punchangle);
        // Left over from an earlier update, this count would make a test that waits for beam
        // segments believe they had been drawn already.
        cl_num_temp_entities = 0;
        snap = {};
        COM_SeedRand(kSeed);
    }

    // Has the program send the message in the next frame; answers whether the client showed anything.
    bool Send(int type, const Payload &m, int repeat = 1, int entity_step = 0) {
        // This arms the program, but nothing is sent until the next server frame runs, so the
        // order in which these globals are written does not matter.
        Global("te_type") = static_cast<float>(type);
        Global("te_repeat") = static_cast<float>(repeat);
        Global("te_entity_step") = static_cast<float>(entity_step);
        Global("te_entity") = static_cast<float>(m.entity);
        SetVec("te_pos", m.pos);
        SetVec("te_pos2", m.pos2);
        SetVec("te_pos3", m.pos3);
        const char *names[] = {"te_b0", "te_b1", "te_b2", "te_b3", "te_b4", "te_b5"};
        for (int i = 0; i < 6; i++) Global(names[i]) = static_cast<float>(m.bytes[i]);
        Global("te_short") = static_cast<float>(m.count);
        // A string global holds an integer reference to the text, so it is written through the
        // integer member, unlike the float globals above.
        pr_globals[syms.globals.at("te_model")].i = PR_SetEngineString(m.model);
        // Emptied just before the frames run, so the answer concerns this message. Up to three
        // frames are given for it to be sent and parsed; false means that no block left anything
        // Empty() looks at.
        snap = {};
        return gamefix::FramesUntil([] { return snap.taken; }, 3);
    }

    // One update of the beams and emitters at client time `time`, from an empty pool.
    static void UpdateAt(double time) {
        // The pools are emptied first, so Particles() and r_live_blobs afterwards count what this
        // one update made. Resetting the visible entity count lets the beam segments land from
        // index 0, where a test can match them with cl_temp_entities. No server frame runs and
        // time moves just as far as the caller says.
        cl.time = time;
        cl_numvisedicts = 0;
        R_ResetParticles();
        R_ResetBlobs();
        CL_UpdateTEnts();
    }

    static int Particles() {
        int n = 0;
        for (const particle *p = r_active_particles; p; p = p->next) n++;
        return n;
    }

    // Builds the parsed form of a message by hand, so an effect can be applied without a server
    // frame. Fields not given stay zero; a model beam needs its style byte and model name filled
    // in by the caller.
    static temp_entity_msg Message(int type, const float *pos, const float *pos2 = kAbove, int entity = 0) {
        temp_entity_msg te{};
        te.type = type;
        te.entity = entity;
        for (int k = 0; k < 3; k++) {
            te.pos[k] = pos[k];
            te.pos2[k] = pos2[k];
        }
        return te;
    }

    static void AddEmitter(int kind, int life_mode, float duration, float strength) {
        // The duration is relative to the client's time at the call, so a test that cares about
        // the end must set cl.time before it adds the emitter.
        CL_AddLastingEmitter(kImpact, kImpact, kind, life_mode, duration, strength, 0);
    }
};

TEST_F(TentGame, StartUpKeepsTheEffectSoundsAndTheBeamModelsAreLoaded) {
    ASSERT_TRUE(sound_started);
    // The position in this list is the sound's index in cl_tent_sounds, so the order has to follow
    // the TS_ numbers.
    const char *names[NUM_TENT_SOUNDS] = {"wizard/hit.wav",     "hknight/hit.wav",       "weapons/tink1.wav",
                                          "weapons/ric1.wav",   "weapons/ric2.wav",      "weapons/ric3.wav",
                                          "weapons/r_exp3.wav", "weapons/lhit.wav",      "weapons/lstart.wav",
                                          "ambience/thunder1.wav", "demon/dland2.wav", "autofoot.wav"};
    for (int i = 0; i < NUM_TENT_SOUNDS; i++) {
        ASSERT_NE(cl_tent_sounds[i], nullptr) << names[i];
        EXPECT_STREQ(cl_tent_sounds[i]->name, names[i]);
        EXPECT_TRUE(cl_tent_sounds[i]->permanent) << names[i];
    }
    for (const char *m : {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl"}) {
        model *mod = Mod_FindSlot(m);
        ASSERT_NE(mod, nullptr);
        EXPECT_FALSE(mod->needs_load) << m;
        EXPECT_EQ(mod->type, mod_alias) << m;
    }
}

// A step the view cuts is the landing sound the client kept from start-up:
// that handle plays (nothing does when the client has none), with no lookup
// by name in the frame.
TEST_F(TentGame, AStepTheViewCutsPlaysTheLandingSoundKeptFromStartUp) {
    ASSERT_TRUE(sound_started);
    sfx_t *const landing = cl_tent_sounds[TS_LANDING];
    ASSERT_NE(landing, nullptr);
    // The pointer refers to the live entity the view follows, so each step below uses its current
    // height.
    const entity *ent = &cl_entities[cl.viewentity];
    // The sound of entity -1 a step 40 units up starts, if any.
    auto step = [ent]() -> const channel_t * {
        // Each call starts from silence, so a channel found afterwards was started by this step.
        // The listener is placed at the entity, and the previous view height is set 40 units below
        // the current one, so V_CalcRefdef sees a rise of 40 units on the ground.
        S_StopEverySound(true);
        const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        S_Update(ent->origin, forward, right, up);
        cl.onground = true;
        v_oldz = ent->origin[2] - 40;
        V_CalcRefdef();
        for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
            if (snd_channels[i].sfx && snd_channels[i].entnum == -1) return &snd_channels[i];
        return nullptr;
    };
    struct Case {
        const char *stepsound;
        sfx_t *kept;
        sfx_t *heard;
    } cases[] = {
        {"0", landing, nullptr},
        {"1", landing, landing},
        {"1", nullptr, nullptr},   // the sound could not be had at start-up
        {"1", landing, landing},
    };
    for (const Case &c : cases) {
        Cvar_Set("cl_stepsound", c.stepsound);
        // The handle is swapped for the case and put back right after the step, before the check,
        // so a null does not remain for the next case or for later tests. The last case repeats
        // the second to show that the sound plays again after the null one.
        cl_tent_sounds[TS_LANDING] = c.kept;
        const channel_t *ch = step();
        cl_tent_sounds[TS_LANDING] = landing;
        EXPECT_EQ(ch ? ch->sfx : nullptr, c.heard) << "cl_stepsound " << c.stepsound << (c.kept ? "" : " without the sound");
    }
    Cvar_Set("cl_stepsound", "0");
}

// Each effect number, sent by the program, shows on the client as its row says.
TEST_F(TentGame, EveryEffectNumberReachesTheClientAndMakesWhatItShould) {
    ASSERT_TRUE(sound_started);
    for (const Row &row : Rows()) {
        SCOPED_TRACE("effect " + std::to_string(row.type));
        // Clearing before each row makes the counts below belong to one effect, and the fresh seed
        // makes a row's outcome independent of its place in the table.
        Clean();
        ASSERT_TRUE(Send(row.type, row.msg)) << output;
        // Copied before the checks because ParticlesOf below wipes the live pool, and so that the
        // row works on one fixed state.
        const Snapshot s = snap;
        const float *pos = row.msg.pos.data();

        if (row.counted) {
            // The bounds are the sure particles and those plus every chance. For TE_SPIKE the
            // chances are a focus burst of 16 and a chunk of 1, so the count may lie up to 17
            // above the spray.
            int least = ParticlesOf(row.made, pos), most = least + ParticlesOf(row.chance, pos);
            EXPECT_GE(static_cast<int>(s.particles.size()), least);
            EXPECT_LE(static_cast<int>(s.particles.size()), most);
        }
        // Random blobs are allowed in the spark list alone: a gunshot may show 0 to 4 there, while
        // the other lists must match exactly.
        for (int i = 0; i < BLOB_LISTS; i++) {
            int extra = i == BLOB_SPARKS ? row.chance_blobs : 0;
            EXPECT_GE(s.blobs[i], row.blobs[i]) << "blob list " << i;
            EXPECT_LE(s.blobs[i], row.blobs[i] + extra) << "blob list " << i;
        }

        if (row.light.radius) {
            ASSERT_EQ(s.lights.size(), 1u);
            const dlight &d = s.lights[0];
            EXPECT_EQ(d.key, 0);
            EXPECT_FLOAT_EQ(d.radius, row.light.radius);
            EXPECT_NEAR(d.die - s.time, row.light.life, 1e-6);
            EXPECT_FLOAT_EQ(d.decay, row.light.decay);
            for (int k = 0; k < 3; k++) {
                EXPECT_FLOAT_EQ(d.origin[k], pos[k]);
                EXPECT_FLOAT_EQ(d.color[k], row.light.colour[k]);
            }
        } else {
            EXPECT_TRUE(s.lights.empty());
        }

        if (row.corona_size) {
            // An assertion, since the next lines index the first entry. It also shows that one
            // message makes one corona and not several.
            ASSERT_EQ(s.coronas.size(), 1u);
            EXPECT_EQ(s.coronas[0].size, row.corona_size);
            EXPECT_EQ(s.coronas[0].alpha, row.corona_alpha);
            EXPECT_EQ(s.coronas[0].mode, 0);
        } else {
            EXPECT_TRUE(s.coronas.empty());
        }

        if (row.sounds.empty()) {
            EXPECT_TRUE(s.sounds.empty());
        } else {
            ASSERT_EQ(s.sounds.size(), 1u);
            const channel_t &ch = s.sounds[0];
            // A row may name several sounds because spikes pick between the tink and three
            // ricochets. One has to have started, and it has to be one of those named.
            bool listed = false;
            for (int sound : row.sounds) listed |= ch.sfx == cl_tent_sounds[sound];
            EXPECT_TRUE(listed) << ch.sfx->name;
            EXPECT_EQ(ch.entchannel, 0);
            EXPECT_EQ(ch.master_vol, 255);
            EXPECT_FLOAT_EQ(ch.dist_mult, 1 / SOUND_NOMINAL_CLIP_DIST);
            for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(ch.origin[k], pos[k]);
        }

        if (row.emitter_kind >= 0) {
            ASSERT_EQ(s.emitters.size(), 1u);
            const lasting_emitter &e = s.emitters[0];
            EXPECT_EQ(e.kind, row.emitter_kind);
            for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(e.origin[k], pos[k]);
            // The emitters that impacts and teleports leave share one setup: life mode 3 with a
            // reference time 43 seconds ahead, full strength and extra 2. A TE_STATICFX message
            // brings its own values, checked in its row.
            if (row.type != TE_STATICFX) {
                EXPECT_EQ(e.life_mode, 3);
                EXPECT_FLOAT_EQ(e.strength, 1);
                EXPECT_EQ(e.extra, 2);
                EXPECT_NEAR(e.time - s.time, 43, 1e-6);
            }
        } else {
            EXPECT_TRUE(s.emitters.empty());
        }

        if (row.beam_model) {
            ASSERT_EQ(s.beams.size(), 1u);
            const beam &b = s.beams[0];
            EXPECT_STREQ(b.model->name, row.beam_model);
            EXPECT_EQ(b.entity, row.msg.entity);
            EXPECT_NEAR(b.endtime - s.time, 0.2, 1e-9);
            for (int k = 0; k < 3; k++) {
                EXPECT_FLOAT_EQ(b.start[k], row.msg.pos[k]);
                EXPECT_FLOAT_EQ(b.end[k], row.msg.pos2[k]);
            }
            if (row.type != TE_MODELBEAM) {
                EXPECT_EQ(b.style, 0);
            }
        } else {
            EXPECT_TRUE(s.beams.empty());
        }
        if (row.type != TE_EXPLOSION) {
            EXPECT_FLOAT_EQ(s.punch_pitch, 0);
            EXPECT_EQ(s.bonus.percent, 0);
        }
        // Run last, after the assertions on the list sizes, so the row's own checks can rely on
        // the entries being there.
        if (row.more) row.more(s);
    }
}

TEST_F(TentGame, TheStrongerExplosionSmokesAndImpactsWithoutExtraEffectsLeaveNoEmitters) {
    // At 6 the explosion adds a debris smoke on top of its usual particles. The expected total is
    // therefore exact: small explosion, big sparks and twelve blobs, plus one smoke.
    Cvar_Set("extra_fx", "6");
    Clean();
    ASSERT_TRUE(Send(TE_EXPLOSION, {}));
    auto explosion = [](const float *p) {
        R_FxExplosionSmall(p);
        R_FxBigSparks(p);
        for (int i = 0; i < 12; i++) R_FxBlob(p, 28, 3);
    };
    EXPECT_EQ(static_cast<int>(snap.particles.size()),
              ParticlesOf(explosion, kImpact) + ParticlesOf([](const float *p) { R_FxDebrisSmoke(p); }, kImpact));

    Cvar_Set("extra_fx", "0");
    // These four leave an emitter in the table test, so an empty list here is due to extra_fx
    // being 0.
    for (int type : {TE_SPIKE, TE_SUPERSPIKE, TE_EXPLOSION, TE_TELEPORT}) {
        Clean();
        ASSERT_TRUE(Send(type, {})) << type;
        EXPECT_TRUE(snap.emitters.empty()) << type;
    }
    // Nor does a beam's end inside a wall.
    Clean();
    // A point inside the pillar, which spans x 200 to 264, y -32 to 32 and z 0 to 128. The beam
    // has to end in something solid for this check to mean anything, as a beam into open air
    // leaves no emitter anyway.
    const float wall[3] = {230, 0, 64};
    temp_entity_msg te = Message(TE_LIGHTNING1, kImpact, wall, 3);
    CL_ApplyTempEntity(&te);
    UpdateAt(cl.time);
    for (const lasting_emitter &e : cl_emitters) EXPECT_FALSE(e.active);
}

// The chances each effect draws, over many runs from a fixed seed.
TEST_F(TentGame, ChancesFollowTheirPercentages) {
    Cvar_Set("extra_fx", "0");
    Clean();
    // The tolerances are about three standard deviations for this number of runs: a 10 % chance
    // over 4000 runs scatters by about 0.47 points, and 1.5 is allowed. Changing the number of
    // runs means choosing the tolerances again.
    constexpr int runs = 4000;
    auto apply = [](int type) {
        // Emptied before each message, so the totals read afterwards come from that message and
        // not from the ones before.
        R_ResetParticles();
        R_ResetBlobs();
        S_StopEverySound(true);
        temp_entity_msg te = Message(type, kImpact);
        CL_ApplyTempEntity(&te);
    };
    auto share = [](int n, int total) { return 100.0 * n / total; };

    // Spikes: a focus burst in 10 %, a debris chunk in 4 %; a ricochet in a fifth of them.
    int spray = ParticlesOf([](const float *p) { R_FxSparkSpray(p, kUp); }, kImpact);
    int focus = ParticlesOf([](const float *p) { R_FxFocusBurst(p); }, kImpact);
    // The arithmetic below takes the count apart by this number, so the test stops if a burst no
    // longer has 16 particles.
    ASSERT_EQ(focus, 16);
    int bursts = 0, chunks = 0, ricochets = 0;
    for (int i = 0; i < runs; i++) {
        apply(TE_SPIKE);
        // What exceeds the spray tells which chances hit: 0 is none, 1 a chunk, 16 a burst and 17
        // both. So 16 or more means a burst, and a remainder of 1 after division by 16 means a
        // chunk, with or without a burst.
        int extra = Particles() - spray;
        ASSERT_TRUE(extra == 0 || extra == 1 || extra == focus || extra == focus + 1) << extra;
        bursts += extra >= focus;
        chunks += extra % focus == 1;
        for (int c = NUM_AMBIENTS; c < FIRST_STATIC_CHANNEL; c++)
            if (snd_channels[c].sfx && snd_channels[c].entnum == -1) ricochets += snd_channels[c].sfx != cl_tent_sounds[TS_TINK];
    }
    EXPECT_NEAR(share(bursts, runs), 10, 1.5);
    EXPECT_NEAR(share(chunks, runs), 4, 1);
    EXPECT_NEAR(share(ricochets, runs), 20, 2);

    // Heavy spikes: focus beams in 5 %. Gunshots: four spark blobs in 5 %, a focus burst in 4 %.
    int beams = 0;
    for (int i = 0; i < runs; i++) {
        apply(TE_SUPERSPIKE);
        // A heavy spike makes the spray and one focus burst for certain, so anything above that
        // sum comes from the focus beams.
        beams += Particles() > spray + focus;
    }
    EXPECT_NEAR(share(beams, runs), 5, 1);
    int shower = ParticlesOf([](const float *p) { R_FxSparkShower(p, kUp); }, kImpact);
    int blobbed = 0, focused = 0;
    for (int i = 0; i < runs; i++) {
        apply(TE_GUNSHOT);
        blobbed += r_live_blobs == 4;
        focused += Particles() == shower + focus;
    }
    EXPECT_NEAR(share(blobbed, runs), 5, 1);
    EXPECT_NEAR(share(focused, runs), 4, 1);

    // Emitters each frame: kind 8 an explosion on half the frames; kind 9 beam
    // sparks 18 %, a focus burst 1 %, blobs 0.2 %; kind 10 a spark shower 2 %;
    // kind 11 three segments with a crackle 2 % of the time each.
    auto frames_of = [&](int kind, int frames, auto count) {
        CL_ClearTEnts();
        // Life mode 0 does not end, so one emitter serves for the whole run and the number of
        // updates is the number of draws. The callback is asked once after each update and its
        // results are summed.
        AddEmitter(kind, 0, 0, 1);
        int n = 0;
        for (int i = 0; i < frames; i++) {
            UpdateAt(cl.time);
            n += count();
        }
        return n;
    };
    int small = ParticlesOf([](const float *p) { R_FxExplosionSmall(p); }, kImpact);
    EXPECT_NEAR(share(frames_of(8, runs, [&] { return Particles() == small; }), runs), 50, 3);
    // The rarest chance is 0.2 %, which would hit about 8 times in 4000 updates, too few to
    // measure. In 40000 it hits about 80 times.
    constexpr int many = 40000;
    int sparks = ParticlesOf([](const float *p) { R_FxBeamSparks(p); }, kImpact);
    int with_sparks = 0, with_focus = 0, with_blobs = 0;
    frames_of(9, many, [&] {
        int n = Particles();
        // The remainder after division by 16 takes a possible focus burst out of the count, so
        // updates with both sparks and a burst are counted in both totals.
        with_sparks += n % focus == sparks;
        with_focus += n >= focus;
        with_blobs += r_live_blobs == 12;
        return 0;
    });
    EXPECT_NEAR(share(with_sparks, many), 18, 0.6);
    EXPECT_NEAR(share(with_focus, many), 1, 0.2);
    EXPECT_NEAR(share(with_blobs, many), 0.2, 0.08);
    int showers = ParticlesOf([](const float *p) { R_FxSparkShower(p, kZero); }, kImpact);
    EXPECT_NEAR(share(frames_of(10, many, [&] { return Particles() == showers; }), many), 2, 0.25);
    int segment = ParticlesOf([](const float *p) { R_FxLightningSegment(p, kAbove); }, kImpact);
    int crackled = frames_of(11, many, [&] {
        // The three segments are drawn on each update, and particles beyond them mean that at
        // least one crackle came. With 2 % for each segment that is 1 - 0.98^3, about 5.9 % of the
        // updates.
        EXPECT_GE(Particles(), 3 * segment);
        return Particles() > 3 * segment;
    });
    EXPECT_NEAR(share(crackled, many), 100 * (1 - std::pow(0.98, 3)), 0.4);

    // A beam's segments are drawn on half the frames; with the extra effects
    // a few spark blobs fly from its end on 5 % of them.
    Cvar_Set("extra_fx", "1");
    Cvar_Set("gl_xrayblast", "0");
    CL_ClearTEnts();
    int drawn = 0, sparked = 0;
    for (int i = 0; i < runs; i++) {
        // Sending the beam anew for the same entity renews its one slot, so each update deals with
        // a single beam that has not expired.
        temp_entity_msg te = Message(TE_LIGHTNING2, kImpact, kAbove, 5);
        CL_ApplyTempEntity(&te);
        UpdateAt(cl.time);
        drawn += cl_num_temp_entities > 0;
        sparked += r_live_blobs == 3;
    }
    EXPECT_NEAR(share(drawn, runs), 50, 3);
    EXPECT_NEAR(share(sparked, runs), 5, 1);
}

// The client probes for solid at a random distance from 5 to 24 units. With the floor at height 0,
// a start at 4.5 is reached by each distance, 14.5 by 15 to 24, which is half of them, and 24.5 by
// none. The pillar's face at x = 200 lies 4 units from 196, within the shortest probe.
TEST_F(TentGame, TheImpactNormalLooksForSolidAroundThePoint) {
    struct Case {
        const char *what;
        float point[3];
        int axis_x, axis_z;    // the sign each axis carries times the amount; 0 none
        double hit_share;      // of the calls that find the floor (distance 5..24)
    } cases[] = {
        {"on the floor", {0, 128, 4.5f}, 0, -1, 1},
        {"half way up the reach", {0, 128, 14.5f}, 0, -1, 0.5},
        {"above the reach", {0, 128, 24.5f}, 0, 0, 0},
        {"open air", {0, 128, 128}, 0, 0, 0},
        {"beside the pillar", {196, 0, 64}, -1, 0, 1},
        {"in the pillar's foot", {196, 0, 4.5f}, -1, -1, 1},
    };
    for (const Case &c : cases) {
        COM_SeedRand(kSeed);
        int calls = 400, found = 0, positive = 0;
        for (int i = 0; i < calls; i++) {
            // Filled with 9, a value outside the allowed range, so a component the function failed
            // to write would be noticed.
            float dir[3] = {9, 9, 9};
            CL_ImpactNormal(c.point, dir);
            EXPECT_EQ(dir[1], 0) << c.what;
            if (!c.axis_x) {
                EXPECT_EQ(dir[0], 0) << c.what;
            }
            if (!c.axis_z) {
                EXPECT_EQ(dir[2], 0) << c.what;
            }
            if (c.axis_x && c.axis_z) {
                EXPECT_EQ(dir[0], dir[2]) << c.what;   // one amount per call
            }
            // Where the floor and the pillar are both found, the two components are equal, so
            // looking at one is enough. Its sign is not tied to the side of the surface, because
            // the random amount can be negative.
            float v = c.axis_z ? dir[2] : dir[0];
            EXPECT_GE(v, -20) << c.what;
            EXPECT_LE(v, 20) << c.what;
            found += v != 0;
            positive += v > 0;
        }
        // About one call in twenty draws an amount of 0.
        EXPECT_NEAR(found / double(calls), c.hit_share * 0.95, 0.08) << c.what;
        if (c.hit_share == 1) {
            EXPECT_NEAR(positive / double(calls), 0.5, 0.08) << c.what;   // the amount takes either sign
        }
    }
    // No estimate during demo playback.
    cls.demoplayback = true;
    float dir[3] = {9, 9, 9};
    CL_ImpactNormal(cases[0].point, dir);
    cls.demoplayback = false;
    for (float v : dir) EXPECT_EQ(v, 0);
}

TEST_F(TentGame, ABeamLastsTwoTenthsOfASecondAfterItsLastMessage) {
    Cvar_Set("extra_fx", "0");
    Cvar_Set("gl_xrayblast", "0");
    Clean();
    // A chosen time gives a round end time of 10.2, and the last two frames before and after it,
    // 10.1999 and 10.2001, pin the limit down.
    cl.time = 10;
    temp_entity_msg te = Message(TE_LIGHTNING1, kImpact, kAbove, 9);
    CL_ApplyTempEntity(&te);
    // Drawn (its end sprays fire) on every update until its end time has passed.
    const struct {
        double time;
        bool drawn;
    } frames[] = {{10, true}, {10.05, true}, {10.1, true}, {10.15, true}, {10.1999, true}, {10.2001, false}, {10.3, false}};
    for (const auto &f : frames) {
        // Particles are the sign of life here because the segment models are drawn on about half
        // the updates and would make the check random.
        UpdateAt(f.time);
        EXPECT_EQ(Particles() > 0, f.drawn) << f.time;
    }
    // A second message of the same entity renews the same slot, from its own time on.
    cl.time = 10.5;
    // The end point changes with the renewal, so the slot must take over the new position along
    // with the new time: the message at 10.6 moves the end to 10.8.
    te.pos2[0] = 50;
    CL_ApplyTempEntity(&te);
    cl.time = 10.6;
    CL_ApplyTempEntity(&te);
    int used = 0;
    for (const beam &b : cl_beams) used += b.model != nullptr;
    EXPECT_EQ(used, 1);
    EXPECT_NEAR(cl_beams[0].endtime, 10.8, 1e-9);
    EXPECT_FLOAT_EQ(cl_beams[0].end[0], 50);
    UpdateAt(10.79);
    EXPECT_GT(Particles(), 0);
    UpdateAt(10.81);
    EXPECT_EQ(Particles(), 0);
    // An expired slot is taken by another entity's beam.
    te.entity = 10;
    CL_ApplyTempEntity(&te);
    EXPECT_EQ(cl_beams[0].entity, 10);
    EXPECT_EQ(cl_beams[1].model, nullptr);
}

// The number of segments is the length divided by 30, rounded up: 300 gives 10, a diagonal of 424
// gives 15, and 346 gives 12. The yaw drops its fraction, so 29.97 degrees becomes 29. Short steps
// use up 20 units for each segment, 300 / 20 = 15, but the origins still lie 30 apart. Jitter
// changes the spacing and not the number.
TEST_F(TentGame, BeamSegmentsFollowTheDirectionAndTheStyle) {
    Cvar_Set("extra_fx", "0");
    Cvar_Set("gl_xrayblast", "0");
    struct Case {
        const char *what;
        float end[3];          // from (0, 0, 50)
        int style;
        float pitch, yaw;
        int segments;
    } cases[] = {
        {"straight up", {0, 0, 350}, 0, 90, 0, 10},
        {"straight down", {0, 0, -250}, 0, 270, 0, 10},
        {"north-east", {300, 300, 50}, 0, 0, 45, 15},
        {"west", {-300, 0, 50}, 0, 0, 180, 10},
        {"south", {0, -300, 50}, 0, 0, 270, 10},
        {"up and east", {300, 0, 350}, 0, 45, 0, 15},
        {"down and east", {300, 0, -250}, 0, 315, 0, 15},
        {"yaw in whole degrees", {300, 173, 50}, 0, 0, 29, 12},
        {"short steps", {300, 0, 50}, BEAM_SHORT_STEPS, 0, 0, 15},
        {"no roll", {300, 0, 50}, BEAM_NO_ROLL, 0, 0, 10},
        {"jitter", {300, 0, 50}, BEAM_JITTER, 0, 0, 10},
    };
    const float start[3] = {0, 0, 50};
    for (const Case &c : cases) {
        Clean();
        cl.time = 20;
        temp_entity_msg te = Message(TE_MODELBEAM, start, c.end, 6);
        te.bytes[0] = c.style;
        Str_Copy(te.model, "progs/bolt3.mdl", sizeof te.model);
        CL_ApplyTempEntity(&te);
        // Segments are drawn on about half the updates, so it tries up to 20 times until some
        // appear. The time stays at 20, so the beam cannot expire while waiting.
        for (int i = 0; i < 20 && !cl_num_temp_entities; i++) UpdateAt(20);
        ASSERT_EQ(cl_num_temp_entities, c.segments) << c.what;
        float dir[3] = {c.end[0] - start[0], c.end[1] - start[1], c.end[2] - start[2]};
        // Made a unit vector, so the expected step on an axis is the segment length times that
        // component.
        VectorNormalize(dir);
        std::vector<float> rolls;
        for (int i = 0; i < cl_num_temp_entities; i++) {
            const entity &e = cl_temp_entities[i];
            ASSERT_EQ(cl_visedicts[i], &e);
            EXPECT_STREQ(e.model->name, "progs/bolt3.mdl") << c.what;
            EXPECT_FLOAT_EQ(e.angles[0], c.pitch) << c.what;
            EXPECT_FLOAT_EQ(e.angles[1], c.yaw) << c.what;
            rolls.push_back(e.angles[2]);
            // The roll is a whole number of degrees from 0 to 359, which also holds for the style
            // without roll, where it is 0.
            EXPECT_TRUE(e.angles[2] >= 0 && e.angles[2] < 360 && e.angles[2] == std::floor(e.angles[2]));
            if (i == 0) {
                for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(e.origin[k], start[k]) << c.what;
                continue;
            }
            // Steps are measured from the previous segment and not from the start, so jitter does
            // not add up along the beam and each step can be held to its own limits.
            const float *prev = cl_temp_entities[i - 1].origin;
            for (int k = 0; k < 3; k++) {
                float step = e.origin[k] - prev[k];
                if (c.style & BEAM_JITTER) {
                    // 13..20 units along the direction on each axis, drawn apart.
                    if (dir[k]) {
                        EXPECT_GE(step / dir[k], 13 - 1e-3) << c.what;
                        EXPECT_LE(step / dir[k], 20 + 1e-3) << c.what;
                    }
                } else {
                    EXPECT_NEAR(step, 30 * dir[k], 1e-3) << c.what;
                }
            }
        }
        // Ten or more segments with the same random roll would be a remarkable accident, so equal
        // rolls mean that the roll was drawn once for the beam or not at all.
        bool all_zero = true, all_same = true;
        for (float r : rolls) all_zero &= r == 0, all_same &= r == rolls[0];
        if (c.style & BEAM_NO_ROLL) {
            EXPECT_TRUE(all_zero) << c.what;
        } else {
            EXPECT_FALSE(all_same) << c.what;   // a random roll each
        }
    }
}

// The light, the flash and the converging sparks depend on the switch alone, while the emitter
// also needs the end to be in something solid. During demo playback, where no impact normal is
// estimated, the emitter is left even in open air.
TEST_F(TentGame, TheXrayBlastLightsTheEndAndLeavesSparksWhereTheBeamHits) {
    struct Case {
        const char *what;
        float end[3];
        bool xray, demo;
        bool emitter;
    } cases[] = {
        {"into open air", {0, 300, 64}, true, false, false},
        {"into the pillar", {230, 0, 64}, true, false, true},
        {"into open air in a demo", {0, 300, 64}, true, true, true},
        {"switched off", {230, 0, 64}, false, false, false},
    };
    Cvar_Set("r_staticfx", "0");   // the new emitter's own sparks stay out of the count
    for (const Case &c : cases) {
        Cvar_Set("gl_xrayblast", c.xray ? "1" : "0");
        Clean();
        temp_entity_msg te = Message(TE_LIGHTNING2, kImpact, c.end, 4);
        CL_ApplyTempEntity(&te);
        // The flag covers just the update, since that is where the beam's end is examined.
        cls.demoplayback = c.demo;
        UpdateAt(cl.time);
        cls.demoplayback = false;
        int lights = 0;
        for (const dlight &d : cl_dlights) {
            if (!d.radius) continue;
            lights++;
            EXPECT_FLOAT_EQ(d.radius, 300) << c.what;
            EXPECT_NEAR(d.die - cl.time, 0.5, 1e-6) << c.what;
            EXPECT_FLOAT_EQ(d.decay, 200) << c.what;
            for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(d.origin[k], c.end[k]) << c.what;
        }
        EXPECT_EQ(lights, c.xray ? 1 : 0) << c.what;
        // The flash's focus dots and the four sparks converging on the end.
        int focus = 0, sparks = 0;
        for (const particle *p = r_active_particles; p; p = p->next) {
            focus += p->texture == particle_tex[PT_FOCUS];
            bool spark = p->colour[0] == 200 && p->colour[1] == 200 && p->colour[2] == 255;
            sparks += spark;
            if (spark) {
                // These sparks fly towards the beam's end, so their target is compared and not the
                // place they start from.
                for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(p->end[k], c.end[k]) << c.what;
            }
        }
        EXPECT_EQ(focus, c.xray ? 16 : 0) << c.what;
        EXPECT_EQ(sparks, c.xray ? 4 : 0) << c.what;
        int emitters = 0;
        for (const lasting_emitter &e : cl_emitters) {
            if (!e.active) continue;
            emitters++;
            EXPECT_EQ(e.kind, 9);
            EXPECT_EQ(e.life_mode, 3);
            for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(e.origin[k], c.end[k]) << c.what;
        }
        EXPECT_EQ(emitters, c.emitter ? 1 : 0) << c.what;
    }
}

TEST_F(TentGame, ThePlayersOwnBeamLeavesFromWhereThePlayerIs) {
    Cvar_Set("gl_xrayblast", "0");
    ASSERT_EQ(cl.viewentity, 1);
    // Points into the live entity, so reading it later gives the player's new position. That is
    // why sent_x keeps a copy of the starting value.
    const float *player = cl_entities[1].origin;
    Cmd_RunLine("+forward", 1);
    ASSERT_TRUE(gamefix::FramesUntil([&] { return player[0] > 10; }, 20, 0.05f));
    Clean();
    // The message puts the start 16 units above the player's origin. In the following frames it
    // has to equal the origin itself, which shows that the client replaced it and did not just
    // keep what was sent.
    const Payload shot{.pos = {player[0], player[1], player[2] + 16}, .pos2 = {player[0], 300, 80}, .entity = 1};
    ASSERT_TRUE(Send(TE_LIGHTNING1, shot));
    float sent_x = player[0];
    for (int i = 0; i < 3; i++) {
        gamefix::Frames(1, 0.05f);
        // An expired beam would no longer follow the player and the checks below would fail for
        // the wrong reason. Three frames of 0.05 seconds fit into its life of 0.2.
        ASSERT_GE(cl_beams[0].endtime, cl.time);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(cl_beams[0].start[k], player[k]) << i;
        // The end moves with it: the beam keeps its length and direction.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(cl_beams[0].end[k] - cl_beams[0].start[k], shot.pos2[k] - shot.pos[k], 1e-3) << i << " axis " << k;
    }
    Cmd_RunLine("-forward", 1);
    EXPECT_GT(player[0], sent_x + 5) << "the player moved";
    // Another entity's beam stays where it was put.
    Clean();
    // Entity 2 is not the one the view follows, so after a frame the start must still be the point
    // in the message.
    ASSERT_TRUE(Send(TE_LIGHTNING1, {.entity = 2}));
    gamefix::Frames(1, 0.05f);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(cl_beams[0].start[k], kImpact[k]);
}

TEST_F(TentGame, TheBeamAndEmitterListsOverflowWithTheirMessages) {
    Clean();
    // Differs from Send in what it waits for: the program's te_type going back to -1, which says
    // the messages were written. A message that is dropped because a list is full leaves nothing
    // new to see, so the snapshot would be no use here.
    auto run = [&](int type, const Payload &m, int repeat, int step) {
        Global("te_type") = static_cast<float>(type);
        Global("te_repeat") = static_cast<float>(repeat);
        Global("te_entity_step") = static_cast<float>(step);
        Global("te_entity") = static_cast<float>(m.entity);
        SetVec("te_pos", m.pos);
        SetVec("te_pos2", m.pos2);
        const char *names[] = {"te_b0", "te_b1", "te_b2", "te_b3", "te_b4"};
        for (int i = 0; i < 5; i++) Global(names[i]) = static_cast<float>(m.bytes[i]);
        gamefix::FramesUntil([&] { return Global("te_type") < 0; }, 3, 0.05f);
    };
    auto count = [](const std::string &text) {
        int n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) n++;
        return n;
    };
    output.clear();
    // Beams 100 to 299 and 300 to 339 make 240, which must fill the list exactly without a
    // message. They have to be alive together, because an expired slot would be taken again; short
    // frames of 0.05 seconds keep them within their 0.2.
    run(TE_LIGHTNING1, {.entity = 100}, 200, 1);
    run(TE_LIGHTNING1, {.entity = 300}, 40, 1);
    int used = 0;
    for (const beam &b : cl_beams) used += b.model != nullptr;
    EXPECT_EQ(used, MAX_BEAMS);
    EXPECT_EQ(count("beam list overflow!\n"), 0);
    run(TE_LIGHTNING1, {.entity = 400}, 1, 1);
    EXPECT_EQ(count("beam list overflow!\n"), 1) << output;
    for (const beam &b : cl_beams) EXPECT_NE(b.entity, 400);
    // A beam already in the list still takes its own slot again.
    run(TE_LIGHTNING1, {.pos = {1, 2, 3}, .entity = 150}, 1, 1);
    EXPECT_EQ(count("beam list overflow!\n"), 1);
    // Entity 150 came 51st after 100 and so holds slot 50. Its new start there shows that the
    // beam's own slot is looked for before a free one, which works even when the list is full.
    EXPECT_FLOAT_EQ(cl_beams[50].start[0], 1);

    Cvar_Set("gl_xrayblast", "0");
    CL_ClearTEnts();
    output.clear();
    Payload forever{.bytes = {3, 0, 1, 100, 0}};   // kind 3 makes nothing; life mode 0 never ends
    // 200 and 140 emitters make 340, the full list. All come from the same point with the same
    // values, so equal messages take separate slots, unlike beams of one entity.
    run(TE_STATICFX, forever, 200, 0);
    run(TE_STATICFX, forever, 140, 0);
    int active = 0;
    for (const lasting_emitter &e : cl_emitters) active += e.active;
    EXPECT_EQ(active, MAX_LASTING_EMITTERS);
    EXPECT_EQ(count("OVERFLOW: PRJ flood\n"), 0);
    run(TE_STATICFX, forever, 1, 0);
    EXPECT_EQ(count("OVERFLOW: PRJ flood\n"), 1) << output;
}

TEST_F(TentGame, LastingEmittersRunAndEndByTheirLifeModes) {
    Clean();
    // The reference for a static fire. It is compared further down with an emitter of strength 1,
    // so the number of particles does not depend on the strength.
    int fire = ParticlesOf([](const float *p) { R_FxStaticFire(p, 0.5f); }, kImpact);
    ASSERT_GT(fire, 0);
    // Frame by frame at 0.1 s apart from the time the emitter was added.
    const struct {
        const char *what;
        int life_mode;
        float duration, strength;
        int frames;            // updates it runs in; -1 never ends
    } cases[] = {
        {"mode 4 from 0.5", 4, 1, 0.5f, 5},
        {"mode 4 from 0.15", 4, 1, 0.15f, 1},
        {"mode 5", 5, 10, 1, 1},
        {"mode 2 for 0.25 s", 2, 0.25f, 1, 4},
        {"mode 0", 0, 0, 1, -1},
        {"mode 1", 1, 0, 1, -1},
        {"mode 7", 7, 0, 1, -1},
    };
    // With updates 0.1 seconds apart, mode 2 for 0.25 runs at 0, 0.1, 0.2 and 0.3: the update that
    // finds the time passed still makes the effect and then frees the slot. Mode 4 goes by
    // strength, not by its duration of 1, and mode 5 ends after one update despite its 10 seconds.
    for (const auto &c : cases) {
        CL_ClearTEnts();
        cl.time = 30;
        CL_AddLastingEmitter(kImpact, kImpact, 1, c.life_mode, c.duration, c.strength, 0);
        int ran = 0;
        for (int i = 0; i < 50; i++) {
            UpdateAt(30 + 0.1 * i);
            // The first update without particles ends the count. Emitters that do not end run into
            // the limit of 50, which stands for them in the check.
            if (!Particles()) break;
            ran++;
        }
        EXPECT_EQ(ran, c.frames < 0 ? 50 : c.frames) << c.what;
        EXPECT_EQ(cl_emitters[0].active, c.frames < 0) << c.what;
    }

    // Mode 3 fades by strength / (time to its reference + 0.001) each frame and ends below 0.1.
    CL_ClearTEnts();
    // The reference time is 40 + 43 = 83. The first update takes away 1 / 43.001, about 0.023, and
    // later ones divide by a shorter remaining time. The loss is taken per update and not per
    // second, so the local copy below must be lowered exactly once for each UpdateAt.
    cl.time = 40;
    AddEmitter(1, 3, 43, 1);
    float strength = 1;
    int frames = 0;
    for (int i = 0; i < 400 && cl_emitters[0].active; i++) {
        double now = 40 + 0.05 * i;
        UpdateAt(now);
        EXPECT_GT(Particles(), 0);
        strength -= static_cast<float>(strength / (std::fabs(now - 83) + 0.001));
        frames++;
        // On the update that falls below 0.1 the slot is freed, so its strength is compared just
        // while the emitter should still be alive.
        if (strength >= 0.1f) {
            EXPECT_NEAR(cl_emitters[0].strength, strength, 1e-5) << i;
        }
    }
    EXPECT_FALSE(cl_emitters[0].active);
    EXPECT_LT(strength, 0.1f);
    EXPECT_GT(frames, 50);

    // A fade whose reference time is not a number (after a server time that
    // was not one) ends at once instead of lingering; a lightning emitter
    // whose strength is not a number draws its three shortest segments.
    CL_ClearTEnts();
    AddEmitter(1, 3, std::nanf(""), 1);
    // Comparisons with a value that is not a number are false, so a plain test for "below the
    // limit" would keep such an emitter forever. It has to make its effect once and then be gone.
    UpdateAt(cl.time);
    EXPECT_EQ(Particles(), fire);
    EXPECT_FALSE(cl_emitters[0].active);
    CL_ClearTEnts();
    AddEmitter(11, 5, 0, std::nanf(""));
    UpdateAt(cl.time);
    // Nine particles are three segments of three. The end points may lie at most 19 units away on
    // each axis, the limit for the smallest range.
    EXPECT_GE(Particles(), 9);
    if (Particles() == 9) {   // no crackle, which may run past its end point
        for (const particle *p = r_active_particles; p; p = p->next)
            for (int k = 0; k < 3; k++) EXPECT_LE(std::fabs(p->end[k] - kImpact[k]), 19);
    }

    // Switched off they wait in their slots, make nothing and never age.
    Cvar_Set("r_staticfx", "0");
    CL_ClearTEnts();
    // Two emitters that would soon be gone if they ran: mode 5 after one update, mode 4 with
    // little strength left. Ten updates a second apart must leave both untouched, and one update
    // after switching on ends the first.
    AddEmitter(1, 5, 0, 1);
    AddEmitter(1, 4, 0, 0.2f);
    for (int i = 0; i < 10; i++) {
        UpdateAt(cl.time + 1);
        EXPECT_EQ(Particles(), 0);
    }
    EXPECT_TRUE(cl_emitters[0].active);
    EXPECT_TRUE(cl_emitters[1].active);
    EXPECT_FLOAT_EQ(cl_emitters[1].strength, 0.2f);
    Cvar_Set("r_staticfx", "1");
    UpdateAt(cl.time);
    EXPECT_GT(Particles(), 0);
    EXPECT_FALSE(cl_emitters[0].active);
}

TEST_F(TentGame, EachEmitterKindMakesItsOwnEffect) {
    const struct {
        int kind;
        std::function<void(const float *, float)> spawner;   // null: nothing
    } kinds[] = {
        {1, R_FxStaticFire}, {2, R_FxStaticFlames}, {4, R_FxStaticRing}, {5, R_FxStaticRingWide},
        {7, R_FxStaticSmoke}, {3, nullptr},       {6, nullptr},         {12, nullptr},
        {0, nullptr},
    };
    for (const auto &k : kinds) {
        for (float strength : {0.3f, 2.0f}) {
            Clean();
            CL_AddLastingEmitter(kImpact, kImpact, k.kind, 0, 0, strength, 0);
            // Seeded again right before the update and once more before the direct call, so both
            // draw the same random numbers and their counts can be compared for equality.
            COM_SeedRand(kSeed);
            UpdateAt(cl.time);
            int made = Particles();
            int expected = 0;
            if (k.spawner) {
                R_ResetParticles();
                COM_SeedRand(kSeed);
                k.spawner(kImpact, strength);
                expected = Particles();
            }
            EXPECT_EQ(made, expected) << "kind " << k.kind << " strength " << strength;
            EXPECT_EQ(r_live_blobs, 0);
        }
    }
    // A weak lightning emitter still reaches 10 to 19 units (its range never falls below 10 wide).
    Clean();
    CL_AddLastingEmitter(kImpact, kImpact, 11, 0, 0, 0.05f, 0);
    float reach = 0;
    int segment = ParticlesOf([](const float *p) { R_FxLightningSegment(p, kAbove); }, kImpact);
    for (int i = 0; i < 200; i++) {
        UpdateAt(cl.time);
        // Updates with a crackle are skipped, leaving those whose particles belong to the three
        // segments. Over 200 updates the largest offset should come close to the limit of 19 and
        // must not pass it.
        if (Particles() != 3 * segment) continue;   // a crackle may run past its end point
        for (const particle *p = r_active_particles; p; p = p->next)
            for (int k = 0; k < 3; k++) reach = std::fmax(reach, std::fabs(p->end[k] - kImpact[k]));
    }
    EXPECT_GT(reach, 15);
    EXPECT_LE(reach, 19);
}

TEST_F(TentGame, ALevelSpawnEmptiesTheLists) {
    Clean();
    ASSERT_TRUE(Send(TE_LIGHTNING1, {.entity = 3}));
    AddEmitter(1, 0, 0, 1);
    // Called directly and not through a map command, so the lists can be looked at before any
    // client frame runs. The wait at the end lets the client finish joining the new level before
    // the fixture stops the game.
    SV_SpawnServer("fxhall");   // the lists go before the client hears of the new level
    ASSERT_TRUE(sv.active);
    for (const beam &b : cl_beams) EXPECT_EQ(b.model, nullptr);
    for (const lasting_emitter &e : cl_emitters) EXPECT_FALSE(e.active);
    ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 20)) << output;
}

TEST_F(TentGame, AMissingBeamModelEndsTheConnection) {
    for (const auto &[type, model] : std::vector<std::pair<int, const char *>>{{TE_MODELBEAM, "progs/none.mdl"},
                                                                              {TE_STARBEAM, "progs/star2.mdl"}}) {
        // The first case drops the connection, so the level is started again before the second.
        // The model beam takes its name from the message, while the star beam uses a fixed one,
        // whose file is therefore deleted.
        if (cls.signon != SIGNON_PLAYING) {
            Cmd_RunLine("map fxhall", 1);
            ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 20)) << output;
        }
        remove((dir + "/kx1/progs/star2.mdl").c_str());
        output.clear();
        Clean();
        // The answer is ignored because the error ends the connection before an effect can show.
        // The console text and the client's state are the evidence.
        Send(type, {.entity = 3, .model = model});
        EXPECT_NE(output.find(std::string("Host_Error: Mod_NumForName: ") + model + " not found"), std::string::npos)
            << output;
        EXPECT_EQ(cls.state, ca_disconnected);
    }
}

} // namespace
