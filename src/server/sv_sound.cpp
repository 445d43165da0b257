// Server sound starts: the sound precache lookup and the "svc_sound" message
// appended to the unreliable broadcast datagram that every client receives
// with its next frame.
#include "core/console.h"
#include "core/host.h"
#include "server/server.h"

#include <cmath>

int SV_SoundIndex(const char *sample) {
    if (!sample || !*sample) return 0;
    for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; i++)
        if (!Str_Cmp(sample, sv.sound_precache[i])) return i;
    return 0;
}

void SV_StartSound(edict *entity, int channel, const char *sample, int volume, float attenuation) {
    // The game program passes these values; a bad one ends the level, not the process.
    if (volume < 0 || volume > 255) Host_Error("SV_StartSound: volume = %i", volume);
    if (!(attenuation >= 0 && attenuation <= 4)) Host_Error("SV_StartSound: attenuation = %f", attenuation);
    if (channel < 0 || channel > 7) Host_Error("SV_StartSound: channel = %i", channel);

    // The buffer is part of the level record; it may not have been set up yet.
    if (!sv.datagram.data) {
        sv.datagram.data = sv.datagram_buf;
        sv.datagram.maxsize = MAX_DATAGRAM;
        sv.datagram.cursize = 0;
    }
    if (sv.datagram.cursize > MAX_DATAGRAM - 16 || sv.datagram.cursize > sv.datagram.maxsize - 16) return;

    int index = SV_SoundIndex(sample);
    if (!index) {
        Con_Write("SV_StartSound: %s not precacheed\n", sample ? sample : "");
        return;
    }
    int ent = NUM_FOR_EDICT(entity);
    int field_mask = 0;
    if (volume != 255) field_mask |= 1;
    if (attenuation != 1.0f) field_mask |= 2;

    MSG_PutByte(&sv.datagram, svc_sound);
    MSG_PutByte(&sv.datagram, field_mask);
    if (field_mask & 1) MSG_PutByte(&sv.datagram, volume);
    if (field_mask & 2) MSG_PutByte(&sv.datagram, static_cast<int>(attenuation * 64));
    MSG_PutShort(&sv.datagram, ent * 8 + channel);
    MSG_PutByte(&sv.datagram, index);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(&sv.datagram, entity->v.origin[i] + 0.5f * (entity->v.mins[i] + entity->v.maxs[i]));
}
