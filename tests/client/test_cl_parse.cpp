// The parser, interpolation and movement buttons against message blocks the
// test writes with the protocol's writers: every command's payload is
// consumed exactly, malformed blocks end in Host_Errors, entity updates take
// the baseline for absent fields, and the key state table of the buttons.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "kit/mdl.h"
#include "models/model.h"
#include "net/net.h"
#include "server/server.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Collects console text through the hook SetUp installs. Tests clear it just before the step whose
// messages they check, so an exact comparison sees that step alone.
std::string output;
// Backing store for net_message, kept apart from the fixture's own data buffer: Parse copies a
// finished block here, and the parser reads this copy while msg is already free for the next
// block.
uint8_t receive[MAX_MSGLEN];
// Registered by SetUp so that svc_changefov has a variable to act on; a test reads its value and
// its string separately.
cvar test_fov = CVAR_INIT(fov, "90", 0, 0);
cvar test_developer = CVAR_INIT(developer, "0", 0, 0);

// A model beam message naming `model`.
void ModelBeam(sizebuf *m, const char *model) {
    MSG_PutByte(m, svc_temp_entity);
    MSG_PutByte(m, TE_MODELBEAM);
    MSG_PutShort(m, 1);
    // Six coordinates make two points, three axes each.
    for (int i = 0; i < 6; i++) MSG_PutCoord(m, 8);
    MSG_PutByte(m, 0);
    MSG_PutString(m, model);
}

// Base of the tests here. A test appends commands to msg with the MSG_Put writers, then Parse or
// ErrorOf hands everything written so far to the parser as one block. SetUp rebuilds memory,
// command, variable and client state for each test, so no test depends on another having run.
struct ParseTest : ::testing::Test {
    FatalCatcher fatal;
    uint8_t data[MAX_MSGLEN];
    // Writes into data with room for MAX_MSGLEN bytes, the same limit as receive, so a full block
    // still fits when Parse copies it. The last member is the write position, which Parse sets
    // back to 0.
    sizebuf msg{false, false, data, MAX_MSGLEN, 0};

    void SetUp() override {
        constexpr int size = 16 << 20;
        // Static, so it is allocated by the first test and reused by the later ones. 16 << 20 is
        // 16777216 bytes, a multiple of the 64-byte alignment, as aligned_alloc wants.
        static void *block = aligned_alloc(64, size);
        // The lists are emptied before anything is registered, because the same static variables
        // are registered again for every test. Memory_Init then starts the shared block afresh, so
        // pointers into it from an earlier test must not be used.
        Host_ResetState();
        Cvar_ResetList();
        Cmd_ResetLists();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_RegisterVariable(&test_developer);
        Cvar_RegisterVariable(&test_fov);
        Cvar_RegisterVariable(&cl_shownet);
        Cvar_RegisterVariable(&cl_nolerp);
        Cvar_RegisterVariable(&cl_name);
        Cvar_RegisterVariable(&cl_color);
        Cvar_RegisterScriptCommands();
        CL_ResetState();
        CL_InitInput();
        Mod_ClearTable();
        // The network buffer and the reliable message are given their storage by hand, as no
        // connection is opened here. Without this the parser would have nothing to read from and
        // sign-on replies nowhere to go.
        net_message.data = receive;
        net_message.maxsize = MAX_MSGLEN;
        net_message.cursize = 0;
        cls.message.data = cls.message_buf;
        cls.message.maxsize = CL_MESSAGE_SIZE;
        cls.state = ca_connected;
        // The mark is taken after the registrations above, so whatever they placed on the low hunk
        // lies below it. Move allocations that must outlast a level start above this line.
        host_hunk_level = Hunk_GetLowMark();
        // Cleared and hooked last, so text printed during set-up does not show up in a test's
        // output. The lambda captures nothing and reaches output because that has namespace scope.
        output.clear();
        con_output_hook = [](const char *text) { output += text; };
    }
    void TearDown() override {
        // The hook goes first so the resets below print nothing into output. sv.active is put back
        // because one test switches it on by hand, and a test that stopped half way would leave it
        // set for the next.
        con_output_hook = nullptr;
        CL_ResetState();
        Host_ResetState();
        sv.active = false;
    }

    // Parses what was written so far as one block.
    void Parse() {
        // The write buffer is emptied before the parser runs, not after it. A malformed block
        // leaves CL_ParseServerMessage by exception, and the next block must still start at byte
        // 0.
        memcpy(net_message.data, msg.data, static_cast<size_t>(msg.cursize));
        net_message.cursize = msg.cursize;
        msg.cursize = 0;
        CL_ParseServerMessage();
    }
    // Parses the pending block and returns the text of the HostAbort it ends in. If parsing
    // finishes normally the result is a marker that equals no expected message, so a block wrongly
    // accepted fails the comparison. Other exception types pass through.
    std::string ErrorOf() {
        try {
            Parse();
        } catch (const HostAbort &e) {
            return e.what();
        }
        return "<no error>";
    }

    // A level with `slots` client slots and nothing else, as a server-info
    // message without any model would leave it.
    void Level(int slots) {
        // Fields go in wire order: protocol version, slot count, one more byte, title, then two
        // zero bytes. Each of those reads as an empty string, which ends the model list and the
        // sound list before they have an entry. The call parses at once, so any commands already
        // in msg would be part of the same block.
        MSG_PutByte(&msg, svc_serverinfo);
        MSG_PutLong(&msg, PROTOCOL_VERSION);
        MSG_PutByte(&msg, slots);
        MSG_PutByte(&msg, 0);
        MSG_PutString(&msg, "A Level With A Rather Long Title That Goes On");
        MSG_PutByte(&msg, 0);
        MSG_PutByte(&msg, 0);
        Parse();
    }
    // Appends a time stamp without parsing, so that the entity updates written after it arrive in
    // the same block and belong to that time.
    void Time(float t) {
        MSG_PutByte(&msg, svc_time);
        MSG_PutFloat(&msg, t);
    }
};

TEST_F(ParseTest, LevelStartKeepsTheTitleAndRefusesBadHeaders) {
    Level(4);
    EXPECT_EQ(cl.maxclients, 4);
    ASSERT_NE(cl.scores, nullptr);
    // The title sent has 45 characters and 39 are kept, which with the terminator fills 40 bytes.
    EXPECT_STREQ(cl.levelname, "A Level With A Rather Long Title That G");
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the A of the title would become part of the escape.
    EXPECT_NE(output.find("\x02" "A Level With"), std::string::npos);
    EXPECT_NE(output.find("\n\n\x1d\x1e\x1e"), std::string::npos);

    struct Case {
        int version, slots;
        const char *printed;
    } cases[] = {{14, 1, "Server returned version 14, not 15\n"},
                 {15, 0, "Bad maxclients (0) from server\n"},
                 {15, 17, "Bad maxclients (17) from server\n"}};
    // These go through Parse and not ErrorOf: a refused header is expected to print its reason and
    // return, and an exception here would fail the test.
    for (const Case &c : cases) {
        output.clear();
        MSG_PutByte(&msg, svc_serverinfo);
        MSG_PutLong(&msg, c.version);
        MSG_PutByte(&msg, c.slots);
        Parse();
        EXPECT_NE(output.find(c.printed), std::string::npos) << output;
    }

    output.clear();
    MSG_PutByte(&msg, svc_serverinfo);
    MSG_PutLong(&msg, PROTOCOL_VERSION);
    MSG_PutByte(&msg, 1);
    MSG_PutByte(&msg, 0);
    MSG_PutString(&msg, "");
    // No name is empty, so the list cannot end by itself and the parser has to stop at its own
    // limit.
    for (int i = 0; i < 256; i++) MSG_PutString(&msg, "*1");
    MSG_PutByte(&msg, 0);
    MSG_PutByte(&msg, 0);
    // The level start stops there; the rest of the block then reads as nonsense.
    EXPECT_EQ(ErrorOf(), "CL_ParseServerMessage: Illegible server message\n");
    EXPECT_NE(output.find("Server sent too many model precaches\n"), std::string::npos);
}

TEST_F(ParseTest, MalformedBlocksAreHostErrors) {
    Level(2);
    // One malformed block and the error it must end in. Entity numbers are written as shorts and
    // read back unsigned, which is why -1 appears as 65535 and -2 as 65534 in the expected texts.
    struct Case {
        const char *what;
        std::function<void(sizebuf *)> write;
        // Compared as a whole, so the trailing newline that some messages have and others lack is
        // part of the expectation.
        const char *error;
    } cases[] = {
        {"truncated", [](sizebuf *m) { MSG_PutByte(m, svc_updatestat); MSG_PutByte(m, 1); },
         "CL_ParseServerMessage: Bad server message"},
        {"svc_bad", [](sizebuf *m) { MSG_PutByte(m, svc_bad); }, "CL_ParseServerMessage: Illegible server message\n"},
        {"obsolete 21", [](sizebuf *m) { MSG_PutByte(m, 21); }, "CL_ParseServerMessage: Illegible server message\n"},
        {"unused 40", [](sizebuf *m) { MSG_PutByte(m, 40); }, "CL_ParseServerMessage: Illegible server message\n"},
        {"past the table", [](sizebuf *m) { MSG_PutByte(m, 46); }, "CL_ParseServerMessage: Illegible server message\n"},
        {"version", [](sizebuf *m) { MSG_PutByte(m, svc_version); MSG_PutLong(m, 16); },
         "CL_ParseServerMessage: Server is protocol 16 instead of 15\n"},
        {"stat index", [](sizebuf *m) { MSG_PutByte(m, svc_updatestat); MSG_PutByte(m, 32); MSG_PutLong(m, 1); },
         "svc_updatestat: 32 is invalid"},
        {"light style", [](sizebuf *m) { MSG_PutByte(m, svc_lightstyle); MSG_PutByte(m, 64); MSG_PutString(m, "a"); },
         "svc_lightstyle > MAX_LIGHTSTYLES"},
        {"name slot", [](sizebuf *m) { MSG_PutByte(m, svc_updatename); MSG_PutByte(m, 2); MSG_PutString(m, "x"); },
         "CL_ParseServerMessage: svc_updatename > MAX_SCOREBOARD"},
        {"frags slot", [](sizebuf *m) { MSG_PutByte(m, svc_updatefrags); MSG_PutByte(m, 200); MSG_PutShort(m, 1); },
         "CL_ParseServerMessage: svc_updatefrags > MAX_SCOREBOARD"},
        {"colors slot", [](sizebuf *m) { MSG_PutByte(m, svc_updatecolors); MSG_PutByte(m, 2); MSG_PutByte(m, 1); },
         "CL_ParseServerMessage: svc_updatecolors > MAX_SCOREBOARD"},
        {"colormap", [](sizebuf *m) { MSG_PutByte(m, U_SIGNAL | U_MOREBITS); MSG_PutByte(m, U_COLORMAP >> 8);
                                      // Entity 5 asks for colormap 3. Colormaps count from 1 here,
                                      // so with two client slots 3 is the first value out of
                                      // range.
                                      MSG_PutByte(m, 5); MSG_PutByte(m, 3); },
         "i >= cl.maxclients"},
        {"long entity", [](sizebuf *m) { MSG_PutByte(m, U_SIGNAL | U_MOREBITS); MSG_PutByte(m, U_LONGENTITY >> 8);
                                         // U_LONGENTITY makes the entity number a short; 4096
                                         // would not fit in the single byte used otherwise.
                                         MSG_PutShort(m, 4096); },
         "CL_EntityNum: 4096 is an invalid number"},
        {"baseline entity", [](sizebuf *m) { MSG_PutByte(m, svc_spawnbaseline); MSG_PutShort(m, -1); },
         "CL_EntityNum: 65535 is an invalid number"},
        {"view entity", [](sizebuf *m) { MSG_PutByte(m, svc_setview); MSG_PutShort(m, -2); },
         "CL_EntityNum: 65534 is an invalid number"},
        {"sound entity", [](sizebuf *m) { MSG_PutByte(m, svc_sound); MSG_PutByte(m, 0); MSG_PutShort(m, 4096 * 8);
                                          // The short packs the entity above three channel bits:
                                          // 4096 * 8 is 32768, which has the top bit set. It must
                                          // be read as unsigned for the shift by three to give
                                          // 4096 again and not a negative number.
                                          MSG_PutByte(m, 1); for (int i = 0; i < 3; i++) MSG_PutCoord(m, 0); },
         "CL_ParseStartSoundPacket: ent = 4096"},
        {"temp entity 23", [](sizebuf *m) { MSG_PutByte(m, svc_temp_entity); MSG_PutByte(m, 23); }, "CL_ParseTEnt: bad type"},
        {"temp entity 53", [](sizebuf *m) { MSG_PutByte(m, svc_temp_entity); MSG_PutByte(m, 53); }, "CL_ParseTEnt: bad type"},
        {"static fx version", [](sizebuf *m) { MSG_PutByte(m, svc_temp_entity); MSG_PutByte(m, TE_STATICFX); MSG_PutByte(m, 2); },
         "StaticFX proto unsuported version 2 \n"},
        {"time not a number", [](sizebuf *m) { MSG_PutByte(m, svc_time); MSG_PutFloat(m, std::nanf("")); },
         "CL_ParseServerMessage: bad server time\n"},
        {"infinite time", [](sizebuf *m) { MSG_PutByte(m, svc_time); MSG_PutFloat(m, -INFINITY); },
         "CL_ParseServerMessage: bad server time\n"},
        {"time past any level's run", [](sizebuf *m) { MSG_PutByte(m, svc_time); MSG_PutFloat(m, 1e27f); },
         "CL_ParseServerMessage: bad server time\n"},
        {"beam model outside the game", [](sizebuf *m) { ModelBeam(m, "../kx1/progs/bolt.mdl"); },
         "CL_ParseTEnt: refused model name"},
        {"beam model absolute", [](sizebuf *m) { ModelBeam(m, "/etc/passwd"); }, "CL_ParseTEnt: refused model name"},
        {"beam model unnamed", [](sizebuf *m) { ModelBeam(m, ""); }, "CL_ParseTEnt: refused model name"},
        {"beam model name too long", [](sizebuf *m) { ModelBeam(m, std::string(300, 'a').c_str()); },
         "CL_ParseTEnt: model name too long"},
        {"signon order", [](sizebuf *m) { MSG_PutByte(m, svc_signonnum); MSG_PutByte(m, 0); }, "Received signon 0 when at 0"},
        {"disconnect", [](sizebuf *m) { MSG_PutByte(m, svc_disconnect); }, "Server disconnected\n"},
    };
    for (const Case &c : cases) {
        // Each case begins from a new two-slot level, since the one before was abandoned in the
        // middle of a block. The state is also restored by hand, because an error may have changed
        // it. The case writes after Level, which parses and empties msg itself.
        Level(2);
        cls.state = ca_connected;
        c.write(&msg);
        EXPECT_EQ(ErrorOf(), c.error) << c.what;
    }
}

TEST_F(ParseTest, TraceNamesEachCommand) {
    Level(1);
    Cvar_Set("cl_shownet", "2");
    output.clear();
    // The block is 13 bytes: svc_nop at 0, the fast update at 1 with its entity byte at 2, and
    // svc_showlmp2 at 3, taking ten bytes up to 12. The trace prints the read position minus one.
    // At the end nothing more is read, so the position stays at 13 and the last line says 12, not
    // 13.
    MSG_PutByte(&msg, svc_nop);
    MSG_PutByte(&msg, U_SIGNAL);
    MSG_PutByte(&msg, 3);
    MSG_PutByte(&msg, svc_showlmp2);
    MSG_PutByte(&msg, 0);
    MSG_PutString(&msg, "l");
    MSG_PutString(&msg, "p");
    MSG_PutShort(&msg, 1);
    MSG_PutShort(&msg, 2);
    Parse();
    EXPECT_EQ(output, "------------------\n  0:svc_nop\n  1:fast update\n  3:svc_showlmp2\n 12:END OF MESSAGE\n");
    Cvar_Set("cl_shownet", "1");
    output.clear();
    MSG_PutByte(&msg, svc_nop);
    Parse();
    // At level 1 the trace is just the size of the block, here one byte.
    EXPECT_EQ(output, "1 ");
}

TEST_F(ParseTest, EntityUpdatesTakeTheBaselineForAbsentFields) {
    Level(2);
    // The slots are found by name and put straight into the precache table, so no model file is
    // needed; the test compares pointers only.
    model *m = Mod_FindSlot("progs/thing.mdl");
    cl.model_precache[3] = m;
    cl.model_precache[4] = Mod_FindSlot("progs/other.mdl");

    MSG_PutByte(&msg, svc_spawnbaseline);
    MSG_PutShort(&msg, 300);
    // Model 3, frame 7, colormap 0 and skin 2, then for each axis a coordinate and an angle in
    // turn. 90 degrees is 64 of the 256 steps in an angle byte, so it survives the trip exactly.
    MSG_PutByte(&msg, 3);
    MSG_PutByte(&msg, 7);
    MSG_PutByte(&msg, 0);
    MSG_PutByte(&msg, 2);
    for (int i = 0; i < 3; i++) {
        MSG_PutCoord(&msg, 10.0f * (i + 1));
        MSG_PutAngle(&msg, 90);
    }
    Time(2.0f);
    // The update carries no field bits at all, only the long form of the entity number, so
    // everything checked below has to come from the baseline.
    MSG_PutByte(&msg, U_SIGNAL | U_MOREBITS);
    MSG_PutByte(&msg, U_LONGENTITY >> 8);
    MSG_PutShort(&msg, 300);
    Parse();

    entity *e = &cl_entities[300];
    // The count is one past the highest entity number seen, so naming entity 300 gives 301.
    EXPECT_EQ(cl.num_entities, 301);
    EXPECT_EQ(e->model, m);
    EXPECT_EQ(e->frame, 7);
    EXPECT_EQ(e->skinnum, 2);
    EXPECT_FLOAT_EQ(e->msg_origins[0][2], 30);
    EXPECT_FLOAT_EQ(e->origin[1], 20);   // first update: placed without interpolation
    EXPECT_FLOAT_EQ(e->angles[0], 90);
    EXPECT_FLOAT_EQ(e->alpha, 1);
    EXPECT_FLOAT_EQ(e->scale, 1);
    EXPECT_FLOAT_EQ(e->glow_size, 0);
    EXPECT_TRUE(e->forcelink);
    EXPECT_EQ(e->msgtime, 2.0);

    // Every field present, in wire order.
    Time(2.1f);
    unsigned bits = U_MOREBITS | U_EXTEND1 | U_EXTEND2 | U_MODEL | U_FRAME | U_COLORMAP | U_SKIN | U_EFFECTS |
                    U_ORIGIN1 | U_ORIGIN2 | U_ORIGIN3 | U_ANGLE1 | U_ANGLE2 | U_ANGLE3 | U_ALPHA | U_SCALE |
                    U_GLOW_SIZE | U_GLOW_RED | U_GLOW_GREEN | U_GLOW_BLUE | U_EFFECTS2 | U_EFFECTS3 | U_FRAME2 |
                    U_NOLERP | U_LONGENTITY;
    // The 32 flag bits travel as four bytes, lowest first. U_MOREBITS announces the second byte,
    // U_EXTEND1 the third and U_EXTEND2 the fourth; leaving one of them out of bits while still
    // writing its byte would shift everything after it.
    MSG_PutByte(&msg, static_cast<int>((bits & 0xFF) | U_SIGNAL));
    MSG_PutByte(&msg, static_cast<int>((bits >> 8) & 0xFF));
    MSG_PutByte(&msg, static_cast<int>((bits >> 16) & 0xFF));
    MSG_PutByte(&msg, static_cast<int>((bits >> 24) & 0xFF));
    MSG_PutShort(&msg, 300);
    // Model index 4, then the low byte of the frame; the high byte follows at the very end of the
    // update.
    MSG_PutByte(&msg, 4);
    MSG_PutByte(&msg, 5);
    MSG_PutByte(&msg, 2);    // slot 1's colours
    MSG_PutByte(&msg, 1);
    MSG_PutByte(&msg, 0x44);
    MSG_PutCoord(&msg, 11);
    MSG_PutAngle(&msg, 45);
    MSG_PutCoord(&msg, 22);
    MSG_PutAngle(&msg, 180);
    MSG_PutCoord(&msg, 33);
    MSG_PutAngle(&msg, 0);
    // Alpha, scale, glow size and the red, green and blue of the glow, in that order, as full
    // floats. This is why a glow size of 300 gets through.
    for (float f : {0.5f, 2.0f, 300.0f, 0.25f, 0.5f, 0.75f}) MSG_PutFloat(&msg, f);
    MSG_PutByte(&msg, 0x81);
    MSG_PutByte(&msg, 19);
    MSG_PutByte(&msg, 2);    // frame 517
    MSG_PutByte(&msg, svc_setpause);
    MSG_PutByte(&msg, 1);
    Parse();
    EXPECT_TRUE(cl.paused);   // still in step after the update
    EXPECT_EQ(e->model, cl.model_precache[4]);
    EXPECT_EQ(e->frame, 2 * 256 + 5);
    EXPECT_EQ(e->colormap, cl.scores[1].translations);
    EXPECT_EQ(e->effects, 0x44);
    EXPECT_FLOAT_EQ(e->msg_origins[0][0], 11);
    // The update moves the previous position into the second slot: 11 is the new x and 10 is the
    // one the baseline supplied.
    EXPECT_FLOAT_EQ(e->msg_origins[1][0], 10);
    // An angle byte has steps of 360 / 256, about 1.4 degrees, so the tolerance allows for one
    // step.
    EXPECT_NEAR(e->msg_angles[0][0], 45, 1.5);
    EXPECT_FLOAT_EQ(e->alpha, 0.5f);
    EXPECT_FLOAT_EQ(e->scale, 2);
    EXPECT_FLOAT_EQ(e->glow_size, 300);
    EXPECT_FLOAT_EQ(e->glow_blue, 0.75f);
    EXPECT_EQ(e->effects2, 0x81);
    EXPECT_EQ(e->effects3, 19);
    EXPECT_TRUE(e->forcelink);
}

TEST_F(ParseTest, RelinkSnapsDropsAndInterpolates) {
    Level(1);
    model *m = Mod_FindSlot("progs/thing.mdl");
    cl.model_precache[2] = m;
    // Writes an update that sets only the model and the x origin. The model index is sent each
    // time, because cl.model_precache[2] is the one entry this test fills and the baselines name
    // no model.
    auto update = [&](int num, float x) {
        MSG_PutByte(&msg, U_SIGNAL | U_MOREBITS | U_ORIGIN1);
        MSG_PutByte(&msg, U_MODEL >> 8);
        MSG_PutByte(&msg, num);
        MSG_PutByte(&msg, 2);
        MSG_PutCoord(&msg, x);
    };
    Time(1.0f);
    update(2, 0);
    update(3, 0);
    Parse();
    // The first relink uses up the forced placement of new entities; without it the next one would
    // put them at their newest origin and interpolate nothing.
    cl.time = 1.0;
    CL_RelinkEntities();
    Time(1.1f);
    update(2, 50);
    update(3, 500);
    Parse();

    // Half way between the stamps: the near one slides, the far one snaps.
    cl.time = 1.05;
    CL_RelinkEntities();
    EXPECT_NEAR(cl_entities[2].origin[0], 25, 0.01);
    EXPECT_FLOAT_EQ(cl_entities[3].origin[0], 500);
    EXPECT_EQ(cl_numvisedicts, 2);

    // A local server is never interpolated.
    sv.active = true;
    cl.time = 1.05;
    CL_RelinkEntities();
    EXPECT_FLOAT_EQ(cl_entities[2].origin[0], 50);
    EXPECT_DOUBLE_EQ(cl.time, cl.mtime[0]);
    // Switched off again so the checks below take the interpolating path.
    sv.active = false;

    // An entity left out of the latest update disappears until named again.
    Time(1.2f);
    // Entity 3 is not named in this block, so its last update is older than the newest time stamp.
    // The relink takes that as gone and clears its model.
    update(2, 60);
    Parse();
    cl.time = 1.2;
    CL_RelinkEntities();
    EXPECT_EQ(cl_entities[3].model, nullptr);
    EXPECT_EQ(cl_numvisedicts, 1);
    EXPECT_EQ(cl_visedicts[0], &cl_entities[2]);

    // A time far past the newest stamp is pulled back to it.
    cl.time = 5;
    EXPECT_FLOAT_EQ(CL_LerpPoint(), 1);
    EXPECT_DOUBLE_EQ(cl.time, cl.mtime[0]);
}

TEST_F(ParseTest, PlayerStateScoreboardAndStatics) {
    Level(2);
    // Set before parsing, because newly gained items are stamped with the current client time.
    cl.time = 3;
    MSG_PutByte(&msg, svc_clientdata);
    // The flags decide which fields follow; a flag added or removed here needs the matching write
    // below, or all later commands are read from the wrong offset.
    MSG_PutShort(&msg, SU_VIEWHEIGHT | SU_VELOCITY1 | SU_PUNCH2 | SU_ONGROUND | SU_ARMOR | SU_ITEMS | SU_WEAPON);
    MSG_PutChar(&msg, 30);
    MSG_PutChar(&msg, 10);   // velocity x / 16
    MSG_PutChar(&msg, -3);   // punch yaw
    // Bits 0 and 2 are set. Bit 2 was clear before, so item_gettime[2] takes the client time, 3.
    MSG_PutLong(&msg, 0x5);
    MSG_PutByte(&msg, 50);   // armour
    MSG_PutByte(&msg, 7);    // weapon model
    MSG_PutShort(&msg, -20); // health
    // The bytes are 10 to 15. The last of them is the active weapon, which is where the 15 checked
    // below comes from.
    for (int i = 0; i < 6; i++) MSG_PutByte(&msg, 10 + i);
    MSG_PutByte(&msg, svc_killedmonster);
    MSG_PutByte(&msg, svc_foundsecret);
    MSG_PutByte(&msg, svc_updatecolors);
    MSG_PutByte(&msg, 1);
    // The high half is the top colour, 15 * 16 = 240, and the low half the bottom colour, 0.
    MSG_PutByte(&msg, 0xF0);
    MSG_PutByte(&msg, svc_updatename);
    MSG_PutByte(&msg, 0);
    MSG_PutString(&msg, "a name much longer than thirty-one characters");
    MSG_PutByte(&msg, svc_changefov);
    MSG_PutByte(&msg, 0);
    // 0 and 255 both have to come out as fully opaque; 128 comes out near one half.
    for (int alpha : {0, 255, 128}) {
        MSG_PutByte(&msg, svc_spawnstatic2);
        for (int i = 0; i < 4; i++) MSG_PutByte(&msg, 0);
        for (int i = 0; i < 3; i++) {
            MSG_PutCoord(&msg, 0);
            MSG_PutAngle(&msg, 0);
        }
        MSG_PutByte(&msg, alpha);
    }
    Parse();

    EXPECT_FLOAT_EQ(cl.viewheight, 30);
    EXPECT_FLOAT_EQ(cl.mvelocity[0][0], 160);
    EXPECT_FLOAT_EQ(cl.punchangle[1], -3);
    EXPECT_TRUE(cl.onground);
    EXPECT_EQ(cl.items, 5);
    EXPECT_FLOAT_EQ(cl.item_gettime[2], 3);
    EXPECT_EQ(cl.stats[STAT_ARMOR], 50);
    EXPECT_EQ(cl.stats[STAT_HEALTH], -20);
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], 15);
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 1);
    EXPECT_EQ(cl.stats[STAT_SECRETS], 1);
    // 31 characters and the terminator fill 32 bytes.
    EXPECT_STREQ(cl.scores[0].name, "a name much longer than thirty-");
    // Top colour 0xF0 is a reversed range from 240 (an identity map without a palette).
    EXPECT_EQ(cl.scores[1].translations[16], 255);
    EXPECT_EQ(cl.scores[1].translations[31], 240);
    EXPECT_EQ(cl.scores[1].translations[96], 0);
    // A view angle sent by the server changes the number in use but leaves the string alone, so
    // the player's own setting of 90 is still known.
    EXPECT_FLOAT_EQ(test_fov.value, 0);
    EXPECT_STREQ(test_fov.string, "90");
    ASSERT_EQ(cl.num_statics, 3);
    EXPECT_FLOAT_EQ(cl_static_entities[0].alpha, 1.0f);
    EXPECT_FLOAT_EQ(cl_static_entities[1].alpha, 1.0f);
    EXPECT_NEAR(cl_static_entities[2].alpha, 0.5f, 0.01f);
}

TEST_F(ParseTest, ScreenPicturesByLabel) {
    Level(1);
    auto show3 = [&](const char *label, const char *path, int x) {
        MSG_PutByte(&msg, svc_showlmp3);
        MSG_PutByte(&msg, 1);   // right-aligned
        MSG_PutString(&msg, label);
        MSG_PutString(&msg, path);
        MSG_PutShort(&msg, x);
        MSG_PutShort(&msg, 20);
        MSG_PutByte(&msg, 2);
        MSG_PutShort(&msg, 50);
        MSG_PutShort(&msg, 4);
        MSG_PutShort(&msg, 0);
    };
    // The same label twice must reuse one slot, the second picture replacing the first. The hide
    // and move that follow name labels nobody has shown: they must do nothing yet consume their
    // whole payload.
    show3("hud", "gfx/a.lmp", 100);
    show3("hud", "gfx/b.lmp", 40);
    MSG_PutByte(&msg, svc_hidelmp);
    MSG_PutString(&msg, "none");
    MSG_PutByte(&msg, svc_movelmp);
    MSG_PutString(&msg, "absent");
    MSG_PutByte(&msg, 4);
    MSG_PutShort(&msg, 8000);
    MSG_PutShort(&msg, 8000);
    Parse();
    int used = 0;
    for (const screen_pic &p : cl_screen_pics) used += p.used;
    EXPECT_EQ(used, 1);
    screen_pic *p = CL_FindScreenPic("hud");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->path, "gfx/b.lmp");
    // Right-aligned positions are measured from the right edge of a 640-wide screen, so 40 becomes
    // 600, and the first picture's 100 became 540.
    EXPECT_EQ(p->x, 640 - 40);
    EXPECT_EQ(p->mode, 2);
    EXPECT_NE(output.find(" x: 540, y: 20 \n x: 600, y: 20 \n"), std::string::npos) << output;

    // With this alignment the offsets are taken from the middle of a 640 by 480 screen and sent
    // with 8000 added. So x is 320 + 10 = 330 and y is 240 - 10 = 230. The pointer p remains
    // usable because a move or an update changes the slot in place.
    MSG_PutByte(&msg, svc_movelmp);
    MSG_PutString(&msg, "hud");
    MSG_PutByte(&msg, 4);
    MSG_PutShort(&msg, 8010);
    MSG_PutShort(&msg, 7990);
    MSG_PutByte(&msg, svc_updatelmp);
    MSG_PutString(&msg, "hud");
    MSG_PutString(&msg, "gfx/c.lmp");
    Parse();
    EXPECT_EQ(p->x, 330);
    EXPECT_EQ(p->y, 230);
    EXPECT_STREQ(p->path, "gfx/c.lmp");
    // A text picture keeps 127 characters, both when shown and when its text changes.
    std::string text(140, 't');
    // Neighbouring letters differ, so text shifted by one character cannot pass for the unshifted
    // text in the checks below.
    for (int i = 0; i < 140; i++) text[i] = char('a' + i % 26);
    show3("score", text.c_str(), 0);
    Parse();
    screen_pic *s = CL_FindScreenPic("score");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->path), text.substr(0, 127));
    MSG_PutByte(&msg, svc_updatelmp);
    MSG_PutString(&msg, "score");
    // Starting one character later leaves 139, still too long, so the kept part is characters 1 to
    // 127 of the original text.
    MSG_PutString(&msg, text.substr(1).c_str());
    Parse();
    EXPECT_EQ(std::string(s->path), text.substr(1, 127));
    MSG_PutByte(&msg, svc_hidelmp);
    MSG_PutString(&msg, "hud");
    Parse();
    EXPECT_EQ(CL_FindScreenPic("hud"), nullptr);
}

// The beam models the beam messages load, as kit-built bytes in the model table.
void LoadBeamModels() {
    const char *names[] = {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl", "progs/beam.mdl", "progs/star2.mdl"};
    // One built model serves all five names, as the beam tests care about the model being present
    // and not about its shape. Loading from memory means no file is looked up.
    std::vector<uint8_t> bytes = kit::BuildMdl(kit::MakeBoltModel(224, 1));
    for (const char *name : names) Mod_LoadFromMemory(Mod_FindSlot(name), bytes.data(), static_cast<int>(bytes.size()));
}

// The sky box a server names is checked before any of its files is opened:
// a path out of the sky folder keeps the box the client has.
TEST_F(ParseTest, ServerSkyBoxNamesAreChecked) {
    Level(1);
    // Starts from no sky box, so the name found after the first block can only have come from the
    // message.
    sky_box_name[0] = 0;
    MSG_PutByte(&msg, svc_skybox);
    MSG_PutString(&msg, "dusk");
    Parse();
    EXPECT_STREQ(sky_box_name, "dusk");
    // One name climbs out of the folder, one has a plain slash and one holds a quote and a
    // semicolon. Each is refused with a printed line and no error, and the box set before stays.
    for (const char *bad : {"../../../etc/passwd", "a/b", "x\"; quit"}) {
        MSG_PutByte(&msg, svc_skybox);
        MSG_PutString(&msg, bad);
        Parse();
        EXPECT_STREQ(sky_box_name, "dusk") << bad;
    }
    EXPECT_NE(output.find("Bad sky box name: ../../../etc/passwd\n"), std::string::npos) << output;
    sky_box_name[0] = 0;
}

TEST_F(ParseTest, TemporaryEntitiesAndParticlesStayInStep) {
    Level(1);
    LoadBeamModels();
    // Writes n points of three coordinates each.
    auto vec = [&](int n) {
        for (int i = 0; i < 3 * n; i++) MSG_PutCoord(&msg, 1);
    };
    // These types carry a single point and nothing else. No command in this block is checked by
    // itself: reading one byte too many or too few anywhere would throw off the pause and damage
    // commands at the end.
    for (int type : {0, 1, 2, 3, 4, 7, 8, 10, 11, 16, 19, 20, 21, 22, 50, 51}) {
        MSG_PutByte(&msg, svc_temp_entity);
        MSG_PutByte(&msg, type);
        vec(1);
    }
    // An entity number and two points. 40000 is beyond the largest signed short, so it has the top
    // bit set on the wire.
    for (int type : {5, 6, 9, 13, 47}) {
        MSG_PutByte(&msg, svc_temp_entity);
        MSG_PutByte(&msg, type);
        MSG_PutShort(&msg, 40000);
        vec(2);
    }
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_EXPLOSION2);
    vec(1);
    MSG_PutByte(&msg, 1);
    MSG_PutByte(&msg, 2);
    for (int type : {14, 15}) {
        MSG_PutByte(&msg, svc_temp_entity);
        MSG_PutByte(&msg, type);
        vec(2);
        MSG_PutShort(&msg, 9);
    }
    for (int type : {17, 46}) {
        MSG_PutByte(&msg, svc_temp_entity);
        MSG_PutByte(&msg, type);
        vec(3);
    }
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_CUSTOMPARTICLES);
    vec(3);
    for (int i = 0; i < 6; i++) MSG_PutByte(&msg, i);
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_MODELBEAM);
    MSG_PutShort(&msg, 1);
    vec(2);
    MSG_PutByte(&msg, 3);
    MSG_PutString(&msg, "progs/beam.mdl");
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_STATICFX);
    // The version byte; another test shows that 2 is refused.
    MSG_PutByte(&msg, 1);
    vec(2);
    for (int i = 0; i < 5; i++) MSG_PutByte(&msg, i);
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_COLOREDCLOUD);
    vec(3);
    MSG_PutByte(&msg, 4);
    MSG_PutByte(&msg, 5);
    MSG_PutByte(&msg, svc_particle);
    vec(1);
    for (int i = 0; i < 3; i++) MSG_PutChar(&msg, -16);
    MSG_PutByte(&msg, 20);
    MSG_PutByte(&msg, 73);
    MSG_PutByte(&msg, svc_damage);
    MSG_PutByte(&msg, 3);
    MSG_PutByte(&msg, 9);
    vec(1);
    // Placed last as the check on everything above: it is recognised only if all the payloads
    // before it were consumed exactly.
    MSG_PutByte(&msg, svc_setpause);
    MSG_PutByte(&msg, 1);
    Parse();
    EXPECT_TRUE(cl.paused);
    EXPECT_EQ(cl.damage_armor, 3);
    EXPECT_EQ(cl.damage_blood, 9);
}

// A new level forgets the last one's beams and lasting emitters, with or without a local server.
TEST_F(ParseTest, ANewLevelEmptiesTheBeamsAndEmitters) {
    Level(1);
    LoadBeamModels();
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_STATICFX);
    MSG_PutByte(&msg, 1);
    for (int i = 0; i < 6; i++) MSG_PutCoord(&msg, 16);
    for (int b : {1, 0, 5, 100, 0}) MSG_PutByte(&msg, b);   // a fire that never ends
    MSG_PutByte(&msg, svc_temp_entity);
    MSG_PutByte(&msg, TE_LIGHTNING1);
    MSG_PutShort(&msg, 3);
    for (int i = 0; i < 6; i++) MSG_PutCoord(&msg, 16);
    Parse();
    // The tables start empty, so the first effect of each kind lands in slot 0. These checks also
    // make sure there is something for the second Level call to clear.
    ASSERT_TRUE(cl_emitters[0].active);
    ASSERT_NE(cl_beams[0].model, nullptr);
    EXPECT_FLOAT_EQ(cl_emitters[0].origin[0], 16);
    Level(1);
    EXPECT_FALSE(cl_emitters[0].active);
    EXPECT_EQ(cl_beams[0].model, nullptr);
}

TEST_F(ParseTest, RemoteExecutionWaitsForTheBlockToEnd) {
    Level(1);
    Cvar_Create("probe", "0", 0);
    // Two ways of sending a command go to two queues: svc_rexec to the client's own, svc_stufftext
    // to the command buffer. Their different values for probe show which has run. After parsing it
    // must still be 0 and the client queue must count one command.
    MSG_PutByte(&msg, svc_rexec);
    MSG_PutString(&msg, "set probe 1");
    MSG_PutByte(&msg, svc_stufftext);
    MSG_PutString(&msg, "set probe 2\n");
    MSG_PutByte(&msg, svc_signonnum);
    MSG_PutByte(&msg, 1);
    Parse();
    EXPECT_STREQ(Cvar_GetString("probe"), "0");
    EXPECT_EQ(CL_QueuedCommandCount(), 1);
    CL_RunQueuedCommands();
    EXPECT_STREQ(Cvar_GetString("probe"), "1");
    Cbuf_RunPending();
    EXPECT_STREQ(Cvar_GetString("probe"), "2");
    // The sign-on reply went into the reliable message.
    ASSERT_GE(cls.message.cursize, 2);
    EXPECT_EQ(cls.message.data[0], clc_stringcmd);
    // Skips the command byte and reads the rest as a C string, which works because the terminator
    // is written with the text.
    EXPECT_STREQ(reinterpret_cast<const char *>(cls.message.data + 1), "prespawn");
}

TEST_F(ParseTest, ReliableMessageDropsWhatDoesNotFit) {
    std::string big(1000, 'x');
    // Takes 1002 bytes: the command byte, 1000 characters and the terminator. The second command
    // would need 47 more and must be dropped whole, so the size is still 1002 afterwards.
    EXPECT_TRUE(CL_PutStringCmd(big.c_str()));
    EXPECT_FALSE(CL_PutStringCmd("another command that will not fit in the rest"));
    EXPECT_NE(output.find("dropped"), std::string::npos);
    EXPECT_EQ(cls.message.cursize, 1002);
}

// --- movement buttons ----------------------------------------------------------------------------

TEST_F(ParseTest, ButtonKeyStates) {
    // Key events within one frame, each ending in the same key number, and the share of the frame
    // the button counts as held: 0.25 for a press and release, 0.5 for a press, 0.75 for a release
    // followed by a new press.
    struct Case {
        const char *lines[3];
        float value;
    } cases[] = {
        {{"+forward 10", "-forward 10", nullptr}, 0.25f},
        {{"+forward 10", nullptr, nullptr}, 0.5f},
        {{"+forward 10", "-forward 10", "+forward 10"}, 0.75f},
    };
    for (const Case &c : cases) {
        // Wipes held keys and pending edges from the case before, which would otherwise change the
        // fraction.
        memset(&in_forward, 0, sizeof in_forward);
        for (const char *line : c.lines)
            if (line) Cmd_RunLine(line, 1);
        EXPECT_FLOAT_EQ(CL_KeyState(&in_forward), c.value) << c.lines[0];
    }
    // Held through a whole frame; then released and pressed again in one frame.
    memset(&in_forward, 0, sizeof in_forward);
    Cmd_RunLine("+forward 10", 1);
    // This call uses up the press edge. The next one sees a key that is down with no edge and
    // returns the full 1.
    CL_KeyState(&in_forward);
    EXPECT_FLOAT_EQ(CL_KeyState(&in_forward), 1.0f);
    Cmd_RunLine("-forward 10", 1);
    Cmd_RunLine("+forward 10", 1);
    EXPECT_FLOAT_EQ(CL_KeyState(&in_forward), 0.75f);

    // A third key is refused and its release does nothing; the console releases all.
    Cmd_RunLine("+forward 11", 1);
    output.clear();
    Cmd_RunLine("+forward 12", 1);
    EXPECT_EQ(output, "Three keys down for a button!\n");
    // A button remembers two keys, here 10 and 11. Key 12 was never stored, so its release matches
    // neither and the button stays down.
    Cmd_RunLine("-forward 12", 1);
    EXPECT_EQ(in_forward.state & 1, 1);
    Cmd_RunLine("-forward", 1);
    // A release without a key number empties both key slots and leaves only the release edge, bit
    // value 4.
    EXPECT_EQ(in_forward.state, 4);
    EXPECT_EQ(in_forward.down[0], 0);
    EXPECT_EQ(in_forward.down[1], 0);
}

TEST_F(ParseTest, BaseMoveClampsPitchAndUseSetsNoBit) {
    cls.signon = SIGNON_PLAYING;
    // A one-second frame makes each speed apply in full, far enough to reach the pitch limits in a
    // few moves.
    frame_time = 1.0;
    Cvar_RegisterVariable(&cl_pitchspeed);
    Cvar_RegisterVariable(&cl_forwardspeed);
    Cvar_RegisterVariable(&cl_backspeed);
    Cvar_RegisterVariable(&cl_movespeedkey);
    Cmd_RunLine("+lookdown", 1);
    Cmd_RunLine("+use", 1);
    Cmd_RunLine("+forward", 1);
    Cmd_RunLine("+speed", 1);
    usercmd cmd;
    CL_BaseMove(&cmd);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 80);
    // The forward key was pressed in this frame and counts half, and the speed key doubles the
    // result: 200 * 0.5 * 2 = 200.
    EXPECT_FLOAT_EQ(cmd.forwardmove, 200 * 0.5f * 2);
    Cmd_RunLine("-lookdown", 1);
    Cmd_RunLine("+lookup", 1);
    // From 80 to -70 is 150 degrees, and the first move counts only half for the fresh press.
    // Three moves make sure it is the limit that stops the view.
    for (int i = 0; i < 3; i++) CL_BaseMove(&cmd);
    EXPECT_FLOAT_EQ(cl.viewangles[0], -70);

    // The first two moves after a level start are not sent; then the missing
    // connection is noticed.
    output.clear();
    CL_SendMove(&cmd);
    CL_SendMove(&cmd);
    EXPECT_EQ(output, "");
    EXPECT_EQ(cls.state, ca_connected);
    CL_SendMove(&cmd);
    EXPECT_NE(output.find("CL_SendMove: lost server connection\n"), std::string::npos);
    EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(ParseTest, DynamicLights) {
    cl.time = 10;
    dlight *a = CL_GetDlight(5);
    a->radius = 100;
    a->die = 20;
    a->decay = 50;
    EXPECT_FLOAT_EQ(a->color[1], 0.5f);
    EXPECT_EQ(CL_GetDlight(5), a);   // same key, same slot (cleared again)
    // Asking for the same key again cleared the slot, so the values have to be set once more
    // before the fading is checked.
    a->radius = 100;
    a->die = 20;
    a->decay = 50;
    // The first light lives until time 20, so its slot is not free and a different one must be
    // returned.
    dlight *b = CL_GetDlight(0);
    EXPECT_NE(b, a);
    cl.oldtime = 10;
    cl.time = 11.5;
    CL_FadeDlights();
    // 1.5 seconds at 50 units per second take 75 from the radius of 100.
    EXPECT_FLOAT_EQ(a->radius, 25);
    cl.time = 14;
    cl.oldtime = 11.5;
    CL_FadeDlights();
    // Another 2.5 seconds would take 125 from the remaining 25; the radius stops at 0 and does not
    // go negative. The light's end time of 20 has not been reached, so it is the decay that brings
    // it there.
    EXPECT_FLOAT_EQ(a->radius, 0);
}

} // namespace
