// The memory pools: one block from the platform split into a two-ended hunk,
// a first-fit zone heap carved from the low hunk at start-up, and an LRU cache
// that lives in the free middle and gives way when either end of the hunk grows.
#include "core/zone.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"

#include <climits>
#include <cstdint>
#include <cstring>

// --- hunk ----------------------------------------------------------------------

struct hunk_header {
    // Both kinds of hunk block start with this header. The data follows directly, so the pointer
    // handed out is 16 bytes past the block's start.
    int32_t sentinel;
    int32_t size;      // whole block, header included
    char name[8];      // not necessarily terminated
};
static_assert(sizeof(hunk_header) == HUNK_HEADER_SIZE);

static uint8_t *hunk_base;
static int hunk_size;
static int hunk_low_used;
static int hunk_high_used;
// Set while the newest block at the high end is a temporary one. hunk_temp_mark then holds the
// high mark from before it, which is where the release goes back to.
static bool hunk_temp_active;
static int hunk_temp_mark;

static void Cache_ClearBelow(int new_low_used);
static void Cache_ClearAbove(int new_high_used);

// Size of a hunk block for a request: the data rounded up to 16 plus the header.
static int64_t Hunk_Rounded(int size) {
    // Widened to 64 bits so a request near INT_MAX cannot wrap before the caller compares it with
    // the free space. A request of 20 gives 32 + 16 = 48; a request of 0 still takes 16 for the
    // header.
    return HUNK_HEADER_SIZE + ((static_cast<int64_t>(size) + 15) & ~static_cast<int64_t>(15));
}

static void Hunk_WriteHeader(hunk_header *h, int size, const char *name) {
    h->sentinel = HUNK_SENTINEL;
    h->size = size;
    memset(h->name, 0, sizeof h->name);
    if (name)
        for (int i = 0; i < 8 && name[i]; i++) h->name[i] = name[i];
}

// Cached blocks count as free here, because they are moved or evicted when a hunk end grows over
// them.
int Hunk_FreeSpace() { return hunk_size - hunk_low_used - hunk_high_used; }
int Hunk_HighUsed() { return hunk_high_used; }

void *Hunk_AllocName(int size, const char *name) {
    if (size < 0) Sys_FatalError("Hunk_AllocName: bad size: %i", size);
    int64_t rounded = Hunk_Rounded(size);
    if (rounded > Hunk_FreeSpace())
        Sys_FatalError("Hunk_AllocName: failed on %i bytes", static_cast<int>(rounded > INT_MAX ? INT_MAX : rounded));

    auto *h = reinterpret_cast<hunk_header *>(hunk_base + hunk_low_used);
    // The low end is raised before the cache is told, because Cache_TryAlloc reads hunk_low_used
    // to keep moved blocks above the new end. The memset has to wait until the cache has copied
    // its data out of this range.
    hunk_low_used += static_cast<int>(rounded);
    Cache_ClearBelow(hunk_low_used);
    memset(h, 0, static_cast<size_t>(rounded));
    Hunk_WriteHeader(h, static_cast<int>(rounded), name);
    return h + 1;
}

void *Hunk_AllocUnnamed(int size) { return Hunk_AllocName(size, "unknown"); }

int Hunk_GetLowMark() { return hunk_low_used; }

// Releases every low block allocated since the mark was taken with Hunk_GetLowMark. The mark must
// lie on a block boundary, or Hunk_Check will no longer find a header where it expects one.
void Hunk_FreeToLowMark(int mark) {
    if (mark < 0 || mark > hunk_low_used) Sys_FatalError("Hunk_FreeToLowMark: bad mark %i", mark);
    memset(hunk_base + mark, 0, static_cast<size_t>(hunk_low_used - mark));
    hunk_low_used = mark;
}

void Hunk_FreeToHighMark(int mark) {
    if (hunk_temp_active) {
        // Cleared before the nested call so that call goes straight to the release instead of
        // recursing again. The given mark is then checked against the usage without the temporary
        // block.
        hunk_temp_active = false;
        Hunk_FreeToHighMark(hunk_temp_mark);
    }
    if (mark < 0 || mark > hunk_high_used) Sys_FatalError("Hunk_FreeToHighMark: bad mark %i", mark);
    memset(hunk_base + hunk_size - hunk_high_used, 0, static_cast<size_t>(hunk_high_used - mark));
    hunk_high_used = mark;
}

// Asking for the mark releases a live temporary block, so the mark does not include it and a
// pointer from Hunk_AllocTemp is dead afterwards.
int Hunk_GetHighMark() {
    if (hunk_temp_active) {
        hunk_temp_active = false;
        Hunk_FreeToHighMark(hunk_temp_mark);
    }
    return hunk_high_used;
}

// Unlike the low end, running out of room here is reported with null and the caller has to handle
// it. A live temporary block is released first, even if the allocation then fails.
void *Hunk_HighAllocName(int size, const char *name) {
    if (size < 0) Sys_FatalError("Hunk_HighAllocName: bad size: %i", size);
    if (hunk_temp_active) {
        Hunk_FreeToHighMark(hunk_temp_mark);
        hunk_temp_active = false;
    }
    int64_t rounded = Hunk_Rounded(size);
    if (rounded > Hunk_FreeSpace()) {
        Con_Write("Hunk_HighAlloc: failed on %i bytes\n", static_cast<int>(rounded > INT_MAX ? INT_MAX : rounded));
        return nullptr;
    }
    hunk_high_used += static_cast<int>(rounded);
    Cache_ClearAbove(hunk_high_used);
    // The high end grows downwards, so the new block starts at the updated edge and hunk_high_used
    // has to be raised before this address is worked out.
    auto *h = reinterpret_cast<hunk_header *>(hunk_base + hunk_size - hunk_high_used);
    memset(h, 0, static_cast<size_t>(rounded));
    Hunk_WriteHeader(h, static_cast<int>(rounded), name);
    return h + 1;
}

// One temporary block exists at a time: a new one replaces the last, and any other high allocation
// or high mark call releases it too.
void *Hunk_AllocTemp(int size) {
    if (hunk_temp_active) {
        Hunk_FreeToHighMark(hunk_temp_mark);
        hunk_temp_active = false;
    }
    hunk_temp_mark = Hunk_GetHighMark();
    size = static_cast<int>((static_cast<int64_t>(size) + 15) & ~static_cast<int64_t>(15));
    void *buf = Hunk_HighAllocName(size, "temp");
    // Set only after the allocation, since Hunk_HighAllocName clears the flag. If the allocation
    // failed, the mark equals the present usage and the later release removes nothing.
    hunk_temp_active = true;
    return buf;
}

// Walks the low end only, hopping from header to header by block size.
void Hunk_Check() {
    uint8_t *end = hunk_base + hunk_low_used;
    for (uint8_t *p = hunk_base; p < end;) {
        auto *h = reinterpret_cast<hunk_header *>(p);
        if (end - p < HUNK_HEADER_SIZE || h->sentinel != HUNK_SENTINEL) Sys_FatalError("Hunk_Check: trahsed sentinal");
        // A size below the header's would stall the walk or send it backwards, so it is refused
        // before it is added to p.
        if (h->size < HUNK_HEADER_SIZE || h->size > (hunk_base + hunk_size) - p) Sys_FatalError("Hunk_Check: bad size");
        p += h->size;
    }
}

// --- zone ----------------------------------------------------------------------

struct memblock {
    int32_t size;      // whole block, header and trailer included
    int32_t tag;       // 0 = free
    int32_t id;        // ZONE_ID on a live header
    int32_t pad;
    // The ring runs in address order and closes through the zone's blocklist. Z_Free relies on
    // this: list neighbours are also neighbours in memory.
    memblock *next, *prev;
};
static_assert(sizeof(memblock) == ZONE_HEADER_SIZE);

struct alignas(16) memzone {
    int32_t size;      // the whole zone, this header included
    memblock blocklist;  // sentinel: size 0, tag 1, never merged or handed out
    // Where the next search begins. It must point at a live header, so Z_Free moves it when a
    // merge swallows the block it names.
    memblock *rover;
};
static_assert(sizeof(memzone) % 16 == 0);

static memzone *mainzone;

static void Z_ClearZone(memzone *zone, int size) {
    auto *block = reinterpret_cast<memblock *>(reinterpret_cast<uint8_t *>(zone) + sizeof(memzone));
    zone->blocklist.next = zone->blocklist.prev = block;
    // A nonzero tag makes the search and both merges in Z_Free pass over the sentinel without a
    // special case.
    zone->blocklist.tag = 1;
    zone->blocklist.id = 0;
    zone->blocklist.size = 0;
    zone->rover = block;
    zone->size = size;
    block->prev = block->next = &zone->blocklist;
    block->tag = 0;
    block->id = ZONE_ID;
    block->size = size - static_cast<int>(sizeof(memzone));
}

int Z_ZoneSize() { return mainzone ? mainzone->size : 0; }

static uint8_t *Z_Start() { return reinterpret_cast<uint8_t *>(mainzone) + sizeof(memzone); }
static uint8_t *Z_End() { return reinterpret_cast<uint8_t *>(mainzone) + mainzone->size; }

// True when the address could be a block header inside the zone.
static bool Z_InZone(const void *p) {
    auto *b = static_cast<const uint8_t *>(p);
    return mainzone && b >= Z_Start() && b + ZONE_HEADER_SIZE <= Z_End() &&
           (reinterpret_cast<uintptr_t>(b) & 15) == 0;
}

void *Z_TagMalloc(int size, int tag) {
    if (!tag) Sys_FatalError("Z_TagMalloc: tried to use a 0 tag");
    if (!mainzone || size < 0 || size > mainzone->size) return nullptr;

    // Header, trailer and rounding are added here: a request of 5 gives 5 + 32 + 4 + 15 = 56, cut
    // down to 48. The size check above keeps this sum inside an int.
    int needed = (size + ZONE_HEADER_SIZE + ZONE_TRAILER_SIZE + 15) & ~15;
    // Every block of the ring is looked at once, starting at the rover and
    // ending with the one just before it.
    memblock *base = mainzone->rover;
    while (base->tag || base->size < needed) {
        base = base->next;
        if (base == mainzone->rover) return nullptr;
    }

    int extra = base->size - needed;
    // A small remainder stays with the block. With 64 bytes over nothing is split off; with 80 a
    // free block of 80 is made. Z_BlockSize can therefore report more than the request needed.
    if (extra > ZONE_MIN_FRAGMENT) {
        auto *fresh = reinterpret_cast<memblock *>(reinterpret_cast<uint8_t *>(base) + needed);
        fresh->size = extra;
        fresh->tag = 0;
        fresh->id = ZONE_ID;
        fresh->pad = 0;
        fresh->prev = base;
        fresh->next = base->next;
        fresh->next->prev = fresh;
        base->next = fresh;
        base->size = needed;
    }

    base->tag = tag;
    mainzone->rover = base->next;
    base->id = ZONE_ID;
    int32_t marker = ZONE_ID;
    // The marker fills the last four bytes of the block, so it is written after the split has
    // settled base->size.
    memcpy(reinterpret_cast<uint8_t *>(base) + base->size - ZONE_TRAILER_SIZE, &marker, sizeof marker);
    return base + 1;
}

// Z_TagMalloc answers null on failure and leaves old bytes in the block; this wrapper stops the
// program instead and clears the data. The heap check walks the whole ring on each call.
void *Z_Malloc(int size) {
    Z_CheckHeap();
    void *buf = Z_TagMalloc(size, 1);
    if (!buf) Sys_FatalError("Z_Malloc: failed on allocation of %i bytes", size);
    memset(buf, 0, static_cast<size_t>(size));
    return buf;
}

void Z_Free(void *ptr) {
    if (!ptr) Sys_FatalError("Z_Free: NULL pointer");
    auto *block = reinterpret_cast<memblock *>(static_cast<uint8_t *>(ptr) - ZONE_HEADER_SIZE);
    // A pointer from elsewhere is reported without reading memory before it.
    if (!Z_InZone(block) || block->id != ZONE_ID) {
        Con_DevWrite("Z_Free: freed a pointer without ZONEID\n");
        return;
    }
    if (block->tag == 0) Sys_FatalError("Z_Free: freed a freed pointer");

    block->tag = 0;
    memblock *other = block->prev;
    // Merging with both neighbours at once keeps the rule that no two free blocks touch, which
    // Z_CheckHeap enforces. Freeing 48 bytes between free blocks of 96 and 64 gives 144, then 208.
    if (!other->tag) {
        other->size += block->size;
        other->next = block->next;
        other->next->prev = other;
        if (block == mainzone->rover) mainzone->rover = other;
        // The merged block now starts at the previous header, so the step below must extend that
        // one.
        block = other;
    }
    other = block->next;
    if (!other->tag) {
        block->size += other->size;
        block->next = other->next;
        block->next->prev = block;
        if (other == mainzone->rover) mainzone->rover = block;
    }
}

void Z_CheckHeap() {
    if (!mainzone) return;
    for (memblock *block = mainzone->blocklist.next;; block = block->next) {
        // The last block links back to the sentinel, which lies before it in memory, so the
        // touching test does not apply to it.
        if (block->next == &mainzone->blocklist) break;
        if (reinterpret_cast<uint8_t *>(block) + block->size != reinterpret_cast<uint8_t *>(block->next) ||
            !Z_InZone(block->next))
            Sys_FatalError("Z_CheckHeap: block size does not touch the next block\n");
        if (block->next->prev != block) Sys_FatalError("Z_CheckHeap: next block doesn't have proper back link\n");
        if (!block->tag && !block->next->tag) Sys_FatalError("Z_CheckHeap: two consecutive free blocks\n");
    }
}

char *Z_CopyString(const char *text) {
    if (!text) text = "";
    size_t len = strlen(text);
    if (len >= static_cast<size_t>(INT_MAX)) Sys_FatalError("Z_Malloc: failed on allocation of %i bytes", INT_MAX);
    char *copy = static_cast<char *>(Z_Malloc(static_cast<int>(len + 1)));
    memcpy(copy, text, len + 1);
    return copy;
}

// Answers 0 for a pointer that does not belong to a zone block. The size includes header, trailer
// and slack.
int Z_BlockSize(const void *ptr) {
    auto *block = reinterpret_cast<const memblock *>(static_cast<const uint8_t *>(ptr) - ZONE_HEADER_SIZE);
    if (!Z_InZone(block) || block->id != ZONE_ID) return 0;
    return block->size;
}

// Headers are counted and the blocks may be scattered, so a single request of this total can still
// fail.
int Z_FreeBytes() {
    if (!mainzone) return 0;
    int total = 0;
    for (memblock *b = mainzone->blocklist.next; b != &mainzone->blocklist; b = b->next)
        if (!b->tag) total += b->size;
    return total;
}

// --- cache ---------------------------------------------------------------------

struct cache_system {
    int32_t size;      // whole block, header included
    int32_t pad;
    // Lets the cache clear or redirect the owner's pointer, so a cache_user must stay at its
    // address while its block is cached.
    cache_user *user;
    char name[16];
    cache_system *prev, *next;          // address order
    cache_system *lru_prev, *lru_next;  // lru_next of the head is the most recently used
};
static_assert(sizeof(cache_system) == CACHE_HEADER_SIZE);

// Sentinel of both rings. An empty ring points at the head itself, and lru_prev of the head is the
// least recently used block, the first to be evicted.
static cache_system cache_head;

static void Cache_MakeLRU(cache_system *cs) {
    if (cs->lru_next || cs->lru_prev) Sys_FatalError("Cache_MakeLRU: active link");
    cache_head.lru_next->lru_prev = cs;
    cs->lru_next = cache_head.lru_next;
    cs->lru_prev = &cache_head;
    cache_head.lru_next = cs;
}

static void Cache_UnlinkLRU(cache_system *cs) {
    if (!cs->lru_next || !cs->lru_prev) Sys_FatalError("Cache_UnlinkLRU: NULL link");
    cs->lru_next->lru_prev = cs->lru_prev;
    cs->lru_prev->lru_next = cs->lru_next;
    // Null links mark a block as out of the list; Cache_MakeLRU refuses one that still has any.
    cs->lru_prev = cs->lru_next = nullptr;
}

// Places a block of `size` bytes (header included) in the free middle of the
// hunk, or answers null. With `nobottom` the gap right above the low end is
// not used, so a block being moved out of the way of the low hunk goes higher.
static cache_system *Cache_TryAlloc(int size, bool nobottom) {
    uint8_t *low_end = hunk_base + hunk_low_used;
    uint8_t *high_end = hunk_base + hunk_size - hunk_high_used;

    if (cache_head.prev == &cache_head) {
        if (!nobottom) {
            // With an empty cache there is nothing left to evict, so a lack of room is final here
            // rather than a null answer.
            if (hunk_size - hunk_high_used - hunk_low_used < size)
                Sys_FatalError("Cache_TryAlloc: %i is greater then free hunk", size);
            auto *fresh = reinterpret_cast<cache_system *>(low_end);
            memset(fresh, 0, sizeof *fresh);
            fresh->size = size;
            cache_head.prev = cache_head.next = fresh;
            fresh->prev = fresh->next = &cache_head;
            Cache_MakeLRU(fresh);
            return fresh;
        }
        // Nothing is cached, so there is no block to keep clear of.
        if (high_end - low_end < size) return nullptr;
    }

    uint8_t *candidate = low_end;
    cache_system *cs = cache_head.next;
    cache_system *place_before = &cache_head;
    bool found = false;
    for (; cs != &cache_head; cs = cs->next) {
        uint8_t *block = reinterpret_cast<uint8_t *>(cs);
        // First fit in address order: candidate is the end of the space passed so far, and the gap
        // up to this block must hold the request.
        if ((!nobottom || cs != cache_head.next) && block - candidate >= size) {
            place_before = cs;
            found = true;
            break;
        }
        // A block being moved may lie partly below the new low end; never
        // reuse space below that end.
        uint8_t *end = block + cs->size;
        if (end > candidate) candidate = end;
    }
    if (!found && high_end - candidate < size) return nullptr;

    auto *fresh = reinterpret_cast<cache_system *>(candidate);
    memset(fresh, 0, sizeof *fresh);
    fresh->size = size;
    // Linked in before the block that follows the gap, or before the head when it goes last, which
    // keeps the ring in address order.
    fresh->next = place_before;
    fresh->prev = place_before->prev;
    place_before->prev->next = fresh;
    place_before->prev = fresh;
    Cache_MakeLRU(fresh);
    return fresh;
}

static cache_system *Cache_BlockOf(const cache_user *handle) {
    return static_cast<cache_system *>(handle->data) - 1;
}

void Cache_Free(cache_user *handle) {
    if (!handle->data) Sys_FatalError("Cache_Free: not allocated");
    cache_system *cs = Cache_BlockOf(handle);
    cs->prev->next = cs->next;
    cs->next->prev = cs->prev;
    cs->next = cs->prev = nullptr;
    handle->data = nullptr;
    Cache_UnlinkLRU(cs);
}

// Moves a block out of the way of a growing hunk end, or evicts it when there
// is no room elsewhere (its owner then sees a null handle and reloads).
static void Cache_Relocate(cache_system *c) {
    // The old block is still linked during the search, so its own space is not offered and the
    // copy cannot overlap it.
    cache_system *fresh = Cache_TryAlloc(c->size, true);
    if (fresh) {
        memcpy(fresh + 1, c + 1, static_cast<size_t>(c->size) - sizeof(cache_system));
        fresh->user = c->user;
        memcpy(fresh->name, c->name, sizeof fresh->name);
        // Cache_Free finds the old block through the handle and then nulls it, so the new address
        // is stored only afterwards.
        Cache_Free(c->user);
        fresh->user->data = fresh + 1;
    } else {
        Cache_Free(c->user);
    }
}

static void Cache_ClearBelow(int new_low_used) {
    for (;;) {
        cache_system *c = cache_head.next;
        if (c == &cache_head) return;
        // Blocks are in address order, so once the first one clears the new end all the others do
        // too.
        if (reinterpret_cast<uint8_t *>(c) >= hunk_base + new_low_used) return;
        Cache_Relocate(c);
    }
}

static void Cache_ClearAbove(int new_high_used) {
    cache_system *moved = nullptr;
    for (;;) {
        cache_system *c = cache_head.prev;
        if (c == &cache_head) return;
        if (reinterpret_cast<uint8_t *>(c) + c->size <= hunk_base + hunk_size - new_high_used) return;
        if (c == moved) {
            Cache_Free(c->user);
        } else {
            Cache_Relocate(c);
            moved = c;
        }
    }
}

// Moves the block to the front of the LRU list. Call it again after any hunk or cache allocation,
// since those can move or evict the block and leave an earlier pointer stale.
void *Cache_Lookup(cache_user *handle) {
    if (!handle->data) return nullptr;
    cache_system *cs = Cache_BlockOf(handle);
    Cache_UnlinkLRU(cs);
    Cache_MakeLRU(cs);
    return handle->data;
}

void *Cache_Alloc(cache_user *handle, int size, const char *name) {
    if (handle->data) Sys_FatalError("Cache_Alloc: allready allocated");
    if (size <= 0) Sys_FatalError("Cache_Alloc: size %i", size);

    // A request of 100 becomes 100 + 64 + 15 = 179, cut down to 176.
    int64_t rounded = (static_cast<int64_t>(size) + CACHE_HEADER_SIZE + 15) & ~static_cast<int64_t>(15);
    if (rounded > INT_MAX) Sys_FatalError("Cache_Alloc: out of memory");
    for (;;) {
        cache_system *cs = Cache_TryAlloc(static_cast<int>(rounded), false);
        if (cs) {
            memset(cs->name, 0, sizeof cs->name);
            if (name)
                for (int i = 0; i < 15 && name[i]; i++) cs->name[i] = name[i];
            handle->data = cs + 1;
            cs->user = handle;
            break;
        }
        if (cache_head.lru_prev == &cache_head) Sys_FatalError("Cache_Alloc: out of memory");
        // Evicts one block, the least recently used, then tries again, until a gap is large
        // enough.
        Cache_Free(cache_head.lru_prev->user);
    }
    return Cache_Lookup(handle);
}

void Cache_FlushAll() {
    while (cache_head.next != &cache_head) Cache_Free(cache_head.next->user);
}

void Cache_ReportSize() {
    Con_DevWrite("%4.1f megabyte data cache\n", (hunk_size - hunk_high_used - hunk_low_used) / static_cast<float>(1024 * 1024));
}

// --- start-up ------------------------------------------------------------------

void Memory_Init(void *base, int size) {
    // Blocks are 16-aligned only if the hunk starts on a 16-byte boundary.
    uintptr_t address = reinterpret_cast<uintptr_t>(base);
    // A base address ending in 8 skips 8 bytes; an aligned one gives 16, which the mask turns into
    // 0.
    int skip = static_cast<int>((16 - (address & 15)) & 15);
    hunk_base = static_cast<uint8_t *>(base) + skip;
    hunk_size = size > skip ? (size - skip) & ~15 : 0;
    hunk_low_used = hunk_high_used = 0;
    hunk_temp_active = false;
    hunk_temp_mark = 0;
    mainzone = nullptr;

    cache_head = cache_system{};
    // The rings must be closed before the first hunk allocation, because Cache_ClearBelow walks
    // them.
    cache_head.next = cache_head.prev = &cache_head;
    cache_head.lru_next = cache_head.lru_prev = &cache_head;

    // Commands and aliases live in the pools being reset here.
    Cmd_ResetLists();
    Cmd_AddCommand("flush", Cache_FlushAll);

    int64_t zonesize = ZONE_DEFAULT_SIZE;
    int p = COM_FindArg("-zone");
    if (p) {
        if (p < com_argc - 1) {
            zonesize = static_cast<int64_t>(COM_ParseInt(com_argv[p + 1])) * 1024;
            // A zone too small to hold its own header would corrupt the hunk.
            if (zonesize < 64 * 1024) zonesize = 64 * 1024;
            // The cap keeps the size, and the sum made in Z_TagMalloc, within an int.
            if (zonesize > 0x40000000) zonesize = 0x40000000;
        } else {
            Sys_FatalError("Memory_Init: you must specify a size in KB after -zone");
        }
    }
    int zsize = static_cast<int>(zonesize) & ~15;
    mainzone = static_cast<memzone *>(Hunk_AllocName(zsize, "zone"));
    Z_ClearZone(mainzone, zsize);
}
