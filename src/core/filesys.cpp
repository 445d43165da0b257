// TEMPORARY placeholder (owned by the file-system work).
#include "core/filesys.h"
char com_gamedir[MAX_OSPATH] = ".";
char com_gamename[MAX_OSPATH];
int com_filesize = -1;
void FS_Init() {}
void FS_Start() {}
void FS_AddGameDir(const char *) {}
int COM_FindFile(const char *, int *h, FILE **s) { if (h) *h = -1; if (s) *s = nullptr; return -1; }
int FS_OpenHandle(const char *p, int *h) { return COM_FindFile(p, h, nullptr); }
int FS_OpenStream(const char *p, FILE **s) { return COM_FindFile(p, nullptr, s); }
void FS_CloseHandle(int) {}
uint8_t *FS_LoadToHunk(const char *) { return nullptr; }
uint8_t *FS_LoadToTemp(const char *) { return nullptr; }
uint8_t *FS_LoadToCache(const char *, cache_user *) { return nullptr; }
uint8_t *FS_LoadToBuffer(const char *, uint8_t *, int) { return nullptr; }
bool FS_IsSafePath(const char *, const char *) { return false; }
