// Keys: where key events go (the game, the console, the chat line or the
// menus). The key numbers, bindings and line editing come with the key work.
#pragma once

enum keydest_t { key_game = 0, key_console = 1, key_message = 2, key_menu = 3, key_cmdmessage = 4 };

extern keydest_t key_dest;
