// Tests of the shared building blocks: message buffers and their overflow
// rules, the encodings and the reader, the tokenizer and number readers, format
// buffers, string and path helpers, CRC-16, list links and the argument vector.
#include "core/common.h"
#include "core/console.h"
#include "core/zone.h"
#include "testutil.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A buffer over a local array, so most tests need no memory pools.
struct LocalBuf {
    uint8_t bytes[64];
    sizebuf sb{};
    // sb.data points into the object's own array, so a LocalBuf must not be copied: the copy would
    // write into the source. A size below 64 sets a tighter limit for the overflow tests.
    explicit LocalBuf(int size = 64, bool allow = false) {
        sb.data = bytes;
        sb.maxsize = size;
        sb.allow_overflow = allow;
    }
    std::vector<uint8_t> Data() const { return {sb.data, sb.data + sb.cursize}; }
};

// Points the reader at the given bytes.
void ReadFrom(std::vector<uint8_t> &bytes) {
    // The bytes are only borrowed, so the vector has to stay alive and unresized until the last
    // read. MSG_StartReading then rewinds to the first byte and clears msg_badread.
    net_message.data = bytes.data();
    net_message.maxsize = static_cast<int>(bytes.size());
    net_message.cursize = static_cast<int>(bytes.size());
    MSG_StartReading();
}

std::string captured;
// Redirects console text into captured for one scope. The destructor puts the previous hook back
// on every way out, including the early return of a failed ASSERT.
struct ConsoleCapture {
    void (*saved)(const char *);
    ConsoleCapture() : saved(con_output_hook) {
        captured.clear();
        con_output_hook = [](const char *t) { captured += t; };
    }
    ~ConsoleCapture() { con_output_hook = saved; }
};

// The argument vector points at the test's strings: empty it when they go.
struct ArgsReset {
    ~ArgsReset() { COM_SetArgs(0, nullptr); }
};

// COM_ParseToken returns the position after the token, or null when none is left. The token itself
// lies in com_token, which the next call overwrites, so it is copied out.
std::vector<std::string> Tokens(const char *text) {
    std::vector<std::string> out;
    while ((text = COM_ParseToken(text))) out.emplace_back(com_token);
    return out;
}

} // namespace

// --- sizebuf ------------------------------------------------------------------------

TEST(SizeBuf, CreateTakesHunkAndEnforcesMinimum) {
    static uint8_t block[4 << 20];
    Memory_Init(block, sizeof block);
    sizebuf sb;
    SZ_Create(&sb, 100);
    // 100 is raised to the minimum of 1024, while 5000 below is taken as asked.
    EXPECT_EQ(sb.maxsize, 1024);
    EXPECT_EQ(sb.cursize, 0);
    EXPECT_FALSE(sb.allow_overflow);
    ASSERT_NE(sb.data, nullptr);
    SZ_Create(&sb, 5000);
    EXPECT_EQ(sb.maxsize, 5000);
}

TEST(SizeBuf, OverflowRules) {
    FatalCatcher fatal;
    LocalBuf strict(8);
    SZ_GetSpace(&strict.sb, 8);
    try {
        SZ_GetSpace(&strict.sb, 1);
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "SZ_GetSpace: overflow without allowoverflow set");
    }

    LocalBuf loose(8, true);
    try {
        // Emptying the buffer could never make room for 9 bytes in 8, so this is fatal even with
        // allow_overflow set.
        SZ_GetSpace(&loose.sb, 9);
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "SZ_GetSpace: 9 is > full buffer size");
    }

    ConsoleCapture cap;
    // Two longs fill the 8 bytes exactly, so the flag is still clear. The extra byte then empties
    // the buffer and is stored at its start.
    MSG_PutLong(&loose.sb, 1);
    MSG_PutLong(&loose.sb, 2);
    EXPECT_FALSE(loose.sb.overflowed);
    MSG_PutByte(&loose.sb, 7);   // does not fit: everything before is lost
    EXPECT_TRUE(loose.sb.overflowed);
    EXPECT_EQ(loose.Data(), std::vector<uint8_t>{7});
    EXPECT_EQ(captured, "SZ_GetSpace: overflow");
    SZ_Reset(&loose.sb);
    EXPECT_TRUE(loose.sb.overflowed);   // reset leaves the flag
    EXPECT_EQ(loose.sb.cursize, 0);
}

TEST(SizeBuf, AppendTextJoinsIntoOneText) {
    LocalBuf b;
    SZ_AppendText(&b.sb, "ab");
    SZ_AppendText(&b.sb, "cd");
    // "ab" takes 3 bytes with its NUL, and "cd" starts on that NUL, so the size is 3 - 1 + 3 = 5.
    ASSERT_EQ(b.sb.cursize, 5);
    EXPECT_STREQ(reinterpret_cast<char *>(b.sb.data), "abcd");
    // Binary data before the text: no NUL to reuse.
    LocalBuf c;
    MSG_PutByte(&c.sb, 9);
    SZ_AppendText(&c.sb, "x");
    EXPECT_EQ(c.Data(), (std::vector<uint8_t>{9, 'x', 0}));
}

TEST(SizeBuf, AppendTextAfterAbsorbedOverflowStaysInside) {
    ConsoleCapture cap;
    LocalBuf b(8, true);
    SZ_AppendText(&b.sb, "abcdef");   // 7 bytes, NUL last
    SZ_AppendText(&b.sb, "ghi");      // needs 3 more: overflow empties the buffer
    EXPECT_TRUE(b.sb.overflowed);
    // Size 4 proves that the text starts at offset 0. Stepping back over a NUL in the emptied
    // buffer would place it before the first byte.
    ASSERT_EQ(b.sb.cursize, 4);
    EXPECT_STREQ(reinterpret_cast<char *>(b.sb.data), "ghi");
}

// --- encodings ------------------------------------------------------------------------------

TEST(Msg, WritersProduceLittleEndianBytes) {
    struct Case {
        void (*write)(sizebuf *);
        std::vector<uint8_t> bytes;
    };
    // Coordinates are stored in eighths and cut towards zero: 1.99 * 8 = 15.92 gives 15, and -1.99
    // gives -15, the bytes F1 FF. Angles are steps of 360 / 256 degrees, rounded and kept to the
    // low byte: 0.8 is 0.57 steps and becomes 1, -90 is -64 steps and becomes 192.
    const Case cases[] = {
        {[](sizebuf *s) { MSG_PutChar(s, -1); }, {0xFF}},
        {[](sizebuf *s) { MSG_PutByte(s, 0x1FF); }, {0xFF}},
        {[](sizebuf *s) { MSG_PutShort(s, -2); }, {0xFE, 0xFF}},
        {[](sizebuf *s) { MSG_PutShort(s, 0x12345); }, {0x45, 0x23}},
        {[](sizebuf *s) { MSG_PutLong(s, 0x01020304); }, {4, 3, 2, 1}},
        {[](sizebuf *s) { MSG_PutLong(s, INT32_MIN); }, {0, 0, 0, 0x80}},
        {[](sizebuf *s) { MSG_PutFloat(s, 1.0f); }, {0, 0, 0x80, 0x3F}},
        {[](sizebuf *s) { MSG_PutString(s, ""); }, {0}},
        {[](sizebuf *s) { MSG_PutString(s, nullptr); }, {0}},
        {[](sizebuf *s) { MSG_PutString(s, "hi"); }, {'h', 'i', 0}},
        {[](sizebuf *s) { MSG_PutCoord(s, 1.99f); }, {15, 0}},
        {[](sizebuf *s) { MSG_PutCoord(s, -1.99f); }, {0xF1, 0xFF}},
        {[](sizebuf *s) { MSG_PutCoord(s, 1e9f); }, {0xFF, 0x7F}},        // held at the edge
        {[](sizebuf *s) { MSG_PutCoord(s, -1e9f); }, {0x00, 0x80}},
        {[](sizebuf *s) { MSG_PutCoord(s, NAN); }, {0, 0}},
        {[](sizebuf *s) { MSG_PutAngle(s, 90); }, {64}},
        {[](sizebuf *s) { MSG_PutAngle(s, 359); }, {255}},
        {[](sizebuf *s) { MSG_PutAngle(s, -90); }, {192}},
        {[](sizebuf *s) { MSG_PutAngle(s, 360); }, {0}},
        {[](sizebuf *s) { MSG_PutAngle(s, 0.8f); }, {1}},   // rounds, unlike coord
        {[](sizebuf *s) { MSG_PutAngle(s, NAN); }, {0}},
        {[](sizebuf *s) { MSG_PutAngle(s, 1e30f); }, {255}},   // clamped to INT32_MAX first
        {[](sizebuf *s) { MSG_PutAngle(s, -INFINITY); }, {0}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        LocalBuf b;
        cases[i].write(&b.sb);
        EXPECT_EQ(b.Data(), cases[i].bytes) << "case " << i;
    }
}

TEST(Msg, RoundTripAndReadBack) {
    LocalBuf b;
    MSG_PutChar(&b.sb, -100);
    MSG_PutByte(&b.sb, 200);
    MSG_PutShort(&b.sb, -30000);
    MSG_PutLong(&b.sb, -123456789);
    MSG_PutFloat(&b.sb, 3.25f);
    MSG_PutString(&b.sb, "text\xff");
    MSG_PutCoord(&b.sb, 1.99f);
    MSG_PutAngle(&b.sb, 359);
    MSG_PutAngle(&b.sb, -90);
    std::vector<uint8_t> bytes = b.Data();
    ReadFrom(bytes);
    // The bytes carry no types, so the reads must follow the order of the writes exactly.
    EXPECT_EQ(MSG_GetChar(), -100);
    EXPECT_EQ(MSG_GetByte(), 200);
    EXPECT_EQ(MSG_GetShort(), -30000);
    EXPECT_EQ(MSG_GetLong(), -123456789);
    EXPECT_EQ(MSG_GetFloat(), 3.25f);
    EXPECT_STREQ(MSG_GetString(), "text\xff");   // byte 255 is a character, not an end
    EXPECT_EQ(MSG_GetCoord(), 1.875f);
    // 359 was stored as 255, which is read as signed -1, and -1 * 360 / 256 = -1.40625. The
    // coordinate before it is 15 / 8.
    EXPECT_EQ(MSG_GetAngle(), -1.40625f);
    EXPECT_EQ(MSG_GetAngle(), -90.0f);
    EXPECT_FALSE(msg_badread);
    // A real byte reads as 0 to 255, so -1 is unmistakable here. For the signed readers -1 can be
    // genuine data, and only msg_badread tells a failure apart.
    EXPECT_EQ(MSG_GetByte(), -1);
    EXPECT_TRUE(msg_badread);
}

TEST(Msg, ReadsPastTheEndSetBadRead) {
    std::vector<uint8_t> one = {0x7F};
    struct Case {
        float (*read)();
        float expect;
    };
    // One byte is too few for each of these readers. The failed coordinate is -1 / 8, since it
    // passes through the same scaling as a stored value.
    const Case cases[] = {
        {[] { return static_cast<float>(MSG_GetShort()); }, -1},
        {[] { return static_cast<float>(MSG_GetLong()); }, -1},
        {[] { return MSG_GetFloat(); }, -1},
        {[] { return MSG_GetCoord(); }, -0.125f},
    };
    for (const Case &c : cases) {
        ReadFrom(one);
        EXPECT_EQ(c.read(), c.expect);
        EXPECT_TRUE(msg_badread);
        EXPECT_EQ(msg_readcount, 0);   // nothing consumed
        EXPECT_EQ(MSG_GetByte(), 0x7F);
    }
    std::vector<uint8_t> none;
    ReadFrom(none);
    EXPECT_EQ(MSG_GetAngle(), -1.40625f);
    EXPECT_TRUE(msg_badread);
}

TEST(Msg, StringReaderCutsAndStopsAtEnd) {
    std::vector<uint8_t> bytes(3000, 'a');
    bytes.push_back(0);
    bytes.push_back(5);
    ReadFrom(bytes);
    // 2047 characters are returned first and the cut is not an error. The second call takes the
    // remaining 953 and the NUL, so the 5 follows.
    EXPECT_EQ(strlen(MSG_GetString()), 2047u);
    EXPECT_FALSE(msg_badread);
    EXPECT_EQ(strlen(MSG_GetString()), 3000u - 2047u);   // the rest stays unread until now
    EXPECT_EQ(MSG_GetByte(), 5);

    std::vector<uint8_t> open = {'a', 'b'};
    ReadFrom(open);
    EXPECT_STREQ(MSG_GetString(), "ab");
    EXPECT_TRUE(msg_badread);   // no terminator before the end
}

// --- tokens and numbers -------------------------------------------------------------------

TEST(Parse, TokenTable) {
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    };
    // "//" starts a comment only where a token could begin, so x//y stays whole. Braces,
    // parentheses, colon and single quote end a word and stand alone, but a double quote inside a
    // word is just a character.
    const Case cases[] = {
        {"{ \"classname\" \"light\" }", {"{", "classname", "light", "}"}},
        {"word:", {"word", ":"}},
        {"a(b)c{d}e'f", {"a", "(", "b", ")", "c", "{", "d", "}", "e", "'", "f"}},
        {"  // comment\n next // more", {"next"}},
        {"x//y", {"x//y"}},
        {"\"two words\" \"\" end", {"two words", "", "end"}},
        {"\"line\nbreak\"", {"line\nbreak"}},
        {"wo\"rd", {"wo\"rd"}},
        {"a\xb0" "b", {"a", "b"}},   // bytes 128..255 act as spaces
        {"\"\xb0\"", {"\xb0"}},      // but are kept inside quotes
        {"\"open to the end", {"open to the end"}},
        {"", {}},
        {"   \t\n", {}},
        {"// only a comment", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
    EXPECT_EQ(COM_ParseToken(nullptr), nullptr);
    EXPECT_STREQ(com_token, "");
}

TEST(Parse, LongTokensAreCutButConsumed) {
    std::string word(3000, 'w');
    std::string text = word + " next \"" + word + "\" last";
    std::vector<std::string> got = Tokens(text.c_str());
    ASSERT_EQ(got.size(), 4u);
    // The 1977 characters beyond the limit are skipped, not returned as a second token, or got[1]
    // would hold more of the same word.
    EXPECT_EQ(got[0], std::string(1023, 'w'));
    EXPECT_EQ(got[1], "next");
    EXPECT_EQ(got[2], std::string(1023, 'w'));
    EXPECT_EQ(got[3], "last");
}

TEST(Parse, NumberTable) {
    struct Case {
        const char *text;
        double value;
    };
    // In "1.2.5" the digits add up to 125 and the last point counts, which leaves one decimal
    // place: 12.5. Exponents are not read, so "1e3" stops at the e.
    const Case cases[] = {
        {"  -1.5", -1.5}, {"0x1F", 31},   {"0XfF", 255},  {"-0x10", -16}, {"'A", 65},
        {"-'A", -65},     {"1.2.5", 12.5}, {"1e3", 1},     {"", 0},        {"abc", 0},
        {".5", 0.5},      {"5.", 5},       {"\t\n7", 7},   {"0x", 0},      {"'\xe9", 233},
        {"\xb0" "3", 3},  // bytes 128..255 are skipped as blanks
    };
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(COM_ParseNumber(c.text), c.value) << c.text;
}

TEST(Parse, IntTable) {
    struct Case {
        const char *text;
        int value;
    };
    // Unlike COM_ParseNumber, leading blanks are not skipped. Large values keep their low 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1.
    const Case cases[] = {
        {" 5", 0},          {"12abc", 12},        {"-12", -12},         {"0x10", 16},
        {"-0xff", -255},    {"'a", 97},           {"4294967297", 1},    {"2147483648", INT32_MIN},
        {"0xFFFFFFFF", -1}, {"", 0},              {"-", 0},             {"1.9", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(COM_ParseInt(c.text), c.value) << c.text;
}

// --- formatting -------------------------------------------------------------------------------

TEST(Format, RotatesThroughEightBuffersAndCuts) {
    const char *first = COM_Format("%d", 0);
    std::vector<const char *> results{first};
    for (int i = 1; i < 8; i++) results.push_back(COM_Format("%d", i));
    for (int i = 0; i < 8; i++) EXPECT_EQ(std::string(results[i]), std::to_string(i));
    // Pointers are compared here, not text. A result has to be used or copied before eight more
    // calls are made, or it changes under its holder.
    EXPECT_EQ(COM_Format("again"), first);   // the ninth call reuses the first
    std::string big(5000, 'z');
    EXPECT_EQ(strlen(COM_Format("%s", big.c_str())), 1023u);
}

TEST(Format, SprintfReportsOverflowAndTerminates) {
    ConsoleCapture cap;
    char small[6];
    memset(small, 'X', sizeof small);
    // The size passed is one less than the array, so small[5] serves as a guard byte. The message
    // names the length wanted, 8, and the size given, 5.
    Com_sprintf(small, 5, "%s", "abcdefgh");
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(small[5], 'X');
    EXPECT_EQ(captured, "Com_sprintf: overflow of 8 in 5\n");
    captured.clear();
    // Five digits and the NUL fill all six bytes, which counts as a fit and prints nothing.
    Com_sprintf(small, 6, "%d", 12345);
    EXPECT_STREQ(small, "12345");
    EXPECT_EQ(captured, "");
}

// --- strings and paths ----------------------------------------------------------------------------

TEST(Strings, ComparisonsAnswerZeroOrMinusOne) {
    EXPECT_EQ(Str_Cmp("a", "a"), 0);
    EXPECT_EQ(Str_Cmp("a", "b"), -1);
    EXPECT_EQ(Str_Cmp("b", "a"), -1);   // never an order
    EXPECT_EQ(Str_NCmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(Str_NCmp("ab", "ab", 10), 0);
    EXPECT_EQ(Str_NCmp("ab", "abc", 3), -1);
    EXPECT_EQ(Str_CaseCmp("MiXeD", "mixed"), 0);
    EXPECT_EQ(Str_CaseCmp("[", "{"), -1);   // only a-z fold
    EXPECT_EQ(Str_CaseCmp("\xe9", "\xc9"), -1);
    EXPECT_EQ(Str_NCaseCmp("ABCx", "abcy", 3), 0);
    EXPECT_EQ(Str_NCaseCmp("AB", "abc", 3), -1);
    EXPECT_EQ(Mem_Cmp("ab", "ac", 2), -1);
    EXPECT_EQ(Mem_Cmp("ab", "ac", 1), 0);
}

TEST(Strings, CopiesStayInsideTheirBuffers) {
    char buf[8];
    // The filler shows how far a copy wrote: the X at index 3 must survive a copy of three
    // characters.
    memset(buf, 'X', sizeof buf);
    Str_NCopy(buf, "abcdef", 3);   // n reached: no terminator
    EXPECT_EQ(std::string(buf, 4), "abcX");
    Str_NCopy(buf, "ab", 3);
    EXPECT_STREQ(buf, "ab");
    Str_Copy(buf, "0123456789", sizeof buf);
    EXPECT_STREQ(buf, "0123456");
    Str_Copy(buf, "ab", sizeof buf);
    // The last argument is the size of the whole buffer, not the room left: 2 characters are
    // there, so 5 more fit before the NUL.
    Str_Append(buf, "cdefghij", sizeof buf);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(Str_Len(buf), 7);
    EXPECT_STREQ(Str_RChr("a/b/c", '/'), "/c");
}

TEST(Paths, Helpers) {
    EXPECT_STREQ(COM_PathTail("maps/e1m1.bsp"), "e1m1.bsp");
    EXPECT_STREQ(COM_PathTail("plain"), "plain");
    char out[16];
    COM_CutExtension("maps/e1m1.bsp", out);
    EXPECT_STREQ(out, "maps/e1m1");
    COM_CutExtension("dir.d/file.tar.gz", out);
    EXPECT_STREQ(out, "dir");   // the first "."
    EXPECT_STREQ(COM_ExtensionOf("maps/e1m1.bsp"), "bsp");
    EXPECT_STREQ(COM_ExtensionOf("dir.d/x.bsp"), "d/x.bsp");
    EXPECT_STREQ(COM_ExtensionOf("a.verylongext"), "verylon");
    EXPECT_STREQ(COM_ExtensionOf("none"), "");
    COM_BaseName("progs/player.mdl", out);
    EXPECT_STREQ(out, "player");
    COM_BaseName("a.b/c.d.e", out);
    // Only the last "." after the last "/" cuts here, unlike COM_CutExtension above, which takes
    // the first "." of the whole path.
    EXPECT_STREQ(out, "c.d");
    COM_BaseName("dir.x/noext", out);
    EXPECT_STREQ(out, "noext");
    COM_BaseName("maps/.bsp", out);
    EXPECT_STREQ(out, "?model?");
    COM_BaseName("a/0123456789abcdefghij.mdl", out);
    EXPECT_STREQ(out, "0123456789abcde");   // cut to the buffer
    char path[16] = "maps/start";
    COM_AddExtension(path, ".bsp", sizeof path);
    EXPECT_STREQ(path, "maps/start.bsp");
    COM_AddExtension(path, ".bsp", sizeof path);
    EXPECT_STREQ(path, "maps/start.bsp");
    char dotted[32] = "dir.v2/name";
    COM_AddExtension(dotted, ".cfg", sizeof dotted);   // only the last component counts
    EXPECT_STREQ(dotted, "dir.v2/name.cfg");
    // Seven characters fit beside the NUL, so of ".cfg" only the point is added.
    char tight[8] = "abcdef";
    COM_AddExtension(tight, ".cfg", sizeof tight);
    EXPECT_STREQ(tight, "abcdef.");
}

// --- CRC, links, byte order, random -------------------------------------------------------------

TEST(Crc, CcittFalse) {
    // 0x29B1 is the standard check value of this CRC for the text 123456789. An empty block
    // returns the start value 0xFFFF, and feeding single bytes must agree with the block call.
    EXPECT_EQ(CRC_Block(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x29B1);
    EXPECT_EQ(CRC_Block(nullptr, 0), 0xFFFF);
    uint16_t crc;
    CRC_Start(&crc);
    for (const char *p = "123456789"; *p; p++) CRC_AddByte(&crc, static_cast<uint8_t>(*p));
    EXPECT_EQ(CRC_Result(crc), 0x29B1);
}

TEST(Links, InsertAndRemove) {
    struct link head, a, b, c;   // "struct": POSIX also has a function link()
    ClearLink(&head);
    EXPECT_EQ(head.next, &head);
    InsertLinkBefore(&a, &head);   // at the tail
    // The list is a ring through head, so an insert before head lands at the tail. With c put in
    // front, the order is c, a, b.
    InsertLinkBefore(&b, &head);
    InsertLinkAfter(&c, &head);    // at the front
    std::vector<struct link *> order;
    for (struct link *l = head.next; l != &head; l = l->next) order.push_back(l);
    EXPECT_EQ(order, (std::vector<struct link *>{&c, &a, &b}));
    RemoveLink(&a);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.prev, &c);
    EXPECT_EQ(head.prev, &b);
}

// 1.5f is 0x3FC00000; swapped, its bytes read 0x0000C03F. The little-endian
// forms leave values as they are.
TEST(ByteOrder, Swaps) {
    // The expected values hold on a little-endian host, where the big-endian forms have to swap.
    EXPECT_EQ(BE16(0x1234), 0x3412);
    EXPECT_EQ(BE16(static_cast<int16_t>(0xFF01)), 0x01FF);
    EXPECT_EQ(BE32(0x12345678), 0x78563412);
    EXPECT_EQ(BE32(-2), static_cast<int32_t>(0xFEFFFFFF));
    float swapped = BEFloat(1.5f);
    uint32_t bits;
    memcpy(&bits, &swapped, 4);
    EXPECT_EQ(bits, 0x0000C03Fu);
    EXPECT_EQ(BEFloat(swapped), 1.5f);
    EXPECT_EQ(LE16(-5), -5);
    EXPECT_EQ(LE32(-5), -5);
    EXPECT_EQ(LEFloat(1.5f), 1.5f);
}

TEST(Random, RangeAndRepeatability) {
    COM_SeedRand(42);
    std::vector<int> first;
    bool high = false;
    for (int i = 0; i < 1000; i++) {
        int r = COM_Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        // The bounds alone would pass for a generator stuck at a small value, so one of the 1000
        // draws must come out above 30000.
        high |= r > 30000;
        first.push_back(r);
    }
    EXPECT_TRUE(high);
    COM_SeedRand(42);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(COM_Rand(), first[i]);
}

// --- argument vector ------------------------------------------------------------------------------

TEST(Args, FindArgAndSentinel) {
    ArgsReset reset;
    const char *argv[] = {"", "-dedicated", "4", "-heapsize"};
    COM_SetArgs(4, argv);
    EXPECT_EQ(COM_FindArg("-dedicated"), 1);
    EXPECT_EQ(COM_FindArg("-DEDICATED"), 0);   // exact case
    EXPECT_EQ(COM_FindArg(""), 0);             // slot 0 is never searched
    int i = COM_FindArg("-heapsize");
    ASSERT_EQ(i, 3);
    // An entry holding a space follows the last argument, so com_argv[i + 1] can be read even when
    // the switch is last.
    EXPECT_STREQ(com_argv[i + 1], " ");        // value of the last switch
    EXPECT_STREQ(cmdline_text, " -dedicated 4 -heapsize ");
    EXPECT_TRUE(standard_game);
}

TEST(Args, SafeAppendsSevenAndMissionPacks) {
    ArgsReset reset;
    const char *argv[] = {"", "-safe", "-sorvanti"};
    COM_SetArgs(3, argv);
    // The 3 given arguments plus the 7 that -safe appends, which start at index 3 and push the
    // closing entry to index 10.
    ASSERT_EQ(com_argc, 10);
    const char *expect[] = {"-stdvid", "-nolan", "-nosound", "-nocdaudio", "-nojoy", "-nomouse", "-dibonly"};
    for (int i = 0; i < 7; i++) EXPECT_STREQ(com_argv[3 + i], expect[i]);
    EXPECT_STREQ(com_argv[10], " ");
    EXPECT_FALSE(standard_game);
    EXPECT_TRUE(mission_sorvanti);
    EXPECT_FALSE(mission_mirel);

    const char *plain[] = {"", "-mirel"};
    COM_SetArgs(2, plain);
    EXPECT_TRUE(mission_mirel);
    EXPECT_FALSE(mission_sorvanti);   // flags start afresh
}

TEST(Args, LimitsOnCountAndText) {
    ArgsReset reset;
    std::vector<std::string> words;
    std::vector<const char *> argv;
    for (int i = 0; i < 60; i++) words.push_back("-arg" + std::to_string(i) + std::string(10, 'x'));
    // A second loop, because growing words moves its strings: a pointer taken earlier into a short
    // string would dangle.
    for (auto &w : words) argv.push_back(w.c_str());
    COM_SetArgs(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(com_argc, MAX_NUM_ARGVS);
    EXPECT_EQ(COM_FindArg(argv[49]), 49);
    EXPECT_EQ(COM_FindArg(argv[50]), 0);
    // The text is cut at its own limit: the 50 kept words would need over 800 characters, yet all
    // stay reachable through com_argv.
    EXPECT_EQ(strlen(cmdline_text), 255u);
}
