// The CD audio logic: reading the disc, playing a track through the remap
// table, pause and resume, the completion poll that restarts a looping track,
// the music volume's on/off rule and the `cd` command. The device under it is
// a drive, the game's music files, or a test's fake.
#include "sound/cd_audio.h"
#include "sound/sound.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"

// Keeps the music state in file-wide flags and drives the device through a table of calls.
// CDAudio_Init picks that device, and until it has done so the play, update and shutdown entry
// points do nothing. Requests from the `cd` command or other callers end in CDAudio_Play, which
// maps the track number, checks it against the disc and starts the device. CDAudio_Update has to
// be called regularly, since the end of a track, looping and volume changes are noticed only
// there.
const cd_device *cd_device_override;
const cd_device *cd_device_in_use;
// cd_valid means the last disc read succeeded, and cd_max_track is meaningful only then. Pausing
// clears cd_playing and sets cd_was_playing, which is what lets CDAudio_Resume continue.
bool cd_initialized, cd_enabled, cd_valid, cd_playing, cd_was_playing, cd_play_looping;
int cd_max_track, cd_play_track;
// Indexed by the requested track number; the entry is the track sent to the device.
unsigned char cd_remap[CD_MAX_TRACKS];
// The volume last acted on, compared with bgmvolume to detect a change.
float cd_volume;

namespace {
const cd_device *Device() { return cd_device_in_use; }

void ResetRemap() {
    for (int n = 0; n < CD_MAX_TRACKS; n++) cd_remap[n] = static_cast<unsigned char>(n);
}

// Reads whether a disc with audio tracks is there. Answers true when there is
// none (the messages say why).
bool GetAudioDiskInfo() {
    // Cleared first, so each early return leaves the disc marked unusable.
    cd_valid = false;
    bool present = false;
    if (Device()->media_present(&present) != 0) {
        Con_Write("CDAudio: drive ready test - get status failed\n");
        return true;
    }
    if (!present) {
        Con_Write("CDAudio: drive not ready\n");
        return true;
    }
    int count = 0;
    if (Device()->track_count(&count) != 0) {
        Con_Write("CDAudio: get tracks - status failed\n");
        return true;
    }
    if (count < 1) {
        Con_Write("CDAudio: no music tracks\n");
        return true;
    }
    cd_valid = true;
    cd_max_track = count;
    return false;
}

void Eject() {
    if (!Device()->has_drive) {
        Con_Write("There is no CD drive: the music comes from the game's music files.\n");
        return;
    }
    if (int err = Device()->eject()) Con_DevWrite("MCI_SET_DOOR_OPEN failed (%i)\n", err);
}

void CloseDoor() {
    if (!Device()->has_drive) {
        Con_Write("There is no CD drive: the music comes from the game's music files.\n");
        return;
    }
    if (int err = Device()->close_door()) Con_DevWrite("MCI_SET_DOOR_CLOSED failed (%i)\n", err);
}

// Commands that need no readable disc are handled first; the rest pass the cd_valid check below.
void CD_f() {
    if (Cmd_ArgCount() < 2) return;
    const char *command = Cmd_Arg(1);

    if (!Str_CaseCmp(command, "on")) {
        cd_enabled = true;
        return;
    }
    if (!Str_CaseCmp(command, "off")) {
        // Stop before disabling: CDAudio_Stop returns at once when cd_enabled is false, and the
        // device would play on.
        if (cd_playing) CDAudio_Stop();
        cd_enabled = false;
        return;
    }
    if (!Str_CaseCmp(command, "reset")) {
        // Enabled first for the same reason, so that the stop below takes effect even after `cd
        // off`.
        cd_enabled = true;
        if (cd_playing) CDAudio_Stop();
        ResetRemap();
        GetAudioDiskInfo();
        return;
    }
    if (!Str_CaseCmp(command, "remap")) {
        int count = Cmd_ArgCount() - 2;
        if (count <= 0) {
            for (int n = 1; n < CD_MAX_TRACKS; n++)
                if (cd_remap[n] != n) Con_Write("  %u -> %u\n", static_cast<unsigned>(n), static_cast<unsigned>(cd_remap[n]));
            return;
        }
        // Arguments fill the table from track 1 upward: `cd remap 5 6` gives 1 -> 5 and 2 -> 6,
        // and later entries keep their values. Values aren't checked here; CDAudio_Play rejects
        // those that are off the disc.
        for (int n = 1; n <= count && n < CD_MAX_TRACKS; n++)
            cd_remap[n] = static_cast<unsigned char>(COM_ParseInt(Cmd_Arg(n + 1)));
        return;
    }
    if (!Str_CaseCmp(command, "close")) {
        CloseDoor();
        return;
    }

    if (!cd_valid) {
        // A disc may have been inserted since the last read, so look once more before giving up.
        GetAudioDiskInfo();
        if (!cd_valid) {
            Con_Write("No CD in player.\n");
            return;
        }
    }

    if (!Str_CaseCmp(command, "play")) {
        CDAudio_Play(COM_ParseInt(Cmd_Arg(2)), false);
    } else if (!Str_CaseCmp(command, "loop")) {
        CDAudio_Play(COM_ParseInt(Cmd_Arg(2)), true);
    } else if (!Str_CaseCmp(command, "stop")) {
        CDAudio_Stop();
    } else if (!Str_CaseCmp(command, "pause")) {
        CDAudio_Pause();
    } else if (!Str_CaseCmp(command, "resume")) {
        CDAudio_Resume();
    } else if (!Str_CaseCmp(command, "eject")) {
        // Without a drive, Eject only prints its message, so the music keeps playing and cd_valid
        // stays set.
        if (!Device()->has_drive) {
            Eject();
            return;
        }
        if (cd_playing) CDAudio_Stop();
        Eject();
        cd_valid = false;
    } else if (!Str_CaseCmp(command, "info")) {
        Con_Write("%u tracks\n", static_cast<unsigned>(cd_max_track));
        if (cd_playing)
            Con_Write("Currently %s track %u\n", cd_play_looping ? "looping" : "playing",
                      static_cast<unsigned>(cd_play_track));
        else if (cd_was_playing)
            Con_Write("Paused %s track %u\n", cd_play_looping ? "looping" : "playing",
                      static_cast<unsigned>(cd_play_track));
        Con_Write("Volume is %f\n", cd_volume);
    }
}

// The device's notice that the track ended (or failed).
void HandleNotice(int notice) {
    if (notice == CD_NOTICE_SUCCESS) {
        if (cd_playing) {
            // Cleared before the restart, because CDAudio_Play returns early for a track that is
            // still marked as playing.
            cd_playing = false;
            if (cd_play_looping) CDAudio_Play(cd_play_track, true);
        }
    } else if (notice == CD_NOTICE_FAILURE) {
        Con_DevWrite("MCI_NOTIFY_FAILURE\n");
        CDAudio_Stop();
        // Forces the next play request to read the disc again.
        cd_valid = false;
    }
}
} // namespace

void CDAudio_Play(int track, bool looping) {
    if (!cd_enabled || !Device()) return;
    if (!cd_valid) {
        GetAudioDiskInfo();
        if (!cd_valid) return;
    }
    // The track may come from a server: the remap table is read only inside it.
    if (track < 1 || track >= CD_MAX_TRACKS) {
        Con_DevWrite("CDAudio: Bad track number %u.\n", static_cast<unsigned>(track));
        return;
    }
    track = cd_remap[track];
    // Checked again after mapping, since an entry can hold 0 or a number past the end of the disc:
    // with 10 tracks, a mapping 2 -> 12 is refused here.
    if (track < 1 || track > cd_max_track) {
        Con_DevWrite("CDAudio: Bad track number %u.\n", static_cast<unsigned>(track));
        return;
    }

    bool audio = false;
    if (int err = Device()->track_is_audio(track, &audio)) {
        Con_Write("MCI_STATUS failed (%i)\n", err);
        return;
    }
    if (!audio) {
        Con_Write("CDAudio: track %i is not audio\n", track);
        return;
    }

    if (cd_playing) {
        // Asking for the track already playing doesn't restart it.
        if (cd_play_track == track) return;
        CDAudio_Stop();
    }
    // The state below changes only once the device has accepted the track. CD_REPORTED is the one
    // error that prints no message here.
    if (int err = Device()->play(track)) {
        if (err != CD_REPORTED) Con_Write("CDAudio: MCI_PLAY failed (%i)\n", err);
        return;
    }
    cd_play_looping = looping;
    cd_play_track = track;
    cd_playing = true;
    // With the volume off, the track is started and paused at once, so that turning the volume on
    // can resume it.
    if (cd_volume == 0) CDAudio_Pause();
}

void CDAudio_Stop() {
    if (!cd_enabled || !cd_playing) return;
    if (int err = Device()->stop()) Con_DevWrite("MCI_STOP failed (%i)", err);
    cd_was_playing = false;
    cd_playing = false;
}

void CDAudio_Pause() {
    if (!cd_enabled || !cd_playing) return;
    if (int err = Device()->pause()) Con_DevWrite("MCI_PAUSE failed (%i)", err);
    // Must be copied before cd_playing is cleared, or there would be nothing to resume.
    cd_was_playing = cd_playing;
    cd_playing = false;
}

void CDAudio_Resume() {
    if (!cd_enabled || !cd_valid || !cd_was_playing) return;
    if (int err = Device()->resume(cd_play_track)) {
        if (err != CD_REPORTED) Con_Write("CDAudio: MCI_PLAY failed (%i)\n", err);
        return;
    }
    cd_playing = true;
}

void CDAudio_Update() {
    if (!cd_enabled || !Device()) return;
    // Polled before the volume check, so a looping track restarted here is also paused if the
    // volume has just been turned off.
    HandleNotice(Device()->poll());
    // Music is either on or off: any change of the volume setting toggles it.
    if (bgmvolume.value != cd_volume) {
        // The new value itself is ignored; only the old state counts. From 0, setting 0.7 becomes
        // 1 and resumes; from 1, setting 0.5 becomes 0 and pauses. Reading the cvar back into
        // cd_volume keeps the next update from seeing another change.
        if (cd_volume) {
            Cvar_SetNumber("bgmvolume", 0);
            cd_volume = bgmvolume.value;
            CDAudio_Pause();
        } else {
            Cvar_SetNumber("bgmvolume", 1);
            cd_volume = bgmvolume.value;
            CDAudio_Resume();
        }
    }
}

void CDAudio_Init() {
    cd_device_in_use = nullptr;
    cd_initialized = cd_enabled = cd_valid = cd_playing = cd_was_playing = cd_play_looping = false;
    cd_max_track = cd_play_track = 0;
    // Starting at 0 means a nonzero bgmvolume registers as a change on the first update, which
    // sets it to 1.
    cd_volume = 0;
    if (is_dedicated || COM_FindArg("-nocdaudio")) return;

    // A drive first; without one, or without an audio disc in it, the game's
    // music files are the disc when there are any.
    const cd_device *drive = cd_device_override ? cd_device_override : CD_LinuxDrive();
    // An override device rules out the music files, so a test's fake is never replaced by them.
    const bool music = !cd_device_override && sound_started && CD_CountMusicTracks() > 0;
    int err = drive->open();
    if (err && !music) {
        Con_Write("CDAudio_Init: MCI_OPEN failed (%i)\n", err);
        return;
    }
    cd_device_in_use = drive;
    // The drive opened, but music files exist as well: keep the drive only if it holds at least
    // one track. Otherwise close it and set err to select the files below.
    if (!err && music) {
        bool present = false;
        int count = 0;
        if (drive->media_present(&present) != 0 || !present || drive->track_count(&count) != 0 || count < 1) {
            drive->close();
            err = 1;
        }
    }
    // An error with no music files has already returned, so the files are known to exist here.
    if (err) {
        cd_device_in_use = CD_MusicFiles();
        cd_device_in_use->open();
    }

    ResetRemap();
    cd_initialized = true;
    cd_enabled = true;
    // A missing disc doesn't fail the setup: the command is still registered, and later requests
    // read the disc again.
    if (GetAudioDiskInfo()) {
        Con_Write("CDAudio_Init: No CD in player.\n");
        cd_valid = false;
    }
    Cmd_AddCommand("cd", CD_f);
    if (!cd_device_in_use->has_drive) Con_Write("CD audio from the game's music files: %d tracks\n", cd_max_track);
    Con_Write("CD Audio Initialized\n");
}

void CDAudio_Shutdown() {
    if (!cd_initialized || !Device()) return;
    // Stopped while the device is still open, since CDAudio_Stop calls into it.
    CDAudio_Stop();
    if (Device()->close()) Con_DevWrite("CDAudio_Shutdown: MCI_CLOSE failed\n");
    cd_initialized = false;
}
