// The platform file layer beyond the numbered handles of sys.h: regular-file
// opens, temporary files for safe replacement, sorted directory listings and
// the case-insensitive lookup. Implemented in sys_file.cpp.
#pragma once

#include "platform/sys.h"

#include <cstdint>
#include <cstring>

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
// ("dir/Real/Name") to out. Directory listings are kept in memory: those of
// watched directories until the kernel reports a change in them, the others
// until Sys_ForgetDirectoryCache, which every file write through this layer calls.
bool Sys_FindNoCase(const char *dir, const char *relative, char *out, size_t out_size);
void Sys_ForgetDirectoryCache();
// Whether a game file `relative` may be under `dir`: the name as written, else
// as Sys_FindNoCase finds it; writes the path to open to out. In a watched
// directory the answer comes from its listing without a system call (a name
// that is listed may still fail to open: it is a directory, or went away);
// elsewhere the system is asked for the name as written first. False only
// when there is no such name (or the path would not fit in out).
bool Sys_FindGamePath(const char *dir, const char *relative, char *out, size_t out_size);

// What lies at a path, without following a symbolic link in its last component.
enum { SYS_PATH_MISSING, SYS_PATH_REGULAR, SYS_PATH_LINK, SYS_PATH_OTHER };
int Sys_PathKind(const char *path);

// Whether every directory of `path` (which must begin with `root` and "/")
// resolves, links followed, to `root` itself or to a directory beneath it.
// With make_dirs the missing directories are created on the way, each only
// after its parent passed. SYS_BENEATH_OUTSIDE when a directory on the way
// leads out of `root`, SYS_BENEATH_ERROR (errno set) when one cannot be
// resolved or made. The last component is not looked at: open it with the
// no-follow functions below.
enum { SYS_BENEATH_OK, SYS_BENEATH_OUTSIDE, SYS_BENEATH_ERROR };
int Sys_CheckBeneath(const char *root, const char *path, bool make_dirs);
// A regular file opened without following a symbolic link in the last
// component (a link there fails with ELOOP), and without blocking on a FIFO.
// Writing creates a missing file and empties an existing one unless `append`.
// Null (errno set) on failure.
FILE *Sys_OpenReadNoFollow(const char *path);
FILE *Sys_OpenWriteNoFollow(const char *path, bool append);

// A hash of the n bytes of a name, eight at a time (file lookups hash every
// name and path component they are asked for); with fold, ASCII capitals
// hash as small letters. Reads only the name's own bytes.
inline uint64_t Sys_FoldWord(uint64_t w) {
    // A byte gets 0x20 added exactly when it lies in 'A'..'Z'.
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t low7 = w & ~high;
    uint64_t from_a = low7 + (0x80 - 'A') * ones;       // high bit: byte >= 'A'
    uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ones;   // high bit: byte > 'Z'
    return w | ((from_a & ~past_z & ~w & high) >> 2);
}

inline uint32_t Sys_NameHash(const char *s, size_t n, bool fold) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    const bool full = n >= 8;   // the tail may then be read as the name's last eight bytes
    for (; n >= 8; s += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        h = (h ^ (fold ? Sys_FoldWord(w) : w)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (n) {
        uint64_t w;
        if (full) {
            memcpy(&w, s + n - 8, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            memcpy(&a, s, 4);
            memcpy(&b, s + n - 4, 4);
            w = static_cast<uint64_t>(a) << 32 | b;
        } else {
            w = static_cast<uint64_t>(static_cast<uint8_t>(s[0])) << 16 |
                static_cast<uint64_t>(static_cast<uint8_t>(s[n >> 1])) << 8 | static_cast<uint8_t>(s[n - 1]);
        }
        h = (h ^ (fold ? Sys_FoldWord(w) : w)) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    return static_cast<uint32_t>(h);
}
