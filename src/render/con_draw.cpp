// Drawing the console: the scrollback with its background, the transient
// notify lines with the chat prompt, and the edit line with its blinking
// cursor. The ring, the colour-code walk and the edit-line span come from the
// console itself; this file only puts them on the screen.
#include "render/screen.h"

#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "ui/keys.h"

#include <cstring>

// Puts console text on screen as glyphs on an 8-pixel grid. Con_DrawLine has Con_ColourCells split
// a line into coloured cells and switches modulation on just while it draws them, so that the edit
// line and typed chat text, which go straight to Draw_Character, are not tinted by it.
// Con_DrawScrollback stores console_visible_lines before calling Con_DrawEditLine, which takes its
// row from that value. Con_DrawNotifyLines stacks rows from the top of the screen and raises
// notify_height to the bottom of what it drew.
void Con_DrawLine(int x, int y, const char *text, int length) {
    if (!text || length <= 0) return;
    static con_cell cells[static_cast<int>(CON_MAX_WIDTH) + static_cast<int>(CON_EDIT_LINE_SIZE)];
    if (length > static_cast<int>(sizeof cells / sizeof cells[0])) length = sizeof cells / sizeof cells[0];
    int n = Con_ColourCells(text, length, cells);
    Draw_SetModulate(true);
    for (int i = 0; i < n; i++) {
        Draw_SetColour(cells[i].colour[0], cells[i].colour[1], cells[i].colour[2], 1);
        Draw_Character(x + 8 * cells[i].cell, y, cells[i].ch);
    }
    // Every drawing call starts white again.
    Draw_SetColour(1, 1, 1, 1);
    Draw_SetModulate(false);
}

// Flips every quarter second: at 1.30 s the product 5.2 truncates to 5, which is odd, so the
// cursor shows; at 1.50 s it is 6 and the cursor is off.
static bool BlinkOn() { return (static_cast<long long>(real_time * 4) & 1) != 0; }

void Con_DrawEditLine() {
    if (key_dest != key_console) return;
    char line[CON_EDIT_LINE_SIZE + 1];
    const char *edit = key_lines[key_edit_line];
    int length = 0;
    while (length < CON_EDIT_LINE_SIZE && edit[length]) length++;
    memcpy(line, edit, static_cast<size_t>(length));
    // Padding with spaces gives the cursor a cell to occupy when it stands past the end of the
    // text.
    memset(line + length, ' ', static_cast<size_t>(CON_EDIT_LINE_SIZE - length));
    line[CON_EDIT_LINE_SIZE] = 0;
    int cursor = key_linepos;
    if (cursor < 0) cursor = 0;
    if (cursor >= CON_EDIT_LINE_SIZE) cursor = CON_EDIT_LINE_SIZE - 1;
    if (BlinkOn()) line[cursor] = static_cast<char>(key_insert ? 141 : 11);
    int start, count;
    Con_EditLineSpan(cursor, &start, &count);
    int y = console_visible_lines - 16;
    for (int i = 0; i < count; i++)
        Draw_Character(8 + 8 * i, y, static_cast<unsigned char>(line[start + i]));
}

void Con_DrawScrollback(int lines, bool draw_prompt) {
    if (lines <= 0) return;
    Draw_ConsoleBackground(lines);
    console_visible_lines = lines;
    // The bottom 16 pixels stay free of text. With 200 lines this gives 23 rows ending at pixel
    // 184, exactly where the edit line starts.
    int rows = (lines - 16) / 8;
    int y = lines % 8;
    if (rows < 0) rows = 0;
    // Scrolled back, two rows are given up: one stays blank and the other holds the row of carets
    // that marks the position.
    int text_rows = console_backscroll ? rows - 2 : rows;
    if (text_rows < 0) text_rows = 0;
    int newest = console_current_line - console_backscroll;
    for (int i = 0; i < text_rows; i++, y += 8) {
        // Counts from the oldest visible line down, so the last pass of the loop lands on newest.
        int counter = newest - text_rows + 1 + i;
        if (counter < 0) continue;
        // Lines older than the ring holds are gone.
        if (console_current_line - counter >= console_total_lines) continue;
        const char *text = Con_LineText(counter);
        if (text) Con_DrawLine(8, y, text, console_line_width);
    }
    if (console_backscroll) {
        y += 8;
        for (int x = 0; x < console_line_width; x += 4) Draw_Character(8 + 8 * x, y, '^');
    }
    if (draw_prompt) Con_DrawEditLine();
}

void Con_DrawNotifyLines() {
    int y = 0;
    int counters[CON_NOTIFY_LINES];
    int n = Con_NotifyLines(real_time, counters);
    for (int i = 0; i < n; i++) {
        const char *text = Con_LineText(counters[i]);
        if (!text) continue;
        Con_DrawLine(8, y, text, console_line_width);
        y += 8;
    }
    if (key_dest == key_message || key_dest == key_cmdmessage) {
        const char *prompt = key_dest == key_cmdmessage ? "] " : chat_team ? "say_team:" : "say:";
        Draw_String(8, y, prompt);
        // The prompt starts at pixel 8, so 16 leaves one empty cell after it.
        int x = 16 + 8 * Str_Len(prompt);
        int chars = 0;
        while (chars < KEY_CHAT_SIZE - 1 && chat_buffer[chars]) {
            Draw_Character(x + 8 * chars, y, static_cast<unsigned char>(chat_buffer[chars]));
            chars++;
        }
        Draw_Character(x + 8 * chars, y, BlinkOn() ? 11 : 10);
        y += 8;
    }
    if (y > notify_height) notify_height = y;
}
