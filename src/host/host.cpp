// The host: Host_Init brings every subsystem up in a fixed order, the frame
// body runs one frame of input, commands, server and client under the frame
// throttle, a Host_Error ends the game and unwinds to the next frame, and
// shutdown writes config. It sits above every subsystem and calls into each.
#include "host/host.h"
#include "host/host_cmd.h"

#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/zone.h"
#include "models/model.h"
#include "models/wad.h"
#include "net/net.h"
#include "render/render.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "sound/cd_audio.h"
#include "sound/sound.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/view.h"
#include "vm/progs.h"

#include <cstdio>
#include <cstring>
#include <string>

int host_hunk_level;

static bool host_terminating;

// A dedicated server lives on after a server error: the level ends, its
// clients are told, and the level it was serving starts again at the next
// frame. An error while that level spawns or runs its first server frame is
// one the server cannot go on from.
static char host_served_level[MAP_NAME_SIZE];   // the level of the last whole server frame
static char host_restart_level[MAP_NAME_SIZE];  // to start again at the next frame
static bool host_restarting;                    // the restarted level spawns or runs its first frame
static bool host_restarted;                     // the restarted level has yet to run a frame

// --- errors --------------------------------------------------------------------------

// What a Host_Error does to the running game, once core has printed it and
// before it unwinds to the frame start.
static void Host_OnError(const char *text) {
    SCR_EndLoadingPlaque();

    if (SV_IsActive()) {
        SV_BroadcastPrintf("Server error: %s\n", text);
        Host_ShutdownServer(false);
    }
    if (is_dedicated) {
        // Before start-up has finished, or while the level restarted after
        // an earlier error comes up again, there is nothing to go on with.
        if (!host_initialized || host_restarting) Sys_FatalError("Host_Error: %s\n", text);
        Str_Copy(host_restart_level, host_served_level, sizeof host_restart_level);
    }

    CL_Disconnect();
    CL_StopDemoLoop();
}

// What a Host_EndGame does: the game ends, and a client goes on with its
// demo loop, if one runs.
static void Host_OnEndGame(const char *text) {
    if (SV_IsActive()) Host_ShutdownServer(false);
    if (is_dedicated) Sys_FatalError("Host_EndGame: %s\n", text);

    if (CL_DemoLoopRunning()) CL_NextDemo();
    else CL_Disconnect();
}

void Host_InstallErrorHooks() {
    host_error_hook = Host_OnError;
    host_end_game_hook = Host_OnEndGame;
}

// --- server shutdown and level memory -------------------------------------------------

void Host_ShutdownServer(bool crash) {
    if (!SV_IsActive()) return;
    SV_MarkInactive();
    if (CL_IsConnected()) CL_Disconnect();

    SV_FlushClientMessages(3.0);
    int failed = SV_SendDisconnectToAll(5.0);
    if (failed) Con_Write("Host_ShutdownServer: NET_SendToAll failed for %u clients\n", static_cast<unsigned>(failed));

    SV_RemoveAllClients(crash);
    SV_ClearState();
}

void Host_ReleaseLevelMemory() {
    Con_DevWrite("Clearing memory\n");
    Mod_ClearAll();
    if (host_hunk_level) Hunk_FreeToLowMark(host_hunk_level);
    CL_SetSignOnStage(0);
    SV_ClearState();
    CL_ClearState();
}

// --- configuration ---------------------------------------------------------------------

// config.cfg goes through the safe writer: a temporary file beside it that
// replaces it only when everything was written, so a failure never leaves it
// truncated, and a failure only prints.
void Host_WriteConfig() {
    if (!host_initialized || is_dedicated || Sys_InFatalError()) return;

    std::string path = std::string(com_gamedir) + "/config.cfg";
    char temp[MAX_OSPATH * 2 + 16];
    FILE *f = FS_BeginSafeWrite(path.c_str(), temp, sizeof temp);
    if (!f) {
        Con_Write("Couldn't write config.cfg.\n");
        return;
    }
    Key_WriteBindings(f);
    Cvar_WriteArchived(f);
    FS_FinishSafeWrite(f, temp, path.c_str());
}

// --- shutdown --------------------------------------------------------------------------

void Host_Terminate() {
    if (host_terminating) {
        fputs("recursive shutdown\n", stdout);
        fflush(stdout);
        return;
    }
    host_terminating = true;
    SCR_DisableForLoading(true);

    Host_WriteConfig();
    CDAudio_Shutdown();
    NET_Shutdown();
    S_Shutdown();
    IN_Shutdown();
    if (!is_dedicated) VID_Shutdown();
    if (console_debug_log) Con_Shutdown();
}

void Host_Quit() {
    Sys_BeginShutdown();
    CL_Disconnect();
    Host_ShutdownServer(false);
    Sys_Exit();
}

static void Host_Quit_f() {
    if (key_dest != key_console && !is_dedicated) {
        M_OpenQuitMenu();
        return;
    }
    Host_Quit();
}

// --- variables and client slots ----------------------------------------------------------

void Host_DecideMaxClients() {
    maxclients = 1;
    int dedicated = COM_FindArg("-dedicated");
    if (dedicated) {
        CL_SetDedicatedState(true);
        maxclients = dedicated != com_argc - 1 ? COM_ParseInt(com_argv[dedicated + 1]) : 8;
    } else {
        CL_SetDedicatedState(false);
    }

    int listen = COM_FindArg("-listen");
    if (listen) {
        if (dedicated) Sys_FatalError("Only one of -dedicated or -listen can be specified");
        maxclients = listen != com_argc - 1 ? COM_ParseInt(com_argv[listen + 1]) : 8;
    }

    if (maxclients < 1) maxclients = 8;
    else if (maxclients > MAX_SCOREBOARD) maxclients = MAX_SCOREBOARD;
    maxclients_limit = maxclients < MIN_CLIENT_RECORDS ? MIN_CLIENT_RECORDS : maxclients;

    svs.clients = static_cast<client *>(Hunk_AllocName(maxclients_limit * static_cast<int>(sizeof(client)), "clients"));
    Cvar_SetNumber("deathmatch", maxclients > 1 ? 1.0f : 0.0f);
}

void Host_InitVariables() {
    Host_InitCommands();
    Cmd_AddCommand("quit", Host_Quit_f);

    for (cvar *v : {&show_fps, &max_fps, &host_framerate, &host_speeds, &sys_ticrate, &serverprofile, &fraglimit,
                    &timelimit, &teamplay, &samelevel, &noexit, &skill, &developer, &debug_textures, &deathmatch,
                    &coop, &pausable, &temp1})
        Cvar_RegisterVariable(v);

    Host_DecideMaxClients();
    host_clock = 1.0;
}

// --- frame -----------------------------------------------------------------------------

static bool Host_FixedClockSwitch() {
    static const bool fixed_clock = COM_FindArg("-fixedclock") != 0;
    return fixed_clock;
}

bool Host_FixedClock() { return Host_FixedClockSwitch() && host_framerate.value > 0; }

bool Host_ThrottleFrame(float time) {
    if (max_fps.value < 1) Cvar_SetNumber("max_fps", 80);
    // The test switch -fixedclock: the clock itself moves by exactly the
    // frame time every frame, so what follows the clock (the sky's drift,
    // liquids, caustics) repeats exactly from run to run. The frames before
    // the command line has set host_framerate (the first one runs the
    // command line) take one frame at max_fps, not the real time they took.
    if (Host_FixedClockSwitch()) {
        double step = host_framerate.value > 0 ? host_framerate.value : 1.0 / max_fps.value;
        real_time = real_time_last_frame + step;
        real_time_last_frame = real_time;
        frame_time = step;
        return true;
    }
    real_time += time;

    if (!CL_IsTimeDemo() && 1.0 / max_fps.value > real_time - real_time_last_frame) return false;

    double scale = 1.0;
    if (!is_dedicated)
        if (cvar *slowmo = Cvar_Find("slowmo")) scale = slowmo->value;
    frame_time = (real_time - real_time_last_frame) * scale;
    real_time_last_frame = real_time;

    if (host_framerate.value > 0) {
        frame_time = host_framerate.value;
    } else {
        if (frame_time > 0.1) frame_time = 0.1;
        if (!(frame_time >= 0.001)) frame_time = 0.001;
    }
    return true;
}

void Host_ReadConsoleCommands() {
    while (const char *line = Sys_ReadConsoleLine()) {
        // Each line ends with a newline so that two lines typed in one frame
        // stay two commands.
        std::string text = line;
        text += '\n';
        Cbuf_AddText(text.c_str());
    }
}

void Host_ServerTick() {
    if (pr_system) pr_system->frame_duration = static_cast<float>(frame_time);
    SV_ClearDatagram();
    Host_CheckForNewClients();
    SV_RunClients();
    // A single-player game stands still while the console or a menu has the keys.
    if (!SV_IsPaused() && (maxclients > 1 || key_dest == key_game)) SV_Physics();
    SV_SendClientMessages();
}

// The level a dedicated server was serving when a server error ended it
// starts again as a new game, unless a command has started a level since.
static void Host_RestartLevel() {
    char name[MAP_NAME_SIZE];
    Str_Copy(name, host_restart_level, sizeof name);
    host_restart_level[0] = 0;
    if (SV_IsActive()) return;
    Con_Write("Restarting %s after the error\n", name);
    host_restarting = true;
    svs.serverflags = 0;
    SV_SpawnServer(name);
    host_restarting = false;
    host_restarted = SV_IsActive();   // else the map is gone: the server waits for a `map`
}

void Host_FrameBody(float time) {
    static double time3;
    try {
        COM_Rand();
        if (!Host_ThrottleFrame(time)) return;

        Sys_PumpMessages();
        IN_Commands();
        Cbuf_RunPending();
        NET_Poll();
        if (SV_IsActive()) CL_WriteToServer();
        Host_ReadConsoleCommands();
        if (host_restart_level[0]) Host_RestartLevel();
        if (SV_IsActive()) {
            host_restarting = host_restarted;
            Host_ServerTick();
            host_restarting = host_restarted = false;
            if (SV_IsActive()) Str_Copy(host_served_level, sv.name, sizeof host_served_level);
        }
        if (!SV_IsActive()) CL_WriteToServer();

        host_clock += frame_time;
        if (CL_IsConnected()) CL_ReadFromServer();

        double time1 = 0, time2 = 0;
        if (host_speeds.value) time1 = Sys_Seconds();
        SCR_UpdateScreen();
        if (host_speeds.value) time2 = Sys_Seconds();

        if (CL_SignOnStage() == 4) {
            float origin[3], forward[3], right[3], up[3];
            V_GetViewVectors(origin, forward, right, up);
            S_Update(origin, forward, right, up);
            CL_DecayLights();
        } else {
            const float zero[3] = {0, 0, 0};
            S_Update(zero, zero, zero, zero);
        }
        CDAudio_Update();

        if (host_speeds.value) {
            int pass1 = static_cast<int>((time1 - time3) * 1000);
            time3 = Sys_Seconds();
            int pass2 = static_cast<int>((time2 - time1) * 1000);
            int pass3 = static_cast<int>((time3 - time2) * 1000);
            Con_Write("%3i tot %3i server %3i gfx %3i snd\n", pass1 + pass2 + pass3, pass1, pass2, pass3);
        }
        host_frame_count++;
    } catch (const HostAbort &) {
        // Host_Error has already shut the server down and disconnected; the
        // next frame starts clean.
    }
}

void Host_RunFrame(float time) {
    static double total;
    static int count;
    if (!serverprofile.value) {
        Host_FrameBody(time);
        return;
    }
    double start = Sys_Seconds();
    Host_FrameBody(time);
    total += Sys_Seconds() - start;
    if (++count < 1000) return;
    int msec = static_cast<int>(total * 1000 / count);
    total = 0;
    count = 0;
    Con_Write("serverprofile: %2i clients %2i msec\n", SV_ActiveClientCount(), msec);
}

// --- start-up --------------------------------------------------------------------------

static void Host_AddMapName(const char *name, void *) {
    if (host_map_count >= MAX_MAP_LIST) return;
    size_t len = strlen(name);
    if (len < 4) return;
    len -= 4;   // the ".bsp" ending
    if (len == 0 || len >= MAP_NAME_SIZE) return;
    memcpy(host_map_names[host_map_count], name, len);
    host_map_names[host_map_count][len] = 0;
    host_map_count++;
}

// The maps of the base game and, unless the -game directory is the base game
// itself, those of the mod: the menus' list of extra maps.
static void Host_FindMaps() {
    int p = COM_FindArg("-basedir");
    std::string base = (p && p < com_argc - 1) ? com_argv[p + 1] : (host_parms.basedir ? host_parms.basedir : ".");
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    host_map_count = 0;
    Sys_ListFiles((base + "/kx1/maps").c_str(), ".bsp", Host_AddMapName, nullptr);
    if (com_gamename[0] && strncmp(com_gamename, "kx1", 3) != 0)
        Sys_ListFiles((base + "/" + com_gamename + "/maps").c_str(), ".bsp", Host_AddMapName, nullptr);
}

static void Host_PrintBanner() {
    Con_Write("Kestrune engine: client and server in one program, game rules in a\n"
              "bytecode program, data from the kx1 directory and its packs.\n");
    Con_Write("Type \"cmdlist\" for the commands, \"cvarlist\" for the settings,\n"
              "\"exec <file>\" to run a script and \"quit\" to leave.\n");
    Con_Write(" _________________________________________________ \n"
              "|  _  __ _____ ____ _____ ____  _   _ _   _ _____  |\n"
              "| | |/ /| ____/ ___|_   _|  _ \\| | | | \\ | | ____| |\n"
              "| | ' / |  _| \\___ \\ | | | |_) | | | |  \\| |  _|   |\n"
              "| | . \\ | |___ ___) || | |  _ <| |_| | |\\  | |___  |\n"
              "| |_|\\_\\|_____|____/ |_| |_| \\_\\\\___/|_| \\_|_____| |\n"
              "|                                                 |\n"
              "|_________________________________________________|\n");
}

// A table the client reads by fixed offsets (the gamma code rewrites the whole
// palette, the player colours read every row of the colour map): a file too
// short to hold it is refused at start-up rather than read or written past.
static uint8_t *Host_LoadTable(const char *path, int size) {
    uint8_t *data = FS_LoadToHunk(path);
    if (!data) Sys_FatalError("Couldn't load %s", path);
    if (com_filesize < size) Sys_FatalError("%s is %i bytes long; it must hold at least %i", path, com_filesize, size);
    return data;
}

void Host_Init(startup_params *parms) {
    Host_InstallErrorHooks();
    if (parms->argv != com_argv) COM_SetArgs(parms->argc, parms->argv);

    int minimum = (mission_mirel || mission_sorvanti) ? HOST_MIN_MEMORY_MISSION : HOST_MIN_MEMORY;
    if (COM_FindArg("-minmemory")) parms->memsize = minimum;

    host_parms = *parms;
    if (host_parms.memsize < minimum)
        Sys_FatalError("Only %4.1f megs of memory available, can't execute game",
                       host_parms.memsize / static_cast<float>(0x100000));

    Memory_Init(host_parms.membase, host_parms.memsize);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    V_Init();
    Chase_Init();
    FS_Init();
    Host_InitVariables();
    W_LoadWadFile("gfx.wad");
    Key_Init();
    Con_Start();
    M_Init();
    PR_Init();
    Mod_Init();
    NET_Init();
    SV_Init();
    Host_FindMaps();

    Con_Write("Exe: 16:16:32 Sep  3 2002\n");
    Con_Write("%4.1f megabyte heap\n", host_parms.memsize / (1024 * 1024.0));
    Host_PrintBanner();

    if (!is_dedicated) {
        host_basepal = Host_LoadTable("gfx/palette.lmp", HOST_PALETTE_SIZE);
        host_colormap = Host_LoadTable("gfx/colormap.lmp", HOST_COLORMAP_SIZE);
        VID_Init(host_basepal);
        Draw_Init();
        SCR_Init();
        R_Init();
        S_Init();
        CDAudio_Init();
        Sbar_Init();
        CL_Init();
        IN_Init();
    }

    Cbuf_InsertFront("exec zarno.rc\n");

    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_GetLowMark();

    host_initialized = true;
    Sys_Print("========Zarno Initialized=========\n");
}

void Host_ResetState() {
    Host_ResetSharedState();
    host_served_level[0] = host_restart_level[0] = 0;
    host_restarting = host_restarted = false;
    host_terminating = false;
    host_hunk_level = 0;
}
