// Menus: the multiplayer screens. Player set-up with the colour-translated
// player picture, the choice of transport, the serial and modem set-up (kept
// for a serial driver; this platform has none), the LAN screen, the settings
// of a new game with the episode tables and the extra maps found at start-up,
// and the server search with its list. Names that reach a command line are
// quoted and cleaned, or refused.
#include "ui/menu_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "net/net_lan.h"
#include "render/screen.h"
#include "server/server.h"
#include "ui/keys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- transports ---------------------------------------------------------------------------------

enum { NET_MODEM, NET_DIRECT, NET_IPX, NET_TCPIP, NET_ITEMS };

// The LAN table holds UDP in slot 0 and IPX in slot 1.
bool LanAvailable(int slot) {
    // Driver slot 1 has to be initialized before any of the LAN table is consulted, and the slot
    // is compared with net_numlandrivers before net_landrivers is indexed, so a short table
    // answers false instead of being read past its end.
    return net_drivers[1].initialized && slot < net_numlandrivers && net_landrivers[slot].initialized;
}
bool TcpipAvailable() { return LanAvailable(0); }
bool IpxAvailable() { return LanAvailable(1); }
bool SerialAvailable() { return false; }   // no serial driver on this platform

// The single test behind the grey drawing, the cursor skipping and the Enter key of the transport
// screen. A number outside the four items falls out of the switch and counts as unavailable.
bool TransportAvailable(int item) {
    switch (item) {
    case NET_MODEM:
    case NET_DIRECT: return SerialAvailable();
    case NET_IPX: return IpxAvailable();
    case NET_TCPIP: return TcpipAvailable();
    }
    return false;
}

bool AnyNetwork() { return SerialAvailable() || IpxAvailable() || TcpipAvailable(); }

// Indexed by the NET_ enum, as is kNetHelp below; a new transport needs an entry at the same
// position in both tables and a case in TransportAvailable.
constexpr const char *kNetItems[NET_ITEMS] = {"Modem", "Direct Connect", "IPX", "TCP/IP"};
constexpr const char *kNetHelp[NET_ITEMS][4] = {
    {" Commonly used to play  ", " over the phone line:   ", " one machine dials the  ", " other's modem.         "},
    {" Two machines joined by ", " a null-modem cable on  ", " their serial ports     ", " play head to head.     "},
    {" An older LAN protocol. ", " Machines on the same   ", " network segment find   ", " each other by broadcast"},
    {" The Internet protocol: ", " play on your LAN or    ", " join a server anywhere ", " by its address.        "},
};

// Set by M_MultiPlayer_Key before the transport screen opens and read by the screens after it: it
// picks their titles, hides the join and phone rows, and decides whether the LAN action leads to
// the game options or to the search.
bool m_starting_game;   // the multiplayer item chosen: new game, not join
// The item confirmed in M_Net_Key. The LAN and search screens read it to choose between the IPX
// and TCP/IP wording and the address shown.
int m_net_transport = NET_TCPIP;

// --- player set-up ----------------------------------------------------------------------------------

enum { SETUP_HOSTNAME, SETUP_NAME, SETUP_TOP, SETUP_BOTTOM, SETUP_ACCEPT, SETUP_ROWS };
// Screen y for each row, indexed by the row enum. Drawing a row and placing the cursor both read
// it, so moving a row here moves both together.
constexpr int kSetupRowY[SETUP_ROWS] = {40, 56, 80, 104, 140};
// Shirt and trouser colours step through 0..13 and then wrap, although each occupies four bits in
// the stored colour.
enum { SETUP_COLOURS = 14 };

char setup_hostname[SETUP_FIELD_LENGTH + 1];
char setup_myname[SETUP_FIELD_LENGTH + 1];
// The old pair holds the colours as they were when the screen opened. Accept compares against it
// and sends a color command when either one differs.
int setup_oldtop, setup_oldbottom, setup_top, setup_bottom;

// The identity table with the shirt (16-31) and trouser (96-111) ranges
// replaced, as the player skins are translated.
void BuildTranslation(int top, int bottom, uint8_t table[256]) {
    // Start from the identity so that every colour outside the two replaced ranges maps to itself.
    for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i);
    int t = top * 16, b = bottom * 16;
    for (int i = 0; i < 16; i++) {
        // Each colour is a row of 16 palette entries. Rows starting below 128 are copied upwards
        // and the rest backwards: top 4 gives t = 64, so entries 16..31 become 64..79, while top 9
        // gives t = 144, so they become 159 down to 144.
        table[16 + i] = static_cast<uint8_t>(t < 128 ? t + i : t + 15 - i);
        table[96 + i] = static_cast<uint8_t>(b < 128 ? b + i : b + 15 - i);
    }
}

// Edits a text field at its end; there is no cursor inside the text. The capacity leaves out the
// terminating zero, so the array must hold capacity + 1 bytes. Callers pass the _LENGTH constant
// that the array was declared with.
void FieldKey(char *field, int capacity, int key, bool (*allowed)(int)) {
    int len = Str_Len(field);
    // Backspace is handled before the printable test, which would otherwise drop it. On an empty
    // field it does nothing.
    if (key == K_BACKSPACE) {
        if (len > 0) field[len - 1] = 0;
        return;
    }
    // The field's own filter is asked after the range test, so it sees 32..126 and nothing else.
    if (key < 32 || key > 126 || !allowed(key)) return;
    // A full field ignores further characters; without this the two writes below would run past
    // the array.
    if (len >= capacity) return;
    field[len] = static_cast<char>(key);
    field[len + 1] = 0;
}

// Text fields take printable characters except the double quote: what is typed
// ends up inside a quoted argument or a configuration line.
bool TextCharacter(int c) { return c != '"'; }
bool DigitCharacter(int c) { return c >= '0' && c <= '9'; }
// An address is a host name or number with an optional port.
bool AddressCharacter(int c) { return c != '"' && c != ';' && c != ' '; }

// --- serial and modem set-up ------------------------------------------------------------------

constexpr int kUarts[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};
// Parallel to kUarts: the interrupt that goes with each port, as a value and not as a position in
// kIrqs. All of them occur in kIrqs, so the lookup after a port change finds a match.
constexpr int kUartIrqs[4] = {4, 3, 4, 3};
constexpr int kIrqs[] = {2, 3, 4, 5, 7};
constexpr int kBauds[] = {9600, 14400, 19200, 28800, 38400, 57600};
enum { SERIAL_PORT, SERIAL_IRQ, SERIAL_BAUD, SERIAL_MODEM, SERIAL_PHONE, SERIAL_ACCEPT, SERIAL_ROWS };
constexpr int kSerialRowY[SERIAL_ROWS] = {48, 64, 80, 96, 112, 132};
enum { PHONE_LENGTH = 15, MODEM_STRING_LENGTH = 29 };

bool serial_modem;
// These are positions in kUarts, kIrqs and kBauds, not the values themselves. M_Menu_SerialConfig
// sets them from the console variables each time it opens the screen.
int serial_port, serial_irq = 1, serial_baud = 5;
char serial_phone[PHONE_LENGTH + 1];

enum { MODEM_DIALTYPE, MODEM_CLEAR, MODEM_INIT, MODEM_HANGUP, MODEM_OK, MODEM_ROWS };
constexpr int kModemRowY[MODEM_ROWS] = {40, 68, 96, 124, 148};
bool modem_pulse;
char modem_clear[MODEM_STRING_LENGTH + 1], modem_init[MODEM_STRING_LENGTH + 1],
    modem_hangup[MODEM_STRING_LENGTH + 1];

// Turns a stored value into its table position, taking the first match. The fallback is returned
// unchecked and callers index with the result, so it must itself be a valid position.
template <typename T, size_t N> int IndexOf(const T (&table)[N], T value, int fallback) {
    for (size_t i = 0; i < N; i++)
        if (table[i] == value) return static_cast<int>(i);
    return fallback;
}

// Direct connections have neither a modem nor a phone row, and a modem player who hosts a game
// does not dial, so the phone row goes too. Port, IRQ, baud and accept are shown in every mode,
// which is what lets the cursor loop in M_SerialConfig_Key end.
bool SerialRowShown(int row) {
    if (row == SERIAL_MODEM) return serial_modem;
    if (row == SERIAL_PHONE) return serial_modem && !m_starting_game;
    return true;
}

// --- LAN screen ------------------------------------------------------------------------------------

enum { LAN_PORT, LAN_ACTION, LAN_JOIN, LAN_ROWS };
constexpr int kLanRowY[LAN_ROWS] = {72, 92, 124};
enum { PORT_LENGTH = 5 };
char lan_port[PORT_LENGTH + 1];
// The last port number that passed LanCheckPort. lan_port is the text being edited, which may be
// empty or out of range for a while.
int lan_port_value;
char lan_join[LAN_JOIN_FIELD_LENGTH + 1];

// The join row is the last one, so leaving it out of the count is enough to keep the cursor off it
// when a new game is being set up.
int LanRows() { return m_starting_game ? 2 : 3; }

// Reads the port field back: a number outside 1..65535 puts the last good one back.
void LanCheckPort() {
    // An empty field reads as 0 and is refused like any other bad number. With 26000 stored,
    // typing 70000 shows 26000 again, while 00080 is accepted and rewritten as 80. Five digits at
    // most cannot overflow an int.
    int l = atoi(lan_port);
    if (l >= 1 && l <= 65535) lan_port_value = l;
    Com_sprintf(lan_port, sizeof lan_port, "%d", lan_port_value);
}

void LanApplyPort() {
    // The field is checked first, because Enter can be pressed on another row while the text still
    // holds a bad number.
    LanCheckPort();
    // An unchanged port queues nothing, so the port command is not run again for no reason.
    if (lan_port_value == net_hostport) return;
    char line[32];
    Com_sprintf(line, sizeof line, "port %d\n", lan_port_value);
    Cbuf_AddText(line);
}

// --- game options -------------------------------------------------------------------------------

struct level_def {
    // The name is what the map command receives; the title is for display.
    const char *name, *title;
};
// An episode is a slice of kLevels: its levels are the entries first to first + count - 1. "Iron
// Marches" with first 4 and count 3 covers entries 4, 5 and 6, that is k2m1 to k2m3.
struct episode_def {
    const char *title;
    int first, count;
};

// The base game's levels and, behind them, those of the two mission packs.
constexpr level_def kLevels[] = {
    {"start", "The Gatehouse"},                                                                  // 0
    {"vaults", "The Vaults"},           {"k1m2", "Sunken Archive"},    {"k1m3", "Lantern Crypt"},    // 1
    {"k2m1", "Forge of Cinders"},       {"k2m2", "The Rolling Mill"},  {"k2m3", "Slag Terraces"},    // 4
    {"k3m1", "Windworn Spire"},         {"k3m2", "The Bell Tower"},    {"k3m3", "Crown of Hollows"}, // 7
    {"k4m1", "Drowned Halls"},          {"k4m2", "The Cistern"},       {"k4m3", "Tidegate"},         // 10
    {"k5m1", "The Last Redoubt"},       {"k5m2", "Heart of Iron"},                                   // 13
    {"dm1", "Pit of Echoes"},           {"dm2", "The Crossing"},       {"dm3", "Rust Garden"},
    {"dm4", "Twin Towers"},                                                                          // 15
    // first mission pack
    {"m1e1", "Outpost Mirel"},          {"m1e2", "Signal Fires"},      {"m2e1", "The Salt Road"},
    {"m2e2", "Glass Dunes"},            {"m3e1", "Engine Yard"},       {"m3e2", "Boiler Deep"},
    {"m4e1", "The Choir Below"},        {"m4e2", "Organ Loft"},        {"m5e1", "Mirel's End"},
    {"m6e1", "Mirel Arena"},            {"m6e2", "Cinder Ring"},                                     // 19
    // second mission pack
    {"s1e1", "Sorvanti Gate"},          {"s1e2", "The Long Stair"},    {"s2e1", "Quiet Orchard"},
    {"s2e2", "Root Halls"},             {"s3e1", "The Mirror Lake"},   {"s4e1", "Sorvanti Pits"},    // 30
};
// Position of "Extra Maps" in kBaseEpisodes. Its 0, 0 slice is a placeholder: LevelCount,
// LevelName and LevelTitle test for this episode first and use the gathered names instead.
// Inserting an episode before it means changing this number.
constexpr int kExtraEpisode = 7;
constexpr episode_def kBaseEpisodes[] = {
    {"Welcome to Kestrune", 0, 1}, {"The Deep Vaults", 1, 3},   {"Iron Marches", 4, 3},
    {"Hollow Spires", 7, 3},       {"Drowned Halls", 10, 3},    {"The Last Redoubt", 13, 2},
    {"Deathmatch Arena", 15, 4},   {"Extra Maps", 0, 0},
};
// The first numbers continue through kLevels behind the base game's entries, so inserting a level
// earlier in that table shifts every slice here.
constexpr episode_def kMirelEpisodes[] = {
    {"Outpost Mirel", 19, 2}, {"The Salt Road", 21, 2}, {"Engine Yard", 23, 2},
    {"The Choir Below", 25, 2}, {"Mirel's End", 27, 1},  {"Deathmatch Arena", 28, 2},
};
constexpr episode_def kSorvantiEpisodes[] = {
    {"Sorvanti Gate", 30, 2}, {"Quiet Orchard", 32, 2}, {"The Mirror Lake", 34, 1}, {"Deathmatch Arena", 35, 1},
};
// These checks catch a table that grew or shrank, but not a wrong first or count inside an entry.
// The last slice, first 35 and count 1, ends exactly at the 36 levels.
static_assert(sizeof kBaseEpisodes / sizeof kBaseEpisodes[0] == 8);
static_assert(sizeof kMirelEpisodes / sizeof kMirelEpisodes[0] == 6);
static_assert(sizeof kSorvantiEpisodes / sizeof kSorvantiEpisodes[0] == 4);
static_assert(sizeof kLevels / sizeof kLevels[0] == 36);

// The extra maps: the names found at start-up that can stand on a command line.
char extra_maps[MAX_EXTRA_MAPS][MAP_NAME_SIZE];
// LevelCount gathers the names the first time the extra episode is asked about. Zero is a real
// answer, "none found", so it needs a marker distinct from it.
int extra_map_count = -1;   // -1: not gathered yet

// The name goes unquoted into a map command, so a blank, a semicolon or a quote would change how
// the line is split. Separators, colons and double dots are refused as well, which leaves plain
// file names: a.b passes, a..b and a/b do not.
bool MapNameUsable(const char *name) {
    if (!name[0]) return false;
    // Read as unsigned so that bytes from 128 up are caught by the upper limit instead of
    // appearing as negative numbers.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
        if (*c <= 32 || *c >= 127 || *c == '"' || *c == ';' || *c == '\\' || *c == ':' || *c == '/') return false;
    return !strstr(name, "..") && !strstr(name, "//");
}

void GatherExtraMaps() {
    // Leaving -1 here marks the job as done even when no name qualifies, so an empty result is not
    // gathered again on each call.
    extra_map_count = 0;
    // Refused names take no place in extra_maps, so positions there can differ from those in
    // host_map_names. The order is kept, and names beyond the first 127 usable ones are left out.
    for (int i = 0; i < host_map_count && extra_map_count < MAX_EXTRA_MAPS; i++)
        if (MapNameUsable(host_map_names[i]))
            Str_Copy(extra_maps[extra_map_count++], host_map_names[i], MAP_NAME_SIZE);
}

// Picks the episode table of the game being run and writes its length to count. The first mission
// pack's flag is tested first and wins if both are set. Episode numbers mean something only
// together with the table returned here.
const episode_def *Episodes(int *count) {
    if (mission_mirel) {
        *count = static_cast<int>(sizeof kMirelEpisodes / sizeof kMirelEpisodes[0]);
        return kMirelEpisodes;
    }
    if (mission_sorvanti) {
        *count = static_cast<int>(sizeof kSorvantiEpisodes / sizeof kSorvantiEpisodes[0]);
        return kSorvantiEpisodes;
    }
    *count = static_cast<int>(sizeof kBaseEpisodes / sizeof kBaseEpisodes[0]);
    return kBaseEpisodes;
}

// The extra maps belong to the base game's table alone; with a mission pack, episode 7 is simply
// out of range.
bool IsExtraEpisode(int episode) { return !mission_mirel && !mission_sorvanti && episode == kExtraEpisode; }

int LevelCount(int episode) {
    if (IsExtraEpisode(episode)) {
        // Gathering has to come before the count is returned, or the -1 marker would be taken for
        // a number of levels.
        if (extra_map_count < 0) GatherExtraMaps();
        return extra_map_count;
    }
    int count;
    const episode_def *e = Episodes(&count);
    // An episode out of range has no levels, the same answer as for an empty one, so callers can
    // treat both as "nothing to play here".
    return episode >= 0 && episode < count ? e[episode].count : 0;
}

const char *LevelName(int episode, int level) {
    // Calling LevelCount here also makes sure the names have been gathered before extra_maps is
    // read.
    if (IsExtraEpisode(episode)) return level >= 0 && level < LevelCount(episode) ? extra_maps[level] : "";
    int count;
    const episode_def *e = Episodes(&count);
    // Both numbers are checked before indexing, and a bad pair gives an empty string, which
    // MapNameUsable refuses when a game is begun. A good pair such as episode 2, level 1 in the
    // base game gives kLevels[4 + 1], k2m2.
    if (episode < 0 || episode >= count || level < 0 || level >= e[episode].count) return "";
    return kLevels[e[episode].first + level].name;
}

const char *LevelTitle(int episode, int level) {
    // Extra maps are known by file name alone, so they share one title; the game options screen
    // prints the name on the line below it.
    if (IsExtraEpisode(episode)) return "Extra Map";
    int count;
    const episode_def *e = Episodes(&count);
    if (episode < 0 || episode >= count || level < 0 || level >= e[episode].count) return "";
    return kLevels[e[episode].first + level].title;
}

// The row numbers serve as the cursor, as the index into kGameRowY and as the argument of
// ChangeGameOption, so their order must match the positions on the screen.
enum { GAME_BEGIN, GAME_MAXPLAYERS, GAME_TYPE, GAME_TEAMPLAY, GAME_SKILL, GAME_FRAGS, GAME_TIME, GAME_EPISODE,
       GAME_LEVEL, GAME_ROWS };
constexpr int kGameRowY[GAME_ROWS] = {40, 56, 64, 72, 80, 88, 96, 112, 120};
// Zero means not chosen yet; M_Menu_GameOptions then starts from maxclients. Afterwards the choice
// is kept between visits.
int game_maxplayers;
int game_episode, game_level;
// Raised when the player count is pushed past the limit. M_GameOptions_Draw shows the message and
// lowers the flag once five seconds have passed.
bool game_notice;
double game_notice_time;

// Indexed by the teamplay value. Entries 3 to 6 can be chosen with the first mission pack only;
// otherwise the setting goes round within 0..2.
constexpr const char *kTeamplay[] = {"Off", "No Friendly Fire", "Friendly Fire", "Tag", "Capture the Flag",
                                     "One Flag CTF", "Three Team CTF"};
constexpr const char *kSkills[] = {"Easy difficulty", "Normal difficulty", "Hard difficulty",
                                   "Nightmare difficulty"};

// Both ends are included. A step past one end lands exactly on the other and the excess is not
// carried over, so a fraglimit of 95 plus 10 becomes 0, not 4.
int WrapRange(int value, int lo, int hi) {
    if (value > hi) return lo;
    if (value < lo) return hi;
    return value;
}

// A setting's whole value, held near its range so that a step cannot overflow.
int SettingValue(const cvar &v, int lo, int hi) { return std::clamp(Cvar_Truncate(v.value), lo - 1000, hi + 1000); }
// The next value of a setting that goes round from one end to the other.
float NextSetting(const cvar &v, int step, int lo, int hi) {
    // The step is added before wrapping: fraglimit 100 goes to 110 and so to 0, and 0 stepped down
    // goes to -10 and so to 100. A value of 5000 set from the console is first held at 1100, and a
    // step up from there gives 0.
    return static_cast<float>(WrapRange(SettingValue(v, lo, hi) + step, lo, hi));
}

// Changes the setting on one row by one step. Left, Right and Enter all come here, and so does
// M_Menu_GameOptions to move off an empty episode. The begin row has no case and is left alone.
void ChangeGameOption(int row, int dir) {
    switch (row) {
    case GAME_MAXPLAYERS:
        game_maxplayers += dir;
        // The player count stops at its ends instead of going round. With a limit of 4, a step up
        // from 4 gives 5, which is put back to 4 and starts the notice; a step down from 2 is put
        // back to 2 without one.
        if (game_maxplayers > maxclients_limit) {
            game_maxplayers = maxclients_limit;
            game_notice = true;
            game_notice_time = real_time;
        }
        if (game_maxplayers < 2) game_maxplayers = 2;
        break;
    // There are two game types, so the direction does not matter and either key toggles.
    case GAME_TYPE: M_SetVariable("coop", coop.value != 0 ? 0 : 1); break;
    case GAME_TEAMPLAY: M_SetVariable("teamplay", NextSetting(teamplay, dir, 0, mission_mirel ? 6 : 2)); break;
    case GAME_SKILL: M_SetVariable("skill", NextSetting(skill, dir, 0, 3)); break;
    case GAME_FRAGS: M_SetVariable("fraglimit", NextSetting(fraglimit, 10 * dir, 0, 100)); break;
    case GAME_TIME: M_SetVariable("timelimit", NextSetting(timelimit, 5 * dir, 0, 60)); break;
    case GAME_EPISODE: {
        int count;
        Episodes(&count);
        // Episodes without levels (no extra maps found) are passed over.
        for (int tries = 0; tries < count; tries++) {
            // The number of tries is bounded by the table length, so the loop ends even if no
            // episode has levels. In the base game without extra maps, a step right from episode 6
            // passes over 7 and stops at 0.
            game_episode = M_Wrap(game_episode, dir, count);
            if (LevelCount(game_episode) > 0) break;
        }
        // The old level number may not exist in the new episode, so start from its first level.
        game_level = 0;
        break;
    }
    // Expects an episode that has levels, so that the count is not zero. The skipping above and
    // the check in M_Menu_GameOptions see to that.
    case GAME_LEVEL: game_level = M_Wrap(game_level, dir, LevelCount(game_episode)); break;
    }
}

// Queues the commands that start the chosen map. They go into the command buffer in the order they
// must run: leave a running server, close the listener, set the player count, then load the map.
void BeginGame() {
    const char *level = LevelName(game_episode, game_level);
    // Extra maps were filtered when gathered, but an empty episode yields an empty name, so the
    // check is made before anything is queued. A refusal leaves both the menu and a running game
    // as they are.
    if (!MapNameUsable(level)) {
        Con_Write("No level to start in this episode\n");
        return;
    }
    char line[96];
    if (SV_IsActive()) Cbuf_AddText("disconnect\n");
    Cbuf_AddText("listen 0\n");   // the drivers look at the port again
    Com_sprintf(line, sizeof line, "maxplayers %u\n", static_cast<unsigned>(game_maxplayers));
    Cbuf_AddText(line);
    M_Leave();
    SCR_ShowLoadingPlaque();
    Com_sprintf(line, sizeof line, "map %s\n", level);
    Cbuf_AddText(line);
}

// --- search and server list ------------------------------------------------------------------------

bool search_complete;
// Taken from real_time in the first frame that finds the search finished; it starts the three
// seconds during which "no servers" stays on screen.
double search_complete_time;
bool slist_sorted;
// One buffer for every call of M_ServerListLine: a returned line is valid until the next call, so
// print or copy it first.
char slist_line[64];

void SortServerList() {
    // The count is held within the cache so that the range cannot run past the array. The sort is
    // stable, so servers with equal names keep their order, and strcmp puts capitals ahead of
    // small letters.
    std::stable_sort(hostcache, hostcache + std::clamp(hostCacheCount, 0, static_cast<int>(HOSTCACHESIZE)),
                     [](const hostcache_entry &a, const hostcache_entry &b) { return strcmp(a.name, b.name) < 0; });
}

// Starts the connect a menu chose; a failure brings the player back here.
void MenuConnect(const char *address) {
    // The address becomes a quoted argument, and a quote or control character could end it early.
    // It may come from the server list as well as from the typed field, so the field's own filter
    // is not enough.
    if (!M_QuotableText(address)) {
        Con_Write("Refused to connect to an address with quotes or control characters\n");
        return;
    }
    char line[96];
    Com_sprintf(line, sizeof line, "connect \"%s\"\n", address);
    // The current screen has to be noted before M_Leave takes the player out of the menu; it is
    // the one to go back to if the connect fails.
    m_return_state = m_state;
    m_return_onerror = true;
    M_Leave();
    Cbuf_AddText(line);
}

} // namespace

// --- multiplayer ------------------------------------------------------------------------------------

void M_Menu_MultiPlayer() { M_Enter(m_multiplayer); }

void M_MultiPlayer_Draw() {
    static const char *items[] = {"Join a game", "New game", "Setup"};
    M_DrawTitle("MULTIPLAYER");
    for (int i = 0; i < 3; i++) M_PrintBig(74, 36 + 20 * i, items[i]);
    M_DrawSelector(54, 32 + m_cursors[m_multiplayer] * 20);
    // Centred by hand: 27 characters of 8 units are 216 wide, so the text starts at 160 - 108 =
    // 52.
    if (!AnyNetwork()) M_PrintWhite((320 / 2) - ((27 * 8) / 2), 148, "No Communications Available");
}

void M_MultiPlayer_Key(int key) {
    int &cursor = m_cursors[m_multiplayer];
    if (M_CursorKey(key, cursor, 3, false)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_Main(); break;
    case K_ENTER:
        m_entersound = true;
        // Player set-up works without a network. The other two items open nothing unless at least
        // one transport is available.
        if (cursor == 2) {
            M_Menu_Setup();
        } else if (AnyNetwork()) {
            m_starting_game = cursor == 1;
            M_Menu_Net();
        }
        break;
    }
}

// --- player set-up --------------------------------------------------------------------------------------

void M_Menu_Setup() {
    M_Enter(m_setup);
    // The fields are filled from the variables on every visit, so edits abandoned with Escape are
    // gone the next time.
    Str_Copy(setup_myname, Cvar_GetString("_cl_name"), sizeof setup_myname);
    Str_Copy(setup_hostname, Cvar_GetString("hostname"), sizeof setup_hostname);
    int colour = Cvar_Truncate(Cvar_GetNumber("_cl_color"));
    // Both colours share one number, the shirt in the upper four bits and the trousers in the
    // lower four: 77 is 4 * 16 + 13, so shirt 4 and trousers 13.
    setup_top = setup_oldtop = (colour >> 4) & 15;
    setup_bottom = setup_oldbottom = colour & 15;
}

void M_Setup_Draw() {
    M_DrawTitle("SETUP");
    M_Print(64, kSetupRowY[SETUP_HOSTNAME], "Hostname");
    M_DrawTextBox(160, kSetupRowY[SETUP_HOSTNAME] - 8, 16, 1);
    M_PrintWhite(168, kSetupRowY[SETUP_HOSTNAME], setup_hostname);
    M_Print(64, kSetupRowY[SETUP_NAME], "Your name");
    M_DrawTextBox(160, kSetupRowY[SETUP_NAME] - 8, 16, 1);
    M_PrintWhite(168, kSetupRowY[SETUP_NAME], setup_myname);
    M_Print(64, kSetupRowY[SETUP_TOP], "Shirt color");
    M_Print(64, kSetupRowY[SETUP_BOTTOM], "Pants color");
    M_DrawTextBox(64, kSetupRowY[SETUP_ACCEPT] - 8, 14, 1);
    M_Print(72, kSetupRowY[SETUP_ACCEPT], "Accept Changes");

    M_DrawPic(160, 64, "gfx/bigbox.lmp");
    // The picture is optional; without it the colours can still be changed. It is drawn with the
    // colours being edited, so it previews them before they are accepted.
    if (pic *p = M_CachePic("gfx/menuplyr.lmp")) {
        uint8_t translation[256];
        BuildTranslation(setup_top, setup_bottom, translation);
        // This call takes screen coordinates, unlike the M_ functions, so the canvas offset is
        // added by hand.
        Draw_TransPicTranslate(M_CanvasX() + 172, 72, p, translation);
    }

    // The row marker appears on every row, the text cursor only on the two text fields. A
    // character is 8 units wide, so after a five-letter name it stands at 168 + 40 = 208.
    int cursor = m_cursors[m_setup];
    M_DrawCharacter(56, kSetupRowY[cursor], M_BlinkCursor());
    if (cursor == SETUP_HOSTNAME)
        M_DrawCharacter(168 + 8 * Str_Len(setup_hostname), kSetupRowY[cursor], M_TextCursor());
    if (cursor == SETUP_NAME) M_DrawCharacter(168 + 8 * Str_Len(setup_myname), kSetupRowY[cursor], M_TextCursor());
}

void M_Setup_Key(int key) {
    int &cursor = m_cursors[m_setup];
    if (M_CursorKey(key, cursor, SETUP_ROWS, false)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_MultiPlayer(); return;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        // Left and Right mean something on the two colour rows only; elsewhere the key is used up
        // without a sound.
        if (cursor < SETUP_TOP || cursor > SETUP_BOTTOM) return;
        M_SoundChange();
        if (cursor == SETUP_TOP) setup_top = M_Wrap(setup_top, key == K_RIGHTARROW ? 1 : -1, SETUP_COLOURS);
        else setup_bottom = M_Wrap(setup_bottom, key == K_RIGHTARROW ? 1 : -1, SETUP_COLOURS);
        return;
    case K_ENTER:
        // Enter on a text field does nothing. Accepting takes the last row, which is the only one
        // that gets past these two tests.
        if (cursor == SETUP_HOSTNAME || cursor == SETUP_NAME) return;
        if (cursor == SETUP_TOP || cursor == SETUP_BOTTOM) {
            M_SoundChange();
            if (cursor == SETUP_TOP) setup_top = M_Wrap(setup_top, 1, SETUP_COLOURS);
            else setup_bottom = M_Wrap(setup_bottom, 1, SETUP_COLOURS);
            return;
        }
        // The name is changed through a command, so it has to be cleaned for its quotes first; the
        // host name below is set directly as a variable and needs no quoting. Unchanged values are
        // not sent again.
        if (strcmp(Cvar_GetString("_cl_name"), setup_myname) != 0) {
            char name[SETUP_FIELD_LENGTH + 1], line[64];
            M_CopyQuotable(name, sizeof name, setup_myname);
            Com_sprintf(line, sizeof line, "name \"%s\"\n", name);
            Cbuf_AddText(line);
        }
        if (strcmp(Cvar_GetString("hostname"), setup_hostname) != 0) Cvar_Set("hostname", setup_hostname);
        if (setup_top != setup_oldtop || setup_bottom != setup_oldbottom) {
            char line[32];
            Com_sprintf(line, sizeof line, "color %i %i\n", setup_top, setup_bottom);
            Cbuf_AddText(line);
        }
        m_entersound = true;
        M_Menu_MultiPlayer();
        return;
    }
    // Every key named in the switch has returned by now, so what arrives here is typed text or
    // Backspace.
    if (cursor == SETUP_HOSTNAME) FieldKey(setup_hostname, SETUP_FIELD_LENGTH, key, TextCharacter);
    if (cursor == SETUP_NAME) FieldKey(setup_myname, SETUP_FIELD_LENGTH, key, TextCharacter);
}

// --- transports -------------------------------------------------------------------------------------------

void M_Menu_Net() {
    M_Enter(m_net);
    int &cursor = m_cursors[m_net];
    // The remembered row may be a transport that cannot be used, so move on to the next one that
    // can. If there is none, four steps bring the cursor back to where it was.
    for (int tries = 0; tries < NET_ITEMS && !TransportAvailable(cursor); tries++) cursor = M_Wrap(cursor, 1, NET_ITEMS);
}

void M_Net_Draw() {
    M_DrawTitle(m_starting_game ? "NEW GAME" : "JOIN A GAME");
    int cursor = m_cursors[m_net];
    for (int i = 0; i < NET_ITEMS; i++) {
        int y = 40 + 20 * i;
        // Transports this machine cannot use are drawn grey and passed over.
        if (TransportAvailable(i)) {
            M_PrintBig(74, y + 4, kNetItems[i]);
        } else {
            // The tint is drawing state that outlives the call, so colour and modulation are put
            // back before the next item is drawn.
            Draw_SetModulate(true);
            Draw_SetColour(0.45f, 0.45f, 0.45f, 1);
            M_PrintBig(74, y + 4, kNetItems[i], false);
            Draw_SetColour(1, 1, 1, 1);
            Draw_SetModulate(false);
        }
    }
    M_DrawSelector(54, 40 + 20 * cursor);
    M_DrawTextBox(58, 128, 24, 4);
    for (int i = 0; i < 4; i++) M_Print(66, 136 + 8 * i, kNetHelp[cursor][i]);
}

void M_Net_Key(int key) {
    int &cursor = m_cursors[m_net];
    switch (key) {
    case K_ESCAPE: M_Menu_MultiPlayer(); break;
    case K_DOWNARROW:
    case K_UPARROW: {
        int dir = key == K_DOWNARROW ? 1 : -1;
        M_SoundMove();
        // Steps over unavailable transports in the direction of the key. With one usable item the
        // cursor comes round to it again, and the bound ends the loop when there is none.
        for (int tries = 0; tries < NET_ITEMS; tries++) {
            cursor = M_Wrap(cursor, dir, NET_ITEMS);
            if (TransportAvailable(cursor)) break;
        }
        break;
    }
    case K_ENTER:
        // The cursor can rest on an unavailable item when no transport is usable, so Enter has to
        // test it again.
        if (!TransportAvailable(cursor)) break;
        m_entersound = true;
        m_net_transport = cursor;
        if (cursor == NET_MODEM || cursor == NET_DIRECT) M_Menu_SerialConfig(cursor == NET_MODEM);
        else M_Menu_LanConfig();
        break;
    }
}

// --- serial and modem set-up ---------------------------------------------------------------------------

void M_Menu_SerialConfig(bool modem) {
    M_Enter(m_serialconfig);
    serial_modem = modem;
    // Values that are not in the tables fall back to the first port, IRQ 4 (position 2) and 57600
    // baud (position 5).
    serial_port = IndexOf(kUarts, Cvar_Truncate(Cvar_GetNumber("_config_com_port")), 0);
    serial_irq = IndexOf(kIrqs, Cvar_Truncate(Cvar_GetNumber("_config_com_irq")), 2);
    serial_baud = IndexOf(kBauds, Cvar_Truncate(Cvar_GetNumber("_config_com_baud")), 5);
    int &cursor = m_cursors[m_serialconfig];
    // The cursor is kept between visits and may stand on a modem row that a direct connection
    // hides.
    if (!SerialRowShown(cursor)) cursor = SERIAL_ACCEPT;
}

void M_SerialConfig_Draw() {
    M_DrawTitle(serial_modem ? "MODEM" : "DIRECT CONNECT");
    char text[32];
    const int x = 80;
    M_Print(x, 32, m_starting_game ? "New Game" : "Join Game");
    M_Print(x, kSerialRowY[SERIAL_PORT], "Port");
    Com_sprintf(text, sizeof text, "COM%u", static_cast<unsigned>(serial_port + 1));
    M_Print(x + 80, kSerialRowY[SERIAL_PORT], text);
    M_Print(x, kSerialRowY[SERIAL_IRQ], "IRQ");
    Com_sprintf(text, sizeof text, "%d", kIrqs[serial_irq]);
    M_Print(x + 80, kSerialRowY[SERIAL_IRQ], text);
    M_Print(x, kSerialRowY[SERIAL_BAUD], "Baud");
    Com_sprintf(text, sizeof text, "%d", kBauds[serial_baud]);
    M_Print(x + 80, kSerialRowY[SERIAL_BAUD], text);
    if (SerialRowShown(SERIAL_MODEM)) M_Print(x, kSerialRowY[SERIAL_MODEM], "Modem Setup...");
    if (SerialRowShown(SERIAL_PHONE)) {
        M_Print(x, kSerialRowY[SERIAL_PHONE], "Phone number");
        M_DrawTextBox(x + 96, kSerialRowY[SERIAL_PHONE] - 8, PHONE_LENGTH + 1, 1);
        M_PrintWhite(x + 104, kSerialRowY[SERIAL_PHONE], serial_phone);
    }
    const char *accept = m_starting_game ? "OK" : serial_modem ? "Dial" : "Connect";
    M_DrawTextBox(x, kSerialRowY[SERIAL_ACCEPT] - 8, 7, 1);
    M_Print(x + 8, kSerialRowY[SERIAL_ACCEPT], accept);
    int cursor = m_cursors[m_serialconfig];
    M_DrawCharacter(x - 8, kSerialRowY[cursor], M_BlinkCursor());
    if (cursor == SERIAL_PHONE)
        M_DrawCharacter(x + 104 + 8 * Str_Len(serial_phone), kSerialRowY[cursor], M_TextCursor());
    M_PrintWhite(x - 24, 160, "No serial driver here");
}

void M_SerialConfig_Key(int key) {
    int &cursor = m_cursors[m_serialconfig];
    switch (key) {
    case K_ESCAPE: M_Menu_Net(); return;
    case K_UPARROW:
    case K_DOWNARROW: {
        int dir = key == K_DOWNARROW ? 1 : -1;
        M_SoundMove();
        // Hidden rows are stepped over: for a direct connection, Down from the baud row passes the
        // modem and phone rows and stops at accept.
        do cursor = M_Wrap(cursor, dir, SERIAL_ROWS);
        while (!SerialRowShown(cursor));
        return;
    }
    case K_LEFTARROW:
    case K_RIGHTARROW: {
        int dir = key == K_RIGHTARROW ? 1 : -1;
        // The rows up to the baud rate are the ones with a value to step through.
        if (cursor > SERIAL_BAUD) return;
        M_SoundChange();
        if (cursor == SERIAL_PORT) {
            serial_port = M_Wrap(serial_port, dir, 4);
            // Choosing a port also selects its usual interrupt: moving to the second port looks up
            // 3, which is position 1 in kIrqs. The IRQ row can still be changed afterwards.
            serial_irq = IndexOf(kIrqs, kUartIrqs[serial_port], serial_irq);
        }
        if (cursor == SERIAL_IRQ) serial_irq = M_Wrap(serial_irq, dir, static_cast<int>(sizeof kIrqs / sizeof kIrqs[0]));
        if (cursor == SERIAL_BAUD)
            serial_baud = M_Wrap(serial_baud, dir, static_cast<int>(sizeof kBauds / sizeof kBauds[0]));
        return;
    }
    case K_ENTER:
        m_entersound = true;
        if (cursor == SERIAL_MODEM) {
            // The modem fields are loaded here because this row is the way into that screen.
            // Leaving it without OK therefore loses nothing but the edits, which are read afresh
            // next time.
            M_Enter(m_modemconfig);
            // Anything that does not begin with P, an empty value included, means tone dialling.
            modem_pulse = Cvar_GetString("_config_modem_dialtype")[0] == 'P';
            Str_Copy(modem_clear, Cvar_GetString("_config_modem_clear"), sizeof modem_clear);
            Str_Copy(modem_init, Cvar_GetString("_config_modem_init"), sizeof modem_init);
            Str_Copy(modem_hangup, Cvar_GetString("_config_modem_hangup"), sizeof modem_hangup);
            return;
        }
        if (cursor != SERIAL_ACCEPT) return;
        {
            char text[16];
            // The port is stored as hexadecimal text, such as 0x3f8, which M_SetVariable would not
            // write, as it produces decimals.
            Com_sprintf(text, sizeof text, "0x%x", kUarts[serial_port]);
            Cvar_Set("_config_com_port", text);
            M_SetVariable("_config_com_irq", static_cast<float>(kIrqs[serial_irq]));
            M_SetVariable("_config_com_baud", static_cast<float>(kBauds[serial_baud]));
            M_SetVariable("_config_com_modem", serial_modem ? 1 : 0);
        }
        // The settings stay for a serial driver; without one there is nothing to switch on.
        if (Cmd_IsCommand("com1")) Cbuf_AddText("com1 enable\n");
        else Con_Write("No serial driver: the serial settings are kept for later\n");
        M_Menu_Net();
        return;
    }
    if (cursor == SERIAL_PHONE) FieldKey(serial_phone, PHONE_LENGTH, key, TextCharacter);
}

void M_ModemConfig_Draw() {
    M_DrawTitle("MODEM SETUP");
    const int x = 48;
    M_Print(x, kModemRowY[MODEM_DIALTYPE], modem_pulse ? "Pulse Dialing" : "Touch Tone Dialing");
    const struct {
        int row;
        const char *label;
        const char *text;
    } fields[] = {{MODEM_CLEAR, "Clear", modem_clear}, {MODEM_INIT, "Init", modem_init},
                  {MODEM_HANGUP, "Hangup", modem_hangup}};
    for (const auto &f : fields) {
        M_Print(x, kModemRowY[f.row] - 18, f.label);
        M_DrawTextBox(x, kModemRowY[f.row] - 8, MODEM_STRING_LENGTH + 1, 1);
        M_PrintWhite(x + 8, kModemRowY[f.row], f.text);
    }
    M_DrawTextBox(x, kModemRowY[MODEM_OK] - 8, 2, 1);
    M_Print(x + 8, kModemRowY[MODEM_OK], "OK");
    int cursor = m_cursors[m_modemconfig];
    M_DrawCharacter(x - 8, kModemRowY[cursor], M_BlinkCursor());
    // Rows without text give null, and then no text cursor is drawn.
    const char *field = cursor == MODEM_CLEAR ? modem_clear : cursor == MODEM_INIT ? modem_init
                        : cursor == MODEM_HANGUP                                  ? modem_hangup
                                                                                  : nullptr;
    if (field) M_DrawCharacter(x + 8 + 8 * Str_Len(field), kModemRowY[cursor], M_TextCursor());
}

void M_ModemConfig_Key(int key) {
    int &cursor = m_cursors[m_modemconfig];
    if (M_CursorKey(key, cursor, MODEM_ROWS, false)) return;
    switch (key) {
    // Goes back with M_Enter and not through M_Menu_SerialConfig, which would reload the port, IRQ
    // and baud from the variables and lose choices not yet accepted.
    case K_ESCAPE: M_Enter(m_serialconfig); return;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        if (cursor != MODEM_DIALTYPE) return;
        modem_pulse = !modem_pulse;
        M_SoundChange();
        return;
    case K_ENTER:
        if (cursor == MODEM_DIALTYPE) {
            modem_pulse = !modem_pulse;
            M_SoundChange();
            return;
        }
        if (cursor != MODEM_OK) return;
        // The modem settings reach their variables here, on OK, and not while they are being
        // typed.
        Cvar_Set("_config_modem_dialtype", modem_pulse ? "P" : "T");
        Cvar_Set("_config_modem_clear", modem_clear);
        Cvar_Set("_config_modem_init", modem_init);
        Cvar_Set("_config_modem_hangup", modem_hangup);
        M_Enter(m_serialconfig);
        return;
    }
    if (cursor == MODEM_CLEAR) FieldKey(modem_clear, MODEM_STRING_LENGTH, key, TextCharacter);
    if (cursor == MODEM_INIT) FieldKey(modem_init, MODEM_STRING_LENGTH, key, TextCharacter);
    if (cursor == MODEM_HANGUP) FieldKey(modem_hangup, MODEM_STRING_LENGTH, key, TextCharacter);
}

// --- LAN screen ----------------------------------------------------------------------------------------------

void M_Menu_LanConfig() {
    M_Enter(m_lanconfig);
    int &cursor = m_cursors[m_lanconfig];
    // Opening the screen on the port field would be of little use, so the cursor goes to the
    // likely next step: the action for a new game, the address for joining.
    if (cursor == LAN_PORT) cursor = m_starting_game ? LAN_ACTION : LAN_JOIN;
    // A cursor left on the join row by an earlier visit would lie outside the two rows of the
    // new-game form.
    if (m_starting_game && cursor == LAN_JOIN) cursor = LAN_ACTION;
    // The field starts from the port in use, which also gives LanCheckPort a number to fall back
    // on.
    lan_port_value = net_hostport;
    Com_sprintf(lan_port, sizeof lan_port, "%d", lan_port_value);
    // Opening the screen this way drops the reason of an earlier failed connect, which would
    // otherwise still be printed at the bottom.
    m_return_onerror = false;
    m_return_reason[0] = 0;
}

void M_LanConfig_Draw() {
    const bool ipx = m_net_transport == NET_IPX;
    M_DrawTitle(m_starting_game ? "NEW GAME" : "JOIN A GAME");
    const int x = 60;
    char text[96];
    Com_sprintf(text, sizeof text, "%s - %s", m_starting_game ? "New Game" : "Join Game", ipx ? "IPX" : "TCP/IP");
    M_Print(x - 8, 32, text);
    M_Print(x, 52, "Address:");
    M_Print(x + 72, 52, ipx ? my_ipx_address : my_tcpip_address);
    M_Print(x, kLanRowY[LAN_PORT], "Port");
    M_DrawTextBox(x + 64, kLanRowY[LAN_PORT] - 8, 6, 1);
    M_PrintWhite(x + 72, kLanRowY[LAN_PORT], lan_port);
    if (m_starting_game) {
        M_DrawTextBox(x, kLanRowY[LAN_ACTION] - 8, 8, 1);
        M_Print(x + 8, kLanRowY[LAN_ACTION], "New Game");
    } else {
        M_Print(x, kLanRowY[LAN_ACTION], "Search for local games...");
        M_Print(x, 108, "Join game at:");
        M_DrawTextBox(x + 8, kLanRowY[LAN_JOIN] - 8, LAN_JOIN_FIELD_LENGTH + 1, 1);
        M_PrintWhite(x + 16, kLanRowY[LAN_JOIN], lan_join);
    }
    int cursor = m_cursors[m_lanconfig];
    M_DrawCharacter(x - 8, kLanRowY[cursor], M_BlinkCursor());
    if (cursor == LAN_PORT) M_DrawCharacter(x + 72 + 8 * Str_Len(lan_port), kLanRowY[cursor], M_TextCursor());
    if (cursor == LAN_JOIN) M_DrawCharacter(x + 16 + 8 * Str_Len(lan_join), kLanRowY[cursor], M_TextCursor());
    if (m_return_reason[0]) M_PrintWhite(x, 148, m_return_reason);
}

void M_LanConfig_Key(int key) {
    int &cursor = m_cursors[m_lanconfig];
    // Moving to another row finishes the editing of the port, so the text is checked and put right
    // at that moment, not after each digit, when it may be half typed.
    if (M_CursorKey(key, cursor, LanRows(), false)) {
        LanCheckPort();
        return;
    }
    switch (key) {
    case K_ESCAPE: M_Menu_Net(); return;
    case K_ENTER:
        if (cursor == LAN_PORT) return;
        m_entersound = true;
        // The port command is queued before any connect, so it comes ahead of the connect line in
        // the command buffer.
        LanApplyPort();
        if (cursor == LAN_ACTION) {
            if (m_starting_game) M_Menu_GameOptions();
            else M_Menu_Search();
        } else {
            MenuConnect(lan_join);
        }
        return;
    }
    if (cursor == LAN_PORT) FieldKey(lan_port, PORT_LENGTH, key, DigitCharacter);
    if (cursor == LAN_JOIN) FieldKey(lan_join, LAN_JOIN_FIELD_LENGTH, key, AddressCharacter);
}

// --- game options -----------------------------------------------------------------------------------------------

void M_Menu_GameOptions() {
    M_Enter(m_gameoptions);
    // The three tests build on each other. On a first visit from single player, with maxclients 1
    // and a limit of 4, the count becomes 1 and is then raised to 4; a count above the limit is
    // brought down to it.
    if (game_maxplayers == 0) game_maxplayers = maxclients;
    if (game_maxplayers < 2) game_maxplayers = maxclients_limit;
    if (game_maxplayers > maxclients_limit) game_maxplayers = maxclients_limit;
    // The remembered episode may have no levels, and then neither the level row nor the begin
    // button would have anything to work with.
    if (LevelCount(game_episode) == 0) ChangeGameOption(GAME_EPISODE, 1);
}

void M_GameOptions_Draw() {
    M_DrawTitle("GAME OPTIONS");
    char text[64];
    M_DrawTextBox(152, kGameRowY[GAME_BEGIN] - 8, 10, 1);
    M_Print(160, kGameRowY[GAME_BEGIN], "begin game");

    const struct {
        int row;
        const char *label;
    } labels[] = {{GAME_MAXPLAYERS, "Max players"}, {GAME_TYPE, "Game Type"}, {GAME_TEAMPLAY, "Teamplay"},
                  {GAME_SKILL, "Skill"},            {GAME_FRAGS, "Frag Limit"}, {GAME_TIME, "Time Limit"},
                  {GAME_EPISODE, "Episode"},        {GAME_LEVEL, "Level"}};
    for (const auto &l : labels) M_PrintRight(136, kGameRowY[l.row], l.label);

    Com_sprintf(text, sizeof text, "%i", game_maxplayers);
    M_Print(160, kGameRowY[GAME_MAXPLAYERS], text);
    M_Print(160, kGameRowY[GAME_TYPE], coop.value != 0 ? "Cooperative" : "Deathmatch");
    // SettingValue holds the number near its range but not inside it, so it is still checked
    // before it indexes the names. The same goes for the skill below, where anything out of range
    // is shown as the hardest.
    int tp = SettingValue(teamplay, 0, 6);
    M_Print(160, kGameRowY[GAME_TEAMPLAY], tp >= 0 && tp <= (mission_mirel ? 6 : 2) ? kTeamplay[tp] : "Unknown");
    int sk = SettingValue(skill, 0, 3);
    M_Print(160, kGameRowY[GAME_SKILL], sk >= 0 && sk <= 3 ? kSkills[sk] : kSkills[3]);
    int frags = SettingValue(fraglimit, 0, 100);
    if (frags == 0) Str_Copy(text, "none", sizeof text);
    else Com_sprintf(text, sizeof text, "%i frags", frags);
    M_Print(160, kGameRowY[GAME_FRAGS], text);
    int minutes = SettingValue(timelimit, 0, 60);
    if (minutes == 0) Str_Copy(text, "none", sizeof text);
    else Com_sprintf(text, sizeof text, "%i minutes", minutes);
    M_Print(160, kGameRowY[GAME_TIME], text);

    int count;
    const episode_def *episodes = Episodes(&count);
    // The episode number is compared with the current table before indexing, since the three
    // tables differ in length.
    M_Print(160, kGameRowY[GAME_EPISODE], game_episode < count ? episodes[game_episode].title : "");
    M_Print(160, kGameRowY[GAME_LEVEL], LevelTitle(game_episode, game_level));
    M_Print(160, kGameRowY[GAME_LEVEL] + 8, LevelName(game_episode, game_level));

    M_DrawCharacter(144, kGameRowY[m_cursors[m_gameoptions]], M_BlinkCursor());

    if (game_notice) {
        // The notice is timed by the drawing: the first frame after five seconds clears the flag.
        // Another push against the limit sets the time anew.
        if (real_time - game_notice_time < 5.0) {
            int x = (320 - 26 * 8) / 2;
            M_DrawTextBox(x, 138, 24, 4);
            M_Print(x + 8, 146, "  More than 4 players   ");
            M_Print(x + 8, 154, " requires using command ");
            M_Print(x + 8, 162, "line parameters; please ");
            M_Print(x + 8, 170, "   see techinfo.txt.    ");
        } else {
            game_notice = false;
        }
    }
}

void M_GameOptions_Key(int key) {
    int &cursor = m_cursors[m_gameoptions];
    if (M_CursorKey(key, cursor, GAME_ROWS, false)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_LanConfig(); break;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        // The begin row has no value to change, so Left and Right stay silent there.
        if (cursor == GAME_BEGIN) break;
        M_SoundChange();
        ChangeGameOption(cursor, key == K_RIGHTARROW ? 1 : -1);
        break;
    case K_ENTER:
        m_entersound = true;
        if (cursor == GAME_BEGIN) BeginGame();
        else ChangeGameOption(cursor, 1);
        break;
    }
}

// --- search and server list ---------------------------------------------------------------------------------------

void M_Menu_Search() {
    M_Enter(m_search);
    // The flags are set before NET_Slist_f starts the search, and search_complete is cleared so
    // that the drawing function takes a new finishing time for it.
    slistSilent = true;
    slistLocal = false;
    search_complete = false;
    NET_Slist_f();
}

void M_Search_Draw() {
    M_DrawTitle(m_net_transport == NET_IPX ? "IPX" : "TCP/IP");
    M_PrintCentred(48, "Searching...", false);
    // The drawing function also moves the search along. While it runs, nothing more is shown; once
    // it ends, any server found opens the list, and otherwise a message stays for three seconds
    // before the LAN screen returns.
    if (slistInProgress) return;
    if (!search_complete) {
        search_complete = true;
        search_complete_time = real_time;
    }
    if (hostCacheCount > 0) {
        M_Menu_ServerList();
        return;
    }
    M_PrintCentred(64, "No Zarno servers found");
    if (real_time - search_complete_time < 3.0) return;
    M_Menu_LanConfig();
}

// Keys are ignored during a search; M_Search_Draw leaves the screen by itself.
void M_Search_Key(int) {}

void M_Menu_ServerList() {
    M_Enter(m_slist);
    // The list may be new and shorter than the last one, so the old row is not kept.
    m_cursors[m_slist] = 0;
    m_return_onerror = false;
    m_return_reason[0] = 0;
    slist_sorted = false;
}

const char *M_ServerListLine(int index) {
    // The index must lie within both the number of entries and the size of the array, whichever is
    // smaller.
    if (index < 0 || index >= hostCacheCount || index >= HOSTCACHESIZE) return nullptr;
    const hostcache_entry &h = hostcache[index];
    // Fifteen characters and the terminator, matching the 15-wide columns of the format, so that
    // long names are cut and the columns stay aligned.
    char name[16], map[16];
    // The name and level come from the reply and are only ever shown.
    Str_Copy(name, h.name, sizeof name);
    Str_Copy(map, h.map, sizeof map);
    // An entry with a maximum of zero players is listed without the player column.
    if (h.maxusers)
        Com_sprintf(slist_line, sizeof slist_line, "%-15.15s %-15.15s %2u/%2u", name, map,
                    static_cast<unsigned>(h.users), static_cast<unsigned>(h.maxusers));
    else
        Com_sprintf(slist_line, sizeof slist_line, "%-15.15s %-15.15s", name, map);
    return slist_line;
}

void M_ServerList_Draw() {
    // Sorting happens on the first draw after the list is opened and reorders hostcache itself, so
    // a row on the screen and the entry that M_ServerList_Key connects to have the same index.
    if (!slist_sorted) {
        if (hostCacheCount > 1) SortServerList();
        slist_sorted = true;
    }
    M_DrawTitle("SERVERS");
    int count = std::min(hostCacheCount, static_cast<int>(HOSTCACHESIZE));
    for (int n = 0; n < count; n++) M_Print(16, 32 + 8 * n, M_ServerListLine(n));
    M_DrawCharacter(0, 32 + 8 * m_cursors[m_slist], M_BlinkCursor());
    if (m_return_reason[0]) M_PrintWhite(16, 148, m_return_reason);
}

void M_ServerList_Key(int key) {
    int &cursor = m_cursors[m_slist];
    int count = std::min(hostCacheCount, static_cast<int>(HOSTCACHESIZE));
    // Left and Right move through the list as well, as no row has a value to change.
    if (M_CursorKey(key, cursor, count, true)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_LanConfig(); break;
    case K_SPACE: M_Menu_Search(); break;
    case K_ENTER:
        // With an empty list no cursor position is valid, and this keeps hostcache from being
        // read.
        if (cursor < 0 || cursor >= count) break;
        m_entersound = true;
        // The list is sorted again on its next draw, should the player be brought back here after
        // a failed connect.
        slist_sorted = false;
        // The connect uses cname; the name field is what the list shows and sorts by.
        MenuConnect(hostcache[cursor].cname);
        break;
    }
}

// Puts the screens' state back for a fresh start. State added to this file needs a line here, or
// it carries over from one test to the next. The cursors are shared by all menus and are not
// touched here.
void M_ResetMultiPlayer() {
    m_starting_game = false;
    m_net_transport = NET_TCPIP;
    setup_hostname[0] = setup_myname[0] = 0;
    setup_oldtop = setup_oldbottom = setup_top = setup_bottom = 0;
    serial_modem = false;
    serial_port = 0;
    serial_irq = 1;
    serial_baud = 5;
    serial_phone[0] = 0;
    modem_pulse = false;
    modem_clear[0] = modem_init[0] = modem_hangup[0] = 0;
    lan_port[0] = 0;
    lan_port_value = DEFAULT_NET_PORT;
    lan_join[0] = 0;
    // Makes the next use of the extra episode gather the map names again.
    extra_map_count = -1;
    game_maxplayers = 0;
    game_episode = game_level = 0;
    game_notice = false;
    game_notice_time = 0;
    search_complete = false;
    search_complete_time = 0;
    slist_sorted = false;
}
