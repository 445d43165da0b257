// Shared building blocks: message buffers and the primitive encodings, the
// reader over the received message, the text tokenizer and number readers,
// string and path helpers, rotating format buffers, CRC-16, list links and the
// processed command line.
#pragma once

#include "platform/sys.h"
#include <cstddef>
#include <cstdint>

// --- message buffers -----------------------------------------------------------
struct sizebuf {
    bool allow_overflow;
    bool overflowed;
    uint8_t *data;
    int maxsize;
    int cursize;
};

void  SZ_Create(sizebuf *buf, int size);          // data from the hunk, "sizebuf"
void  SZ_Reset(sizebuf *buf);
void *SZ_GetSpace(sizebuf *buf, int length);
void  SZ_Append(sizebuf *buf, const void *data, int length);
void  SZ_AppendText(sizebuf *buf, const char *text);

void MSG_PutChar(sizebuf *sb, int c);
void MSG_PutByte(sizebuf *sb, int c);
void MSG_PutShort(sizebuf *sb, int c);
void MSG_PutLong(sizebuf *sb, int c);
void MSG_PutFloat(sizebuf *sb, float f);
void MSG_PutString(sizebuf *sb, const char *s);
void MSG_PutCoord(sizebuf *sb, float f);
void MSG_PutAngle(sizebuf *sb, float f);

// The reader works over net_message (the one receive buffer).
extern sizebuf net_message;
extern int msg_readcount;
extern bool msg_badread;
void  MSG_StartReading();
int   MSG_GetChar();
int   MSG_GetByte();
int   MSG_GetShort();
int   MSG_GetLong();
float MSG_GetFloat();
const char *MSG_GetString();
float MSG_GetCoord();
float MSG_GetAngle();

// --- text ----------------------------------------------------------------------
extern char com_token[1024];
const char *COM_ParseToken(const char *text);   // null at the end of text
double COM_ParseNumber(const char *text);
int    COM_ParseInt(const char *text);
const char *COM_Format(const char *fmt, ...) KR_PRINTF(1, 2);
void   Com_sprintf(char *dest, int size, const char *fmt, ...) KR_PRINTF(3, 4);

enum { MSG_STRING_SIZE = 2048, COM_FORMAT_BUFFERS = 8, COM_FORMAT_SIZE = 1024, COM_SPRINTF_WORK = 65536 };

// String helpers: comparisons answer 0 for equal and -1 otherwise (never an
// order). Case-insensitive forms fold only the letters a-z.
int Str_Cmp(const char *a, const char *b);
int Str_NCmp(const char *a, const char *b, int n);      // stops early at a NUL in both
int Str_CaseCmp(const char *a, const char *b);
int Str_NCaseCmp(const char *a, const char *b, int n);
void Str_Copy(char *dest, const char *src, size_t size);  // always terminates
// At most n characters; terminates only when fewer than n were copied.
void Str_NCopy(char *dest, const char *src, int n);
int  Str_Len(const char *s);
const char *Str_RChr(const char *s, int c);
void Str_Append(char *dest, const char *src, size_t size);  // bounded, always terminates
void Mem_Set(void *dest, int value, size_t count);
void Mem_Copy(void *dest, const void *src, size_t count);
int  Mem_Cmp(const void *a, const void *b, size_t count);  // 0 or -1

// --- paths -----------------------------------------------------------------------
// Results are cut to fit `out_size` (always terminated). The two-argument
// forms take the size from the array they are given.
const char *COM_PathTail(const char *path);
void COM_CutExtension(const char *path, char *out, size_t out_size);  // before the first "."
const char *COM_ExtensionOf(const char *path);  // after the first ".", at most 7 characters
void COM_BaseName(const char *path, char *out, size_t out_size);      // "?model?" when empty
void COM_AddExtension(char *path, const char *extension, size_t size);
template <size_t N> void COM_CutExtension(const char *path, char (&out)[N]) { COM_CutExtension(path, out, N); }
template <size_t N> void COM_BaseName(const char *path, char (&out)[N]) { COM_BaseName(path, out, N); }

// --- CRC-16/CCITT-FALSE ------------------------------------------------------------
void     CRC_Start(uint16_t *crc);
void     CRC_AddByte(uint16_t *crc, uint8_t byte);
void     CRC_AddBlock(uint16_t *crc, const uint8_t *data, int length);
uint16_t CRC_Result(uint16_t crc);
uint16_t CRC_Block(const uint8_t *data, int length);

// --- list links ------------------------------------------------------------------
struct link {
    link *prev, *next;
};
void ClearLink(link *l);
void RemoveLink(link *l);
void InsertLinkBefore(link *l, link *before);
void InsertLinkAfter(link *l, link *after);

// --- byte order (the host is little-endian) ----------------------------------------
int16_t BE16(int16_t v);
int32_t BE32(int32_t v);
float   BEFloat(float v);
inline int16_t LE16(int16_t v) { return v; }
inline int32_t LE32(int32_t v) { return v; }
inline float   LEFloat(float v) { return v; }

// --- numbers -----------------------------------------------------------------------
// Float to integer with NaN as 0 and out-of-range values held at the limits, so
// the conversion itself is always defined.
inline int32_t COM_ClampToInt(double v, double lo = -2147483648.0, double hi = 2147483647.0) {
    if (v != v) return 0;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<int32_t>(v);
}

// --- command line ------------------------------------------------------------------
enum { MAX_NUM_ARGVS = 50, NUM_SAFE_ARGVS = 7 };
extern int com_argc;
extern const char **com_argv;   // com_argv[com_argc] is the sentinel " "
extern char cmdline_text[256];
extern bool standard_game;     // false when a mission-pack switch is given
extern bool mission_mirel;
extern bool mission_sorvanti;
void COM_SetArgs(int argc, const char **argv);
int  COM_FindArg(const char *name);

// The process-wide random generator, integers 0..32767.
int COM_Rand();
void COM_SeedRand(unsigned seed);
