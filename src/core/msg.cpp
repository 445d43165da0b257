// Message buffers (sizebuf) with their overflow rules, the primitive encodings
// of the game protocol (char, byte, short, long, float, string, coord, angle)
// and the bounds-checked reader over net_message.
#include "core/common.h"
#include "core/console.h"
#include "core/zone.h"

#include <cmath>
#include <cstring>

sizebuf net_message;
int msg_readcount;
bool msg_badread;

// --- buffers -----------------------------------------------------------------------

void SZ_Create(sizebuf *buf, int size) {
    *buf = {};
    if (size < 1024) size = 1024;
    buf->data = static_cast<uint8_t *>(Hunk_AllocName(size, "sizebuf"));
    buf->maxsize = size;
}

void SZ_Reset(sizebuf *buf) { buf->cursize = 0; }

void *SZ_GetSpace(sizebuf *buf, int length) {
    if (length < 0) Sys_FatalError("SZ_GetSpace: negative length %i", length);
    if (static_cast<int64_t>(buf->cursize) + length > buf->maxsize) {
        if (!buf->allow_overflow) Sys_FatalError("SZ_GetSpace: overflow without allowoverflow set");
        if (length > buf->maxsize) Sys_FatalError("SZ_GetSpace: %i is > full buffer size", length);
        buf->overflowed = true;
        Con_Write("SZ_GetSpace: overflow");
        SZ_Reset(buf);
    }
    void *p = buf->data + buf->cursize;
    buf->cursize += length;
    return p;
}

void SZ_Append(sizebuf *buf, const void *data, int length) {
    void *p = SZ_GetSpace(buf, length);
    if (length) memcpy(p, data, static_cast<size_t>(length));
}

void SZ_AppendText(sizebuf *buf, const char *text) {
    size_t n = strlen(text);
    if (n >= static_cast<size_t>(INT32_MAX)) Sys_FatalError("SZ_AppendText: text too long");
    int len = static_cast<int>(n);
    if (buf->cursize > 0 && buf->data[buf->cursize - 1] == 0) {
        // The old terminator is overwritten, so one byte less is needed.
        uint8_t *p = static_cast<uint8_t *>(SZ_GetSpace(buf, len));
        if (p != buf->data) {
            memcpy(p - 1, text, n + 1);
            return;
        }
        // An absorbed overflow emptied the buffer: there is no old NUL to reuse
        // any more, so the text needs its own terminator after all.
        if (len + 1 > buf->maxsize) Sys_FatalError("SZ_GetSpace: %i is > full buffer size", len + 1);
        buf->cursize = len + 1;
        memcpy(p, text, n + 1);
        return;
    }
    SZ_Append(buf, text, len + 1);
}

// --- writers -----------------------------------------------------------------------------

namespace {

inline void PutLE(sizebuf *sb, uint32_t v, int bytes) {
    uint8_t *p = static_cast<uint8_t *>(SZ_GetSpace(sb, bytes));
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

void MSG_PutChar(sizebuf *sb, int c) { PutLE(sb, static_cast<uint32_t>(c), 1); }
void MSG_PutByte(sizebuf *sb, int c) { PutLE(sb, static_cast<uint32_t>(c), 1); }
void MSG_PutShort(sizebuf *sb, int c) { PutLE(sb, static_cast<uint32_t>(c), 2); }
void MSG_PutLong(sizebuf *sb, int c) { PutLE(sb, static_cast<uint32_t>(c), 4); }

void MSG_PutFloat(sizebuf *sb, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    PutLE(sb, u, 4);
}

void MSG_PutString(sizebuf *sb, const char *s) {
    if (!s) s = "";
    size_t n = strlen(s);
    if (n >= static_cast<size_t>(INT32_MAX)) Sys_FatalError("MSG_PutString: text too long");
    SZ_Append(sb, s, static_cast<int>(n) + 1);
}

// Truncated toward zero; positions beyond the 16-bit range stay at its edge
// instead of wrapping to the far side of the world.
void MSG_PutCoord(sizebuf *sb, float f) {
    MSG_PutShort(sb, COM_ClampToInt(std::trunc(static_cast<double>(f) * 8.0), -32768, 32767));
}

// Rounded to the nearest step, halves away from zero, then taken modulo 256.
void MSG_PutAngle(sizebuf *sb, float f) {
    float v = f * 0.7111111f;
    v = v >= 0 ? v + 0.5f : v - 0.5f;
    int32_t i = COM_ClampToInt(std::trunc(static_cast<double>(v)), -2147483648.0, 2147483647.0);
    MSG_PutByte(sb, i & 255);
}

// --- reader ------------------------------------------------------------------------------------

void MSG_StartReading() {
    msg_readcount = 0;
    msg_badread = false;
}

namespace {

// True (and the position advanced) when `bytes` more bytes are inside the
// message; otherwise the bad-read flag is set and the position stays.
inline const uint8_t *Take(int bytes) {
    if (msg_readcount < 0 || !net_message.data ||
        static_cast<int64_t>(msg_readcount) + bytes > net_message.cursize ||
        net_message.cursize > net_message.maxsize) {
        msg_badread = true;
        return nullptr;
    }
    const uint8_t *p = net_message.data + msg_readcount;
    msg_readcount += bytes;
    return p;
}

} // namespace

int MSG_GetChar() {
    const uint8_t *p = Take(1);
    return p ? static_cast<int8_t>(p[0]) : -1;
}

int MSG_GetByte() {
    const uint8_t *p = Take(1);
    return p ? p[0] : -1;
}

int MSG_GetShort() {
    const uint8_t *p = Take(2);
    return p ? static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)) : -1;
}

int MSG_GetLong() {
    const uint8_t *p = Take(4);
    if (!p) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float MSG_GetFloat() {
    const uint8_t *p = Take(4);
    if (!p) return -1;
    uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// Up to the NUL or the end of the message, at most 2047 characters; a longer
// text is cut and its rest stays unread. Reaching the end without a NUL marks
// the message as truncated.
const char *MSG_GetString() {
    static char string[MSG_STRING_SIZE];
    int l = 0;
    while (l < MSG_STRING_SIZE - 1) {
        const uint8_t *p = Take(1);
        if (!p || !*p) break;
        string[l++] = static_cast<char>(*p);
    }
    string[l] = 0;
    return string;
}

float MSG_GetCoord() { return static_cast<float>(MSG_GetShort()) * (1.0f / 8); }

float MSG_GetAngle() { return static_cast<float>(MSG_GetChar()) * (360.0f / 256); }
