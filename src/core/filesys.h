// The virtual file system: search paths of directories and pack files, the
// loaders into the memory pools, the game directory and safe path checking.
#pragma once

#include "core/cvar.h"
#include "core/zone.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    MAX_FILES_IN_PACK = 2048,
    MAX_OSPATH = 512,
    MAX_QPATH = 256,            // a pack entry's name in memory
    PACK_HEADER_SIZE = 12,
    PACK_ENTRY_SIZE = 64,
    PACK_NAME_SIZE = 56,        // 55 characters and the NUL on disk
};

// A pack in memory: its directory, checked against the file when it was read,
// and a hash index over the names (first entry of a name wins, as in a scan).
// An index slot holds the entry number + 1 in its low 16 bits (0 = empty) and
// 16 more bits of the name's hash above them, so a lookup compares only names
// whose hash agrees.
struct packfile {
    char name[MAX_QPATH];
    int filepos, filelen;
};
struct pack {
    char filename[MAX_OSPATH];
    int handle;                 // platform handle, open for the whole process
    int numfiles;
    packfile *files;
    uint32_t *index;
    int index_mask;
};
struct searchpath {
    char filename[MAX_OSPATH];  // the directory or the pack file
    pack *pak;                  // null for a directory
    searchpath *next;
};

extern searchpath *fs_searchpaths;   // searched from the head
extern char com_gamedir[MAX_OSPATH];
extern char com_gamename[MAX_OSPATH];
extern char com_cachedir[MAX_OSPATH];
extern int  com_filesize;        // size of the file found last, -1 when not found
extern bool fs_proghack;         // -proghack: skip the newest entry for "progs.dat"
extern cvar cmdline;

void FS_Init();                  // variables, the path command, the search paths, cmdline
void FS_Start();
// Whether some search path holds gfx.wad (any case), the first file start-up
// needs; when none does, FS_ReportMissingGameData prints where the engine
// looked and the switches that point it at the data (called by FS_Start).
bool FS_HasBaseGameData();
void FS_ReportMissingGameData(const char *basedir);
void FS_AddGameDir(const char *dir);
// Closes every pack and forgets the search list and the directories: the state
// before FS_Start (tests and a restart start afresh).
void FS_Shutdown();

// The pack directory reader, usable on any data: each step answers false with
// the reason in `error` (naming `name`) and never reads outside what it is
// given. FS_CheckPackHeader checks the 12-byte header against the file's
// length; FS_ReadPackEntries checks and decodes num_files 64-byte entries.
bool FS_CheckPackHeader(const uint8_t header[PACK_HEADER_SIZE], int64_t file_length, const char *name,
                        int *dir_offset, int *num_files, char *error, size_t error_size);
bool FS_ReadPackEntries(const uint8_t *directory, int num_files, int64_t file_length, const char *name,
                        packfile *files, char *error, size_t error_size);
// Both steps over a pack held in memory; files must hold MAX_FILES_IN_PACK.
bool FS_ReadPackDirectory(const uint8_t *data, size_t size, const char *name, packfile *files,
                          int *num_files, char *error, size_t error_size);
// Opens a pack file: null when it cannot be opened; a malformed pack is fatal
// (start-up data) with a message naming the file.
pack *FS_OpenPack(const char *path);
// Builds the name index of a pack whose entries are filled in (hunk memory,
// "packfile"). Without an index, lookups scan the entries in order.
void FS_IndexPack(pack *p);
// The entry of a pack with exactly this name (case-sensitive), or null.
const packfile *FS_FindInPack(const pack *p, const char *name);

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
// The safe writer above and these two open a full path that lies in the game
// directory only where it stays there: a directory on the way that is a
// symbolic link out of the game directory, or a link as the file itself
// (for these two), is refused. Writing creates the missing directories and
// the file, and empties it unless `append`. Null on failure, silently (the
// caller reports), with the reason in FS_FileErrorText.
FILE *FS_OpenGameFileWrite(const char *path, bool append);
FILE *FS_OpenGameFileRead(const char *path);
const char *FS_FileErrorText();

// Set by the screen once its disc icon picture is loaded: called while a file
// loads to show disk activity. Null until then.
extern void (*fs_disk_activity_hook)();
