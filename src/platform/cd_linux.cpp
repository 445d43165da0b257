// The CD-ROM drive through the Linux ioctls: /dev/cdrom (or the device named
// by -cddev), the table of contents for the track count and types, play by
// time between a track's start and the next, pause and resume, the door, and
// the sub-channel status polled for the end of a track.
#include "sound/cd_audio.h"

#include "core/common.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int cd_fd = -1;
bool cd_started;   // a play was asked for and has not been reported ended
bool cd_seen_playing;   // the drive has said it plays since then

int Error() { return errno ? errno : EIO; }

int Ioctl(unsigned long request, void *arg) { return ioctl(cd_fd, request, arg) < 0 ? Error() : 0; }

int DriveOpen() {
    const char *path = "/dev/cdrom";
    if (int p = COM_FindArg("-cddev"); p && p < com_argc - 1) path = com_argv[p + 1];
    cd_fd = open(path, O_RDONLY | O_NONBLOCK);
    cd_started = false;
    return cd_fd < 0 ? Error() : 0;
}

int DriveClose() {
    if (cd_fd < 0) return 0;
    int err = close(cd_fd) != 0 ? Error() : 0;
    cd_fd = -1;
    return err;
}

int DrivePresent(bool *present) {
    int status = ioctl(cd_fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (status < 0) return Error();
    *present = status == CDS_DISC_OK;
    return 0;
}

int DriveCount(int *count) {
    cdrom_tochdr header{};
    if (int err = Ioctl(CDROMREADTOCHDR, &header)) return err;
    *count = header.cdth_trk1;
    return 0;
}

int Entry(int track, cdrom_tocentry *entry) {
    *entry = cdrom_tocentry{};
    entry->cdte_track = static_cast<uint8_t>(track);
    entry->cdte_format = CDROM_MSF;
    return Ioctl(CDROMREADTOCENTRY, entry);
}

int DriveIsAudio(int track, bool *audio) {
    cdrom_tocentry entry;
    if (int err = Entry(track, &entry)) return err;
    *audio = !(entry.cdte_ctrl & CDROM_DATA_TRACK);
    return 0;
}

// From the track's start to the start of the next (or the lead-out).
int DrivePlay(int track) {
    cdrom_tochdr header{};
    if (int err = Ioctl(CDROMREADTOCHDR, &header)) return err;
    cdrom_tocentry from, to;
    if (int err = Entry(track, &from)) return err;
    if (int err = Entry(track < header.cdth_trk1 ? track + 1 : CDROM_LEADOUT, &to)) return err;
    cdrom_msf msf{};
    msf.cdmsf_min0 = from.cdte_addr.msf.minute;
    msf.cdmsf_sec0 = from.cdte_addr.msf.second;
    msf.cdmsf_frame0 = from.cdte_addr.msf.frame;
    msf.cdmsf_min1 = to.cdte_addr.msf.minute;
    msf.cdmsf_sec1 = to.cdte_addr.msf.second;
    msf.cdmsf_frame1 = to.cdte_addr.msf.frame;
    if (int err = Ioctl(CDROMPLAYMSF, &msf)) return err;
    cd_started = true;
    cd_seen_playing = false;
    return 0;
}

int DriveStop() {
    cd_started = false;
    return Ioctl(CDROMSTOP, nullptr);
}
int DrivePause() { return Ioctl(CDROMPAUSE, nullptr); }
int DriveResume(int) { return Ioctl(CDROMRESUME, nullptr); }

// The end of a track is reported once: the drive says so in its sub-channel
// status (or has gone quiet after playing).
int DrivePoll() {
    if (cd_fd < 0 || !cd_started) return CD_NOTICE_NONE;
    cdrom_subchnl sub{};
    sub.cdsc_format = CDROM_MSF;
    if (ioctl(cd_fd, CDROMSUBCHNL, &sub) < 0) return CD_NOTICE_NONE;
    switch (sub.cdsc_audiostatus) {
    case CDROM_AUDIO_PLAY: cd_seen_playing = true; return CD_NOTICE_NONE;
    case CDROM_AUDIO_NO_STATUS:
        // Some drives forget the status once it was read: quiet after playing is the end.
        if (!cd_seen_playing) return CD_NOTICE_NONE;
        cd_started = false;
        return CD_NOTICE_SUCCESS;
    case CDROM_AUDIO_COMPLETED: cd_started = false; return CD_NOTICE_SUCCESS;
    case CDROM_AUDIO_ERROR: cd_started = false; return CD_NOTICE_FAILURE;
    default: return CD_NOTICE_NONE;
    }
}

int DriveEject() {
    cd_started = false;
    return Ioctl(CDROMEJECT, nullptr);
}
int DriveCloseDoor() { return ioctl(cd_fd, CDROMCLOSETRAY, 0) < 0 ? Error() : 0; }

const cd_device drive_device = {
    "CD-ROM drive", true,      DriveOpen,  DriveClose,  DrivePresent, DriveCount,   DriveIsAudio,
    DrivePlay,      DriveStop, DrivePause, DriveResume, DrivePoll,    DriveEject,   DriveCloseDoor,
};

} // namespace

const cd_device *CD_LinuxDrive() { return &drive_device; }
