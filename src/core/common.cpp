// The processed command line (argument vector, -safe expansion, mission-pack
// flags), string and path helpers, byte order, list links, CRC-16 and the one
// shared random generator. Message buffers live in msg.cpp, text parsing in
// parse.cpp.
#include "core/common.h"

#include <cstring>

// --- command line ------------------------------------------------------------------

int com_argc;
const char **com_argv;
char cmdline_text[256];
bool standard_game = true, mission_mirel, mission_sorvanti;

namespace {
// Sized for the worst case: 50 arguments, 7 safe switches and the sentinel make 58 entries.
const char *com_argv_store[MAX_NUM_ARGVS + NUM_SAFE_ARGVS + 1];
const char *const safe_argvs[NUM_SAFE_ARGVS] = {"-stdvid",     "-nolan",  "-nosound", "-nocdaudio",
                                                "-nojoy",      "-nomouse", "-dibonly"};
const char sentinel_arg[] = " ";
} // namespace

// Keeps the argument pointers and not copies, so the strings must outlive com_argv.
void COM_SetArgs(int argc, const char **argv) {
    if (argc < 0 || !argv) argc = 0;
    if (argc > MAX_NUM_ARGVS) argc = MAX_NUM_ARGVS;

    size_t n = 0;
    // One byte is held back for the ending zero, so at most 255 characters are kept. The text
    // shows the arguments as given, without the switches that -safe adds.
    const size_t limit = sizeof cmdline_text - 1;
    for (int i = 0; i < argc && n < limit; i++) {
        for (const char *c = argv[i] ? argv[i] : ""; *c && n < limit; c++) cmdline_text[n++] = *c;
        if (n < limit) cmdline_text[n++] = ' ';
    }
    cmdline_text[n] = 0;

    bool safe = false;
    int count = 0;
    for (int i = 0; i < argc; i++) {
        // A null argument ends the vector: everything reading it stops at null.
        if (!argv[i]) break;
        com_argv_store[count++] = argv[i];
        if (!strcmp(argv[i], "-safe")) safe = true;
    }
    // The switches are added after the loop, so they come once even if -safe was given twice.
    if (safe)
        for (const char *a : safe_argvs) com_argv_store[count++] = a;
    com_argv_store[count] = sentinel_arg;
    com_argc = count;
    com_argv = com_argv_store;

    // The flags are reset first, so a second call does not inherit a mission from the first.
    standard_game = true;
    mission_mirel = mission_sorvanti = false;
    if (COM_FindArg("-mirel")) {
        mission_mirel = true;
        standard_game = false;
    }
    if (COM_FindArg("-sorvanti")) {
        mission_sorvanti = true;
        standard_game = false;
    }
}

// Starts at 1 because entry 0 is conventionally the program name, which also lets 0 mean not
// found. The match is exact, case included.
int COM_FindArg(const char *name) {
    if (!com_argv || !name) return 0;
    for (int i = 1; i < com_argc; i++)
        if (com_argv[i] && !strcmp(com_argv[i], name)) return i;
    return 0;
}

// --- string helpers ------------------------------------------------------------------

namespace {
// Taking an unsigned char keeps bytes from 128 up positive, so they compare the same whether plain
// char is signed or not.
inline int FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
} // namespace

int Str_Cmp(const char *a, const char *b) { return strcmp(a, b) ? -1 : 0; }

int Str_NCmp(const char *a, const char *b, int n) {
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i]) return -1;
        if (!a[i]) return 0;
    }
    return 0;
}

int Str_CaseCmp(const char *a, const char *b) {
    for (;; a++, b++) {
        if (FoldUpper(*a) != FoldUpper(*b)) return -1;
        // Both characters are equal after folding, so a zero in a means that b ends here too.
        if (!*a) return 0;
    }
}

int Str_NCaseCmp(const char *a, const char *b, int n) {
    for (int i = 0; i < n; i++) {
        if (FoldUpper(a[i]) != FoldUpper(b[i])) return -1;
        if (!a[i]) return 0;
    }
    return 0;
}

void Str_Copy(char *dest, const char *src, size_t size) {
    if (!size) return;
    // strnlen looks at no more than size - 1 characters, so a long source is cut without being
    // read to its end.
    size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = 0;
}

void Str_NCopy(char *dest, const char *src, int n) {
    int i = 0;
    for (; i < n && src[i]; i++) dest[i] = src[i];
    if (i < n) dest[i] = 0;
}

int Str_Len(const char *s) { return static_cast<int>(strlen(s)); }

const char *Str_RChr(const char *s, int c) { return strrchr(s, c); }

// size is the whole size of dest, not the room left. With size 8 and "abcde" in dest, 3 bytes
// remain: two characters and the ending zero.
void Str_Append(char *dest, const char *src, size_t size) {
    size_t used = strnlen(dest, size);
    if (used >= size) return;   // not terminated inside its buffer: leave it alone
    Str_Copy(dest + used, src, size - used);
}

void Mem_Set(void *dest, int value, size_t count) { memset(dest, value, count); }
// Uses memmove, so source and destination may overlap.
void Mem_Copy(void *dest, const void *src, size_t count) { memmove(dest, src, count); }
int Mem_Cmp(const void *a, const void *b, size_t count) { return memcmp(a, b, count) ? -1 : 0; }

// --- paths -----------------------------------------------------------------------------

const char *COM_PathTail(const char *path) {
    // Only "/" separates directories. The result points into path, and a path ending in "/" gives
    // an empty string.
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void COM_CutExtension(const char *path, char *out, size_t out_size) {
    if (!out_size) return;
    size_t n = strcspn(path, ".");
    if (n > out_size - 1) n = out_size - 1;
    // memmove lets out be the same array as path.
    memmove(out, path, n);
    out[n] = 0;
}

const char *COM_ExtensionOf(const char *path) {
    // One static buffer serves all calls, so the next call overwrites the result.
    static char ext[8];
    const char *dot = strchr(path, '.');
    Str_Copy(ext, dot ? dot + 1 : "", sizeof ext);
    return ext;
}

void COM_BaseName(const char *path, char *out, size_t out_size) {
    if (!out_size) return;
    const char *tail = COM_PathTail(path);
    // Cuts at the last dot of the file name, unlike COM_CutExtension: "progs/a.b.mdl" gives "a.b"
    // here and "progs/a" there.
    const char *dot = strrchr(tail, '.');
    size_t n = dot ? static_cast<size_t>(dot - tail) : strlen(tail);
    if (!n) {
        Str_Copy(out, "?model?", out_size);
        return;
    }
    if (n > out_size - 1) n = out_size - 1;
    memmove(out, tail, n);
    out[n] = 0;
}

void COM_AddExtension(char *path, const char *extension, size_t size) {
    // Only the file name is searched, so a dot in a directory name does not count. The dot is not
    // added here; extension has to bring its own.
    if (strchr(COM_PathTail(path), '.')) return;
    Str_Append(path, extension, size);
}

// --- byte order ------------------------------------------------------------------------

int16_t BE16(int16_t v) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v))); }
int32_t BE32(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
float BEFloat(float v) {
    uint32_t u;
    // The bytes are swapped as an integer, and memcpy moves the bit pattern across without
    // breaking the aliasing rules.
    memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    memcpy(&v, &u, 4);
    return v;
}

// --- list links ----------------------------------------------------------------------------

void ClearLink(link *l) { l->prev = l->next = l; }

// The node must be linked. Its own pointers stay as they were, so they still name the old
// neighbours after removal.
void RemoveLink(link *l) {
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

void InsertLinkBefore(link *l, link *before) {
    // The new node's pointers are set first, since the last two lines reach the neighbours through
    // them; before->prev must be read before it is overwritten.
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

void InsertLinkAfter(link *l, link *after) {
    // after->next is read here, before the third line replaces it with the new node.
    l->next = after->next;
    l->prev = after;
    l->prev->next = l;
    l->next->prev = l;
}

// --- CRC-16/CCITT-FALSE ----------------------------------------------------------------------

namespace {
struct CrcTable {
    uint16_t v[256];
    constexpr CrcTable() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            // For entry 1, c starts at 0x0100 and seven shifts make it 0x8000. The eighth shifts
            // the top bit out and applies the polynomial, which leaves 0x1021.
            for (int b = 0; b < 8; b++) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            v[i] = c;
        }
    }
};
constexpr CrcTable crc_table;
// Checks two entries during compilation, so a slip in the table builder stops the build.
static_assert(crc_table.v[1] == 0x1021 && crc_table.v[255] == 0x1EF0);
} // namespace

void CRC_Start(uint16_t *crc) { *crc = 0xFFFF; }

// The high byte of the state, combined with the new byte, picks the table entry. From 0xFFFF, byte
// 0xFF picks entry 0 and leaves 0xFF00.
void CRC_AddByte(uint16_t *crc, uint8_t byte) {
    *crc = static_cast<uint16_t>((*crc << 8) ^ crc_table.v[(*crc >> 8) ^ byte]);
}

// Continues from the state in crc, so data fed in several blocks gives the same result as in one.
// A length of 0 changes nothing.
void CRC_AddBlock(uint16_t *crc, const uint8_t *data, int length) {
    uint16_t c = *crc;
    for (int i = 0; i < length; i++) c = static_cast<uint16_t>((c << 8) ^ crc_table.v[(c >> 8) ^ data[i]]);
    *crc = c;
}

// This CRC variant has no final XOR, so the running state is already the result.
uint16_t CRC_Result(uint16_t crc) { return crc; }

uint16_t CRC_Block(const uint8_t *data, int length) {
    uint16_t crc;
    CRC_Start(&crc);
    CRC_AddBlock(&crc, data, length);
    return CRC_Result(crc);
}

// --- random numbers ----------------------------------------------------------------------------

// A linear congruential generator with the classic 15-bit output, the same on
// every platform so that seeded runs (demos, tests) repeat exactly.
namespace {
// One state serves all callers, so an extra COM_Rand call anywhere shifts the numbers everyone
// gets afterwards.
uint32_t rand_state = 1;
}

int COM_Rand() {
    // The arithmetic wraps modulo 2^32 by way of the unsigned type. From state 1 the new state is
    // 2745024, and its upper bits give 41 as the first number.
    rand_state = rand_state * 214013u + 2531011u;
    return static_cast<int>((rand_state >> 16) & 0x7FFF);
}

void COM_SeedRand(unsigned seed) { rand_state = seed; }
