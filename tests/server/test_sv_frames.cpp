// The server's per-frame output and player movement on a kit-built level:
// entity update bits and extension fields, per-client visibility fields, the
// client status word, entity clean-up, the idle sign-on keep-alive, reliable
// data cut into network-sized pieces, and the ground, air and water moves.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "kit/kit.h"
#include "kit/program.h"
#include "models/model.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/world.h"
#include "game_fixture.h"
#include "testutil.h"
#include "ui/keys.h"
#include "ui/view.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string &output = gamefix::Output();

// The program declares the extension fields the update tests set.
std::string Program() {
    // A field has an eval_ offset to write through only if the program declares it, so a test that
    // sets a further extension field needs its name in this head text first.
    return gamefix::ProgramSource({
        .head = ".float alpha, renderamt, scale, glow_size, glow_red, glow_green, glow_blue, items2;\n"
                ".entity nodrawtoclient, drawonlytoclient;\n",
        .tail = "void worldspawn() {}\n",
    });
}

// A room with a water pool in one corner.
const char *kMap = R"(
room -512 -512 0 512 512 512 wall
box -512 -512 -256 -256 -256 0 wall
air -496 -496 -240 -272 -272 0
water -496 -496 -240 -272 -272 -16
entity info_player_start 0 0 24
)";

// One decoded update. A member keeps its default when its bit was not sent, so alpha 1 and scale 1
// stand for "absent", and an origin of 0 may only mean that the axis matched the baseline.
struct Update {
    unsigned bits = 0;
    int num = -1;
    float origin[3] = {0, 0, 0};
    float alpha = 1, scale = 1, glow = 0;
    int frame = 0;
};

// Entity updates out of a buffer SV_WriteVisibleEntities filled.
std::vector<Update> ParseUpdates(const sizebuf &b) {
    // The MSG_Get calls read from the global net_message, so the buffer is put there for the parse
    // and the previous one restored at the end. Fields are read in wire order; one skipped or
    // swapped read would shift everything after it.
    std::vector<Update> out;
    sizebuf saved = net_message;
    net_message = b;
    MSG_StartReading();
    for (;;) {
        int c = MSG_GetByte();
        // A negative byte means the buffer ended between two updates, which is the normal way out.
        // An update cut off in the middle is caught by the msg_badread check at the bottom of the
        // loop.
        if (c < 0) break;
        EXPECT_TRUE(c & U_SIGNAL);
        Update u;
        // Drops the signal bit, which marks the byte as an entity update and is no field flag.
        u.bits = static_cast<unsigned>(c) & 0x7f;
        // Each further flag byte is announced by a bit in the flags gathered so far, so these
        // three tests must stay in this order.
        if (u.bits & U_MOREBITS) u.bits |= static_cast<unsigned>(MSG_GetByte()) << 8;
        if (u.bits & U_EXTEND1) u.bits |= static_cast<unsigned>(MSG_GetByte()) << 16;
        if (u.bits & U_EXTEND2) u.bits |= static_cast<unsigned>(MSG_GetByte()) << 24;
        // The short is signed; the mask keeps entity numbers above 32767 from turning negative.
        u.num = (u.bits & U_LONGENTITY) ? (MSG_GetShort() & 0xffff) : MSG_GetByte();
        if (u.bits & U_MODEL) MSG_GetByte();
        if (u.bits & U_FRAME) u.frame = MSG_GetByte();
        if (u.bits & U_COLORMAP) MSG_GetByte();
        if (u.bits & U_SKIN) MSG_GetByte();
        if (u.bits & U_EFFECTS) MSG_GetByte();
        // Origin and angle alternate axis by axis on the wire instead of coming as two groups of
        // three.
        for (int i = 0; i < 3; i++) {
            if (u.bits & (U_ORIGIN1 << i)) u.origin[i] = MSG_GetCoord();
            if (u.bits & (i == 0 ? U_ANGLE1 : i == 1 ? U_ANGLE2 : U_ANGLE3)) MSG_GetAngle();
        }
        if (u.bits & U_ALPHA) u.alpha = MSG_GetFloat();
        if (u.bits & U_SCALE) u.scale = MSG_GetFloat();
        if (u.bits & U_GLOW_SIZE) u.glow = MSG_GetFloat();
        // Values the tests don't compare are still read, to keep the position right for the next
        // field.
        for (unsigned g : {U_GLOW_RED, U_GLOW_GREEN, U_GLOW_BLUE})
            if (u.bits & g) MSG_GetFloat();
        if (u.bits & U_EFFECTS2) MSG_GetByte();
        if (u.bits & U_EFFECTS3) MSG_GetByte();
        // High byte of the frame: 300 arrives as 44 in the U_FRAME byte and 1 here, 44 | 1 << 8.
        if (u.bits & U_FRAME2) u.frame |= MSG_GetByte() << 8;
        EXPECT_FALSE(msg_badread);
        out.push_back(u);
    }
    net_message = saved;
    return out;
}

// Boots a listen server for each test and calls the server's writers directly, with no network in
// between. A test calls StartLevel first: until then buf has no storage and there are no client
// slots.
struct FrameTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;
    std::vector<uint8_t> data = std::vector<uint8_t>(MAX_MSGLEN);
    sizebuf buf{};

    // crc picks the program's system layout, standard or enhanced. slots is text because it goes
    // straight onto the command line.
    void StartLevel(int crc, const char *slots) {
        dir = kit::MakeTempDir("kestrune-sv-frames");
        std::string error;
        gamefix::Game game{.program = Program(), .maps = {{"frames", kMap}}};
        game.program_options.system_crc = crc;
        ASSERT_TRUE(gamefix::WriteGame(dir, game, error)) << error;
        gamefix::Boot(dir, {"-listen", slots, "-nolan"});
        Cmd_RunLine("map frames", 1);
        ASSERT_TRUE(sv.active) << output;
        // Spawned players without connections: the writers are called directly.
        for (int i = 0; i < maxclients; i++) {
            // With no connection to set the slot up, its reliable buffer is given storage by hand,
            // before the spawn and begin commands run for it.
            client *c = &svs.clients[i];
            c->active = true;
            c->message.data = c->message_buf;
            c->message.maxsize = MAX_CLIENT_MESSAGE;
            c->message.allow_overflow = true;
            // Spawn and begin act on whichever client these two globals name, so both are set
            // again for each slot.
            host_client = c;
            sv_player = c->ent;
            Cmd_RunLine("spawn", 0);
            Cmd_RunLine("begin", 0);
            // Throws away what spawn and begin queued, so each test starts with an empty message.
            SV_ClearClientMessage(c);
        }
        host_client = nullptr;
        // Points into data, which must not be resized afterwards or the pointer would dangle.
        buf = sizebuf{false, false, data.data(), MAX_MSGLEN, 0};
    }

    void TearDown() override {
        // The slots have no connection behind them, so they are marked inactive before the game is
        // stopped. The null test covers a test whose level never started.
        for (int i = 0; svs.clients && i < maxclients; i++) svs.clients[i].active = false;
        gamefix::StopGame();
        gamefix::ResetHost();
        if (!dir.empty()) kit::RemoveTree(dir);
    }

    // A visible entity with the world model at a point, linked into the world.
    edict *Visible(float x, float y, float z) {
        edict *e = ED_Alloc();
        e->v.model = PR_SetEngineString(sv.modelname);
        e->v.modelindex = 1;
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = z;
        e->v.solid = SOLID_NOT;
        SV_Link(e, false);
        return e;
    }

    // The result points into ups, so the vector must outlive it. Passing a temporary is fine only
    // where the pointer is just compared with null.
    const Update *Find(const std::vector<Update> &ups, int num) {
        for (const Update &u : ups)
            if (u.num == num) return &u;
        return nullptr;
    }

    std::vector<Update> UpdatesFor(int slot) {
        // Rewinds the shared buffer; without this a second call would parse the earlier client's
        // updates again.
        buf.cursize = 0;
        SV_WriteVisibleEntities(svs.clients[slot].ent, &buf);
        return ParseUpdates(buf);
    }

    float &Field(edict *e, int ofs) { return ED_FieldAt(e, ofs)->f; }
};

TEST_F(FrameTest, EntityUpdateBitsAndExtensionFields) {
    StartLevel(kit::kProgCrcStandard, "2");
    edict *small_move = Visible(100, 0, 50);
    small_move->baseline.origin[0] = 100;
    small_move->baseline.origin[1] = 0;
    small_move->baseline.origin[2] = 50;
    // Moved after linking and not linked again, so the leaves found at the first position still
    // decide visibility. Against the baseline x differs by 0.05 and y by 0.2.
    small_move->v.origin[0] = 100.05f;   // below sv_dismin
    small_move->v.origin[1] = 0.2f;      // above it

    edict *looks = Visible(0, 100, 50);
    // No alpha is set here: the sent value is derived from renderamt, 128 / 255. Scale 7 and glow
    // size 2000 lie past the limits and arrive as 4 and 1024.
    Field(looks, eval_renderamt) = 128;
    Field(looks, eval_scale) = 7;
    Field(looks, eval_glow_size) = 2000;
    looks->v.frame = 300;

    edict *plain = Visible(0, -100, 50);
    // An explicit 1 equals the default, so no alpha bit may be spent on it.
    Field(plain, eval_alpha) = 1;
    Field(plain, eval_scale) = 1;

    while (sv.num_edicts <= 300) ED_Alloc();
    // Entity 300 doesn't fit the one-byte number, which ends at 255, and so forces the long form.
    edict *far = EDICT_NUM(300);
    far->free = 0;
    far->v.model = PR_SetEngineString(sv.modelname);
    far->v.modelindex = 1;
    far->v.origin[2] = 60;
    SV_Link(far, false);

    std::vector<Update> ups = UpdatesFor(0);
    const Update *u = Find(ups, NUM_FOR_EDICT(small_move));
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(u->bits & U_ORIGIN1);
    EXPECT_TRUE(u->bits & U_ORIGIN2);
    EXPECT_FALSE(u->bits & U_GLOW_SIZE);   // no glow without a glow size

    u = Find(ups, NUM_FOR_EDICT(looks));
    ASSERT_NE(u, nullptr);
    EXPECT_FLOAT_EQ(u->alpha, 128.0f / 255);
    EXPECT_FLOAT_EQ(u->scale, 4);
    EXPECT_FLOAT_EQ(u->glow, 1024);
    EXPECT_EQ(u->bits & (U_GLOW_RED | U_GLOW_GREEN | U_GLOW_BLUE), U_GLOW_RED | U_GLOW_GREEN | U_GLOW_BLUE);
    EXPECT_EQ(u->frame, 300);
    EXPECT_TRUE(u->bits & U_FRAME2);

    u = Find(ups, NUM_FOR_EDICT(plain));
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(u->bits & U_ALPHA);

    u = Find(ups, 300);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->bits & U_LONGENTITY);
}

// Alpha goes out only strictly between 0 and 1 and scale only when it is not
// 1 (and above 0): what is left out, the client takes as 1, the same look.
TEST_F(FrameTest, AlphaAndScaleAreSentOnlyWhenTheyChangeTheLook) {
    StartLevel(kit::kProgCrcStandard, "1");
    struct Case {
        float alpha, scale;
        bool alpha_sent, scale_sent;
    } cases[] = {
        {0, 0, false, false},      // fields never set
        {1, 1, false, false},
        {0.5f, 2, true, true},
        {1.5f, -1, false, false},
        {0.999f, 1.001f, true, true},
    };
    std::vector<edict *> ents;
    for (const Case &c : cases) {
        edict *e = Visible(static_cast<float>(10 * ents.size()), 0, 50);
        Field(e, eval_alpha) = c.alpha;
        Field(e, eval_scale) = c.scale;
        ents.push_back(e);
    }
    std::vector<Update> ups = UpdatesFor(0);
    for (size_t i = 0; i < ents.size(); i++) {
        const Update *u = Find(ups, NUM_FOR_EDICT(ents[i]));
        ASSERT_NE(u, nullptr) << i;
        EXPECT_EQ((u->bits & U_ALPHA) != 0, cases[i].alpha_sent) << i;
        EXPECT_EQ((u->bits & U_SCALE) != 0, cases[i].scale_sent) << i;
        EXPECT_FLOAT_EQ(u->alpha, cases[i].alpha_sent ? cases[i].alpha : 1) << i;
        EXPECT_FLOAT_EQ(u->scale, cases[i].scale_sent ? cases[i].scale : 1) << i;
    }

    // A program without the fields: every entity reads as alpha and scale 1.
    int saved_alpha = eval_alpha, saved_scale = eval_scale;
    eval_alpha = eval_scale = 0;
    ups = UpdatesFor(0);
    eval_alpha = saved_alpha;
    eval_scale = saved_scale;
    for (const Update &u : ups) EXPECT_FALSE(u.bits & (U_ALPHA | U_SCALE)) << u.num;
}

TEST_F(FrameTest, PerClientVisibilityFields) {
    StartLevel(kit::kProgCrcStandard, "2");
    edict *p1 = svs.clients[0].ent, *p2 = svs.clients[1].ent;
    edict *only2 = Visible(10, 10, 40);
    ED_FieldAt(only2, eval_drawonlytoclient)->i = EDICT_TO_PROG(p2);
    edict *not2 = Visible(20, 20, 40);
    ED_FieldAt(not2, eval_nodrawtoclient)->i = EDICT_TO_PROG(p2);
    edict *unseen = Visible(30, 30, 40);
    // Cleared after Visible, because linking is what fills in the leaves.
    unseen->leaf_count = 0;   // in no leaf anyone sees
    edict *pics = Visible(40, 40, 40);
    // Has no leaves either, like the unseen entity, so it is the model name that gets it sent.
    pics->v.model = PR_SetEngineString("pics/logo");
    pics->leaf_count = 0;

    std::vector<Update> to1 = UpdatesFor(0), to2 = UpdatesFor(1);
    EXPECT_EQ(Find(to1, NUM_FOR_EDICT(only2)), nullptr);
    EXPECT_NE(Find(to2, NUM_FOR_EDICT(only2)), nullptr);
    EXPECT_NE(Find(to1, NUM_FOR_EDICT(not2)), nullptr);
    EXPECT_EQ(Find(to2, NUM_FOR_EDICT(not2)), nullptr);
    EXPECT_EQ(Find(to1, NUM_FOR_EDICT(unseen)), nullptr);
    EXPECT_NE(Find(to1, NUM_FOR_EDICT(pics)), nullptr);   // pictures skip the visibility test
    EXPECT_NE(Find(to1, NUM_FOR_EDICT(p1)), nullptr);     // one's own entity always
}

TEST_F(FrameTest, ClientStatusItemsAndEnhancedCleanup) {
    StartLevel(kit::kProgCrcEnhanced, "1");
    edict *p = svs.clients[0].ent;
    Field(p, eval_items2) = 1;
    p->v.items = 4;
    buf.cursize = 0;
    SV_WriteClientStatus(p, &buf);
    sizebuf saved = net_message;
    net_message = buf;
    MSG_StartReading();
    ASSERT_EQ(MSG_GetByte(), svc_clientdata);
    unsigned bits = static_cast<unsigned>(MSG_GetShort()) & 0xffff;
    EXPECT_TRUE(bits & SU_ITEMS);
    EXPECT_TRUE(bits & SU_WEAPON);
    // The view height is left out only when it equals the default of 22.
    EXPECT_TRUE(bits & SU_VIEWHEIGHT ? true : p->v.view_offset[2] == 22);
    if (bits & SU_VIEWHEIGHT) MSG_GetChar();
    // Bit 0 of items2 travels as bit 23 of the items word. Reading it here relies on a freshly
    // spawned player sending no other optional field between view height and items.
    EXPECT_EQ(MSG_GetLong(), 4 | (1 << 23));
    net_message = saved;

    // Fading entities lose 0.01 of alpha per frame and go at 0.02.
    edict *fade = Visible(0, 50, 40);
    ED_ExtVars(fade)->effects3 = 23;
    // Traced: 0.035 becomes 0.025, then 0.015, and the third call frees it. The limit is tested
    // before the subtraction, so the entity survives the call that takes it below 0.02.
    Field(fade, eval_alpha) = 0.035f;
    SV_CleanupEntities();
    EXPECT_NEAR(Field(fade, eval_alpha), 0.025f, 1e-6);
    SV_CleanupEntities();
    EXPECT_FALSE(fade->free);
    SV_CleanupEntities();
    EXPECT_TRUE(fade->free);

    // effects3 22 is never sent.
    edict *hidden = Visible(0, 60, 40);
    ED_ExtVars(hidden)->effects3 = 22;
    EXPECT_EQ(Find(UpdatesFor(0), NUM_FOR_EDICT(hidden)), nullptr);
}

TEST_F(FrameTest, GroundAirAndWaterMoves) {
    StartLevel(kit::kProgCrcEnhanced, "1");
    client *c = &svs.clients[0];
    edict *p = c->ent;
    host_client = c;
    sv_player = p;
    p->v.movetype = MOVETYPE_WALK;
    p->v.mins[2] = -24;
    p->v.maxs[2] = 32;
    // Velocity and command carry over from call to call, so each case starts from zeroed state.
    // All angles 0 make forward +x and right -y. At z 24 the feet, 24 lower, are exactly on the
    // floor.
    auto reset = [&](float z, bool ground) {
        p->v.origin[0] = p->v.origin[1] = 0;
        p->v.origin[2] = z;
        for (int i = 0; i < 3; i++) p->v.velocity[i] = p->v.angles[i] = p->v.view_angles[i] = p->v.punch_angles[i] = 0;
        p->v.flags = ground ? FL_ONGROUND : 0;
        p->v.water_level = 0;
        memset(&c->cmd, 0, sizeof c->cmd);
    };

    // The wish speed is capped at sv_maxspeed: one 0.01 s step from rest adds
    // sv_accelerate x 0.01 x 320.
    frame_time = 0.01;
    reset(24, true);
    // 400 is cut to 320, and 10 x 0.01 x 320 gives the 32 expected below.
    c->cmd.forwardmove = 400;
    SV_ApplyClientMove();
    EXPECT_NEAR(p->v.velocity[0], 32, 1e-3);

    // Standing still on the floor at 50 units/s: control 100 x friction 4 x 0.04 s.
    frame_time = 0.04;
    reset(24, true);
    // Below the control speed of 100 friction works as if at 100, so the loss is 16 and 34
    // remains.
    p->v.velocity[0] = 50;
    SV_ApplyClientMove();
    EXPECT_NEAR(p->v.velocity[0], 34, 1e-3);
    // With no floor within 34 units ahead the friction doubles.
    reset(200, true);
    // The feet are at 176 but the ground flag is still set, so friction applies, doubled to 32: 50
    // - 32 = 18.
    p->v.velocity[0] = 50;
    SV_ApplyClientMove();
    EXPECT_NEAR(p->v.velocity[0], 18, 1e-3);

    // In the air at most 30 units/s along the wish direction.
    frame_time = 0.1;
    reset(200, false);
    // Negative sidemove is leftward, +y at yaw 0. From 10 the first call adds the missing 20; the
    // second finds the limit reached and adds nothing.
    c->cmd.sidemove = -400;
    p->v.velocity[1] = 10;
    SV_ApplyClientMove();
    EXPECT_NEAR(p->v.velocity[1], 30, 1e-3);
    SV_ApplyClientMove();
    EXPECT_NEAR(p->v.velocity[1], 30, 1e-3);

    // A swimmer without input sinks: wish z -60, x 0.7.
    reset(-100, false);
    // Setting the level by hand is what selects the swimming move; the point itself is not inside
    // the pool, which lies in the room's corner.
    p->v.water_level = 2;
    SV_ApplyClientMove();
    EXPECT_NEAR(p->v.velocity[2], -42, 1e-3);
    EXPECT_NEAR(p->v.velocity[0], 0, 1e-6);
    host_client = nullptr;
}

TEST_F(FrameTest, MoveReadingAnglesAndEnhancedMovement) {
    StartLevel(kit::kProgCrcEnhanced, "1");
    client *c = &svs.clients[0];
    edict *p = c->ent;
    host_client = c;
    sizebuf saved = net_message;
    // Builds a move message in the order SV_ReadClientMove takes it: time, three angles, three
    // speeds, buttons, impulse. The floats argument must agree with the impaim setting, which
    // tells the reader how wide the angles are.
    auto read = [&](bool floats, float pitch, int forward) {
        uint8_t bytes[64];
        sizebuf m{false, false, bytes, sizeof bytes, 0};
        MSG_PutFloat(&m, 1.0f);
        for (int i = 0; i < 3; i++) {
            float a = i == 0 ? pitch : 10.0f;
            if (floats) MSG_PutFloat(&m, a);
            else MSG_PutAngle(&m, a);
        }
        MSG_PutShort(&m, forward);
        MSG_PutShort(&m, 0);
        MSG_PutShort(&m, 0);
        MSG_PutByte(&m, 3);
        MSG_PutByte(&m, 0);
        net_message = m;
        MSG_StartReading();
        SV_ReadClientMove(&c->cmd);
        // Restored before returning, since the message's bytes live on this lambda's stack.
        net_message = saved;
    };
    Cvar_Set("impaim", "1");
    read(true, 12.3f, 100);
    EXPECT_FLOAT_EQ(p->v.view_angles[0], 12.3f);
    read(true, NAN, 0);   // non-finite angles keep the previous ones
    EXPECT_FLOAT_EQ(p->v.view_angles[0], 12.3f);
    EXPECT_FLOAT_EQ(ED_ExtVars(p)->movement[0], 100);   // a zero leaves the last value
    Cvar_Set("impaim", "0");
    read(false, 12.3f, 0);
    // A byte angle has steps of 360 / 256 = 1.40625 degrees; 12.3 is 8.75 steps and rounds to 9,
    // or 12.65625.
    EXPECT_FLOAT_EQ(p->v.view_angles[0], 9 * 1.40625f);
    // The buttons byte was 3: bit 0 sets button0 and bit 1 sets button2.
    EXPECT_EQ(p->v.button0, 1);
    EXPECT_EQ(p->v.button2, 1);
    host_client = nullptr;
}

}  // namespace

namespace {

// The view roll the player model leans by: full angle at cl_rollspeed and
// above, proportional below, with the sign of the sideways speed.
TEST(ViewRoll, ProportionalUpToTheRollSpeed) {
    struct Case {
        float yaw, vx, vy, roll;
    } cases[] = {
        {0, 0, -100, 1},      // right is -y at yaw 0: 100 of 200 units/s
        {0, 0, 100, -1},
        {0, 0, -400, 2},      // capped at cl_rollangle
        {0, 300, 0, 0},       // straight ahead: no roll
        {90, 100, 0, 1},      // right is +x at yaw 90
    };
    for (const Case &c : cases) {
        const float angles[3] = {0, c.yaw, 0}, velocity[3] = {c.vx, c.vy, 0};
        // The roll follows the part of the velocity along the right vector: 100 / 200 x 2 = 1 in
        // the first case, while 400 is past the roll speed and stays at 2.
        EXPECT_NEAR(V_CalcRoll(angles, velocity), c.roll, 1e-4) << c.yaw << " " << c.vx << " " << c.vy;
    }
}

}  // namespace
