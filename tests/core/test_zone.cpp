// Memory pools: hunk block sizes, marks and the temporary block; zone sizes,
// splitting, merging and the heap checks; cache eviction order, relocation
// when the hunk grows into it, and every fatal message on misuse.
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 8 << 20 is 8388608 bytes, a multiple of the 64-byte alignment that aligned_alloc is given below.
constexpr int kBlock = 8 << 20;

// The block is allocated on the first call and kept for the life of the program, so every Init
// lays out the same memory again. Tests that pass a smaller size use only its front part.
void *Block() {
    static void *block = aligned_alloc(64, kBlock);
    return block;
}

// The vector is static because COM_SetArgs is handed a pointer to its array, which must not
// disappear when this function returns. The empty string fills the program-name slot, so real
// switches start at index 1.
void SetArgs(std::vector<const char *> args) {
    static std::vector<const char *> keep;
    keep = std::move(args);
    keep.insert(keep.begin(), "");
    COM_SetArgs(static_cast<int>(keep.size()), keep.data());
}

// Each test starts from a freshly laid out 8 MB block with no switches. A test may call Init again
// for another size or switch, after which pointers from the earlier layout must not be used.
// TearDown clears the arguments so that a -zone switch cannot reach the next test.
struct ZoneTest : ::testing::Test {
    FatalCatcher fatal;
    void Init(int size = kBlock, std::vector<const char *> args = {}) {
        // The arguments have to be in place before Memory_Init, which takes the zone size from
        // -zone.
        SetArgs(std::move(args));
        Cvar_ResetList();
        Memory_Init(Block(), size);
    }
    void SetUp() override { Init(); }
    void TearDown() override { SetArgs({}); }
};

// Passes only if stmt throws a FatalError whose message equals text exactly; returning normally is
// recorded as a failure. The text expression is evaluated in the handler, so after stmt has run.
// Execution continues after the macro, which lets a test go on using the pools after a fatal
// error.
#define EXPECT_FATAL(stmt, text)                                                   \
    do {                                                                           \
        try {                                                                      \
            stmt;                                                                  \
            ADD_FAILURE() << "no fatal error";                                     \
        } catch (const FatalError &e) {                                            \
            EXPECT_EQ(std::string(e.what()), text);                                \
        }                                                                          \
    } while (0)

// --- hunk --------------------------------------------------------------------------

TEST_F(ZoneTest, HunkBlocksAreRoundedAndZeroFilled) {
    int mark = Hunk_GetLowMark();
    Hunk_AllocName(0, "empty");
    // A request of 0 still costs the 16-byte header. A request of 1 makes 17 bytes, rounded up to
    // 32.
    EXPECT_EQ(Hunk_GetLowMark() - mark, 16);
    mark = Hunk_GetLowMark();
    auto *p = static_cast<uint8_t *>(Hunk_AllocName(1, "one"));
    EXPECT_EQ(Hunk_GetLowMark() - mark, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);

    mark = Hunk_GetLowMark();
    auto *q = static_cast<uint8_t *>(Hunk_AllocName(100, "a-long-block-name"));
    // Dirtying the block makes the zero check below meaningful: the next allocation of the same
    // size starts at the same mark and would otherwise show 0xAB.
    memset(q, 0xAB, 100);
    // The name keeps at most 8 characters.
    EXPECT_EQ(0, memcmp(q - 8, "a-long-b", 8));
    Hunk_FreeToLowMark(mark);
    q = static_cast<uint8_t *>(Hunk_AllocName(100, "again"));
    for (int i = 0; i < 100; i++) ASSERT_EQ(q[i], 0);
    Hunk_Check();
}

TEST_F(ZoneTest, HunkMarksAndMisuse) {
    int low = Hunk_GetLowMark();
    Hunk_FreeToLowMark(low);   // a no-op
    EXPECT_EQ(Hunk_GetLowMark(), low);
    EXPECT_FATAL(Hunk_FreeToLowMark(low + 1), "Hunk_FreeToLowMark: bad mark " + std::to_string(low + 1));
    EXPECT_FATAL(Hunk_FreeToHighMark(16), "Hunk_FreeToHighMark: bad mark 16");
    EXPECT_FATAL(Hunk_AllocName(-1, "x"), "Hunk_AllocName: bad size: -1");
    EXPECT_FATAL(Hunk_HighAllocName(-1, "x"), "Hunk_HighAllocName: bad size: -1");

    int free_space = Hunk_FreeSpace();
    // The request alone equals the free space, so the 16-byte header is what pushes it over, and
    // the message counts that header. Asking for 16 bytes less fits exactly and leaves 0, which
    // also shows that the failed attempts took nothing.
    EXPECT_FATAL(Hunk_AllocName(free_space, "big"), "Hunk_AllocName: failed on " + std::to_string(free_space + 16) + " bytes");
    // The high end fails softly.
    EXPECT_EQ(Hunk_HighAllocName(free_space, "big"), nullptr);
    EXPECT_NE(Hunk_HighAllocName(free_space - 16, "fits"), nullptr);
    EXPECT_EQ(Hunk_FreeSpace(), 0);
}

TEST_F(ZoneTest, TemporaryBlockIsReplacedNotStacked) {
    int high = Hunk_GetHighMark();
    auto *first = static_cast<uint8_t *>(Hunk_AllocTemp(1000));
    ASSERT_NE(first, nullptr);
    memset(first, 7, 1000);
    // Hunk_HighUsed is read here instead of Hunk_GetHighMark, because the latter would release the
    // temporary block being measured.
    int with_one = Hunk_HighUsed();
    auto *second = static_cast<uint8_t *>(Hunk_AllocTemp(1000));
    EXPECT_EQ(Hunk_HighUsed(), with_one);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second[0], 0);   // the first block was released and zero-filled
    // Asking for the high mark releases the temporary block.
    EXPECT_EQ(Hunk_GetHighMark(), high);
}

TEST_F(ZoneTest, HunkCheckFindsTrashedHeaders) {
    // The 16-byte hunk header lies just before the data: sentinel at p - 16, size at p - 12, name
    // at p - 8. Each damaged field is restored before the next is touched, so each check has one
    // cause to report, and the last Hunk_Check confirms the header is whole again.
    auto *p = static_cast<uint8_t *>(Hunk_AllocName(64, "victim"));
    Hunk_Check();
    int32_t saved;
    memcpy(&saved, p - 12, 4);
    int32_t bad = 8;
    memcpy(p - 12, &bad, 4);   // size below a header
    EXPECT_FATAL(Hunk_Check(), "Hunk_Check: bad size");
    memcpy(p - 12, &saved, 4);
    p[-16] ^= 1;               // sentinel
    EXPECT_FATAL(Hunk_Check(), "Hunk_Check: trahsed sentinal");
    p[-16] ^= 1;
    Hunk_Check();
}

// --- zone --------------------------------------------------------------------------

TEST_F(ZoneTest, ZoneSizeFromSwitch) {
    EXPECT_EQ(Z_ZoneSize(), ZONE_DEFAULT_SIZE);
    Init(kBlock, {"-zone", "512"});
    // The switch counts in KB: 512 * 1024 = 524288.
    EXPECT_EQ(Z_ZoneSize(), 524288);
    EXPECT_FATAL(Init(kBlock, {"-zone"}), "Memory_Init: you must specify a size in KB after -zone");
}

TEST_F(ZoneTest, SmallestBlockAndAlignment) {
    int empty = Z_FreeBytes();
    void *p = Z_Malloc(0);
    // 32-byte header and 4-byte trailer, rounded to 16.
    EXPECT_EQ(Z_BlockSize(p), 48);
    // 13 + 36 bytes of overhead is 49, which rounds up to a 64-byte block.
    auto *q = static_cast<uint8_t *>(Z_Malloc(13));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    for (int i = 0; i < 13; i++) EXPECT_EQ(q[i], 0);
    char *s = Z_CopyString("hello");
    EXPECT_STREQ(s, "hello");
    Z_Free(s);
    Z_Free(q);
    Z_Free(p);
    Z_CheckHeap();
    EXPECT_EQ(Z_FreeBytes(), empty);
}

// With the zone full except one free block of known size, the request decides
// whether that block is handed out whole or split.
TEST_F(ZoneTest, SplitOnlyWhenMoreThanMinimumFragmentLeft) {
    // The hole is 1000 + 36 = 1036, rounded to 1040 bytes. With extra 64 the request is 940,
    // needing 976 and leaving 64, too little to split off. With extra 80 it is 924, needing 960,
    // and the 80 left over become a free block.
    for (int extra : {64, 80}) {
        Init();
        int empty = Z_FreeBytes();
        void *a = Z_Malloc(100);
        void *hole = Z_Malloc(1000);
        // This block keeps the hole apart from the free remainder; without it, freeing the hole
        // could merge the two and its size would no longer be known.
        void *b = Z_Malloc(100);
        int rest = Z_FreeBytes();
        void *fill = Z_Malloc(rest - 36);   // takes the whole remainder
        EXPECT_EQ(Z_FreeBytes(), 0);
        int hole_size = Z_BlockSize(hole);
        Z_Free(hole);

        void *p = Z_Malloc(hole_size - extra - 36);
        EXPECT_EQ(p, hole);
        if (extra == 64) {
            EXPECT_EQ(Z_BlockSize(p), hole_size) << "handed out whole";
            EXPECT_EQ(Z_FreeBytes(), 0);
        } else {
            EXPECT_EQ(Z_BlockSize(p), hole_size - extra) << "split";
            EXPECT_EQ(Z_FreeBytes(), extra);
        }
        Z_CheckHeap();
        Z_Free(a);
        Z_Free(b);
        Z_Free(fill);
        Z_Free(p);
        EXPECT_EQ(Z_FreeBytes(), empty);
    }
}

TEST_F(ZoneTest, FreeingBetweenFreeBlocksMerges) {
    void *a = Z_Malloc(200);
    void *b = Z_Malloc(300);
    void *c = Z_Malloc(400);
    void *keep = Z_Malloc(Z_FreeBytes() - 36);   // the rest of the zone
    // The blocks are 240, 336 and 448 bytes, 1024 together, so the later request of 1024 - 36 =
    // 988 needs all three merged.
    int total = Z_BlockSize(a) + Z_BlockSize(b) + Z_BlockSize(c);
    int before = Z_FreeBytes();
    Z_Free(a);
    Z_Free(c);
    // b goes last so that both its neighbours are already free and one call has to merge in both
    // directions.
    Z_Free(b);
    Z_CheckHeap();
    EXPECT_EQ(Z_FreeBytes(), before + total);
    // One merged block: a request of the three sizes together fits where a was,
    // the only free space left.
    void *big = Z_Malloc(total - 36);
    EXPECT_EQ(big, a);
    Z_Free(big);
    Z_Free(keep);
    Z_CheckHeap();
}

// The search starts at the rover and must reach the block just before it:
// after filling the zone and freeing everything, the rover is the list's head
// and the one free block lies just before it.
TEST_F(ZoneTest, SearchReachesTheBlockBeforeTheRover) {
    int empty = Z_FreeBytes();
    std::vector<void *> blocks;
    while (Z_FreeBytes() > 2000) blocks.push_back(Z_Malloc(1000));
    blocks.push_back(Z_Malloc(Z_FreeBytes() - 36));   // the last block takes the rest exactly
    ASSERT_EQ(Z_FreeBytes(), 0);
    for (void *p : blocks) Z_Free(p);
    Z_CheckHeap();
    EXPECT_EQ(Z_FreeBytes(), empty);
    void *p = Z_Malloc(100);
    EXPECT_NE(p, nullptr);
    Z_Free(p);

    // A lone free block just before the rover, with all else in use.
    Init();
    void *a = Z_Malloc(500);
    void *b = Z_Malloc(Z_FreeBytes() - 36);
    EXPECT_EQ(Z_FreeBytes(), 0);
    Z_Free(b);                       // the rover now stands after the last block
    void *again = Z_Malloc(200);
    EXPECT_EQ(again, b);
    Z_Free(again);
    Z_Free(a);
    Z_CheckHeap();
}

TEST_F(ZoneTest, ZoneMisuseAndExhaustion) {
    EXPECT_FATAL(Z_Free(nullptr), "Z_Free: NULL pointer");
    void *p = Z_Malloc(16);
    Z_Free(p);
    EXPECT_FATAL(Z_Free(p), "Z_Free: freed a freed pointer");
    // Tag 0 is what marks a block as free, so an allocation may not carry it.
    EXPECT_FATAL(Z_TagMalloc(16, 0), "Z_TagMalloc: tried to use a 0 tag");
    // The same oversized request is fatal through Z_Malloc but gives a null pointer through
    // Z_TagMalloc, whose callers must therefore check the result. The message shows the size asked
    // for, without header or trailer.
    EXPECT_FATAL(Z_Malloc(2 * ZONE_DEFAULT_SIZE), "Z_Malloc: failed on allocation of 2097152 bytes");
    EXPECT_EQ(Z_TagMalloc(2 * ZONE_DEFAULT_SIZE, 5), nullptr);

    // A pointer from elsewhere is only reported.
    alignas(16) static uint8_t foreign[128];
    // The pointer is 64 bytes into the array so that the 32 bytes before it, where a zone header
    // would be, still belong to the array.
    Z_Free(foreign + 64);
    int stack_value = 0;
    Z_Free(&stack_value);
    Z_CheckHeap();
}

TEST_F(ZoneTest, CheckHeapFindsCorruption) {
    // The corruptions rely on the zone header layout: size at offset 0, tag at offset 4, back link
    // at offset 24. Growing the size by 16 makes the block overshoot its neighbour, and clearing
    // the tag makes a used block look free beside the free remainder.
    struct Case {
        const char *message;
        void (*corrupt)(uint8_t *header, uint8_t *next_header);
    } cases[] = {
        {"Z_CheckHeap: block size does not touch the next block\n",
         [](uint8_t *h, uint8_t *) { int32_t s; memcpy(&s, h, 4); s += 16; memcpy(h, &s, 4); }},
        {"Z_CheckHeap: next block doesn't have proper back link\n",
         [](uint8_t *, uint8_t *n) { memset(n + 24, 0, 8); }},
        {"Z_CheckHeap: two consecutive free blocks\n",
         [](uint8_t *h, uint8_t *) { memset(h + 4, 0, 4); }},
    };
    for (const Case &c : cases) {
        // Each case damages the heap for good, so the next one needs a new layout.
        Init();
        auto *a = static_cast<uint8_t *>(Z_Malloc(40));
        auto *b = static_cast<uint8_t *>(Z_Malloc(40));
        Z_Free(b);   // a is followed by the free remainder
        c.corrupt(a - 32, a - 32 + Z_BlockSize(a));
        EXPECT_FATAL(Z_CheckHeap(), c.message);
        // Z_Malloc reports the same damage, so a corrupted heap also stops the program at an
        // ordinary allocation.
        EXPECT_FATAL(Z_Malloc(8), c.message);
    }
}

// --- cache ---------------------------------------------------------------------------

void Fill(void *data, int size, uint8_t value) { memset(data, value, static_cast<size_t>(size)); }

// Reads through the handle, so it follows a block that has moved. The handle's data must not be
// null, which the tests assert first where eviction is possible.
bool Holds(const cache_user &h, int size, uint8_t value) {
    auto *p = static_cast<const uint8_t *>(h.data);
    for (int i = 0; i < size; i++)
        if (p[i] != value) return false;
    return true;
}

TEST_F(ZoneTest, CacheEvictsLeastRecentlyUsedFirst) {
    // A 1 MB hunk with a 64 KB zone leaves about 960 KB for the cache.
    Init(1 << 20, {"-zone", "64"});
    // Three pieces take 900 of the roughly 960 KB, so a fourth cannot fit until one is evicted.
    const int kPiece = 300 * 1024;
    cache_user a{}, b{}, c{};
    Fill(Cache_Alloc(&a, kPiece, "a"), kPiece, 1);
    Fill(Cache_Alloc(&b, kPiece, "b"), kPiece, 2);
    Fill(Cache_Alloc(&c, kPiece, "c"), kPiece, 3);
    // A lookup counts as a use: from oldest to newest the order becomes b, c, a.
    EXPECT_NE(Cache_Lookup(&a), nullptr);   // a is now the most recent; b the least

    cache_user d{};
    Fill(Cache_Alloc(&d, kPiece, "d"), kPiece, 4);
    // Eviction clears the owner's handle. The checks on a, c and d read data directly instead of
    // calling Cache_Lookup, which would change the order the next eviction depends on.
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(Cache_Lookup(&b), nullptr);
    ASSERT_NE(a.data, nullptr);
    ASSERT_NE(c.data, nullptr);
    EXPECT_TRUE(Holds(a, kPiece, 1));
    EXPECT_TRUE(Holds(c, kPiece, 3));
    EXPECT_TRUE(Holds(d, kPiece, 4));

    // Next to go is c (a and d were used after it).
    cache_user e{};
    Cache_Alloc(&e, kPiece, "e");
    EXPECT_EQ(c.data, nullptr);
    EXPECT_NE(a.data, nullptr);
    EXPECT_NE(d.data, nullptr);

    Cache_FlushAll();
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(e.data, nullptr);
}

TEST_F(ZoneTest, GrowingHunkRelocatesOrEvictsCache) {
    Init(1 << 20, {"-zone", "64"});
    const int kPiece = 100 * 1024;
    cache_user a{}, b{};
    Fill(Cache_Alloc(&a, kPiece, "a"), kPiece, 0x11);
    Fill(Cache_Alloc(&b, kPiece, "b"), kPiece, 0x22);
    // Kept only to compare addresses. Once the block moves, this pointer is stale, which is why
    // cache users must go back to the handle after hunk allocations.
    void *old_a = a.data;

    // The low hunk grows over both blocks: they move higher with their data.
    auto *level = static_cast<uint8_t *>(Hunk_AllocName(150 * 1024, "level"));
    ASSERT_NE(a.data, nullptr);
    ASSERT_NE(b.data, nullptr);
    EXPECT_NE(a.data, old_a);
    EXPECT_GT(static_cast<uint8_t *>(a.data), level + 150 * 1024);
    EXPECT_GT(static_cast<uint8_t *>(b.data), level + 150 * 1024);
    EXPECT_TRUE(Holds(a, kPiece, 0x11));
    EXPECT_TRUE(Holds(b, kPiece, 0x22));
    // The new hunk block covers memory that held cache data, so it must be cleared after that data
    // has been moved out.
    for (int i = 0; i < 150 * 1024; i++) ASSERT_EQ(level[i], 0);

    // A high allocation that leaves no room anywhere evicts them.
    ASSERT_NE(Hunk_HighAllocName(Hunk_FreeSpace() - 100 * 1024, "high"), nullptr);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.data, nullptr);
    Hunk_Check();
}

TEST_F(ZoneTest, CacheMisuse) {
    cache_user h{};
    EXPECT_FATAL(Cache_Alloc(&h, 0, "zero"), "Cache_Alloc: size 0");
    EXPECT_FATAL(Cache_Free(&h), "Cache_Free: not allocated");
    Cache_Alloc(&h, 10, "ten");
    EXPECT_FATAL(Cache_Alloc(&h, 10, "ten"), "Cache_Alloc: allready allocated");
    Cache_Free(&h);
    // More than the 8 MB block: 9000001 bytes and the 64-byte header, rounded
    // up to 16, are 9000080.
    ASSERT_EQ(CACHE_HEADER_SIZE, 64);
    EXPECT_FATAL(Cache_Alloc(&h, 9000001, "huge"), "Cache_TryAlloc: 9000080 is greater then free hunk");
}

} // namespace
