// The platform file layer beyond the numbered handles of sys.h: regular-file
// opens, temporary files for safe replacement, sorted directory listings and
// the case-insensitive lookup. Implemented in sys_file.cpp.
#pragma once

#include "platform/sys.h"

// Opens an existing regular file for binary reading (never a directory, FIFO or
// device; the open does not block). Null when it is missing or not regular.
FILE *Sys_OpenRegularStream(const char *path);
// Size of a regular file in bytes, or -1 when it is missing or not regular.
long long Sys_RegularFileSize(const char *path);
// A new empty file beside `path` with a unique temporary name (written to
// tmp_out), opened for binary writing. Null (errno set) on failure.
FILE *Sys_CreateTempBeside(const char *path, char *tmp_out, size_t tmp_size);
bool Sys_RenameFile(const char *from, const char *to);   // replaces `to`
void Sys_RemoveFile(const char *path);
const char *Sys_ErrorText();                          // text of the last system error
// Calls `fn` for each name in a directory (not "." or ".."), in byte order.
// Returns the number of names, or -1 when the directory cannot be read.
int  Sys_ListDirectory(const char *dir, void (*fn)(const char *name, void *ctx), void *ctx);
// Looks `relative` (components separated by "/") up under `dir` ignoring the
// letter case of every component; writes the path as it exists on disk
// ("dir/Real/Name") to out. Directory listings are cached until
// Sys_ForgetDirectoryCache, which every file write through this layer calls.
bool Sys_FindNoCase(const char *dir, const char *relative, char *out, size_t out_size);
void Sys_ForgetDirectoryCache();
