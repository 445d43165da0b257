// The command buffer and the line runner: pending text is cut into lines at
// ";" (outside quotes) and newlines, each line is split into arguments and run
// as a command, an alias or a console-variable query, with doif/else/endif
// blocks skipped here. Also the script built-ins (exec, alias, wait, ...).
#include "core/cmd.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int CLC_STRINGCMD = 4;   // the client's string-command message code

// The name pointer is stored, not copied, so it must outlive the list. A null handler marks a
// command that Cmd_RunLine forwards through Cmd_SendToServer.
struct cmd_function {
    cmd_function *next;
    const char *name;
    cmd_handler handler;
};

struct cmd_alias {
    cmd_alias *next;
    char name[MAX_ALIAS_NAME];
    char *value;               // zone copy, always ends with "\n"
};

cmd_function *cmd_functions;
cmd_alias *cmd_aliases;

// The pending text is data[cbuf_start .. cursize): lines are taken from the
// front by moving the start, so running a long script does not shift the
// rest of the buffer for every line.
sizebuf cmd_text;
// Stays 0 while nothing is pending after a Cbuf_Clear. Bytes in front of it are already consumed,
// and Cbuf_InsertFront reuses them as free space.
int cbuf_start;
// Set by the wait command and taken back by Cbuf_RunPending, which then leaves the rest of the
// text for its next call.
bool wait_pending;
int cbuf_run_depth;
int cbuf_expansions;

int cmd_argc;
char *cmd_argv[MAX_ARGS];
// Points into the text given to Cmd_SplitArgs, not into a copy, so it is valid only as long as the
// caller's line is.
const char *cmd_args;

// On top of the stack, -1 skips the block and -2 marks a doif nested in a skipped block.
// Cmd_RunLine treats other values as a block that runs.
int cond_stack[MAX_COND_DEPTH];
int cond_depth;

int Cbuf_Pending() { return cmd_text.data ? cmd_text.cursize - cbuf_start : 0; }

void Cbuf_Compact() {
    if (cbuf_start == 0) return;
    int pending = Cbuf_Pending();
    memmove(cmd_text.data, cmd_text.data + cbuf_start, static_cast<size_t>(pending));
    cbuf_start = 0;
    cmd_text.cursize = pending;
}

void Cbuf_Clear() {
    cbuf_start = 0;
    cmd_text.cursize = 0;
}

// Counts nested calls of Cbuf_RunPending. As a scoped object it lowers the count on every way out
// of the loop, including the break after a wait.
struct RunDepth {
    RunDepth() { ++cbuf_run_depth; }
    ~RunDepth() { --cbuf_run_depth; }
};

} // namespace

// Past the limit the rest of this run is dropped: a self-expanding alias
// would otherwise run forever or fill the buffer.
bool Cbuf_CountExpansion() {
    // The call that passes the limit also empties the buffer, so a caller that gets false must not
    // insert its text.
    if (++cbuf_expansions <= MAX_CBUF_EXPANSIONS) return true;
    Con_Write("Cbuf: more than %i alias expansions or execs in one run; the rest of the command buffer is dropped\n",
              MAX_CBUF_EXPANSIONS);
    Cbuf_Clear();
    return false;
}

int cmd_origin = 1;

// --- command buffer --------------------------------------------------------------

void Cbuf_Init() {
    SZ_Create(&cmd_text, CBUF_SIZE);
    cmd_text.allow_overflow = false;
    Cbuf_Clear();
}

int Cbuf_PendingSize() { return Cbuf_Pending(); }

// Appends without adding a separator, so the text needs its own newline to be a line of its own.
// Text that does not fit is refused whole; at most maxsize - 1 bytes can be pending.
void Cbuf_AddText(const char *text) {
    size_t len = strlen(text);
    if (!cmd_text.data || static_cast<size_t>(Cbuf_Pending()) + len >= static_cast<size_t>(cmd_text.maxsize)) {
        Con_Write("Cbuf_AddText: overflow\n");
        return;
    }
    // The total fits but the space behind cursize may not be enough. With maxsize 32768, start
    // 30000, cursize 32000 and 1000 new bytes, the 2000 pending bytes move to the front and the
    // new text lands at 2000..3000.
    if (static_cast<size_t>(cmd_text.cursize) + len > static_cast<size_t>(cmd_text.maxsize)) Cbuf_Compact();
    memcpy(cmd_text.data + cmd_text.cursize, text, len);
    cmd_text.cursize += static_cast<int>(len);
}

// Puts text ahead of what is pending, so an alias or script runs before the rest of the line that
// called it. Nothing is added between the two, so text without a final newline runs together with
// the next pending line.
void Cbuf_InsertFront(const char *text) {
    int pending = Cbuf_Pending();
    if (pending == 0) {
        Cbuf_AddText(text);
        return;
    }
    size_t len = strlen(text);
    if (static_cast<size_t>(pending) + len >= static_cast<size_t>(cmd_text.maxsize)) {
        // The pending text stays; only the new text is lost.
        Con_Write("Cbuf_InsertFront: overflow, %i bytes of text dropped\n", static_cast<int>(len));
        return;
    }
    int n = static_cast<int>(len);
    // When the consumed space is large enough, the pending text need not move: 30 bytes with the
    // start at 100 go to 70..100. With the start at 20 and 10 bytes pending, those 10 move to
    // offset 30, the new text fills 0..30 and cursize becomes 40.
    if (n <= cbuf_start) {
        cbuf_start -= n;
        memcpy(cmd_text.data + cbuf_start, text, len);
    } else {
        // The old and new ranges can overlap, hence memmove, and it has to come before the copy
        // that writes over the front.
        memmove(cmd_text.data + n, cmd_text.data + cbuf_start, static_cast<size_t>(pending));
        memcpy(cmd_text.data, text, len);
        cbuf_start = 0;
        cmd_text.cursize = n + pending;
    }
}

void Cbuf_RunPending() {
    if (!cmd_text.data) return;
    // Only the outermost run resets the count. A command that runs the buffer again from inside
    // shares the limit of the run around it.
    if (cbuf_run_depth == 0) cbuf_expansions = 0;
    RunDepth depth;

    char line[CMD_LINE_SIZE];
    while (Cbuf_Pending() > 0) {
        const char *text = reinterpret_cast<const char *>(cmd_text.data);
        // Quotes are counted afresh for each line, and a newline ends the line even inside an open
        // quote. An odd count means inside quotes, so in: say "a;b";echo c the first ";" is kept
        // and the second one cuts.
        int quotes = 0;
        int i = cbuf_start;
        for (; i < cmd_text.cursize; i++) {
            char c = text[i];
            if (c == '"') quotes++;
            if (!(quotes & 1) && c == ';') break;
            if (c == '\n') break;
        }

        int length = i - cbuf_start;
        // Only the copy is shortened. The start still moves past the whole line, so of 1500
        // characters 1023 run and the other 477 are dropped, not run as a second line.
        if (length > CMD_LINE_SIZE - 1) {
            Con_Write("Cbuf_RunPending: a line of %i characters was cut to %i\n", length, CMD_LINE_SIZE - 1);
            length = CMD_LINE_SIZE - 1;
        }
        memcpy(line, text + cbuf_start, static_cast<size_t>(length));
        line[length] = 0;

        // The line must be consumed before it runs, since its command may insert text at the front
        // or clear the buffer. That is also why it runs from a local copy. i equals cursize when
        // the last line has no terminator.
        if (i >= cmd_text.cursize - 1) Cbuf_Clear();   // the line and its terminator were the rest
        else cbuf_start = i + 1;

        Cmd_RunLine(line, 1);

        if (wait_pending) {
            wait_pending = false;
            break;
        }
    }
}

// --- arguments -------------------------------------------------------------------

void Cmd_SplitArgs(const char *text) {
    // The old arguments are freed first, so the text must not be one of them.
    for (int i = 0; i < cmd_argc; i++) Z_Free(cmd_argv[i]);
    cmd_argc = 0;
    cmd_args = nullptr;
    if (!text) return;

    for (;;) {
        while (*text && static_cast<signed char>(*text) < 33 && *text != '\n') text++;
        // A newline ends the arguments, whatever follows it in the text. In the skip above, the
        // signed test also counts bytes of 128 and up as blanks, because they are negative.
        if (*text == '\n' || !*text) return;
        // Exactly one argument has been stored, so this is where the second one starts. For "say
        // hello all" it points at "hello all", with the original spacing kept.
        if (cmd_argc == 1) cmd_args = text;
        text = COM_ParseToken(text);
        if (!text) return;
        // Arguments past MAX_ARGS are parsed but not stored; cmd_args still covers their text.
        if (cmd_argc < MAX_ARGS) cmd_argv[cmd_argc++] = Z_CopyString(com_token);
    }
}

int Cmd_ArgCount() { return cmd_argc; }

// An index out of range gives an empty string, so callers can read an optional argument without
// checking the count.
const char *Cmd_Arg(int i) {
    if (i < 0 || i >= cmd_argc) return "";
    return cmd_argv[i];
}

const char *Cmd_ArgsRest() { return cmd_args; }

// Ignores case and starts at 1, because argument 0 is the command itself; that leaves 0 free to
// mean not found.
int Cmd_CheckParm(const char *name) {
    if (!name) Sys_FatalError("Cmd_CheckParm: NULL");
    for (int i = 1; i < cmd_argc; i++)
        if (!Str_CaseCmp(name, cmd_argv[i])) return i;
    return 0;
}

// --- conditional stack -------------------------------------------------------------

void Cmd_CondPush(int value) {
    if (cond_depth >= MAX_COND_DEPTH) {
        Con_Write("doif: Stack overflow. The following execution will be erroneous.\n");
        return;
    }
    cond_stack[cond_depth++] = value;
    Con_DevWrite("pushing %i - stack size %i\n", value, cond_depth);
}

void Cmd_CondPop() {
    if (cond_depth <= 0) {
        Con_Write("doif: Stack underflow. Too many endifs?\n");
        return;
    }
    cond_depth--;
    Con_DevWrite("popping - stack size %i\n", cond_depth);
}

int Cmd_CondTop() { return cond_depth > 0 ? cond_stack[cond_depth - 1] : 0; }

// Swaps 1 and -1 for an else. A -2 would become 2, which Cmd_RunLine does not skip, so the caller
// has to keep -2 away from here, as Cmd_RunLine does.
void Cmd_CondFlip() {
    if (cond_depth <= 0) return;
    int top = cond_stack[cond_depth - 1];
    Con_DevWrite("flipping from %ito %i\n", top, -top);
    cond_stack[cond_depth - 1] = -top;
}

int Cmd_CondDepth() { return cond_depth; }

// --- running a line ----------------------------------------------------------------

void Cmd_RunLine(const char *text, int origin) {
    cmd_origin = origin;
    Cmd_SplitArgs(text);
    if (!cmd_argc) return;
    const char *name = cmd_argv[0];

    // A connected client's line runs registered commands only: it never
    // touches the local scripts' doif state, aliases or variables.
    if (origin != 0 && cond_depth > 0) {
        // endif and else are tested before the skip below, otherwise a skipped block could never
        // end.
        if (!Str_CaseCmp(name, "endif")) {
            Cmd_CondPop();
            return;
        }
        if (!Str_CaseCmp(name, "else")) {
            // Suppose -1 is on top and a nested doif pushes -2. Its else leaves the -2 alone, its
            // endif pops back to -1, and only the outer else flips that to 1 and starts running
            // lines.
            if (Cmd_CondTop() != -2) Cmd_CondFlip();
            return;
        }
        int top = Cmd_CondTop();
        if (top == -1 || top == -2) {
            // A nested doif is not evaluated, but it needs an entry so that its endif does not
            // close the outer block.
            if (!Str_CaseCmp(name, "doif")) Cmd_CondPush(-2);
            return;
        }
    }

    for (cmd_function *c = cmd_functions; c; c = c->next) {
        if (!Str_CaseCmp(name, c->name)) {
            if (c->handler) c->handler();
            else Cmd_SendToServer();
            return;
        }
    }

    if (origin != 0) {
        for (cmd_alias *a = cmd_aliases; a; a = a->next) {
            if (!Str_CaseCmp(name, a->name)) {
                if (Cbuf_CountExpansion()) Cbuf_InsertFront(a->value);
                return;
            }
        }
        if (Cvar_HandleCommandLine()) return;
    }

    Con_Write("Unknown command \"%s\"\n", name);
}

// Serves both as the handler of "cmd" and as the fallback for commands without a handler. "cmd"
// leaves out its own name, so "cmd say hi" and a forwarded "say hi" send the same text.
void Cmd_SendToServer() {
    const char *name = Cmd_Arg(0);
    if (!CL_IsConnected()) {
        Con_Write("Can't \"%s\", not connected\n", name);
        return;
    }
    if (CL_IsPlayingDemo()) return;
    sizebuf *message = CL_ReliableMessage();
    if (!message) return;

    bool skip_name = !Str_CaseCmp(name, "cmd");
    // cmd_args is set before the parser knows whether another token follows, so the argument count
    // is tested too.
    const char *rest = (cmd_argc > 1 && cmd_args) ? cmd_args : "\n";
    // One code byte, the name with a space, the rest and one terminator: a forwarded "say hi"
    // needs 1 + 4 + 2 + 1 = 8. Checking the total before the first write keeps half a command out
    // of the message.
    size_t need = 1 + (skip_name ? 0 : strlen(name) + 1) + strlen(rest) + 1;
    if (static_cast<size_t>(message->cursize) + need > static_cast<size_t>(message->maxsize)) {
        Con_Write("Can't \"%s\", the message to the server is full\n", name);
        return;
    }
    MSG_PutByte(message, CLC_STRINGCMD);
    if (!skip_name) {
        SZ_AppendText(message, name);
        SZ_AppendText(message, " ");
    }
    SZ_AppendText(message, rest);
}

// --- registration ------------------------------------------------------------------

void Cmd_AddCommand(const char *name, cmd_handler handler) {
    if (host_initialized) Sys_FatalError("Cmd_AddCommand after host_initialized");
    if (Cvar_GetString(name)[0]) {
        Con_Write("Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    for (cmd_function *c = cmd_functions; c; c = c->next) {
        if (!Str_Cmp(name, c->name)) {
            Con_Write("Cmd_AddCommand: %s already defined\n", name);
            return;
        }
    }
    // Records come from the hunk and are not removed one by one; the list is only dropped as a
    // whole by Cmd_ResetLists.
    auto *c = static_cast<cmd_function *>(Hunk_AllocUnnamed(sizeof(cmd_function)));
    c->name = name;
    c->handler = handler;
    c->next = cmd_functions;
    cmd_functions = c;
}

bool Cmd_IsCommand(const char *name) {
    for (cmd_function *c = cmd_functions; c; c = c->next)
        if (!Str_Cmp(name, c->name)) return true;
    return false;
}

// The result belongs to the alias and ends with a newline. It becomes invalid when the alias is
// redefined or deleted.
const char *Cmd_AliasValue(const char *name) {
    for (cmd_alias *a = cmd_aliases; a; a = a->next)
        if (!Str_Cmp(name, a->name)) return a->value;
    return nullptr;
}

// --- completion ----------------------------------------------------------------------

void Cmd_PrintColumns(const char *const *names, int count) {
    int width = console_line_width - 1;   // screen characters (line width + 2) less 3
    std::string text;
    int line = 0;
    for (int n = 0; n < count; n++) {
        const char *name = names[n];
        int len = static_cast<int>(strlen(name));
        text += name;
        line += len;
        for (int k = len; k < 20 && line < width; k++, line++) text += ' ';
        // Fewer than 24 characters are left, so the row is closed. With width 77 the limit is 53:
        // three short names reach 60, and 17 blanks fill the row to 77.
        if (line > width - 24)
            for (; line < width; line++) text += ' ';
        if (line >= width) line = 0;
    }
    Con_Write("%s\n\n", text.c_str());
}

// Matches case exactly. An empty prefix matches every name, which is why the completion functions
// reject one first.
static bool Cmd_HasPrefix(const char *name, const char *prefix) {
    return !Str_NCmp(prefix, name, static_cast<int>(strlen(prefix)));
}

// Returns the first match in list order, which is the command registered last, not the first by
// alphabet.
const char *Cmd_CompleteCommand(const char *prefix) {
    if (!prefix || !*prefix) return nullptr;
    for (cmd_function *c = cmd_functions; c; c = c->next)
        if (Cmd_HasPrefix(c->name, prefix)) return c->name;
    return nullptr;
}

int Cmd_CountCommands(const char *prefix) {
    if (!prefix || !*prefix) return 0;
    int count = 0;
    for (cmd_function *c = cmd_functions; c; c = c->next)
        if (Cmd_HasPrefix(c->name, prefix)) count++;
    return count;
}

void Cmd_ListCommands(const char *prefix) {
    if (!prefix || !*prefix) return;
    std::vector<const char *> names;
    for (cmd_function *c = cmd_functions; c; c = c->next)
        if (Cmd_HasPrefix(c->name, prefix)) names.push_back(c->name);
    Cmd_PrintColumns(names.data(), static_cast<int>(names.size()));
}

const char *Cmd_CompleteAlias(const char *prefix) {
    if (!prefix || !*prefix) return nullptr;
    for (cmd_alias *a = cmd_aliases; a; a = a->next)
        if (Cmd_HasPrefix(a->name, prefix)) return a->name;
    return nullptr;
}

int Cmd_CountAliases(const char *prefix) {
    if (!prefix || !*prefix) return 0;
    int count = 0;
    for (cmd_alias *a = cmd_aliases; a; a = a->next)
        if (Cmd_HasPrefix(a->name, prefix)) count++;
    return count;
}

void Cmd_ListAliases(const char *prefix) {
    if (!prefix || !*prefix) return;
    std::vector<const char *> names;
    for (cmd_alias *a = cmd_aliases; a; a = a->next)
        if (Cmd_HasPrefix(a->name, prefix)) names.push_back(a->name);
    Cmd_PrintColumns(names.data(), static_cast<int>(names.size()));
}

// --- built-in commands -------------------------------------------------------------

static void Cmd_List_f() {
    const char *prefix = cmd_argc > 1 ? cmd_argv[1] : nullptr;
    int count = 0;
    for (cmd_function *c = cmd_functions; c; c = c->next) {
        if (prefix && !Cmd_HasPrefix(c->name, prefix)) continue;
        Con_WriteNoRedraw("   %s\n", c->name);
        count++;
    }
    Con_Write("%i commands", count);
    if (prefix) Con_Write(" beginning with \"%s\"", prefix);
    Con_Write("\n");
}

static void Cmd_Unalias_f() {
    if (cmd_argc != 2) {
        Con_Write("unalias <name> : delete alias\n");
        return;
    }
    // Walks the links rather than the records, so removing the head needs no special case. An
    // unknown name is ignored without a message.
    for (cmd_alias **link = &cmd_aliases; *link; link = &(*link)->next) {
        cmd_alias *a = *link;
        if (!Str_Cmp(cmd_argv[1], a->name)) {
            *link = a->next;
            Z_Free(a->value);
            Z_Free(a);
            return;
        }
    }
}

static void Cmd_UnaliasAll_f() {
    while (cmd_aliases) {
        cmd_alias *a = cmd_aliases;
        cmd_aliases = a->next;
        Z_Free(a->value);
        Z_Free(a);
    }
}

static void Cmd_StuffCmds_f() {
    if (cmd_argc != 1) {
        Con_Write("stuffcmds : execute command line parameters\n");
        return;
    }
    std::string text;
    for (int i = 1; i < com_argc; i++) {
        if (!com_argv[i]) continue;
        if (!text.empty()) text += ' ';
        text += com_argv[i];
    }
    // Every "+" starts a command that runs up to the next "+" or "-".
    std::string build;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '+') continue;
        // For "+map e1 +god -x" this collects "map e1 " and "god ", each with a newline. Setting i
        // to j - 1 lets the loop look at the stopping character again, so a "+" there starts the
        // next command.
        size_t j = ++i;
        while (j < text.size() && text[j] != '+' && text[j] != '-') j++;
        build.append(text, i, j - i);
        build += '\n';
        i = j - 1;
    }
    if (!build.empty()) Cbuf_InsertFront(build.c_str());
}

static void Cmd_Exec_f() {
    if (cmd_argc != 2) {
        Con_Write("exec <filename> : execute a script file\n");
        Con_Write("%d ,exec <%s>\n", cmd_argc, Cmd_Arg(0));
        return;
    }
    char name[MAX_OSPATH];
    Str_Copy(name, cmd_argv[1], sizeof name);
    // The mark is taken before the load so that the file's memory can be released at the end. That
    // is possible because Cbuf_InsertFront copies the text, and it happens even when the expansion
    // limit refuses it.
    int mark = Hunk_GetLowMark();
    uint8_t *text = FS_LoadToHunk(name);
    if (!text) {
        Con_Write("couldn't exec %s\n", name);
        return;
    }
    if (Cbuf_CountExpansion()) Cbuf_InsertFront(reinterpret_cast<const char *>(text));
    Hunk_FreeToLowMark(mark);
}

static void Cmd_Echo_f() {
    std::string text;
    for (int i = 1; i < cmd_argc; i++) {
        text += cmd_argv[i];
        text += ' ';
    }
    text += '\n';
    Con_Write("%s", text.c_str());
}

static void Cmd_Alias_f() {
    if (cmd_argc == 1) {
        Con_Write("Current alias commands:\n");
        for (cmd_alias *a = cmd_aliases; a; a = a->next) Con_Write("%s : %s\n", a->name, a->value);
        return;
    }
    const char *name = cmd_argv[1];
    // A longer name is refused rather than cut, as a cut name could match a different alias. 31
    // characters is the longest that fits with its terminator.
    if (strlen(name) >= MAX_ALIAS_NAME) {
        Con_Write("Alias name is too long\n");
        return;
    }
    // The arguments are joined again with a blank after each: "alias j jump fast" stores "jump
    // fast " and a newline. With only a name given the value is a bare newline, an alias that does
    // nothing.
    std::string value;
    for (int i = 2; i < cmd_argc; i++) {
        value += cmd_argv[i];
        value += ' ';
    }
    value += '\n';

    for (cmd_alias *a = cmd_aliases; a; a = a->next) {
        if (!Str_Cmp(name, a->name)) {
            Z_Free(a->value);
            a->value = Z_CopyString(value.c_str());
            return;
        }
    }
    auto *a = static_cast<cmd_alias *>(Z_Malloc(sizeof(cmd_alias)));
    Str_Copy(a->name, name, sizeof a->name);
    a->value = Z_CopyString(value.c_str());
    a->next = cmd_aliases;
    cmd_aliases = a;
}

static void Cmd_Wait_f() { wait_pending = true; }

// Forgets the pointers without freeing anything, so the next Cmd_SplitArgs does not free arguments
// from the old pool. The buffer has no data afterwards, and Cbuf_AddText refuses text until
// Cbuf_Init runs.
void Cmd_ResetLists() {
    cmd_functions = nullptr;
    cmd_aliases = nullptr;
    cmd_argc = 0;
    cmd_args = nullptr;
    cmd_text = sizebuf{};
    cbuf_start = 0;
    wait_pending = false;
    cond_depth = 0;
}

// Has to run before host_initialized is set, since Cmd_AddCommand stops the program after that.
void Cmd_Init() {
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("stuffcmds", Cmd_StuffCmds_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("unalias", Cmd_Unalias_f);
    Cmd_AddCommand("unaliasall", Cmd_UnaliasAll_f);
    Cmd_AddCommand("cmd", Cmd_SendToServer);
    Cmd_AddCommand("wait", Cmd_Wait_f);
}
