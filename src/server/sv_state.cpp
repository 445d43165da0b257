// Storage of the server's shared records (src/server/server.h). The server
// main fills them at level spawn; the VM and collision read and update them.
#include "server/server.h"

server sv;
server_static svs;
edict *sv_player;
int current_skill;
