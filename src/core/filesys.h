// The virtual file system: search paths of directories and pack files, the
// loaders into the memory pools, the game directory and safe path checking.
#pragma once

#include "core/zone.h"
#include <cstdint>
#include <cstdio>

enum { MAX_FILES_IN_PACK = 2048, MAX_OSPATH = 512 };

extern char com_gamedir[MAX_OSPATH];
extern char com_gamename[MAX_OSPATH];
extern int  com_filesize;        // size of the file found last, -1 when not found

void FS_Init();                  // variables, the path command, the search paths, cmdline
void FS_Start();
void FS_AddGameDir(const char *dir);

int  COM_FindFile(const char *path, int *handle, FILE **stream);
int  FS_OpenHandle(const char *path, int *handle);
int  FS_OpenStream(const char *path, FILE **stream);
void FS_CloseHandle(int handle);

uint8_t *FS_LoadToHunk(const char *path);
uint8_t *FS_LoadToTemp(const char *path);
uint8_t *FS_LoadToCache(const char *path, cache_user *handle);
uint8_t *FS_LoadToBuffer(const char *path, uint8_t *buffer, int size);

// Writes "%s/%s" (game directory, name) safely (see below); false with a
// printed message when it fails. Never ends the program.
bool COM_WriteFile(const char *name, const void *data, int length);
void FS_MakeDirs(const char *path);
void FS_CopyFile(const char *from, const char *to);

// A relative game path from outside (a remote client, a game program, a save or
// demo name) is accepted only if it cannot leave the game directories: no
// absolute path, no ".." component, no "\" or ":", no control characters.
// Prints a clear message naming the path and returns false otherwise.
bool FS_IsSafePath(const char *path, const char *what);

// Writing a file safely: FS_BeginSafeWrite creates the missing directories of
// `path` and opens a new temporary file beside it (its name goes to tmp_out);
// FS_FinishSafeWrite closes it and, only when every write and the close
// succeeded, renames it over `path`. Either prints a message naming the file
// and returns null/false on failure (the old file is then left untouched and
// the temporary removed); neither ever ends the program. FS_AbortSafeWrite
// drops a write in progress.
FILE *FS_BeginSafeWrite(const char *path, char *tmp_out, size_t tmp_size);
bool  FS_FinishSafeWrite(FILE *file, const char *tmp, const char *path);
void  FS_AbortSafeWrite(FILE *file, const char *tmp);
// All in one: the whole of `data` into `path` (a full path, not a game path).
bool  FS_WriteFileSafely(const char *path, const void *data, size_t length);
