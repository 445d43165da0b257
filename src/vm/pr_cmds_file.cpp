// Built-ins that touch files: the program's own text files in the game
// directory (open, close, read a line, write), the ini-value reader and the
// text-file search. Names come from the program, so every one is checked to
// stay inside the game directory, and only handles opened here are accepted.
#include "vm/pr_cmds.h"
#include "core/console.h"
#include "core/filesys.h"

#include "platform/sys_file.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The program's open files. Handles given to the program are slot + 1; the
// table is separate from the platform's numbered handles, so a program can
// neither close a pack's shared handle nor use up the engine's handles.
enum { MAX_PROGRAM_FILES = 16 };
struct program_file {
    FILE *stream;
    bool writing;
};
program_file open_files[MAX_PROGRAM_FILES];

program_file *FileOf(float handle) {
    int h = PF_Int(handle);
    if (h < 1 || h > MAX_PROGRAM_FILES || !open_files[h - 1].stream)
        return nullptr;
    return &open_files[h - 1];
}

// "%s/%s" of the game directory and a checked name; false with a message.
bool GamePath(const char *name, const char *what, std::string &path) {
    if (!FS_IsSafePath(name, what))
        return false;
    path = std::string(com_gamedir) + "/" + name;
    if (path.size() >= MAX_OSPATH) {
        Con_Write("%s: name too long: %.64s...\n", what, name);
        return false;
    }
    return true;
}

// The file as it exists on disk, matched ignoring case when the name as
// written is not there (game data copied from systems that ignore case).
std::string ExistingPath(const char *name, const std::string &path) {
    if (Sys_PathKind(path.c_str()) != SYS_PATH_MISSING)
        return path;
    char found[MAX_OSPATH];
    if (Sys_FindNoCase(com_gamedir, name, found, sizeof found))
        return found;
    return path;
}

// 86: the file is opened only where it stays inside the game directory, so a
// symbolic link there cannot hand the program a file elsewhere.
void PF_FileOpen() {
    const char *name = G_STRING(OFS_PARM0);
    int mode = PF_Int(G_FLOAT(OFS_PARM1));
    PF_ReturnFloat(-1);
    std::string path;
    if (!GamePath(name, "FileOpen", path))
        return;
    int slot = 0;
    while (slot < MAX_PROGRAM_FILES && open_files[slot].stream)
        slot++;
    if (slot == MAX_PROGRAM_FILES) {
        Con_Write("FileOpen: too many open files (%d), %s not opened\n", MAX_PROGRAM_FILES, name);
        return;
    }
    path = ExistingPath(name, path);
    if (Sys_PathKind(path.c_str()) == SYS_PATH_OTHER) {
        Con_Write("FileOpen: %s is not a regular file\n", path.c_str());
        return;
    }

    FILE *f;
    if (mode == 0) {
        f = FS_OpenGameFileRead(path.c_str());
        // A missing file is the program's ordinary "not there"; a refused one is said.
        if (!f && Sys_PathKind(path.c_str()) != SYS_PATH_MISSING)
            Con_Write("FileOpen: %s not opened: %s\n", path.c_str(), FS_FileErrorText());
    } else {
        f = FS_OpenGameFileWrite(path.c_str(), mode == 1);
        if (!f)
            Con_Write("Error opening %s: %s\n", path.c_str(), FS_FileErrorText());
    }
    if (!f)
        return;
    open_files[slot] = {f, mode != 0};
    PF_ReturnFloat(static_cast<float>(slot + 1));
}

// 87
void PF_FileClose() {
    program_file *pf = FileOf(G_FLOAT(OFS_PARM0));
    if (!pf) {
        Con_DevWrite("FileClose: bad handle %g\n", G_FLOAT(OFS_PARM0));
        return;
    }
    if (fclose(pf->stream) != 0 && pf->writing)
        Con_Write("FileClose: write failed: %s\n", Sys_ErrorText());
    *pf = {nullptr, false};
}

// 88
void PF_FileGetLine() {
    char *line = PF_TempBuffer();
    line[0] = 0;
    G_INT(OFS_RETURN) = 0;
    program_file *pf = FileOf(G_FLOAT(OFS_PARM0));
    if (!pf || pf->writing) {
        Con_DevWrite("FileGetLine: bad handle %g\n", G_FLOAT(OFS_PARM0));
        return;
    }
    int n = 0;
    for (;;) {
        int c = fgetc(pf->stream);
        if (c == EOF || c == '\n')
            break;
        // A carriage return ending a line is not part of it.
        if (c == '\r' && n > 0)
            continue;
        // The rest of a line too long for the temporary string is skipped,
        // so the next call starts at the next line.
        if (n < PR_TEMP_STRING_SIZE - 1)
            line[n++] = static_cast<char>(c);
    }
    line[n] = 0;
    if (n > 0)
        G_INT(OFS_RETURN) = PF_TempString(line);
}

// 89
void PF_FilePutString() {
    program_file *pf = FileOf(G_FLOAT(OFS_PARM0));
    if (!pf || !pf->writing) {
        Con_DevWrite("FilePutString: bad handle %g\n", G_FLOAT(OFS_PARM0));
        return;
    }
    const char *text = PF_TextArgs(1);
    size_t n = strlen(text);
    if (!n)
        return;
    // Flushed at once, so what a program wrote survives a level change that
    // never closes the file.
    if (fwrite(text, 1, n, pf->stream) != n || fflush(pf->stream) != 0)
        Con_Write("FilePutString: write failed: %s\n", Sys_ErrorText());
}

// A game file through the search path (packs included), whole; false when
// missing, empty or refused.
bool LoadGameFile(const char *name, const char *what, std::vector<char> &out, size_t limit) {
    out.clear();
    if (!FS_IsSafePath(name, what))
        return false;
    FILE *f = nullptr;
    int length = FS_OpenStream(name, &f);
    if (!f)
        return false;
    if (length > 0) {
        size_t want = static_cast<size_t>(length) < limit ? static_cast<size_t>(length) : limit;
        out.resize(want);
        out.resize(fread(out.data(), 1, want, f));
    }
    fclose(f);
    return !out.empty();
}

// Splits text into words as a blank-separated scan would, each at most
// 127 characters (a longer run goes on as the next word).
struct word_reader {
    const std::vector<char> &text;
    size_t pos = 0;
    bool Next(char *word) {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        while (pos < text.size() && blank(text[pos]))
            pos++;
        if (pos >= text.size())
            return false;
        int n = 0;
        while (pos < text.size() && !blank(text[pos]) && n < PR_TEMP_STRING_SIZE - 1)
            word[n++] = text[pos++];
        word[n] = 0;
        return true;
    }
};

// 112: "error" for a missing file, a missing section or key, or a key whose
// section ended first.
void PF_ReadIniValue() {
    char section[PR_TEMP_STRING_SIZE], key[PR_TEMP_STRING_SIZE];
    Str_Copy(section, G_STRING(OFS_PARM1), sizeof section);
    Str_Copy(key, G_STRING(OFS_PARM2), sizeof key);
    std::vector<char> text;
    const char *result = "error";
    char word[PR_TEMP_STRING_SIZE];
    if (LoadGameFile(G_STRING(OFS_PARM0), "ReadIniValue", text, 1 << 24)) {
        word_reader words{text};
        bool inside = false;
        while (words.Next(word)) {
            if (!inside) {
                inside = !Str_CaseCmp(word, section);
                continue;
            }
            if (!Str_CaseCmp(word, key)) {
                if (words.Next(word))
                    result = word;
                break;
            }
            if (!Str_CaseCmp(word, "[EndSection]"))
                break;
        }
    }
    G_INT(OFS_RETURN) = PF_TempString(result);
}

// 114 and 115 share the loaded text.
enum { TEXT_FILE_BUFFER = 529152 };
char text_file[TEXT_FILE_BUFFER];
int text_file_length;

// 114
void PF_LoadTextFile() {
    std::vector<char> text;
    if (!LoadGameFile(G_STRING(OFS_PARM0), "LoadTextFile", text, TEXT_FILE_BUFFER - 1)) {
        G_INT(OFS_RETURN) = 0;
        return;
    }
    memcpy(text_file, text.data(), text.size());
    text_file_length = static_cast<int>(text.size());
    text_file[text_file_length] = 0;
    Con_Write("%d : %s\n", text_file_length, text_file);
}

// 115: matches lie wholly inside the loaded text.
void PF_FindInTextFile() {
    const char *s = G_STRING(OFS_PARM0);
    int len = static_cast<int>(strlen(s));
    G_INT(OFS_RETURN) = 0;
    Con_Write("%s, %d \n", s, len);
    for (int pos = 0; pos + len <= text_file_length; pos++) {
        if (memcmp(text_file + pos, s, static_cast<size_t>(len)) != 0)
            continue;
        pr_string found = PR_SetEngineString(text_file + pos);
        Con_Write("Lo he encontrado?.. %d - %d\n", pos, found);
        G_INT(OFS_RETURN) = found;
        return;
    }
}

} // namespace

void PR_CloseProgramFiles() {
    for (program_file &pf : open_files) {
        if (pf.stream)
            fclose(pf.stream);
        pf = {nullptr, false};
    }
}

void PF_ResetFiles() {
    PR_CloseProgramFiles();
    text_file_length = 0;
    text_file[0] = 0;
}

void PF_InstallFileBuiltins(builtin_fn *t) {
    t[86] = PF_FileOpen;
    t[87] = PF_FileClose;
    t[88] = PF_FileGetLine;
    t[89] = PF_FilePutString;
    t[112] = PF_ReadIniValue;
    t[114] = PF_LoadTextFile;
    t[115] = PF_FindInTextFile;
}
