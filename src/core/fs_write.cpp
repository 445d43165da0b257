// Writing files: directories made on demand, the safe-replacement writer that
// every saved file goes through (temporary name beside the target, renamed over
// it only after a complete write), files of the game directory opened so that
// no symbolic link takes them out of it, COM_WriteFile and FS_CopyFile.
#include "core/console.h"
#include "core/filesys.h"
#include "platform/sys_file.h"

#include <cerrno>
#include <cstring>

// Creates the parents only: "a/b/c.cfg" makes "a", then "a/b", and the last name is left for the
// caller. Results of Sys_MakeDir are ignored, so a directory that can't be made shows up when the
// file is created.
void FS_MakeDirs(const char *path) {
    char buf[MAX_OSPATH * 2];
    size_t n = strlen(path);
    if (n >= sizeof buf) n = sizeof buf - 1;
    memcpy(buf, path, n);
    buf[n] = 0;
    // Every "/" after the first character ends a directory name; a leading
    // "/" is the root, not a directory to create.
    for (size_t i = 1; i < n; i++) {
        if (buf[i] != '/') continue;
        buf[i] = 0;
        Sys_MakeDir(buf);
        buf[i] = '/';
    }
}

namespace {

// Why the last open of a game-directory file failed, when the system's error
// text would not say it; null: the system's error.
const char *fs_refusal;

bool InGameDirectory(const char *path) {
    size_t n = strlen(com_gamedir);
    return n && !strncmp(path, com_gamedir, n) && path[n] == '/';
}

// Checks the directories of a path in the game directory, creating the
// missing ones as it goes: the game directory may hold symbolic links (a mod
// unpacked from an archive), and a file written on a program's or a remote
// side's behalf must not land outside it through one. Other paths only get
// their directories.
bool PrepareWrite(const char *path) {
    fs_refusal = nullptr;
    if (!InGameDirectory(path)) {
        FS_MakeDirs(path);
        return true;
    }
    // The game directory itself is the command line's choice: made as named.
    char root[MAX_OSPATH + 2];
    snprintf(root, sizeof root, "%s/", com_gamedir);
    FS_MakeDirs(root);
    int result = Sys_CheckBeneath(com_gamedir, path, true);
    if (result == SYS_BENEATH_OUTSIDE) fs_refusal = "a symbolic link leads out of the game directory";
    return result == SYS_BENEATH_OK;
}

void NoteLinkRefusal() {
    if (!fs_refusal && errno == ELOOP) fs_refusal = "it is a symbolic link";
}

} // namespace

const char *FS_FileErrorText() { return fs_refusal ? fs_refusal : Sys_ErrorText(); }

FILE *FS_OpenGameFileWrite(const char *path, bool append) {
    if (!PrepareWrite(path)) return nullptr;
    FILE *f = Sys_OpenWriteNoFollow(path, append);
    if (!f) NoteLinkRefusal();
    return f;
}

FILE *FS_OpenGameFileRead(const char *path) {
    fs_refusal = nullptr;
    if (InGameDirectory(path)) {
        int result = Sys_CheckBeneath(com_gamedir, path, false);
        if (result == SYS_BENEATH_OUTSIDE) fs_refusal = "a symbolic link leads out of the game directory";
        if (result != SYS_BENEATH_OK) return nullptr;
    }
    FILE *f = Sys_OpenReadNoFollow(path);
    if (!f) NoteLinkRefusal();
    return f;
}

// The temporary file is made in the checked directory and renamed over the
// last component, which replaces a link there instead of writing through it.
FILE *FS_BeginSafeWrite(const char *path, char *tmp_out, size_t tmp_size) {
    if (tmp_size) tmp_out[0] = 0;
    FILE *f = PrepareWrite(path) ? Sys_CreateTempBeside(path, tmp_out, tmp_size) : nullptr;
    if (!f) Con_Write("Couldn't write %s: %s\n", path, FS_FileErrorText());
    return f;
}

bool FS_FinishSafeWrite(FILE *file, const char *tmp, const char *path) {
    if (!file) return false;
    // The flush brings out errors still waiting in the buffer, and ferror catches earlier failed
    // writes, so callers such as Host_WriteConfig need not check each one.
    bool ok = fflush(file) == 0 && !ferror(file);
    int saved = errno;
    // The stream is closed even after a failed flush, but the first error's errno is the one kept
    // for the message.
    if (fclose(file) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && !Sys_RenameFile(tmp, path)) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        // Removing the temporary file can change errno, so the saved value is put back before
        // Sys_ErrorText is printed.
        Sys_RemoveFile(tmp);
        errno = saved;
        Con_Write("Couldn't write %s: %s\n", path, Sys_ErrorText());
    }
    return ok;
}

void FS_AbortSafeWrite(FILE *file, const char *tmp) {
    if (file) fclose(file);
    if (tmp && tmp[0]) Sys_RemoveFile(tmp);
}

bool FS_WriteFileSafely(const char *path, const void *data, size_t length) {
    char tmp[MAX_OSPATH * 2 + 16];
    FILE *f = FS_BeginSafeWrite(path, tmp, sizeof tmp);
    if (!f) return false;
    // A length of 0 skips fwrite and still produces an empty file.
    if (length && fwrite(data, 1, length, f) != length) {
        int saved = errno;
        FS_AbortSafeWrite(f, tmp);
        errno = saved;
        Con_Write("Couldn't write %s: %s\n", path, Sys_ErrorText());
        return false;
    }
    return FS_FinishSafeWrite(f, tmp, path);
}

bool COM_WriteFile(const char *name, const void *data, int length) {
    char path[MAX_OSPATH * 2];
    int n = snprintf(path, sizeof path, "%s/%s", com_gamedir, name);
    // snprintf answers the length it wanted, so a result equal to the buffer size already means a
    // cut path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        Con_Write("COM_WriteFile: path too long: %s\n", name);
        return false;
    }
    // Must come before the cast to size_t, which would turn -1 into a huge length.
    if (length < 0) {
        Con_Write("COM_WriteFile: bad length %i for %s\n", length, path);
        return false;
    }
    Sys_Print("COM_WriteFile: %s\n", path);
    return FS_WriteFileSafely(path, data, static_cast<size_t>(length));
}

void FS_CopyFile(const char *from, const char *to) {
    FILE *in = Sys_OpenRegularStream(from);
    if (!in) {
        Con_Write("FS_CopyFile: couldn't open %s\n", from);
        return;
    }
    char tmp[MAX_OSPATH * 2 + 16];
    FILE *out = FS_BeginSafeWrite(to, tmp, sizeof tmp);
    if (!out) {
        fclose(in);
        return;
    }
    char chunk[4096];
    bool ok = true;
    for (;;) {
        size_t got = fread(chunk, 1, sizeof chunk, in);
        if (got && fwrite(chunk, 1, got, out) != got) ok = false;
        // A short read is either the end or an error, told apart by ferror below. 5000 bytes
        // arrive as 4096 and 904; exactly 4096 bytes take a second read that gets 0.
        if (got < sizeof chunk || !ok) break;
    }
    if (ferror(in)) ok = false;
    fclose(in);
    if (!ok) {
        FS_AbortSafeWrite(out, tmp);
        Con_Write("FS_CopyFile: couldn't copy %s to %s\n", from, to);
        return;
    }
    FS_FinishSafeWrite(out, tmp, to);
}
