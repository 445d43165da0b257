// Background music: the CD audio logic (the `cd` command, the remap table,
// looping and the music volume's pause and resume) over a device table, which
// is a real drive (platform code), the game's music files, or a test's fake.
#pragma once

#include <cstddef>

enum {
    CD_MAX_TRACKS = 100,          // remap table entries; tracks are 1..99
    CD_NOTICE_NONE = 0,           // what the device's completion poll reports
    CD_NOTICE_SUCCESS = 1,        // the track played to its end
    CD_NOTICE_FAILURE = 2,
    CD_REPORTED = -1,             // an error the device has already printed
};

// Each operation answers 0 on success or an error code (the system's error
// number, printed by the logic), or CD_REPORTED when the device printed why.
struct cd_device {
    const char *name;
    bool has_drive;                     // false: eject and close have no door to move
    int (*open)();
    int (*close)();
    int (*media_present)(bool *present);
    int (*track_count)(int *count);
    int (*track_is_audio)(int track, bool *audio);
    int (*play)(int track);             // from the track's start to its end
    int (*stop)();
    int (*pause)();
    int (*resume)(int track);           // from where it paused to the track's end
    int (*poll)();                      // CD_NOTICE_*: the end of the track, once
    int (*eject)();
    int (*close_door)();
};

// Tests set this before CDAudio_Init to use a device of their own.
extern const cd_device *cd_device_override;
const cd_device *CD_LinuxDrive();       // the CD-ROM drive (platform code)
const cd_device *CD_MusicFiles();       // "music/trackNN.ogg" or ".wav" in the game data
int CD_CountMusicTracks();              // the highest NN present, 0 when none

extern const cd_device *cd_device_in_use;
extern bool cd_initialized, cd_enabled, cd_valid, cd_playing, cd_was_playing, cd_play_looping;
extern int cd_max_track, cd_play_track;
extern unsigned char cd_remap[CD_MAX_TRACKS];
extern float cd_volume;

void CDAudio_Init();
void CDAudio_Shutdown();
void CDAudio_Update();
void CDAudio_Play(int track, bool looping);
void CDAudio_Stop();
void CDAudio_Pause();
void CDAudio_Resume();
