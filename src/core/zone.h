// Memory pools carved from the one block: the two-ended hunk, the zone heap
// for small strings and records, and the evictable LRU cache between the
// hunk's ends.
#pragma once

#include <cstddef>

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

void *Z_Malloc(int size);
void *Z_TagMalloc(int size, int tag);
void  Z_Free(void *ptr);
void  Z_CheckHeap();
char *Z_CopyString(const char *text);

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
