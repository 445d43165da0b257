// Keys: the key destination, read by the host (a single-player game stands
// still while the keys do not go to the game) and by `quit`.
#include "ui/keys.h"

keydest_t key_dest = key_game;
