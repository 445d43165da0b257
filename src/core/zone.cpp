// TEMPORARY placeholder (owned by the memory-pool work): plain heap calls so
// the tree links until the real zone, hunk and cache land.
#include "core/zone.h"
#include <cstdlib>
#include <cstring>

void Memory_Init(void *, int) {}
void *Hunk_AllocName(int size, const char *) { return calloc(1, size > 0 ? size : 1); }
void *Hunk_AllocUnnamed(int size) { return Hunk_AllocName(size, "unknown"); }
void *Hunk_HighAllocName(int size, const char *n) { return Hunk_AllocName(size, n); }
void *Hunk_AllocTemp(int size) { return Hunk_AllocName(size, "temp"); }
int Hunk_GetLowMark() { return 0; }
void Hunk_FreeToLowMark(int) {}
int Hunk_GetHighMark() { return 0; }
void Hunk_FreeToHighMark(int) {}
void Hunk_Check() {}
int Hunk_FreeSpace() { return 1 << 30; }
void *Z_Malloc(int size) { return calloc(1, size > 0 ? size : 1); }
void *Z_TagMalloc(int size, int) { return Z_Malloc(size); }
void Z_Free(void *p) { free(p); }
void Z_CheckHeap() {}
char *Z_CopyString(const char *t) { char *c = (char *)Z_Malloc((int)strlen(t) + 1); strcpy(c, t); return c; }
void *Cache_Alloc(cache_user *h, int size, const char *) { h->data = calloc(1, size); return h->data; }
void *Cache_Lookup(cache_user *h) { return h->data; }
void Cache_Free(cache_user *h) { free(h->data); h->data = nullptr; }
void Cache_FlushAll() {}
void Cache_ReportSize() {}
