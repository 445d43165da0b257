// The platform file layer: numbered handles 1..29 over stdio streams, regular-
// file checks, temporary files for safe replacement, sorted directory listings
// and the case-insensitive path retry for game data copied from other systems.
#include "platform/sys_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kMaxHandles = 30;   // slot 0 is never given out
FILE *sys_handles[kMaxHandles];

int FindFreeHandle() {
    for (int i = 1; i < kMaxHandles; i++)
        if (!sys_handles[i]) return i;
    Sys_FatalError("out of handles");
}

FILE *HandleStream(int handle) {
    if (handle < 1 || handle >= kMaxHandles) return nullptr;
    return sys_handles[handle];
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

// Directory listings used by the case-insensitive retry, by directory path.
std::unordered_map<std::string, std::vector<std::string>> dir_cache;

const std::vector<std::string> *CachedListing(const std::string &dir) {
    auto it = dir_cache.find(dir);
    if (it != dir_cache.end()) return &it->second;
    DIR *d = opendir(dir.c_str());
    if (!d) return nullptr;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return &(dir_cache[dir] = std::move(names));
}

} // namespace

FILE *Sys_OpenRegularStream(const char *path) {
    int fd = OpenRegularFd(path, nullptr);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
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
    sys_handles[slot] = f;
    *handle = slot;
    return static_cast<int>(size);
}

int Sys_OpenWrite(const char *path) {
    int slot = FindFreeHandle();
    FILE *f = fopen(path, "wb");
    if (!f) Sys_FatalError("Error opening %s: %s", path, strerror(errno));
    Sys_ForgetDirectoryCache();
    sys_handles[slot] = f;
    return slot;
}

void Sys_CloseFile(int handle) {
    FILE *f = HandleStream(handle);
    if (!f) return;
    fclose(f);
    sys_handles[handle] = nullptr;
}

void Sys_SeekFile(int handle, int position) {
    if (FILE *f = HandleStream(handle)) fseek(f, position, SEEK_SET);
}

int Sys_ReadFile(int handle, void *buffer, int count) {
    FILE *f = HandleStream(handle);
    if (!f || count < 0) return -1;
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), f));
}

int Sys_WriteFile(int handle, const void *buffer, int count) {
    FILE *f = HandleStream(handle);
    if (!f || count < 0) return -1;
    return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(count), f));
}

int Sys_FileExists(const char *path) {
    int fd = OpenRegularFd(path, nullptr);
    if (fd < 0) return -1;
    close(fd);
    return 1;
}

void Sys_MakeDir(const char *path) {
    if (mkdir(path, 0755) == 0) Sys_ForgetDirectoryCache();
}

FILE *Sys_HandleStream(int handle) { return HandleStream(handle); }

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
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE *f = fdopen(fd, "wb");
    if (!f) {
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
    std::string current = dir;
    const char *p = relative;
    while (*p) {
        const char *slash = strchr(p, '/');
        std::string part = slash ? std::string(p, slash) : std::string(p);
        p = slash ? slash + 1 : p + part.size();
        if (part.empty()) continue;
        const std::vector<std::string> *names = CachedListing(current);
        if (!names) return false;
        const std::string *match = nullptr;
        for (const std::string &name : *names) {
            if (name == part) {
                match = &name;
                break;
            }
            if (!match && strcasecmp(name.c_str(), part.c_str()) == 0) match = &name;
        }
        if (!match) return false;
        current += '/';
        current += *match;
    }
    if (current.size() + 1 > out_size) return false;
    memcpy(out, current.c_str(), current.size() + 1);
    return true;
}

void Sys_ForgetDirectoryCache() { dir_cache.clear(); }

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
