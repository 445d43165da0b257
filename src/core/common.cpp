// TEMPORARY placeholder (owned by the message-buffer and parsing work).
#include "core/common.h"
#include <cstdarg>
#include <cstdlib>
#include <cstring>
sizebuf net_message;
int msg_readcount;
bool msg_badread;
char com_token[1024];
int com_argc;
const char **com_argv;
char cmdline_text[256];
bool standard_game = true, mission_mirel, mission_sorvanti;
void SZ_Create(sizebuf *b, int size) { *b = {}; b->maxsize = size < 1024 ? 1024 : size; b->data = (uint8_t *)calloc(1, b->maxsize); }
void SZ_Reset(sizebuf *b) { b->cursize = 0; }
void *SZ_GetSpace(sizebuf *b, int l) { void *p = b->data + b->cursize; b->cursize += l; return p; }
void SZ_Append(sizebuf *b, const void *d, int l) { memcpy(SZ_GetSpace(b, l), d, l); }
void SZ_AppendText(sizebuf *b, const char *t) { SZ_Append(b, t, (int)strlen(t) + 1); }
void MSG_PutChar(sizebuf *, int) {}
void MSG_PutByte(sizebuf *, int) {}
void MSG_PutShort(sizebuf *, int) {}
void MSG_PutLong(sizebuf *, int) {}
void MSG_PutFloat(sizebuf *, float) {}
void MSG_PutString(sizebuf *, const char *) {}
void MSG_PutCoord(sizebuf *, float) {}
void MSG_PutAngle(sizebuf *, float) {}
void MSG_StartReading() {}
int MSG_GetChar() { return -1; }
int MSG_GetByte() { return -1; }
int MSG_GetShort() { return -1; }
int MSG_GetLong() { return -1; }
float MSG_GetFloat() { return -1; }
const char *MSG_GetString() { return ""; }
float MSG_GetCoord() { return 0; }
float MSG_GetAngle() { return 0; }
const char *COM_ParseToken(const char *) { com_token[0] = 0; return nullptr; }
double COM_ParseNumber(const char *t) { return atof(t); }
int COM_ParseInt(const char *t) { return atoi(t); }
const char *COM_Format(const char *fmt, ...) { static char b[1024]; va_list a; va_start(a, fmt); vsnprintf(b, sizeof b, fmt, a); va_end(a); return b; }
void Com_sprintf(char *d, int s, const char *fmt, ...) { va_list a; va_start(a, fmt); vsnprintf(d, s, fmt, a); va_end(a); }
int Str_Cmp(const char *a, const char *b) { return strcmp(a, b) ? -1 : 0; }
int Str_NCmp(const char *a, const char *b, int n) { return strncmp(a, b, n) ? -1 : 0; }
int Str_CaseCmp(const char *a, const char *b) { return strcasecmp(a, b) ? -1 : 0; }
int Str_NCaseCmp(const char *a, const char *b, int n) { return strncasecmp(a, b, n) ? -1 : 0; }
void Str_Copy(char *d, const char *s, size_t n) { snprintf(d, n, "%s", s); }
const char *COM_PathTail(const char *p) { const char *s = strrchr(p, '/'); return s ? s + 1 : p; }
void COM_CutExtension(const char *p, char *o) { strcpy(o, p); if (char *d = strchr(o, '.')) *d = 0; }
const char *COM_ExtensionOf(const char *) { return ""; }
void COM_BaseName(const char *p, char *o) { strcpy(o, p); }
void COM_AddExtension(char *, const char *, size_t) {}
void CRC_Start(uint16_t *c) { *c = 0xffff; }
void CRC_AddByte(uint16_t *, uint8_t) {}
void CRC_AddBlock(uint16_t *, const uint8_t *, int) {}
uint16_t CRC_Result(uint16_t c) { return c; }
uint16_t CRC_Block(const uint8_t *, int) { return 0; }
void ClearLink(link *l) { l->prev = l->next = l; }
void RemoveLink(link *l) { l->next->prev = l->prev; l->prev->next = l->next; }
void InsertLinkBefore(link *l, link *b) { l->next = b; l->prev = b->prev; l->prev->next = l; l->next->prev = l; }
void InsertLinkAfter(link *l, link *a) { l->next = a->next; l->prev = a; l->prev->next = l; l->next->prev = l; }
int16_t BE16(int16_t v) { return (int16_t)__builtin_bswap16((uint16_t)v); }
int32_t BE32(int32_t v) { return (int32_t)__builtin_bswap32((uint32_t)v); }
float BEFloat(float v) { uint32_t u; memcpy(&u, &v, 4); u = __builtin_bswap32(u); memcpy(&v, &u, 4); return v; }
void COM_SetArgs(int argc, const char **argv) { com_argc = argc; com_argv = argv; }
int COM_FindArg(const char *n) { for (int i = 1; i < com_argc; i++) if (!strcmp(com_argv[i], n)) return i; return 0; }
int COM_Rand() { return rand() & 0x7fff; }
void COM_SeedRand(unsigned s) { srand(s); }
