// Memory pools carved from the one block: the two-ended hunk, the zone heap
// for small strings and records, and the evictable LRU cache between the
// hunk's ends.
#pragma once

#include <cstddef>

// Header sizes as laid out on a 64-bit host: every header is a multiple of 16
// bytes so that all blocks stay 16-aligned.
enum {
    HUNK_HEADER_SIZE = 16,
    ZONE_HEADER_SIZE = 32,
    ZONE_TRAILER_SIZE = 4,
    CACHE_HEADER_SIZE = 64,
    ZONE_MIN_FRAGMENT = 64,       // a free block larger than the request by more is split
    ZONE_DEFAULT_SIZE = 0x100000,
    HUNK_SENTINEL = 0x1DF001ED,
    ZONE_ID = 0x1D4A11,
};

void Memory_Init(void *base, int size);

void *Hunk_AllocName(int size, const char *name);
void *Hunk_AllocUnnamed(int size);
void *Hunk_HighAllocName(int size, const char *name);  // null on a soft failure
void *Hunk_AllocTemp(int size);                         // null on a soft failure
int   Hunk_GetLowMark();
void  Hunk_FreeToLowMark(int mark);
int   Hunk_GetHighMark();
void  Hunk_FreeToHighMark(int mark);
void  Hunk_Check();
int   Hunk_FreeSpace();
int   Hunk_HighUsed();       // bytes used from the high end, temporary block included

void *Z_Malloc(int size);
void *Z_TagMalloc(int size, int tag);
void  Z_Free(void *ptr);
void  Z_CheckHeap();
char *Z_CopyString(const char *text);
int   Z_BlockSize(const void *ptr);   // whole block size (header included) of a live block
int   Z_ZoneSize();                   // size of the main zone in bytes
int   Z_FreeBytes();                  // sum of the free blocks' sizes

// A cache owner's handle: the cache writes the data address into `data`, or
// null when it evicts the block.
struct cache_user {
    void *data;
};

void *Cache_Alloc(cache_user *handle, int size, const char *name);
void *Cache_Lookup(cache_user *handle);
void  Cache_Free(cache_user *handle);
void  Cache_FlushAll();
void  Cache_ReportSize();
