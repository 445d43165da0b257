// Demos: recording the server's message stream with the view angles into a
// ".dem" file, playing one back through the parser in place of a connection
// (at the recorded pace, or one record per frame for a time demo), and the
// attract loop of demos that runs while no game does.
#include "client/client.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "net/net.h"

#include <cstdlib>
#include <cstring>

// --- the file ----------------------------------------------------------------------------------

static bool WriteRecord(const uint8_t *data, int length) {
    // Each record is a 16-byte header followed by the message bytes. The header holds the length
    // at offset 0 and the three view angles at offsets 4, 8 and 12, all little-endian;
    // CL_ReadDemoMessage unpacks the same layout, so the two must change together.
    uint8_t header[16];
    int32_t len = LE32(length);
    memcpy(header, &len, 4);
    for (int i = 0; i < 3; i++) {
        float f = LEFloat(cl.viewangles[i]);
        memcpy(header + 4 + 4 * i, &f, 4);
    }
    bool ok = fwrite(header, 1, sizeof header, cls.demofile) == sizeof header;
    if (length > 0) ok = ok && fwrite(data, 1, static_cast<size_t>(length), cls.demofile) == static_cast<size_t>(length);
    // The flush runs even when a write has failed, and after every record, so the records already
    // taken reach the file without waiting for fclose.
    return fflush(cls.demofile) == 0 && ok;
}

// CL_GetMessage calls this with the message still whole in net_message, before the parser sees it.
// A failed write is reported but does not stop the recording.
void CL_WriteDemoMessage() {
    if (!cls.demofile) return;
    if (!WriteRecord(net_message.data, net_message.cursize)) Con_Write("Demo write failed: %s\n", Sys_ErrorText());
}

// Reads exactly `count` bytes, never past the demo's own length (which may
// end inside a pack file before the pack does).
static bool ReadDemoBytes(void *out, int count) {
    // The length is checked before anything is read, so a refused request leaves both the file
    // position and demo_remaining as they were. A count of zero succeeds without touching the
    // file.
    if (count < 0 || cls.demo_remaining < count) return false;
    if (count && fread(out, 1, static_cast<size_t>(count), cls.demofile) != static_cast<size_t>(count)) return false;
    cls.demo_remaining -= count;
    return true;
}

// Stands in for the network read: returns 1 with a record in net_message, or 0 when none is due or
// the demo has ended. CL_ReadFromServer keeps calling until it gets 0, so the pacing tests here
// decide how many records a frame consumes. Before the sign-on is complete there is no pacing, and
// records are read as fast as they are asked for.
int CL_ReadDemoMessage() {
    if (cls.signon == SIGNON_PLAYING) {
        if (cls.timedemo) {
            // One record per host frame: the second call within a frame gets 0, which ends the
            // caller's loop.
            if (host_frame_count == cls.td_lastframe) return 0;
            cls.td_lastframe = host_frame_count;
            // The clock starts on the frame after the timedemo command, which keeps the loading
            // done by that command out of the measured time.
            if (host_frame_count == cls.td_startframe + 1) cls.td_starttime = real_time;
        } else if (cl.time <= cl.mtime[0]) {
            // The newest server time stamp has not been passed yet, so the next record waits.
            return 0;
        }
    }

    uint8_t header[16];
    if (!ReadDemoBytes(header, sizeof header)) {
        CL_StopPlayback();
        return 0;
    }
    int32_t length;
    memcpy(&length, header, 4);
    length = LE32(length);
    // Index 0 is the newest sample and index 1 the one before; CL_RelinkEntities blends the view
    // between the two, so the old value must be moved before the new one is stored.
    for (int i = 0; i < 3; i++) {
        cl.mviewangles[1][i] = cl.mviewangles[0][i];
        float f;
        memcpy(&f, header + 4 + 4 * i, 4);
        cl.mviewangles[0][i] = LEFloat(f);
    }
    // Both bounds must be tested before the read below, which copies straight into
    // net_message.data. A length of exactly MAX_MSGLEN is accepted.
    if (length > MAX_MSGLEN) Host_Error("Demo message > MAX_MSGLEN");
    if (length < 0) Host_Error("Demo message with a negative length (%i)", length);

    // A record cut short ends playback just like the end of the file, without an error.
    if (!ReadDemoBytes(net_message.data, length)) {
        CL_StopPlayback();
        return 0;
    }
    net_message.cursize = length;
    return 1;
}

// Does nothing unless a demo is playing, so it may be called freely. It leaves the state
// disconnected, which makes a following CL_Disconnect skip its network goodbye.
void CL_StopPlayback() {
    if (!cls.demoplayback) return;
    if (cls.demofile) fclose(cls.demofile);
    cls.demofile = nullptr;
    cls.demo_remaining = 0;
    cls.demoplayback = false;
    cls.state = ca_disconnected;

    if (cls.timedemo) {
        cls.timedemo = false;
        // The starting frame is left out to match the clock. With a start frame of 100 the clock
        // starts at frame 101, and stopping at frame 201 reports 201 - 100 - 1 = 100 frames.
        int frames = host_frame_count - cls.td_startframe - 1;
        double seconds = real_time - cls.td_starttime;
        // Guards the division below when no time has passed.
        if (!seconds) seconds = 1;
        Con_Write("%i frames %5.7f seconds %5.7f fps\n", frames, seconds, frames / seconds);
    }
}

// --- commands ----------------------------------------------------------------------------------

void CL_StopRecording() {
    if (!cls.demorecording) {
        Con_Write("Not recording a demo.\n");
        return;
    }
    // A last record that ends the game on playback.
    const uint8_t disconnect = svc_disconnect;
    WriteRecord(&disconnect, 1);
    fclose(cls.demofile);
    cls.demofile = nullptr;
    cls.demorecording = false;
    Con_Write("Completed demo\n");
}

void CL_Stop_f() {
    if (cmd_origin != 1) return;
    CL_StopRecording();
}

void CL_Record_f() {
    if (cmd_origin != 1) return;
    int c = Cmd_ArgCount();
    if (c < 2 || c > 4) {
        Con_Write("record <demoname> [<map> [cd track]]\n");
        return;
    }
    const char *name = Cmd_Arg(1);
    if (strstr(name, "..")) {
        Con_Write("Relative pathnames are not allowed.\n");
        return;
    }
    if (!FS_IsSafePath(name, "demo")) return;
    // Without a map argument the recording has to begin before the connection, or the file would
    // lack the sign-on messages that playback needs to build the level.
    if (c == 2 && cls.state == ca_connected) {
        Con_Write("Can not record - already connected to server\nClient demo recording must be started before "
                  "connecting\n");
        return;
    }
    if (cls.demorecording) CL_StopRecording();

    // -1 stands for no forced track; it is written to the header line in any case.
    int track = -1;
    if (c == 4) {
        track = atoi(Cmd_Arg(3));
        Con_Write("Forcing CD track to %i\n", track);
    }

    char path[MAX_OSPATH * 2];
    Com_sprintf(path, sizeof path, "%s/%s", com_gamedir, name);
    COM_AddExtension(path, ".dem", sizeof path);

    // The map is started before the file is opened: starting a level may go through CL_Disconnect,
    // which would close a recording already under way.
    if (c > 2) {
        char line[256];
        Com_sprintf(line, sizeof line, "map %s", Cmd_Arg(2));
        Cmd_RunLine(line, 1);
    }

    Con_Write("recording to %s.\n", path);
    // The name may come from a server's stuffed text: the file stays inside
    // the game directory.
    cls.demofile = FS_OpenGameFileWrite(path, false);
    if (!cls.demofile) {
        Con_Write("%s: %s\n", path, FS_FileErrorText());
        Con_Write("ERROR: couldn't open.\n");
        return;
    }
    cls.forcetrack = track;
    // This text line is what CL_BeginPlayback parses first; the binary records follow directly
    // after its newline.
    fprintf(cls.demofile, "%i\n", cls.forcetrack);
    fflush(cls.demofile);
    cls.demorecording = true;
}

static bool StartPlayback(const char *arg) {
    // Drops a live connection or an earlier demo first, since playback reuses cls.demofile and
    // cls.state.
    CL_Disconnect();

    char name[MAX_OSPATH];
    Str_Copy(name, arg, sizeof name);
    COM_AddExtension(name, ".dem", sizeof name);
    Con_Write("Playing demo from %s.\n", name);

    FILE *f = nullptr;
    int length = FS_IsSafePath(name, "demo") ? FS_OpenStream(name, &f) : -1;
    if (length < 0 || !f) {
        if (f) fclose(f);
        Con_Write("ERROR: couldn't open.\n");
        // A demo that can't be opened also switches the demo loop off.
        cls.demonum = -1;
        return false;
    }
    CL_BeginPlayback(f, length);
    return true;
}

// Takes over the open file, which CL_StopPlayback closes later. The length counts from the current
// file position and bounds every later read.
void CL_BeginPlayback(FILE *f, long long length) {
    cls.demofile = f;
    cls.demo_remaining = length;
    cls.demoplayback = true;
    cls.state = ca_connected;

    // The header line: the forced CD track; at most 16 characters are read.
    bool negative = false;
    long long track = 0;
    // For "-1" and a newline, the sign sets the flag, the digit makes track 1, and the newline
    // ends the loop with three bytes taken from demo_remaining; the result is -1. Clamping at each
    // step keeps the value inside an int, so negating it can't overflow.
    for (int n = 0; n < 16 && cls.demo_remaining > 0; n++) {
        int ch = getc(f);
        if (ch == EOF) break;
        cls.demo_remaining--;
        if (ch == '\n') break;
        if (ch == '-') negative = true;
        else track = track * 10 + (ch - '0');
        if (track > 0x7fffffffLL) track = 0x7fffffffLL;
        if (track < -0x7fffffffLL) track = -0x7fffffffLL;
    }
    cls.forcetrack = static_cast<int>(negative ? -track : track);
}

void CL_PlayDemo_f() {
    if (cmd_origin != 1) return;
    if (Cmd_ArgCount() != 2) {
        Con_Write("playdemo <demoname> : plays a demo\n");
        return;
    }
    StartPlayback(Cmd_Arg(1));
}

void CL_TimeDemo_f() {
    if (cmd_origin != 1) return;
    if (Cmd_ArgCount() != 2) {
        Con_Write("timedemo <demoname> : gets demo speeds\n");
        return;
    }
    if (!StartPlayback(Cmd_Arg(1))) return;
    // Set only after StartPlayback, because the CL_Disconnect inside it clears this flag. A last
    // frame of -1 matches no real frame, so the first paced read goes through.
    cls.timedemo = true;
    cls.td_startframe = host_frame_count;
    cls.td_lastframe = -1;
}

// --- the demo loop -----------------------------------------------------------------------------

// A loop name becomes the command line "playdemo NAME": nothing in it may end
// that line or start another.
static bool DemoNameUsable(const char *name) {
    for (const char *p = name; *p; p++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch < 32 || ch == 127 || ch == '"' || ch == ';') return false;
    }
    return true;
}

void CL_Startdemos_f() {
    if (is_dedicated) {
        if (!SV_IsActive()) Cbuf_AddText("map start\n");
        return;
    }
    int c = Cmd_ArgCount() - 1;
    if (c > MAX_DEMOS) {
        Con_Write("Max %i demos in demoloop\n", MAX_DEMOS);
        c = MAX_DEMOS;
    }
    Con_Write("\n%i demo(s) in loop\n", c);
    int stored = 0;
    // Usable names are packed together. If the second of three is refused, slots 0 and 1 get the
    // first and third names and slot 2 is emptied below, because an empty slot marks the end of
    // the loop.
    for (int i = 1; i <= c; i++) {
        const char *name = Cmd_Arg(i);
        if (!DemoNameUsable(name)) {
            Con_Write("startdemos: \"%s\" is not a usable demo name\n", name);
            continue;
        }
        Str_Copy(cls.demos[stored++], name, MAX_DEMONAME);
    }
    for (int i = stored; i < c; i++) cls.demos[i][0] = 0;

    // The loop starts only when no server runs, no demo plays and nothing has switched it off;
    // otherwise the names are just stored.
    if (!SV_IsActive() && cls.demonum != -1 && !cls.demoplayback) {
        cls.demonum = 0;
        CL_PlayNextDemo();
    } else {
        cls.demonum = -1;
    }
}

void CL_Demos_f() {
    // A loop that was switched off resumes at slot 1, the second name. If that slot is empty,
    // CL_PlayNextDemo falls back to slot 0.
    if (cls.demonum == -1) cls.demonum = 1;
    CL_Disconnect_f();
    CL_PlayNextDemo();
}

void CL_Stopdemo_f() {
    if (!cls.demoplayback) return;
    CL_StopPlayback();
    CL_Disconnect();
}

void CL_PlayNextDemo() {
    if (cls.demonum == -1) return;
    SCR_ShowLoadingPlaque();
    // Running off the list or meeting an empty slot wraps to the first demo; with three names,
    // demonum 3 becomes 0. If slot 0 is empty too, the loop is switched off.
    if (cls.demonum < 0 || cls.demonum >= MAX_DEMOS || !cls.demos[cls.demonum][0]) {
        cls.demonum = 0;
        if (!cls.demos[0][0]) {
            Con_Write("No demos listed with startdemos\n");
            cls.demonum = -1;
            return;
        }
    }
    char line[64];
    Com_sprintf(line, sizeof line, "playdemo %s\n", cls.demos[cls.demonum]);
    // The command goes to the front of the buffer, ahead of text already waiting there. The index
    // then moves on, ready for the next call.
    Cbuf_InsertFront(line);
    cls.demonum++;
}

void CL_InitDemos() {
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
    Cmd_AddCommand("playdemo", CL_PlayDemo_f);
    Cmd_AddCommand("timedemo", CL_TimeDemo_f);
    // Host commands carried out here; the host's own set may register them first.
    if (!Cmd_IsCommand("startdemos")) Cmd_AddCommand("startdemos", CL_Startdemos_f);
    if (!Cmd_IsCommand("demos")) Cmd_AddCommand("demos", CL_Demos_f);
    if (!Cmd_IsCommand("stopdemo")) Cmd_AddCommand("stopdemo", CL_Stopdemo_f);
}
