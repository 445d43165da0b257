// Key names, the bind commands, key events by destination (bindings with their
// "+"/"-" forms, repeats, shift, the press-catching counter), and the
// config.cfg form of the bindings read back through the command buffer.
#include "keys_fixture.h"

#include "core/filesys.h"
#include "host/host.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace keytest;

namespace {

// Each table is walked in one direction only, because the two directions are not exact inverses:
// SEMICOLON and ";" both give 59, while 59 gives back only ";".
TEST_F(KeysTest, NamesConvertBothWays) {
    // Longer names match in any case ("enter", "f5"), but a single character stands for its own
    // code, so "a" is 97 and "A" is 65. The byte 0xe9 must come out as 233, not as a negative
    // char. The empty name and unknown names give -1.
    struct Case {
        const char *name;
        int key;
    } cases[] = {
        {"TAB", 9}, {"enter", 13}, {"Escape", 27}, {"SPACE", 32}, {"BACKSPACE", 127},
        {"UPARROW", 128}, {"RIGHTARROW", 131}, {"SHIFT", 134}, {"F1", 135}, {"f5", 139},
        {"F6", 140}, {"F12", 146}, {"INS", 147}, {"END", 152}, {"MOUSE1", 200}, {"MOUSE3", 202},
        {"JOY1", 203}, {"JOY4", 206}, {"AUX1", 207}, {"AUX32", 238}, {"MWHEELUP", 239},
        {"MWHEELDOWN", 240}, {"PAUSE", 255}, {"SEMICOLON", 59}, {";", 59}, {"a", 97}, {"A", 65},
        {"\"", 34}, {"QUOTE", 34}, {"\xe9", 233}, {"\x80", 128}, {"", -1}, {"NOSUCHKEY", -1},
        {"AUX33", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(Key_StringToKeynum(c.name), c.key) << c.name;
    EXPECT_EQ(Key_StringToKeynum(nullptr), -1);

    // Keys 34 and 59 come back as their characters rather than as QUOTE and SEMICOLON. Numbers
    // without a name get a placeholder text, never a null pointer.
    struct Back {
        int key;
        const char *name;
    } backs[] = {
        {-1, "<KEY NOT FOUND>"}, {32, "SPACE"}, {33, "!"}, {59, ";"}, {34, "\""}, {126, "~"},
        {127, "BACKSPACE"}, {139, "F5"}, {207, "AUX1"}, {238, "AUX32"}, {255, "PAUSE"},
        {1, "<UNKNOWN KEYNUM>"}, {160, "<UNKNOWN KEYNUM>"}, {256, "<UNKNOWN KEYNUM>"},
    };
    for (const Back &b : backs) EXPECT_STREQ(Key_KeynumToString(b.key), b.name) << b.key;
    // Each character key has its own buffer: two names side by side stay apart.
    const char *x = Key_KeynumToString('x'), *y = Key_KeynumToString('y');
    EXPECT_STREQ(x, "x");
    EXPECT_STREQ(y, "y");
}

TEST_F(KeysTest, BindCommandsAndTheirMessages) {
    EXPECT_EQ(Run("bind\n"), "bind <key> [command] : attach a command to a key\n");
    // Only one command argument is accepted, so a command of several words has to be quoted.
    EXPECT_EQ(Run("bind a b c\n"), "bind <key> [command] : attach a command to a key\n");
    EXPECT_EQ(Run("bind nosuch +jump\n"), "\"nosuch\" isn't a valid key\n");
    EXPECT_EQ(Run("bind w\n"), "\"w\" is not bound\n");
    EXPECT_EQ(Run("bind w +forward\n"), "");
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+forward\"\n");
    // Inside the quotes the semicolon belongs to the argument, so both commands end up in one
    // binding instead of the line being split there.
    EXPECT_EQ(Run("bind MOUSE1 \"+attack; impulse 1\"\n"), "");
    EXPECT_STREQ(Key_GetBinding(200), "+attack; impulse 1");
    EXPECT_EQ(Run("bind SEMICOLON \"echoargs x\"\n"), "");
    EXPECT_STREQ(Key_GetBinding(';'), "echoargs x");

    EXPECT_EQ(Run("unbind\n"), "unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Run("unbind w x\n"), "unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Run("unbind nosuch\n"), "\"nosuch\" isn't a valid key\n");
    EXPECT_EQ(Run("unbind w\n"), "");
    EXPECT_EQ(Run("bind w\n"), "\"w\" is not bound\n");
    // An unbound key gives a null pointer, not an empty string, so callers have to test for it
    // before reading.
    EXPECT_EQ(Key_GetBinding('w'), nullptr);

    Run("bind q +jump\n");
    EXPECT_EQ(Run("unbindall\n"), "");
    // Keys 200 and ';' are still bound from the steps above, so unbindall is checked on three
    // bindings made at different points.
    for (int k : {200, int(';'), int('q')}) EXPECT_EQ(Key_GetBinding(k), nullptr) << k;

    // Key numbers on either side of the valid range are ignored, and a null command leaves the key
    // unbound.
    Key_SetBinding(-1, "ignored");
    Key_SetBinding(256, "ignored");
    Key_SetBinding(5, nullptr);
    EXPECT_EQ(Key_GetBinding(5), nullptr);
}

TEST_F(KeysTest, GameKeysRunPlusBindingsOnPressAndMinusOnRelease) {
    Run("bind w +forward\nbind k \"impulse 7\"\n");
    key_dest = key_game;
    Key_Event('w', true);
    // A "+" command gets the key number appended, here 119 for 'w', and the release sends the same
    // number with "-".
    EXPECT_EQ(Flush(), std::vector<std::string>{"+forward 119"});
    // Held: the repeats do nothing.
    Key_Event('w', true);
    Key_Event('w', true);
    EXPECT_TRUE(Flush().empty());
    // The release ends the command even though the console has the keys now.
    key_dest = key_console;
    Key_Event('w', false);
    EXPECT_EQ(Flush(), std::vector<std::string>{"-forward 119"});
    // The release went to the binding alone; the console line still holds just its prompt.
    EXPECT_EQ(EditLine(), "]");

    key_dest = key_game;
    Press('k');
    // Press sends both the down and the up event, yet a binding without "+" runs once, on the way
    // down.
    EXPECT_EQ(Flush(), std::vector<std::string>{"impulse 7"});
    Press('z');   // unbound: nothing
    EXPECT_TRUE(Flush().empty());
}

TEST_F(KeysTest, ShiftedKeyReleasesItsPlusBindingToo) {
    Run("bind 1 +jump\nbind ! +attack\n");
    Key_Event(K_SHIFT, true);
    EXPECT_TRUE(key_shift_down);
    Key_Event('1', true);
    // While the game has the keys, shift does not choose the binding: '1' runs +jump, not the
    // +attack bound to '!'.
    EXPECT_EQ(Flush(), std::vector<std::string>{"+jump 49"});
    Key_Event('1', false);
    // The release ends the binding of the key and that of its shifted character, both with the
    // number 49 of the physical key, so neither can stay stuck if shift changed in between.
    EXPECT_EQ(Flush(), (std::vector<std::string>{"-jump 49", "-attack 49"}));
    Key_Event(K_SHIFT, false);
    EXPECT_FALSE(key_shift_down);
}

TEST_F(KeysTest, RepeatsOnlyForBackspaceAndPause) {
    key_dest = key_console;
    Type("abc");
    // Two down events with no release between them both count, so "abc" shrinks to "a". The same
    // pair for 'x' below adds a single character.
    for (int i = 0; i < 2; i++) Key_Event(K_BACKSPACE, true);
    EXPECT_EQ(EditLine(), "]a");
    Key_Event(K_BACKSPACE, false);
    Key_Event('x', true);
    Key_Event('x', true);
    EXPECT_EQ(EditLine(), "]ax");

    key_dest = key_game;
    Run("bind PAUSE \"echoargs paused\"\n");
    Key_Event(K_PAUSE, true);
    Key_Event(K_PAUSE, true);
    EXPECT_EQ(Flush(), (std::vector<std::string>{"echoargs paused", "echoargs paused"}));
}

TEST_F(KeysTest, DestinationDecidesBindingOrText) {
    Run("bind F1 \"echoargs help\"\nbind a \"echoargs a\"\nbind MOUSE2 \"echoargs m2\"\n");

    // Console: console keys edit, other keys run their bindings.
    key_dest = key_console;
    Press('a');
    Press(K_F1);
    // The 'a' went into the edit line, so only F1 reached its binding.
    EXPECT_EQ(Flush(), std::vector<std::string>{"echoargs help"});
    EXPECT_EQ(EditLine(), "]a");

    // Game with the console forced up (nothing to show): text keys edit.
    key_dest = key_game;
    forced_up = true;
    Press('a');
    Press(K_MOUSE2);
    EXPECT_EQ(Flush(), std::vector<std::string>{"echoargs m2"});
    // The edit line is carried over from the console part, so this is the second 'a'.
    EXPECT_EQ(EditLine(), "]aa");
    forced_up = false;
    Press('a');
    EXPECT_EQ(Flush(), std::vector<std::string>{"echoargs a"});

    // Menu: only the menu-bound keys run bindings; the rest go to the menu.
    key_dest = key_menu;
    Press('a');
    Press(K_MOUSE2);
    Press(K_F1);
    EXPECT_EQ(Flush(), std::vector<std::string>{"echoargs help"});
    EXPECT_EQ(EditLine(), "]aa");
}

TEST_F(KeysTest, EscapeNeverRunsItsBinding) {
    Run("bind ESCAPE +jump\n");
    for (key_destination d : {key_game, key_console, key_menu}) {
        // Set on each pass, since Escape may itself change the destination.
        key_dest = d;
        Press(K_ESCAPE);
        EXPECT_TRUE(Flush().empty()) << d;
    }
    key_dest = key_message;
    Type("hi");
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);
    // Escape drops the typed chat text as well as leaving the message line, and nothing is sent.
    EXPECT_STREQ(chat_buffer, "");
    EXPECT_TRUE(Flush().empty());
}

TEST_F(KeysTest, NegativeKeyCountSwallowsEvents) {
    Run("bind j +jump\n");
    // Each event moves the count up by one: the press makes it -1, the release 0, and both are
    // swallowed. The key is still noted in key_lastpress, and the next press runs normally.
    key_count = -2;
    Press('j');
    EXPECT_TRUE(Flush().empty());
    EXPECT_EQ(key_count, 0);
    EXPECT_EQ(key_lastpress, 'j');
    Press('j');
    EXPECT_EQ(Flush(), (std::vector<std::string>{"+jump 106", "-jump 106"}));
}

TEST_F(KeysTest, UnboundDeviceKeyNotedForDevelopers) {
    Press(K_MOUSE3);
    EXPECT_EQ(output, "");
    Run("developer 1\n");
    // Clears whatever the developer command printed, so the comparison sees the key's message
    // alone.
    output.clear();
    Press(K_MOUSE3);
    EXPECT_EQ(output, "MOUSE3 is unbound, hit F4 to set.\n");
}

TEST_F(KeysTest, BadDestinationIsFatal) {
    key_dest = static_cast<key_destination>(7);
    EXPECT_THROW(Press('a'), FatalError);
    // Set again so that the second check does not depend on what the first failure left behind.
    key_dest = static_cast<key_destination>(7);
    EXPECT_THROW(Press(K_ESCAPE), FatalError);
    key_dest = key_game;
    Key_Event(-1, true);     // out of range: ignored
    Key_Event(256, true);
}

TEST_F(KeysTest, ClearStatesReleasesHeldButtons) {
    Run("bind w +forward\nbind j \"impulse 2\"\n");
    Key_Event('w', true);
    Key_Event('j', true);
    Key_Event(K_SHIFT, true);
    Flush();
    Key_ClearStates();
    // Only the "+" binding has something to undo; "impulse 2" sends nothing when its key is let
    // go.
    EXPECT_EQ(Flush(), std::vector<std::string>{"-forward 119"});
    EXPECT_FALSE(keydown['w']);
    EXPECT_FALSE(key_shift_down);
    EXPECT_EQ(key_repeats['j'], 0);
    Key_Event('w', true);   // a fresh press, not a repeat
    EXPECT_EQ(Flush(), std::vector<std::string>{"+forward 119"});
}

TEST_F(KeysTest, FullZoneDropsABindingInsteadOfEndingTheProgram) {
    // Large enough that giving every key its own copy uses up the zone before the loop ends; the
    // count of dropped bindings confirms that it did.
    const std::string big(20000, 'x');
    int dropped = 0;
    for (int k = 1; k < MAX_KEYS; k++) {
        output.clear();
        Key_SetBinding(k, big.c_str());
        if (Key_GetBinding(k)) continue;
        EXPECT_EQ(output, std::string("No room for the binding of ") + Key_KeynumToString(k) + "; the key is unbound\n");
        dropped++;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(Key_GetBinding(1), big);
    // Replacing a binding can reuse its own room.
    Key_SetBinding(1, (big + "y").substr(1).c_str());
    ASSERT_NE(Key_GetBinding(1), nullptr);
    EXPECT_EQ(Key_GetBinding(1)[big.size() - 1], 'y');
    Run("unbindall\n");
    Z_CheckHeap();
}

// --- config.cfg --------------------------------------------------------------------

std::string Written() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    Key_WriteBindings(f);
    // Closing comes before reading: open_memstream guarantees the pointer and size only after a
    // flush or close. The buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

TEST_F(KeysTest, WrittenBindingsReadBackTheSame) {
    Key_SetBinding(';', "echoargs semi; impulse 3");
    // This key is written as QUOTE, because its own character would end the quoted argument when
    // read back.
    Key_SetBinding('"', "+jump");
    Key_SetBinding('w', "+forward");
    Key_SetBinding('\\', "echoargs back");
    Key_SetBinding('\'', "echoargs apostrophe");
    Key_SetBinding(K_SPACE, "+jump");
    Key_SetBinding(K_AUX32, "impulse 9");
    Key_SetBinding(160, "impulse 160");        // no name: written as its raw byte
    Key_SetBinding('/', "echoargs // not a comment");
    std::string text = Written();
    EXPECT_NE(text.find("bind \";\" \"echoargs semi; impulse 3\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bind \"QUOTE\" \"+jump\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bind \"SPACE\" \"+jump\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bind \"AUX32\" \"impulse 9\"\n"), std::string::npos) << text;

    std::vector<std::string> before;
    // Unbound keys are stored as empty strings, so the later comparison also catches a key that
    // gains a binding.
    for (int k = 0; k < MAX_KEYS; k++) before.push_back(Key_GetBinding(k) ? Key_GetBinding(k) : "");
    Run("unbindall\n");
    EXPECT_EQ(Run(text), "");
    for (int k = 0; k < MAX_KEYS; k++)
        EXPECT_EQ(Key_GetBinding(k) ? Key_GetBinding(k) : "", before[k]) << k;
    EXPECT_EQ(Written(), text);
}

TEST_F(KeysTest, SemicolonKeyBoundByNameIsWrittenAsItsCharacter) {
    Run("bind SEMICOLON \"echoargs s\"\n");
    EXPECT_EQ(Written(), "bind \";\" \"echoargs s\"\n");
}

TEST_F(KeysTest, BindingsThatWouldNotReadBackAreSkippedWithAWarning) {
    Run("bind a echo\"quote\n");   // an unquoted token keeps its quote
    EXPECT_STREQ(Key_GetBinding('a'), "echo\"quote");
    Key_SetBinding('b', "line\nbreak");
    // With the 11 characters of the command, key and quotes around it, the line would come to 1031
    // before its newline.
    Key_SetBinding('c', std::string(1020, 'x').c_str());
    Key_SetBinding('\n', "nameless");
    Key_SetBinding('d', "kept");
    output.clear();
    EXPECT_EQ(Written(), "bind \"d\" \"kept\"\n");
    // The warnings follow key numbers (10, 97, 98, 99), not the order in which the keys were
    // bound.
    EXPECT_EQ(output,
              "Key 10 has no name; its binding is not saved\n"
              "The binding of a holds a quote or a line break; it is not saved\n"
              "The binding of b holds a quote or a line break; it is not saved\n"
              "The binding of c is too long to save\n");
}

TEST_F(KeysTest, HostWriteConfigPutsBindingsBeforeVariables) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kr_keys_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char saved[MAX_OSPATH];
    memcpy(saved, com_gamedir, sizeof saved);
    snprintf(com_gamedir, sizeof com_gamedir, "%s", pattern);
    // Static, so the variable outlives the test body and an address kept by the registration stays
    // valid.
    static cvar archived = CVAR_INIT(test_archived, "5", 1, 0);
    Cvar_RegisterVariable(&archived);
    Run("bind w +forward\n");

    host_initialized = true;
    Host_WriteConfig();
    host_initialized = false;

    std::string path = std::string(pattern) + "/config.cfg";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    size_t bind = text.find("bind \"w\" \"+forward\"\n"), var = text.find("test_archived");
    EXPECT_NE(bind, std::string::npos) << text;
    EXPECT_NE(var, std::string::npos) << text;
    // The two checks above are needed first: a missing variable gives npos, the largest value, and
    // would pass this comparison.
    EXPECT_LT(bind, var);
    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(pattern);
    memcpy(com_gamedir, saved, sizeof saved);
}

} // namespace
