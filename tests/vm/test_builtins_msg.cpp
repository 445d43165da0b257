// The message built-ins in a deathmatch game, where everything goes over the
// network: the raw writers and their destinations, text to clients, screen
// pictures, custom effects and temporary entities, byte for byte, and the
// room checks that keep every buffer holding whole messages.
#include "test_builtins.h"

using bitest::BuiltinTest;
using bitest::Captured;
using bitest::PutCoord;
using bitest::PutText;
using bitest::Put16;

namespace {

// Each test sets these globals by name and then runs one of the functions below, which hands them
// to a built-in. Some globals serve two purposes: in tent, x is the type, while y and align are
// the last two arguments.
const char *kProgram = R"(
float dest, x, y, align;
entity who;
string s, t;
vector a, b, c;
void writes() {
    WriteByte(dest, 300); WriteChar(dest, -2); WriteShort(dest, -3); WriteLong(dest, 70000);
    WriteCoord(dest, 1.5); WriteAngle(dest, 90); WriteString(dest, "hi"); WriteEntity(dest, who);
}
void one_byte() { WriteByte(dest, 7); }
void one_string() { WriteString(dest, s); }
void raw_print() { WriteByte(dest, 8); WriteString(dest, s); }
void stuff() { StuffText(who, "bind x y\n"); }
void rexec() { ClientCommand(who, "say hi"); }
void sprint() { ClientPrint(who, "you ", "win\n"); }
void cprint() { CenterPrint(who, "centre"); }
void bprint() { BroadcastPrint("all ", "of you\n"); }
void show() { ShowLmp("lab", "pic", x, y, align); }
void hide() { HideLmp("lab"); }
void move() { MoveLmp("lab", x, y, align); }
void update() { UpdateLmp("lab", "pic2"); }
void show_to() { ShowLmpTo("lab", "pic", x, y, align, who); }
void hide_for() { HideLmpFor("lab", who); }
void move_for() { MoveLmpFor("lab", x, y, align, who); }
void update_for() { UpdateLmpFor("lab", "pic2", who); }
void custom() { CustomEffect('1 2 3', '4 5 6', 0, 7, 8, 9, 10, 300); }
void tent() { TempEntity(x, a, b, c, y, align); }
void tent_model() { TempEntity(48, a, b, 3, "progs/beam.mdl"); }
void particle() { Particle('1 2 3', '0 0 0', 1, 2); }
void sound() { Sound(who, 1, s, 1, 1); }
)";

// Starts a two-client deathmatch game with the server active. Client records follow the world, so
// entity 1 is clients[0] and entity 2 is clients[1]. Entity 3 therefore serves below as the one
// that is not a client. Tests begin with who set to clients[0] and change it where needed.
struct MessageTest : BuiltinTest {
    void SetUp() override {
        BuiltinTest::SetUp();
        Load(kProgram, false);
        Multiplayer();
        sv.state = ss_active;
        SetE("who", EDICT_NUM(1));
    }
};

TEST_F(MessageTest, WritersFillTheirDestination) {
    // The bytes follow the order of the calls in writes. 300 keeps its low byte, 300 - 256 = 44,
    // and -2 becomes 254. Numbers go low byte first: -3 is 253, 255 and 70000 is 0x00011170. The
    // coordinate is in eighths, 1.5 * 8 = 12. The angle is in 256ths of a turn, 90 * 256 / 360 =
    // 64. The string carries its closing zero, and the entity is sent as its number, 1.
    std::vector<uint8_t> want = {44, 254, 253, 255, 0x70, 0x11, 0x01, 0x00, 12, 0, 64, 'h', 'i', 0, 1, 0};
    pr_system->message_target = EDICT_TO_PROG(EDICT_NUM(2));
    // The position in this array is the destination number a program passes, so the order matters.
    // Destination 1 is the buffer of the client named by message_target, here entity 2 and so
    // clients[1].
    sizebuf *dests[] = {&sv.datagram, &clients[1].message, &sv.reliable_datagram, &sv.signon};
    for (int d = 0; d < 4; d++) {
        GF("dest") = static_cast<float>(d);
        Run("writes");
        EXPECT_EQ(Bytes(*dests[d]), want) << "destination " << d;
    }
    GF("dest") = 4;
    EXPECT_NE(Fails("writes").find("WriteDest: bad destination"), std::string::npos);
    // The target matters to destination 1, so a bad one is tested there.
    pr_system->message_target = EDICT_TO_PROG(EDICT_NUM(3));
    GF("dest") = 1;
    EXPECT_NE(Fails("writes").find("WriteDest: not a client"), std::string::npos);
}

TEST_F(MessageTest, WritersAppendOnlyWhatFits) {
    // The unreliable datagram drops what does not fit.
    sv.datagram.cursize = MAX_DATAGRAM - 2;
    GF("dest") = 0;
    SetS("s", "abc");
    // The text takes four bytes with its closing zero and two are free. The string is dropped
    // whole, and the single byte after it still fits, which shows that the failed write left the
    // buffer usable.
    Run("one_string");
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM - 2);
    Run("one_byte");
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM - 1);

    // A client's reliable message overflows: the client is dropped, nothing half-written stays.
    pr_system->message_target = EDICT_TO_PROG(EDICT_NUM(1));
    // Three free bytes against the four that "abc" needs, so the buffer is one byte short.
    clients[0].message.cursize = MAX_CLIENT_MESSAGE - 3;
    GF("dest") = 1;
    Run("one_string");
    EXPECT_TRUE(clients[0].message.overflowed);
    EXPECT_EQ(clients[0].message.cursize, 0);

    // The signon and reliable broadcast buffers cannot lose a message: a server error.
    sv.signon.cursize = MAX_SIGNON - 1;
    GF("dest") = 3;
    Captured().clear();
    Fails("one_string", "signon buffer overflow");
    // One byte was free, yet none of the string went in: the size is as it was before the call.
    EXPECT_EQ(sv.signon.cursize, MAX_SIGNON - 1);
    // Completely full, so even a one-byte write must raise the error.
    sv.reliable_datagram.cursize = MAX_DATAGRAM;
    GF("dest") = 2;
    Fails("one_byte", "reliable broadcast buffer overflow");
}

// What the raw writers write in one run is a whole message once the run
// ends: a client's reliable message made of many runs can be cut between
// them into pieces that each fit one network message.
TEST_F(MessageTest, RawWritesAreCutBetweenRuns) {
    pr_system->message_target = EDICT_TO_PROG(EDICT_NUM(1));
    GF("dest") = 1;
    std::string text(1999, 'x');
    SetS("s", text.c_str());
    // One raw_print run is the leading byte plus 1999 letters and a closing zero, 2001 bytes in
    // all.
    const int run = 1 + 2000;
    for (int i = 0; i < 12; i++) Run("raw_print");
    Run("sprint");   // an engine-made message after them
    const client &c = clients[0];
    // The print adds its command, the eight characters of "you win\n" and a zero, ten bytes, which
    // gives 24012 + 10.
    ASSERT_EQ(c.message.cursize, 12 * run + 10);
    int from = 0;
    for (int i = 0; i < c.msg_start_count; i++) {
        int at = c.msg_starts[i];
        // raw_print makes two writes. A start recorded between them would be at 1 past a multiple
        // of 2001 and would part the leading byte from its text.
        EXPECT_TRUE(at % run == 0 || at == 12 * run) << at;
        // Not every run has to be recorded as a start, but neighbouring starts must be close
        // enough that the bytes between them fit one piece.
        EXPECT_LE(at - from, MAX_RELIABLE_PIECE);
        from = at;
    }
    // The loop measures up to the last start; the bytes after it form a piece as well.
    EXPECT_LE(c.message.cursize - from, MAX_RELIABLE_PIECE);

    // The sign-on buffer likewise.
    GF("dest") = 3;
    // The sign-on buffer keeps its own list of starts. No engine-made message follows here, so
    // each start must be a multiple of the run length.
    for (int i = 0; i < 12; i++) Run("raw_print");
    from = 0;
    for (int i = 0; i < sv.signon_start_count; i++) {
        EXPECT_EQ(sv.signon_starts[i] % run, 0);
        EXPECT_LE(sv.signon_starts[i] - from, MAX_RELIABLE_PIECE);
        from = sv.signon_starts[i];
    }
    EXPECT_LE(sv.signon.cursize - from, MAX_RELIABLE_PIECE);
}

TEST_F(MessageTest, TextToClients) {
    struct { const char *fn; int command; const char *text; } cases[] = {
        {"stuff", svc_stufftext, "bind x y\n"},
        {"rexec", svc_rexec, "say hi"},
        {"sprint", svc_print, "you win\n"},
        {"cprint", svc_centerprint, "centre"},
    };
    for (auto &c : cases) {
        // Messages append to the buffer, so it is emptied before each case to compare that case's
        // bytes alone.
        clients[0].message.cursize = 0;
        Run(c.fn);
        std::vector<uint8_t> want = {static_cast<uint8_t>(c.command)};
        PutText(want, c.text);
        EXPECT_EQ(Bytes(clients[0].message), want) << c.fn;
        EXPECT_EQ(clients[1].message.cursize, 0) << c.fn;
    }

    // Everyone in the game gets a broadcast.
    clients[0].message.cursize = 0;
    Run("bprint");
    std::vector<uint8_t> want = {svc_print};
    PutText(want, "all of you\n");
    EXPECT_EQ(Bytes(clients[0].message), want);
    // This buffer needs no clearing first, because the loop has checked that the messages to
    // clients[0] left it empty.
    EXPECT_EQ(Bytes(clients[1].message), want);

    SetE("who", EDICT_NUM(3));
    EXPECT_NE(Fails("stuff").find("Parm 0 not a client"), std::string::npos);
    EXPECT_NE(Fails("rexec").find("Parm 0 not a client"), std::string::npos);
    // Unlike the two calls above, the prints only report a non-client and let the program go on,
    // hence Run and not Fails. Both give the same text, though cprint is a centre print.
    for (const char *fn : {"sprint", "cprint"}) {
        Captured().clear();
        Run(fn);
        EXPECT_NE(Captured().find("tried to sprint to a non-client"), std::string::npos) << fn;
    }
}

TEST_F(MessageTest, ScreenPictures) {
    // Alignments 4 to 8 send one or both positions as offsets from 8000, which keeps negative
    // offsets above zero: with alignment 6, x = -10 goes out as 7990. Alignment 4 shifts both, 5
    // and 6 shift x, 7 and 8 shift y, and 0 and 9 shift neither. The alignment byte itself is sent
    // unchanged.
    struct { float align, x, y; int sent_x, sent_y; } aligns[] = {
        {0, 10, 20, 10, 20}, {4, 10, 20, 8010, 8020}, {5, 10, 20, 8010, 20}, {6, -10, 20, 7990, 20},
        {7, 10, 20, 10, 8020}, {8, 10, -20, 10, 7980}, {9, 10, 20, 10, 20},
    };
    for (auto &c : aligns) {
        GF("align") = c.align;
        GF("x") = c.x;
        GF("y") = c.y;
        sv.datagram.cursize = 0;
        Run("show");
        std::vector<uint8_t> want = {svc_showlmp2, static_cast<uint8_t>(c.align)};
        PutText(want, "lab");
        PutText(want, "pic");
        Put16(want, c.sent_x);
        Put16(want, c.sent_y);
        EXPECT_EQ(Bytes(sv.datagram), want) << c.align;
    }

    GF("align") = 5;
    GF("x") = 10;
    GF("y") = 20;
    std::vector<uint8_t> hide = {svc_hidelmp}, move = {svc_movelmp}, update = {svc_updatelmp};
    PutText(hide, "lab");
    PutText(move, "lab");
    // Alignment 5 shifts x but not y, as in the table above: 10 becomes 8010 and 20 stays.
    move.push_back(5);
    Put16(move, 8010);
    Put16(move, 20);
    PutText(update, "lab");
    PutText(update, "pic2");
    // The two forms of a call must make the same bytes. They differ in where these go: the
    // broadcast datagram, or the reliable message of the client in who.
    struct { const char *all, *one; std::vector<uint8_t> bytes; } forms[] = {
        {"hide", "hide_for", hide}, {"move", "move_for", move}, {"update", "update_for", update},
    };
    for (auto &f : forms) {
        sv.datagram.cursize = 0;
        clients[0].message.cursize = 0;
        Run(f.all);
        EXPECT_EQ(Bytes(sv.datagram), f.bytes) << f.all;
        Run(f.one);
        EXPECT_EQ(Bytes(clients[0].message), f.bytes) << f.one;
        EXPECT_EQ(sv.datagram.cursize, static_cast<int>(f.bytes.size())) << "one-client forms leave the broadcast alone";
    }
    clients[0].message.cursize = 0;
    Run("show_to");
    EXPECT_EQ(clients[0].message.data[0], svc_showlmp2);

    // Nothing is sent while the broadcast datagram is nearly full, not even to one client.
    sv.datagram.cursize = MAX_DATAGRAM - 15;
    clients[0].message.cursize = 0;
    for (const char *fn : {"show", "hide", "move", "update", "show_to", "hide_for", "move_for", "update_for"})
        Run(fn);
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM - 15);
    EXPECT_EQ(clients[0].message.cursize, 0);

    // Emptied so that the room check tested above lets the calls through to the check of the
    // client.
    sv.datagram.cursize = 0;
    SetE("who", EDICT_NUM(3));
    for (const char *fn : {"show_to", "hide_for", "move_for", "update_for"})
        EXPECT_NE(Fails(fn).find("WriteDest: not a client"), std::string::npos) << fn;
}

TEST_F(MessageTest, CustomEffectsAndTemporaryEntities) {
    Run("custom");
    std::vector<uint8_t> want = {svc_temp_entity, 49, 1};
    for (float v : {1, 2, 3, 4, 5, 6})
        PutCoord(want, v);
    // The last argument, 300, goes out as its low byte, 44.
    want.insert(want.end(), {7, 8, 9, 10, 44});
    EXPECT_EQ(Bytes(sv.datagram), want);

    // The nine components and the two floats all differ, so a swapped or skipped argument shows up
    // in the bytes.
    Set3(&G("a")->f, 1, 2, 3);
    Set3(&G("b")->f, 4, 5, 6);
    Set3(&G("c")->f, 7, 8, 9);
    GF("y") = 11;
    GF("align") = 12;
    // Appends x, x + 1 and x + 2 as coordinates. With the values set above, vec(v, 1) is a, vec(v,
    // 4) is b and vec(v, 7) is c.
    auto vec = [](std::vector<uint8_t> &v, float x) {
        for (int i = 0; i < 3; i++)
            PutCoord(v, x + i);
    };
    // A tail is what follows the command and type. Types 3 and 12 get their position a in the loop
    // below, while the others hold positions in the tail. Where type 12 takes numbers, the program
    // passes vectors, and the first components of b and c, 4 and 7, are sent.
    struct { int type; std::vector<uint8_t> tail; } types[] = {
        {3, {}},
        {5, {}},     // beams: entity number, start, end
        {12, {4, 7}},
        {14, {}},
        {17, {}},
        {52, {}},
    };
    // The tails are filled by position in the table, not by type: 1 is type 5, 3 is type 14, 4 is
    // type 17 and 5 is type 52. A row put in between would shift them.
    types[1].tail = {0, 0};
    vec(types[1].tail, 1);
    vec(types[1].tail, 4);
    types[3].tail.clear();
    vec(types[3].tail, 1);
    vec(types[3].tail, 4);
    // Type 14 ends in a 16-bit number, taken from the first component of c.
    Put16(types[3].tail, 7);
    vec(types[4].tail, 1);
    vec(types[4].tail, 4);
    vec(types[4].tail, 7);
    vec(types[5].tail, 1);
    vec(types[5].tail, 4);
    vec(types[5].tail, 7);
    types[5].tail.insert(types[5].tail.end(), {11, 12});
    for (auto &t : types) {
        sv.datagram.cursize = 0;
        GF("x") = static_cast<float>(t.type);
        Run("tent");
        std::vector<uint8_t> expect = {svc_temp_entity, static_cast<uint8_t>(t.type)};
        if (t.type == 3 || t.type == 12)
            vec(expect, 1);
        expect.insert(expect.end(), t.tail.begin(), t.tail.end());
        EXPECT_EQ(Bytes(sv.datagram), expect) << t.type;
    }

    sv.datagram.cursize = 0;
    Run("tent_model");
    // Laid out like the beams above, with the entity number 0 before the start and end, then the
    // count byte 3 and the model name.
    want = {svc_temp_entity, 48, 0, 0};
    vec(want, 1);
    vec(want, 4);
    want.push_back(3);
    PutText(want, "progs/beam.mdl");
    EXPECT_EQ(Bytes(sv.datagram), want);

    // A type clients do not know is not sent at all.
    sv.datagram.cursize = 0;
    GF("x") = 99;
    Captured().clear();
    // The program goes on after an unknown type; the report in the console is the only sign of it.
    Run("tent");
    EXPECT_NE(Captured().find("Unimplemented Builtin handling\n"), std::string::npos);
    EXPECT_EQ(sv.datagram.cursize, 0);

    sv.datagram.cursize = MAX_DATAGRAM - 15;
    // Type 3 needs 2 + 6 = 8 bytes and would fit in the 15 left, so this too is a fixed margin.
    GF("x") = 3;
    Run("tent");
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM - 15);
    sv.datagram.cursize = MAX_DATAGRAM - 5;
    // The effect is 3 + 12 + 5 = 20 bytes long and five are free.
    Run("custom");
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM - 5) << "a message that does not fit is dropped whole";
}

TEST_F(MessageTest, SinglePlayerShortcutsNeedOneLocalClient) {
    sv.sound_precache[0] = "";
    sv.sound_precache[1] = "misc/hit.wav";
    auto network_bytes = [&] { return sv.datagram.cursize + clients[0].message.cursize; };
    auto run_all = [&] {
        // Set on every call, because the check of a missing sound below leaves another name in s.
        SetS("s", "misc/hit.wav");
        for (const char *fn : {"sprint", "cprint", "particle", "sound"})
            Run(fn);
    };

    // A single-player game with the local client: nothing goes over the network.
    Cvar_Set("deathmatch", "0");
    maxclients = 1;
    Captured().clear();
    run_all();
    EXPECT_EQ(network_bytes(), 0);
    EXPECT_NE(Captured().find("you win\n"), std::string::npos) << "printed on the local console";
    SetS("s", "misc/none.wav");
    Captured().clear();
    // A sound missing from the precache list is reported and the program goes on.
    Run("sound");
    EXPECT_NE(Captured().find("SV_StartSound: misc/none.wav not precacheed\n"), std::string::npos);

    // A dedicated server, or more than one client, sends everything.
    struct { bool dedicated; int clients; } setups[] = {{true, 1}, {false, 2}};
    for (auto &setup : setups) {
        is_dedicated = setup.dedicated;
        maxclients = setup.clients;
        sv.datagram.cursize = 0;
        clients[0].message.cursize = 0;
        run_all();
        // The first bytes depend on the order in run_all: sprint comes before cprint, and the
        // particles before the sound.
        EXPECT_EQ(clients[0].message.data[0], svc_print);
        EXPECT_EQ(sv.datagram.data[0], svc_particle);
        // print, centre print; particles and the sound
        EXPECT_EQ(clients[0].message.cursize, 1 + 9 + 1 + 7);
        // Particles take a command, three two-byte coordinates, three direction bytes, a count and
        // a colour, 12 in all. At volume 1 and attenuation 1 the sound leaves out the bytes for
        // both, so it takes 11.
        EXPECT_EQ(sv.datagram.cursize, 12 + 11);
    }
}

} // namespace
