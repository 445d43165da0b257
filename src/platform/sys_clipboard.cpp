// Clipboard text for the console's paste. SDL owns the clipboard, and it can
// only answer once its video part is running with a window open.
#include "platform/sys.h"

#include <cstring>

#ifdef KESTRUNE_HAVE_SDL
#include <SDL.h>
#endif

size_t Sys_GetClipboardText(char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
#ifdef KESTRUNE_HAVE_SDL
    if (!sys_display_open || !SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return 0;
    char *text = SDL_GetClipboardText();
    if (!text) return 0;
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
    SDL_free(text);
    return n;
#else
    return 0;
#endif
}
