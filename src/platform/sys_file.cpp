// The platform file layer: numbered handles 1..29 over stdio streams, regular-
// file checks, temporary files for safe replacement, sorted directory listings
// and the lookup of game files in directories (with the case-insensitive retry
// for game data copied from other systems) from listings kept in memory.
#include "platform/sys_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kMaxHandles = 30;   // slot 0 is never given out

// A handle's stream and the position a seek asked for. The seek is made by
// the next read or write: a pack's shared handle is positioned at every
// lookup that finds an entry in it, and most lookups are never followed by a
// read of that handle.
struct HandleSlot {
    FILE *stream;
    bool seek_pending;
    int seek_to;
};
HandleSlot sys_handles[kMaxHandles];

int FindFreeHandle() {
    for (int i = 1; i < kMaxHandles; i++)
        if (!sys_handles[i].stream) return i;
    Sys_FatalError("out of handles");
}

FILE *HandleStream(int handle) {
    if (handle < 1 || handle >= kMaxHandles) return nullptr;
    return sys_handles[handle].stream;
}

// The stream of a handle positioned where the last seek asked; null when the
// handle is not open or that seek fails.
FILE *PositionedStream(int handle) {
    FILE *f = HandleStream(handle);
    if (!f) return nullptr;
    HandleSlot &slot = sys_handles[handle];
    if (slot.seek_pending) {
        slot.seek_pending = false;
        if (fseek(f, slot.seek_to, SEEK_SET) != 0) return nullptr;
    }
    return f;
}

// Opens without blocking (a FIFO would otherwise wait for a writer), checks the
// result is a regular file, then clears O_NONBLOCK so reads behave normally.
// `flags` add the access mode and any O_CREAT, O_APPEND or O_NOFOLLOW.
int OpenRegularFd(const char *path, long long *size, int flags = O_RDONLY) {
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    int now = fcntl(fd, F_GETFL);
    if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    if (size) *size = st.st_size;
    return fd;
}

// --- watching directories ----------------------------------------------------------
// A listing kept in memory may answer "no such file" only while nothing has
// changed in its directory. Every directory that is listed is watched with
// inotify, and the kernel signals each change (SIGIO) to the thread that set
// the watch up while it queues the event: a change made by that thread is
// counted before the call that made it returns, and a change made by another
// process is counted before anything that process does afterwards can reach
// this thread. A lookup then costs one comparison of the count instead of a
// system call. Directories that cannot be watched this way (no inotify, a
// network file system whose remote changes raise no event) are listed as
// before and every lookup in them asks the system.

int watch_fd = -1;
bool watch_tried;
std::atomic<unsigned> dir_changes{0};
unsigned dir_changes_seen;
thread_local bool on_watch_thread;   // the thread the kernel signals
struct sigaction previous_sigio;

void OnDirectoryChange(int sig, siginfo_t *info, void *context) {
    dir_changes.fetch_add(1, std::memory_order_relaxed);
    // Another user of SIGIO in the process still gets its signal.
    if (previous_sigio.sa_flags & SA_SIGINFO) {
        if (previous_sigio.sa_sigaction) previous_sigio.sa_sigaction(sig, info, context);
    } else if (previous_sigio.sa_handler != SIG_DFL && previous_sigio.sa_handler != SIG_IGN) {
        previous_sigio.sa_handler(sig);
    }
}

static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler needs a lock-free counter");

void StartWatching() {
    watch_tried = true;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    struct sigaction action {};
    action.sa_sigaction = OnDirectoryChange;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct f_owner_ex owner {};
    owner.type = F_OWNER_TID;
    owner.pid = static_cast<pid_t>(syscall(SYS_gettid));
    int flags = fcntl(fd, F_GETFL);
    if (sigaction(SIGIO, &action, &previous_sigio) != 0) {
        close(fd);
        return;
    }
    if (fcntl(fd, F_SETOWN_EX, &owner) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
        sigaction(SIGIO, &previous_sigio, nullptr);
        close(fd);
        return;
    }
    watch_fd = fd;
    on_watch_thread = true;
}

// Local file systems, whose every change raises an inotify event.
bool RaisesEvents(int dir_fd) {
    struct statfs st;
    if (fstatfs(dir_fd, &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:       // ext2, ext3, ext4
    case 0x58465342:   // xfs
    case 0x9123683E:   // btrfs
    case 0x01021994:   // tmpfs
    case 0x858458F6:   // ramfs
    case 0x794C7630:   // overlayfs
    case 0xF2F52010:   // f2fs
    case 0x2FC12FC1:   // zfs
    case 0xCA451A4E:   // bcachefs
    case 0x3153464A:   // jfs
    case 0x52654973:   // reiserfs
    case 0x4D44:       // fat
    case 0x2011BAB0:   // exfat
        return true;
    default:
        return false;
    }
}

// --- directory listings ------------------------------------------------------------
enum ListingState { LISTING_WATCHED, LISTING_UNWATCHED, LISTING_NOT_DIRECTORY, LISTING_UNREADABLE };

struct Listing {
    std::string path;
    int state = LISTING_UNREADABLE;
    std::vector<std::string> names;   // byte order
    std::vector<uint32_t> folded;     // hash of each name with ASCII letters folded
    std::vector<uint32_t> slots;      // name index + 1 by folded hash, 0 empty
    std::vector<Listing *> children;  // a name's listing once it was needed
};

// Listings by directory path, until something changes (or the engine writes).
std::unordered_map<std::string, std::unique_ptr<Listing>> listings;
Listing *recent_roots[8];   // the search directories looked in lately

char FoldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint32_t FoldedHash(const char *s, size_t n) { return Sys_NameHash(s, n, true); }

bool FoldedEqual(const std::string &name, const char *s, size_t n) {
    if (name.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (FoldChar(name[i]) != FoldChar(s[i])) return false;
    return true;
}

void ForgetListings() {
    listings.clear();
    for (Listing *&r : recent_roots) r = nullptr;
}

// Drops what the listings knew once the kernel has signalled a change.
void CatchUpWithChanges() {
    unsigned now = dir_changes.load(std::memory_order_acquire);
    if (now == dir_changes_seen) return;
    dir_changes_seen = now;
    // Emptied, so that the queue never fills up and every later change is
    // signalled again.
    char events[4096];
    while (read(watch_fd, events, sizeof events) > 0) {
    }
    ForgetListings();
}

void IndexListing(Listing *l) {
    size_t size = 2;
    while (size < l->names.size() * 2) size *= 2;
    l->slots.assign(size, 0);
    l->folded.resize(l->names.size());
    l->children.assign(l->names.size(), nullptr);
    for (size_t i = 0; i < l->names.size(); i++) {
        uint32_t h = FoldedHash(l->names[i].data(), l->names[i].size());
        l->folded[i] = h;
        size_t slot = h & (size - 1);
        while (l->slots[slot]) slot = (slot + 1) & (size - 1);
        l->slots[slot] = static_cast<uint32_t>(i + 1);
    }
}

// The listing of a directory, read when it is not known. A path that cannot
// be listed (no directory, or not readable) is not remembered: it is asked
// again next time.
Listing *GetListing(const std::string &path) {
    auto it = listings.find(path);
    if (it != listings.end()) return it->second.get();
    if (!watch_tried) StartWatching();
    // Watched before it is read, so that no change can fall between the two.
    bool watched = on_watch_thread && watch_fd >= 0 &&
                   inotify_add_watch(watch_fd, path.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR) >= 0;
    DIR *d = opendir(path.c_str());
    if (!d) {
        static Listing unlisted;
        unlisted.path = path;
        unlisted.state = errno == ENOTDIR ? LISTING_NOT_DIRECTORY : LISTING_UNREADABLE;
        return &unlisted;
    }
    auto l = std::make_unique<Listing>();
    l->path = path;
    l->state = watched && RaisesEvents(dirfd(d)) ? LISTING_WATCHED : LISTING_UNWATCHED;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        l->names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(l->names.begin(), l->names.end());
    IndexListing(l.get());
    return (listings[path] = std::move(l)).get();
}

bool Remembered(const Listing *l) { return l->state == LISTING_WATCHED || l->state == LISTING_UNWATCHED; }

Listing *GetRoot(const char *dir) {
    for (Listing *r : recent_roots)
        if (r && !strcmp(r->path.c_str(), dir)) return r;
    Listing *l = GetListing(dir);
    if (!Remembered(l)) return l;
    memmove(recent_roots + 1, recent_roots, sizeof recent_roots - sizeof recent_roots[0]);
    recent_roots[0] = l;
    return l;
}

Listing *GetChild(Listing *l, int i) {
    if (!l->children[i]) {
        Listing *c = GetListing(l->path + '/' + l->names[i]);
        if (!Remembered(c)) return c;
        l->children[i] = c;
    }
    return l->children[i];
}

// The name of a listing that is exactly `s`, else the first (in byte order)
// that matches it ignoring case; -1 when there is none.
int FindName(const Listing *l, const char *s, size_t n) {
    uint32_t h = FoldedHash(s, n);
    uint32_t mask = static_cast<uint32_t>(l->slots.size() - 1);
    int nocase = -1;
    for (uint32_t slot = h & mask; l->slots[slot]; slot = (slot + 1) & mask) {
        int i = static_cast<int>(l->slots[slot] - 1);
        if (l->folded[i] != h || l->names[i].size() != n) continue;
        if (!memcmp(l->names[i].data(), s, n)) return i;
        if ((nocase < 0 || i < nocase) && FoldedEqual(l->names[i], s, n)) nocase = i;
    }
    return nocase;
}

// The components of a relative path, without empty and "." ones (the system
// resolves "a//b" and "a/./b" as "a/b"). False when there are too many.
struct PathParts {
    const char *at[64];
    size_t length[64];
    int count = 0;
};

bool SplitPath(const char *relative, PathParts *parts) {
    for (const char *p = relative; *p;) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        if (n && !(n == 1 && p[0] == '.')) {
            if (parts->count == 64) return false;
            parts->at[parts->count] = p;
            parts->length[parts->count++] = n;
        }
        p += n;
        if (*p == '/') p++;
    }
    return true;
}

bool CopyPath(const std::string &dir, const std::string &name, char *out, size_t out_size) {
    if (dir.size() + 1 + name.size() + 1 > out_size) return false;
    memcpy(out, dir.data(), dir.size());
    out[dir.size()] = '/';
    memcpy(out + dir.size() + 1, name.c_str(), name.size() + 1);
    return true;
}

// Outcome of a lookup in listings: found, not there, or the listings cannot
// say (a directory on the way is not watched or cannot be read).
enum { LOOKUP_FOUND, LOOKUP_ABSENT, LOOKUP_ASK_SYSTEM };

int LookUp(const char *dir, const char *relative, bool need_watched, char *out, size_t out_size) {
    PathParts parts;
    if (!SplitPath(relative, &parts)) return LOOKUP_ASK_SYSTEM;
    Listing *l = GetRoot(dir);
    for (int k = 0; k < parts.count; k++) {
        if (l->state == LISTING_UNREADABLE) return need_watched ? LOOKUP_ASK_SYSTEM : LOOKUP_ABSENT;
        if (l->state == LISTING_NOT_DIRECTORY) return LOOKUP_ABSENT;
        if (need_watched && l->state != LISTING_WATCHED) return LOOKUP_ASK_SYSTEM;
        int i = FindName(l, parts.at[k], parts.length[k]);
        if (i < 0) return LOOKUP_ABSENT;
        if (k + 1 == parts.count)
            return CopyPath(l->path, l->names[i], out, out_size) ? LOOKUP_FOUND : LOOKUP_ABSENT;
        l = GetChild(l, i);
    }
    // No name at all: the directory itself, which is never a file to open.
    if (need_watched || l->path.size() + 1 > out_size) return LOOKUP_ABSENT;
    memcpy(out, l->path.c_str(), l->path.size() + 1);
    return LOOKUP_FOUND;
}

} // namespace

FILE *Sys_OpenRegularStream(const char *path) {
    int fd = OpenRegularFd(path, nullptr);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    if (!f) close(fd);
    return f;
}

long long Sys_RegularFileSize(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

int Sys_OpenRead(const char *path, int *handle) {
    *handle = -1;
    long long size = 0;
    int fd = OpenRegularFd(path, &size);
    if (fd < 0) return -1;
    if (size > INT_MAX) {   // lengths are 32-bit throughout the engine
        close(fd);
        return -1;
    }
    int slot = FindFreeHandle();
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return -1;
    }
    sys_handles[slot] = {f, false, 0};
    *handle = slot;
    return static_cast<int>(size);
}

int Sys_OpenWrite(const char *path) {
    int slot = FindFreeHandle();
    FILE *f = fopen(path, "wb");
    if (!f) Sys_FatalError("Error opening %s: %s", path, strerror(errno));
    Sys_ForgetDirectoryCache();
    sys_handles[slot] = {f, false, 0};
    return slot;
}

void Sys_CloseFile(int handle) {
    FILE *f = HandleStream(handle);
    if (!f) return;
    fclose(f);
    sys_handles[handle] = {};
}

void Sys_SeekFile(int handle, int position) {
    if (!HandleStream(handle)) return;
    sys_handles[handle].seek_pending = true;
    sys_handles[handle].seek_to = position;
}

int Sys_ReadFile(int handle, void *buffer, int count) {
    FILE *f = PositionedStream(handle);
    if (!f || count < 0) return -1;
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), f));
}

int Sys_WriteFile(int handle, const void *buffer, int count) {
    FILE *f = PositionedStream(handle);
    if (!f || count < 0) return -1;
    return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(count), f));
}

// The file is really opened, so one that exists but cannot be read counts as missing, unlike in
// Sys_RegularFileSize.
int Sys_FileExists(const char *path) {
    int fd = OpenRegularFd(path, nullptr);
    if (fd < 0) return -1;
    close(fd);
    return 1;
}

// Failure is silent, which covers a directory that already exists. Parents are not created.
void Sys_MakeDir(const char *path) {
    if (mkdir(path, 0755) == 0) Sys_ForgetDirectoryCache();
}

FILE *Sys_HandleStream(int handle) { return PositionedStream(handle); }

// Being in the same directory keeps a later rename within one file system. The suffix adds 10
// characters, so a 10-character path needs a buffer of 21 bytes with the NUL. On failure the name
// is emptied.
FILE *Sys_CreateTempBeside(const char *path, char *tmp_out, size_t tmp_size) {
    int n = snprintf(tmp_out, tmp_size, "%s.tmpXXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= tmp_size) {
        if (tmp_size) tmp_out[0] = 0;
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = mkstemp(tmp_out);
    if (fd < 0) {
        tmp_out[0] = 0;
        return nullptr;
    }
    // mkstemp makes the file private (0600); finished files are ordinary ones.
    mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old value goes straight back.
    umask(mask);
    // With a mask of 022 this gives 0644.
    fchmod(fd, 0666 & ~mask);
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        // close and unlink may change errno, which the caller reads for the reason.
        int saved = errno;
        close(fd);
        unlink(tmp_out);
        tmp_out[0] = 0;
        errno = saved;
        return nullptr;
    }
    Sys_ForgetDirectoryCache();
    return f;
}

bool Sys_RenameFile(const char *from, const char *to) {
    Sys_ForgetDirectoryCache();
    return rename(from, to) == 0;
}

void Sys_RemoveFile(const char *path) {
    Sys_ForgetDirectoryCache();
    unlink(path);
}

const char *Sys_ErrorText() { return strerror(errno); }

// Reads the directory afresh instead of using the cache, and closes it before the first call, so
// `fn` may add or remove files without disturbing the walk.
int Sys_ListDirectory(const char *dir, void (*fn)(const char *name, void *ctx), void *ctx) {
    DIR *d = opendir(dir);
    if (!d) return -1;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) fn(name.c_str(), ctx);
    return static_cast<int>(names.size());
}

bool Sys_FindNoCase(const char *dir, const char *relative, char *out, size_t out_size) {
    CatchUpWithChanges();
    return LookUp(dir, relative, false, out, out_size) == LOOKUP_FOUND;
}

bool Sys_FindGamePath(const char *dir, const char *relative, char *out, size_t out_size) {
    CatchUpWithChanges();
    if (on_watch_thread || !watch_tried) {
        int found = LookUp(dir, relative, true, out, out_size);
        if (found != LOOKUP_ASK_SYSTEM) return found == LOOKUP_FOUND;
    }
    // The system's answer for the name as written, then the listings' ignoring case.
    int n = snprintf(out, out_size, "%s/%s", dir, relative);
    if (n < 0 || static_cast<size_t>(n) >= out_size) return false;
    if (Sys_FileExists(out) == 1) return true;
    return Sys_FindNoCase(dir, relative, out, out_size) && Sys_FileExists(out) == 1;
}

void Sys_ForgetDirectoryCache() { ForgetListings(); }

int Sys_PathKind(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return SYS_PATH_MISSING;
    if (S_ISLNK(st.st_mode)) return SYS_PATH_LINK;
    return S_ISREG(st.st_mode) ? SYS_PATH_REGULAR : SYS_PATH_OTHER;
}

namespace {

// Whether the resolved `real` is `real_root` or lies beneath it.
bool ResolvedBeneath(const std::string &real_root, const char *real) {
    if (real_root == "/") return true;
    size_t n = real_root.size();
    return !strncmp(real, real_root.c_str(), n) && (real[n] == 0 || real[n] == '/');
}

} // namespace

int Sys_CheckBeneath(const char *root, const char *path, bool make_dirs) {
    size_t root_length = strlen(root);
    if (strncmp(path, root, root_length) != 0 || path[root_length] != '/') return SYS_BENEATH_OUTSIDE;
    char real[PATH_MAX];
    if (!realpath(root, real)) return SYS_BENEATH_ERROR;
    std::string real_root = real;
    std::string prefix(root, root_length);
    for (const char *p = path + root_length + 1;;) {
        const char *slash = strchr(p, '/');
        if (!slash) break;   // the file itself
        if (slash > p) {
            prefix += '/';
            prefix.append(p, static_cast<size_t>(slash - p));
            // The parent of this directory has passed, so a directory made
            // here is made inside the root.
            if (make_dirs && mkdir(prefix.c_str(), 0755) == 0) Sys_ForgetDirectoryCache();
            if (!realpath(prefix.c_str(), real)) return SYS_BENEATH_ERROR;
            if (!ResolvedBeneath(real_root, real)) return SYS_BENEATH_OUTSIDE;
        }
        p = slash + 1;
    }
    return SYS_BENEATH_OK;
}

FILE *Sys_OpenReadNoFollow(const char *path) {
    int fd = OpenRegularFd(path, nullptr, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

FILE *Sys_OpenWriteNoFollow(const char *path, bool append) {
    // Emptied only once it is known to be a regular file of our own.
    int fd = OpenRegularFd(path, nullptr, O_WRONLY | O_CREAT | O_NOFOLLOW | (append ? O_APPEND : 0));
    if (fd < 0) return nullptr;
    Sys_ForgetDirectoryCache();
    if (!append && ftruncate(fd, 0) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    FILE *f = fdopen(fd, append ? "ab" : "wb");
    if (!f) close(fd);
    return f;
}
