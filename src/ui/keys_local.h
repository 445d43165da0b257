// Keys: what keys.cpp (names, bindings, dispatch) and keys_edit.cpp (the
// console edit line and the chat line) share inside the key subsystem.
#pragma once

enum {
    // Characters of a config.cfg "bind" line besides the key name and the
    // binding: bind, a space, two pairs of quotes and the space between them.
    KEY_BIND_LINE_EXTRA = 10,
};

void Key_ResetEditState();      // fresh history, empty chat line (start-up)
void Key_AddEditCommands();     // toggleconsole and the messagemode commands
void Key_ConsoleKey(int key);   // a key on the console edit line
void Key_ChatKey(int key);      // a key on the chat line
