// Entities: allocation and the make-room rules of a full array, release,
// level entity text (spawn functions, spawn-flag filtering, special classes,
// bad keys), the dump and the save-game text read back unchanged, the entity
// commands and the trigger commands.
#include "vm_fixture.h"

#include <cstdio>

using vmtest::Captured;
using vmtest::VmTest;

namespace {

// Program text that the EdictTest fixture loads. The globals count calls: worldspawn and monster_a
// each add 1 to spawned, and door_touch adds 1 to touched. monster_a also writes 100 into the
// health of self, so a test can tell from that field that self was set before the spawn function
// ran. The three fields give the key rules something to land on: _comment for a skipped key,
// light_lev for a renamed one, which for a value that names a field.
const char *kGame = R"(
.global float spawned
.global float touched
.global string title = "none"
.global entity hero
.field string _comment
.field float light_lev
.field field which
.function worldspawn()
    ADD_F spawned, 1, spawned
.end
.function monster_a()
    .local pointer p
    ADDRESS self, .health, p
    STOREP_F 100, p
    ADD_F spawned, 1, spawned
.end
.function door_touch()
    ADD_F touched, 1, touched
.end
)";

struct EdictTest : VmTest {
    void SetUp() override {
        VmTest::SetUp();
        Load(kGame);
    }
    // Clears the captured text first, so the result holds the output of this command alone.
    // Callers end the line with a newline.
    std::string Run(const char *line) {
        Captured().clear();
        Cbuf_AddText(line);
        Cbuf_RunPending();
        return Captured();
    }
    // Turns the outcome of a load into text that can be compared. A load that unexpectedly
    // succeeds gives "no error", which then shows up in the failed comparison.
    std::string HostError(const char *text) {
        try {
            ED_LoadFromFile(text);
        } catch (const HostAbort &e) {
            return e.what();
        }
        return "no error";
    }
    // ED_SaveEntity writes to a FILE, so the text takes a detour through a temporary file, which
    // ReadBack closes.
    static std::string SaveText(edict *e) {
        FILE *f = tmpfile();
        ED_SaveEntity(f, e);
        return ReadBack(f);
    }
    // Takes over the file: it rewinds, because writing left the position at the end, reads
    // everything and closes it. The caller must not use f afterwards.
    static std::string ReadBack(FILE *f) {
        std::string text;
        rewind(f);
        // c must be an int, since a char could not tell EOF from a byte of value 255.
        for (int c; (c = fgetc(f)) != EOF;)
            text += char(c);
        fclose(f);
        return text;
    }
};

// The blocks map to records by position: the first is world, record 0, record 1 is the client
// slot, and the other four blocks become records 2 to 5. The tests below rely on these numbers, so
// a block added in the middle shifts them.
const char *kLevel = R"(
{
"classname" "worldspawn"
"message" "The Test"
}
{
"classname" "monster_a"
"origin" "1 2 3"
"angle" "90"
"_comment" "never seen"
"unknownkey" "x"
"classname" "other"
"light" "300"
}
{
"classname" "monster_a"
"spawn_flags" "512"
}
{ }
{
"classname" "no_such_class"
}
)";

TEST_F(EdictTest, LevelTextSpawnsEntities) {
    // Set before the load, because the messages checked below are printed during it.
    Cvar_Set("developer", "1");
    ED_LoadFromFile(kLevel);
    const std::string out = Captured();
    EXPECT_EQ(GF("spawned"), 2);   // worldspawn and the one monster_a on this skill
    EXPECT_STREQ(PR_GetString(EDICT_NUM(0)->v.message), "The Test");

    edict *m = EDICT_NUM(2);
    EXPECT_FALSE(m->free);
    // The first classname is kept; the later "other" is only reported as a double.
    EXPECT_STREQ(PR_GetString(m->v.classname), "monster_a");
    EXPECT_EQ(m->v.health, 100);   // the spawn function ran with self set
    EXPECT_EQ(m->v.origin[2], 3);
    // The single number of the "angle" key becomes the middle component, giving 0 90 0.
    EXPECT_EQ(m->v.angles[0], 0);
    EXPECT_EQ(m->v.angles[1], 90);
    EXPECT_EQ(m->v.angles[2], 0);
    // The program does declare a field of this name, so a value of 0 shows that the key was
    // skipped on purpose and not for want of a field.
    EXPECT_EQ(ED_FieldAt(m, PR_FieldOffset("_comment"))->i, 0);
    // The text key is "light", but the value is stored in light_lev.
    EXPECT_EQ(ED_FieldAt(m, PR_FieldOffset("light_lev"))->f, 300);
    EXPECT_NE(out.find("Double classname!\n"), std::string::npos);
    EXPECT_NE(out.find("'unknownkey' is not a field\n"), std::string::npos);

    EXPECT_TRUE(EDICT_NUM(3)->free);   // inhibited on skill 1
    EXPECT_TRUE(EDICT_NUM(4)->free);   // no key at all
    EXPECT_TRUE(EDICT_NUM(5)->free);   // no spawn function
    EXPECT_NE(out.find("No classname for:\n"), std::string::npos);
    EXPECT_NE(out.find("No spawn function for:\n"), std::string::npos);
    EXPECT_NE(out.find("1 entities inhibited\n"), std::string::npos);
    // Freed records still count: numbers 0 to 5 make 6, although three of them are free.
    EXPECT_EQ(sv.num_edicts, 6);
}

TEST_F(EdictTest, SpawnFlagsBySkillAndDeathmatch) {
    // Without deathmatch, 256 bars an entity from skill 0, 512 from skill 1 and 1024 from skills 2
    // and 3, while 2048 has no effect. With deathmatch only 2048 counts: flag 512 on skill 1 is
    // inhibited in the third case but spawns in the tenth.
    struct Case { int skill; bool dm; int flags; bool inhibited; } cases[] = {
        {0, false, 256, true},  {0, false, 512, false}, {1, false, 512, true},  {1, false, 1024, false},
        {2, false, 1024, true}, {3, false, 1024, true}, {3, false, 256, false}, {1, false, 2048, false},
        {1, true, 2048, true},  {1, true, 512, false},  {0, true, 256, false},
    };
    for (const Case &c : cases) {
        // A fresh load for each case makes the monster record 2 again.
        Load(kGame);
        current_skill = c.skill;
        Cvar_Set("deathmatch", c.dm ? "1" : "0");
        std::string text = "{ \"classname\" \"worldspawn\" } { \"classname\" \"monster_a\" \"spawn_flags\" \"" +
                           std::to_string(c.flags) + "\" }";
        ED_LoadFromFile(text.c_str());
        EXPECT_EQ(EDICT_NUM(2)->free != 0, c.inhibited) << "skill " << c.skill << " dm " << c.dm << " flags " << c.flags;
    }
}

TEST_F(EdictTest, BadEntityTextIsAServerError) {
    // The bad owner sits in a second block, after an empty one for world. The function name and
    // the field name that cannot be resolved both end in the same general parse error.
    struct Case { const char *text, *error; } cases[] = {
        {"{ \"classname\" \"worldspawn\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" }", "ED_ParseEntity: closing brace without data"},
        {"classname", "ED_LoadFromFile: found classname when expecting {"},
        {"{ \"think_function\" \"nosuch\" }", "ED_ParseEdict: parse error"},
        {"{ } { \"owner\" \"5000\" }", "EDICT_NUM: bad number 5000"},
        {"{ \"which\" \"nosuchfield\" }", "ED_ParseEdict: parse error"},
    };
    for (const Case &c : cases) {
        // The error before broke off a parse midway, so each text starts from a new load.
        Load(kGame);
        EXPECT_EQ(HostError(c.text), c.error) << c.text;
    }
    // The error text does not say which name was wrong; that was printed to the console before the
    // error was raised.
    EXPECT_NE(Captured().find("Can't find field nosuchfield\n"), std::string::npos);
}

TEST_F(EdictTest, StaticModelClassesLeaveNoEntity) {
    // Static, so that a lambda without captures can reach it. It therefore outlives the test body
    // and is cleared by hand.
    static std::vector<std::string> precached;
    precached.clear();
    // Stands in for built-in 20: it notes the model name and then still precaches it, so the rest
    // of the load finds the model registered.
    pr_builtins[20] = [] {
        precached.push_back(G_STRING(OFS_PARM0));
        SV_PrecacheModel(G_STRING(OFS_PARM0));
    };
    ED_LoadFromFile(R"(
{ "classname" "worldspawn" }
{ "classname" "misc_model" "model" "progs/tree.mdl" "origin" "8 0 0" }
{ "classname" "func_wall" "model" "*1" }
{ "classname" "env_sound" }
)");
    EXPECT_EQ(precached, (std::vector<std::string>{"progs/tree.mdl", "*1"}));
    EXPECT_TRUE(EDICT_NUM(2)->free);
    EXPECT_TRUE(EDICT_NUM(3)->free);
    EXPECT_FALSE(EDICT_NUM(4)->free);   // env_sound stays as parsed
    // Two static-entity messages: 14 bytes, and 15 with the alpha byte.
    ASSERT_EQ(sv.signon.cursize, 29);
    EXPECT_EQ(sv.signon.data[0], svc_spawnstatic);
    // The first message fills bytes 0 to 13, so the second begins at 14 and its last byte, the
    // alpha, is at 28.
    EXPECT_EQ(sv.signon.data[14], svc_spawnstatic2);
    EXPECT_EQ(sv.signon.data[28], 255);   // no alpha field

    std::string out = Run("edictcount\n");
    EXPECT_NE(out.find("num_edicts:  5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("active    :  3\n"), std::string::npos) << out;   // world, the client slot, env_sound

    // With mod_showlight a light also gets a marker model.
    Load(kGame);
    precached.clear();
    Cvar_Set("mod_showlight", "1");
    ED_LoadFromFile("{ \"classname\" \"worldspawn\" } { \"classname\" \"light\" }");
    EXPECT_EQ(precached, (std::vector<std::string>{"progs/fx_lux.mdl"}));
}

TEST_F(EdictTest, DumpAndCommands) {
    ED_LoadFromFile(kLevel);
    Captured().clear();
    ED_Dump(EDICT_NUM(2));
    std::string out = Captured();
    // rfind with position 0 can match only at the very start, so this checks a prefix. That is why
    // the output of the load was cleared before the dump.
    EXPECT_EQ(out.rfind("\nEDICT 2:\n", 0), 0u) << out;
    EXPECT_NE(out.find("classname      monster_a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("origin         '  1.0   2.0   3.0'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("health         100.0\n"), std::string::npos) << out;
    // The vector is printed as a whole; its single components are left out.
    EXPECT_EQ(out.find("origin_x"), std::string::npos) << out;
    EXPECT_EQ(out.find("frame"), std::string::npos) << out;   // zero values are skipped

    // Six records are in use, numbered 0 to 5, so 6 is the first number refused.
    EXPECT_EQ(Run("edict 6\n"), "Bad edict number\n");
    EXPECT_EQ(Run("edict -1\n"), "Bad edict number\n");
    EXPECT_EQ(Run("edict 3\n"), "FREE\n");
    out = Run("edicts\n");
    EXPECT_EQ(out.rfind("6 entities\n", 0), 0u) << out;
    out = Run("edictcount\n");
    // Active are world, the client slot and the first monster; records 3, 4 and 5 were freed
    // during the load.
    EXPECT_EQ(out, "num_edicts:  6\nactive    :  3\nview      :  0\ntouch     :  0\nstep      :  0\n");
}

TEST_F(EdictTest, ReleasedLevelMemoryIsNotTouched) {
    ED_LoadFromFile(kLevel);
    // Gives the profile something to list. Without a run, the empty output expected below would
    // prove nothing.
    Call("door_touch");
    // Frees the level's memory while the globals that described it remain. Every command after
    // this has to notice that before it follows a pointer.
    Hunk_FreeToLowMark(level_mark);
    EXPECT_FALSE(PR_IsLoaded());
    EXPECT_FALSE(ED_ArrayValid());
    EXPECT_EQ(Run("profile\n"), "");
    EXPECT_EQ(Run("edict 1\n"), "Bad edict number\n");
    EXPECT_EQ(Run("edicts\n"), "0 entities\n");
    EXPECT_THROW(PR_ExecuteProgram(Fn("door_touch")), HostAbort);
}

TEST_F(EdictTest, SaveFormReadsBackUnchanged) {
    edict *e = ED_Alloc();
    // 0.5 and -3.25 are exact in binary, so six decimals in the text lose nothing on the way back.
    e->v.origin[0] = 0.5f;
    e->v.origin[1] = -3.25f;
    e->v.health = 75;
    e->v.enemy = EDICT_TO_PROG(EDICT_NUM(1));
    e->v.think_function = Fn("door_touch");
    static const char tricky[] = "say \"hi\" \\ back\nline two";
    e->v.netname = PR_SetEngineString(tricky);
    // A field value is held as an offset but saved by name: 10 is written as "origin" and read
    // back as 10.
    ED_FieldAt(e, PR_FieldOffset("which"))->i = 10;   // the origin field
    const std::string first = SaveText(e);
    EXPECT_NE(first.find("\"health\" \"75.000000\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\"origin\" \"0.500000 -3.250000 0.000000\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\"think_function\" \"door_touch\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\"which\" \"origin\"\n"), std::string::npos) << first;

    edict *copy = ED_Alloc();
    // ED_ParseEdict expects the opening brace to be consumed already, so that token is read here
    // first.
    const char *data = COM_ParseToken(first.c_str());
    ASSERT_STREQ(com_token, "{");
    ED_ParseEdict(data, copy);
    // Saving turns each double quote into a single one, as it would otherwise end the quoted
    // value. Backslash and newline pass through. The copy holds only single quotes, so saving it
    // again gives the same text as the first time.
    EXPECT_STREQ(PR_GetString(copy->v.netname), "say 'hi' \\ back\nline two");
    EXPECT_EQ(copy->v.enemy, e->v.enemy);
    EXPECT_EQ(copy->v.think_function, e->v.think_function);
    EXPECT_EQ(ED_FieldAt(copy, PR_FieldOffset("which"))->i, 10);
    EXPECT_EQ(SaveText(copy), first);

    ED_Release(copy);
    // A released record is still written, as a pair of braces with no keys.
    EXPECT_EQ(SaveText(copy), "{\n}\n");
}

TEST_F(EdictTest, GlobalsSaveFormReadsBackUnchanged) {
    GF("spawned") = 3;
    G_INT(Global("title")) = PR_SetEngineString("Level \"one\"");
    G_INT(Global("hero")) = EDICT_TO_PROG(EDICT_NUM(1));
    pr_system->time = 12.5f;
    FILE *f = tmpfile();
    ED_SaveGlobals(f);
    const std::string first = ReadBack(f);
    EXPECT_NE(first.find("\"spawned\" \"3.000000\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\"title\" \"Level 'one'\"\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\"hero\" \"1\"\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("\"vec_forward\" "), std::string::npos) << first;   // vectors are not saved

    // Wiped first, so that the values checked below can only come from the parsed text.
    GF("spawned") = 0;
    G_INT(Global("title")) = 0;
    G_INT(Global("hero")) = 0;
    const char *data = COM_ParseToken(first.c_str());
    ED_ParseGlobals(data);
    EXPECT_EQ(GF("spawned"), 3);
    EXPECT_EQ(G_INT(Global("hero")), EDICT_TO_PROG(EDICT_NUM(1)));
    f = tmpfile();
    ED_SaveGlobals(f);
    // title is compared through the saved text, since the string read back need not get the same
    // string number.
    EXPECT_EQ(ReadBack(f), first);

    Captured().clear();
    // An unknown name is reported and skipped, not raised as an error. The opening brace is again
    // left out.
    ED_ParseGlobals("\"no_such\" \"1\" }");
    EXPECT_EQ(Captured(), "'no_such' is not a global\n");
}

TEST_F(EdictTest, AllocationReusesOnlyOldRecords) {
    // Well past the first two seconds of the level, where the reuse rule is looser.
    sv.time = 100;
    edict *a = ED_Alloc();
    ED_Release(a);
    EXPECT_TRUE(a->free);
    EXPECT_EQ(a->v.next_think, -1);
    EXPECT_EQ(a->free_time, 100);
    sv.time = 100.1;
    EXPECT_NE(ED_Alloc(), a);   // 0.1 s is too recent while there is room
    // Now a has been free for 0.6 s, which is long enough.
    sv.time = 100.6;
    EXPECT_EQ(ED_Alloc(), a);
    edict *b = ED_Alloc();
    ED_Release(b);
    // The release stamped the current time, 100.6, which would bar b from reuse at this moment, so
    // the stamp is set back by hand.
    b->free_time = 1.5f;   // freed during the first two seconds: reusable at once
    EXPECT_EQ(ED_Alloc(), b);
    EXPECT_FALSE(b->free);
}

TEST_F(EdictTest, FullArrayMakesRoom) {
    sv.active = false;   // a Host_Error shuts a running server down and clears it
    ED_AllocEdictArray(MAX_EDICTS);
    // With the count at the limit nothing can be appended, so ED_Alloc has to take over an
    // existing record.
    sv.num_edicts = MAX_EDICTS;
    Cvar_Set("developer", "1");
    sv.time = 100;
    // Fetched only after the array was allocated anew, since older pointers would refer to the
    // previous one.
    edict *r100 = EDICT_NUM(100), *r200 = EDICT_NUM(200), *r300 = EDICT_NUM(300);

    r100->free = 1;
    r100->free_time = 99.9f;   // 0.1 s old: fine when full
    EXPECT_EQ(ED_Alloc(), r100);

    r100->free = 1;
    r100->free_time = 99.99f;  // 0.01 s: not reused
    r200->v.movetype = 9;      // a missile
    Captured().clear();
    EXPECT_EQ(ED_Alloc(), r200);
    EXPECT_NE(Captured().find("Fly entity removed by engine, MAX_EDICTS error\n"), std::string::npos);

    // Now there are two candidates. 300 wins although 200 comes first, so the choice is not simply
    // the first record that fits.
    r200->v.movetype = 9;
    r300->v.effects = 16;      // preferred over the missile
    EXPECT_EQ(ED_Alloc(), r300);

    // Nothing is left to take: r100 has been free for only 0.01 s, r200 is protected, and r300 was
    // handed out just before.
    r200->v.effects = 8;       // bit 8 protects the missile
    r200->v.movetype = 9;
    // EXPECT_THROW could not check the message, hence the try block. ADD_FAILURE covers a call
    // that returns normally.
    try {
        ED_Alloc();
        ADD_FAILURE() << "allocated";
    } catch (const HostAbort &e) {
        EXPECT_STREQ(e.what(), "ED_Alloc: no free edicts");
    }

    // r100 is still marked free from above. At time 100 an age of 0.01 s was refused; here 0.005 s
    // is accepted.
    sv.time = 20.005;          // early in the level: a 0.005 s old record will do
    r100->free_time = 20;
    EXPECT_EQ(ED_Alloc(), r100);
}

TEST_F(EdictTest, NumberConversions) {
    sv.active = false;   // a Host_Error shuts a running server down and clears it
    EXPECT_EQ(NUM_FOR_EDICT(EDICT_NUM(1)), 1);
    // Programs hold an entity as its byte offset from the start of the array, so record 2 is twice
    // the record size.
    EXPECT_EQ(EDICT_TO_PROG(EDICT_NUM(2)), 2 * pr_edict_size);
    EXPECT_EQ(PROG_TO_EDICT(2 * pr_edict_size), EDICT_NUM(2));
    EXPECT_EQ(NEXT_EDICT(EDICT_NUM(2)), EDICT_NUM(3));
    try {
        EDICT_NUM(sv.max_edicts);
        ADD_FAILURE();
    } catch (const HostAbort &e) {
        EXPECT_EQ(std::string(e.what()), "EDICT_NUM: bad number " + std::to_string(sv.max_edicts));
    }
    try {
        // EDICT_NUM accepts a number up to the size of the array, but NUM_FOR_EDICT accepts only
        // records in use. The first unused record passes the inner call and fails in the outer
        // one.
        NUM_FOR_EDICT(EDICT_NUM(sv.num_edicts));
        ADD_FAILURE();
    } catch (const HostAbort &e) {
        EXPECT_STREQ(e.what(), "NUM_FOR_EDICT: bad pointer");
    }
    // This offset lies inside the array but not at the start of a record.
    EXPECT_THROW(PROG_TO_EDICT(pr_edict_size + 4), HostAbort);
}

TEST_F(EdictTest, TriggerCommands) {
    ED_LoadFromFile(R"(
{ "classname" "worldspawn" }
{ "classname" "env_sound" "targetname" "door1" "touch_function" "door_touch" }
{ "classname" "env_sound" "targetname" "lamp" }
{ "classname" "env_sound" }
)");
    Captured().clear();
    // Prints the number and the target name, and runs the touch function if there is one. touched
    // rising to 1 shows that it really ran.
    ED_FireTrigger("door1");
    EXPECT_EQ(Captured(), "2:door1 Touch!\n");
    EXPECT_EQ(GF("touched"), 1);
    Captured().clear();
    ED_FireTrigger("lamp");
    EXPECT_EQ(Captured(), "3:lamp\n");
    Captured().clear();
    ED_ListTriggers();
    // Record 4 has no targetname and is not listed.
    EXPECT_EQ(Captured(), "2:door1\n3:lamp\n");
}

} // namespace
