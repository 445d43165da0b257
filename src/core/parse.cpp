// Text parsing shared by command lines, scripts and entity text: the token
// reader, the two number readers, the rotating format buffers and the bounded
// sprintf. All buffers are static so parsing never allocates.
#include "core/common.h"
#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Holds the last token, at most 1023 characters. The next COM_ParseToken call overwrites it, so
// callers copy what they need to keep.
char com_token[1024];

namespace {

// The signed compare makes bytes from 128 up negative and so blank, like control characters. NUL
// counts as blank too: it ends a word, and loops that skip blanks must test for it.
inline bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }
inline bool IsSingle(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ':';
}

// Characters past the token buffer are consumed but not kept.
struct TokenWriter {
    size_t n = 0;
    void Put(char c) {
        if (n < sizeof com_token - 1) com_token[n++] = c;
    }
    // Terminates the token on whichever return COM_ParseToken takes.
    ~TokenWriter() { com_token[n] = 0; }
};

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Also the answer for NUL, which is what stops the hex loops at the end of the text.
    return -1;
}

} // namespace

// Answers the position after the token, or null when no token is left. An empty quoted string
// gives an empty com_token with a non-null result, so test the result and not the token. "map
// e1m1{" reads as "map", "e1m1" and "{".
const char *COM_ParseToken(const char *text) {
    com_token[0] = 0;
    if (!text) return nullptr;

    for (;;) {
        while (IsBlank(*text)) {
            if (!*text) return nullptr;
            text++;
        }
        // Comments are recognised only where a token would start; "a//b" is a single token.
        if (text[0] == '/' && text[1] == '/') {
            while (*text && *text != '\n') text++;
            continue;
        }
        break;
    }

    TokenWriter token;
    // Inside quotes, blanks and the single-character tokens are ordinary text, and the quotes
    // themselves are dropped.
    if (*text == '"') {
        text++;
        while (*text && *text != '"') token.Put(*text++);
        // An unterminated quote takes the rest of the text; the next call then
        // starts at the terminating NUL and finds nothing.
        return *text ? text + 1 : text;
    }
    if (IsSingle(*text)) {
        token.Put(*text);
        return text + 1;
    }
    while (!IsBlank(*text) && !IsSingle(*text)) token.Put(*text++);
    return text;
}

int COM_ParseInt(const char *text) {
    const char *s = text;
    // Sign and total are unsigned so that overflow wraps instead of being undefined: for "-5", 5
    // times 0xFFFFFFFF is 0xFFFFFFFB, which is -5.
    uint32_t sign = 1;
    if (*s == '-') {
        sign = static_cast<uint32_t>(-1);
        s++;
    }
    uint32_t total = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (s += 2;; s++) {
            int d = HexDigit(*s);
            if (d < 0) break;
            total = total * 16 + static_cast<uint32_t>(d);
        }
    } else if (*s == '\'') {
        // A quote gives the code of the character after it: 'A is 65.
        total = static_cast<unsigned char>(s[1]);
    } else {
        // Stops at the first non-digit, so "12abc" is 12 and empty text is 0. Leading blanks
        // aren't skipped, unlike in COM_ParseNumber.
        for (; *s >= '0' && *s <= '9'; s++) total = total * 10 + static_cast<uint32_t>(*s - '0');
    }
    return static_cast<int32_t>(total * sign);
}

double COM_ParseNumber(const char *text) {
    const char *s = text;
    while (*s && static_cast<signed char>(*s) < 33) s++;
    double sign = 1;
    if (*s == '-') {
        sign = -1;
        s++;
    }
    double total = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (s += 2;; s++) {
            int d = HexDigit(*s);
            if (d < 0) break;
            total = total * 16 + d;
        }
        return total * sign;
    }
    if (*s == '\'') return sign * static_cast<unsigned char>(s[1]);
    int digits = 0, decimal = -1;
    for (;; s++) {
        if (*s == '.') {
            // Remembers how many digits came before the point. "3.25" collects 325 with 3 digits
            // and decimal 1, and the two divisions by 10 below give 3.25.
            decimal = digits;
        } else if (*s >= '0' && *s <= '9') {
            total = total * 10 + (*s - '0');
            digits++;
        } else {
            break;
        }
    }
    if (decimal >= 0)
        for (int i = decimal; i < digits; i++) total /= 10;
    return total * sign;
}

const char *COM_Format(const char *fmt, ...) {
    static char buffers[COM_FORMAT_BUFFERS][COM_FORMAT_SIZE];
    static int next;
    char *out = buffers[next];
    // The buffers are used in turn, so a result stays valid until COM_FORMAT_BUFFERS further calls
    // have been made.
    next = (next + 1) % COM_FORMAT_BUFFERS;
    va_list args;
    va_start(args, fmt);
    vsnprintf(out, COM_FORMAT_SIZE, fmt, args);   // a longer result is cut
    va_end(args);
    return out;
}

void Com_sprintf(char *dest, int size, const char *fmt, ...) {
    static char work[COM_SPRINTF_WORK];
    va_list args;
    va_start(args, fmt);
    // Formatting into a separate buffer lets dest itself be one of the arguments, as it is written
    // only afterwards.
    int len = vsnprintf(work, sizeof work, fmt, args);
    va_end(args);
    if (len < 0) len = 0, work[0] = 0;
    // len excludes the NUL, so 8 characters already overflow a size of 8. The message gives the
    // full length wanted, and the text is then cut to fit.
    if (len >= size) Con_Write("Com_sprintf: overflow of %i in %i\n", len, size);
    if (size <= 0) return;
    Str_Copy(dest, work, static_cast<size_t>(size));
}
