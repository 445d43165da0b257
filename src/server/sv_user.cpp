// Client messages on the server: reading each client's moves and command
// strings (only the allowed commands run), and turning a player's latest move
// into velocity: ground friction and acceleration, air, water and water jumps.
#include "server/server.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/world.h"
#include "ui/keys.h"
#include "ui/view.h"
#include "vm/progs.h"

#include <cmath>
#include <cstring>

// When non-zero, SV_ReadClientMove reads view angles as floats instead of through MSG_GetAngle.
// Nothing in the move message says which form was sent, so the client has to write the same one.
cvar impaim = CVAR_INIT(impaim, "0", 1, 0);

// Working state of the player being moved.
static bool onground;
// AirMove sets this unit direction and the capped wishspeed before it calls UserFriction,
// Accelerate or AirAccelerate. They hold the current player's values only, so those helpers depend
// on that order.
static float wishdir[3];
static float wishspeed;

static const char *const client_commands[] = {
    "status", "god", "notarget", "fly", "name", "noclip", "say", "say_team", "tell", "color",
    "kill", "pause", "spawn", "begin", "prespawn", "kick", "ping", "give", "ban", "qcexec",
};


// --- command strings -----------------------------------------------------------------------

// True when the whole first word of the text is one of the names, ignoring case.
template <size_t N> static bool FirstWordIn(const char *text, const char *const (&names)[N]) {
    while (*text && static_cast<unsigned char>(*text) <= ' ') text++;
    int len = 0;
    while (text[len] && static_cast<unsigned char>(text[len]) > ' ') len++;
    // The lengths must match as well as the letters, so neither "sa" nor "says" passes for "say".
    for (const char *name : names)
        if (static_cast<int>(strlen(name)) == len && !Str_NCaseCmp(text, name, len)) return true;
    return false;
}

bool SV_ClientCommandAllowed(const char *text) { return FirstWordIn(text, client_commands); }

// The commands whose effects reach every other player.
static const char *const chat_commands[] = {"say", "say_team", "tell", "name", "color", "pause", "spawn"};

// Cleans in place. Trailing line ends go first, then each remaining control byte becomes a space,
// so "say hi\nkill\n" turns into the single line "say hi kill". Bytes above 127 are kept.
void SV_CleanClientText(char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) text[i] = ' ';
    }
}

// A budget refills at `rate` per second for the time passed, up to
// BUDGET_SECONDS' worth. A rate of 0 or less is no limit.
static bool Limited(float rate) { return rate > 0; }
// Adds rate times the seconds passed, capped at the full budget: at rate 10, half a second adds 5
// tokens. The cap also cuts an old balance down when the rate has been lowered.
static void Refill(double *tokens, float rate, double passed) {
    if (!Limited(rate)) return;
    double most = rate * BUDGET_SECONDS, now = *tokens + passed * rate;
    *tokens = now < most ? now : most;
}

// Takes one command from the client's budgets; false (with a notice now and
// then) when it has used them up. A clock that went back refills nothing.
static bool TakeBudget(client *c, bool chat) {
    double passed = real_time - c->tokens_time;
    if (!(passed > 0)) passed = 0;
    // Stored even when the clock went back, so refilling resumes from the new time instead of
    // waiting for the old one to be reached again.
    c->tokens_time = real_time;
    const float cmd_rate = sv_cmdrate.value, chat_rate = sv_chatrate.value;
    Refill(&c->cmd_tokens, cmd_rate, passed);
    Refill(&c->chat_tokens, chat_rate, passed);
    bool cmd_ok = !Limited(cmd_rate) || c->cmd_tokens >= 1;
    bool chat_ok = !chat || !Limited(chat_rate) || c->chat_tokens >= 1;
    // Both budgets are checked before either is charged, so a chat line refused for lack of chat
    // tokens costs no command token.
    if (cmd_ok && chat_ok) {
        if (Limited(cmd_rate)) c->cmd_tokens -= 1;
        if (chat && Limited(chat_rate)) c->chat_tokens -= 1;
        return true;
    }
    if (SV_NoticeDue(&c->flood_notice_due)) {
        Con_Write("%s (%s) sends commands too fast; dropping some\n", c->name,
                  c->netconnection ? c->netconnection->address : "no connection");
        SV_ClientPrintf("Too many commands: some were dropped.\n");
    }
    return false;
}

// Runs one command string for host_client. The frame count is checked first, so strings over it
// cost no tokens; the budget comes before the name check, so a command that is not allowed still
// uses up a token.
void SV_ClientCommand(const char *line) {
    char text[MSG_STRING_SIZE];
    Str_Copy(text, line, sizeof text);
    SV_CleanClientText(text);
    if (++host_client->stringcmds_this_frame > MAX_STRINGCMDS_PER_FRAME) {
        Con_DevWrite("%s sent too many commands this frame: %s\n", host_client->name, text);
        return;
    }
    if (!TakeBudget(host_client, FirstWordIn(text, chat_commands))) return;
    if (!SV_ClientCommandAllowed(text)) {
        Con_DevWrite("%s tried to %s\n", host_client->name, text);
        return;
    }
    Cmd_RunLine(text, 0);
    SV_MarkMessageStart(host_client);
}

// --- moves -----------------------------------------------------------------------------------

void SV_ReadClientMove(usercmd *move) {
    edict *ent = host_client->ent;
    // These reads follow the message layout and cannot be reordered. Everything goes into locals
    // first, so that the msg_badread test below can leave before the entity or the move is
    // touched.
    float stamp = MSG_GetFloat();
    float angles[3];
    for (float &a : angles) a = impaim.value ? MSG_GetFloat() : MSG_GetAngle();
    float forward = static_cast<float>(MSG_GetShort());
    float side = static_cast<float>(MSG_GetShort());
    float up = static_cast<float>(MSG_GetShort());
    int buttons = MSG_GetByte();
    int impulse = MSG_GetByte();
    // A truncated move changes nothing: the client is dropped for it.
    if (msg_badread) return;

    // The stamp is the server time the client last heard; one that is not a
    // number or lies far from the server's clock measures nothing.
    double ping = sv.time - static_cast<double>(stamp);
    if (std::isfinite(stamp) && ping >= MIN_PING_SECONDS && ping <= MAX_PING_SECONDS) {
        host_client->ping_times[host_client->num_pings % NUM_PING_TIMES] = static_cast<float>(ping);
        // Wrapping at a multiple of NUM_PING_TIMES keeps the ring in step: the count returns to 0
        // just when the next slot would be 0 anyway.
        host_client->num_pings = (host_client->num_pings + 1) % (NUM_PING_TIMES * 1024);
    }

    // A rejected angle keeps the entity's previous value, and the move receives that same value,
    // so the two always agree after this loop.
    for (int i = 0; i < 3; i++) {
        // Non-finite angles would poison every later computation.
        if (std::isfinite(angles[i])) ent->v.view_angles[i] = angles[i];
        move->viewangles[i] = ent->v.view_angles[i];
    }
    move->forwardmove = forward;
    move->sidemove = side;
    move->upmove = up;

    if (!old_progsdat.value) {
        entity_vars_ext *ext = ED_ExtVars(ent);
        if (forward) ext->movement[0] = forward;
        if (side) ext->movement[1] = side;
        if (up) ext->movement[2] = up;
    }

    // Each bit becomes a plain 0 or 1: a buttons byte of 2 gives button0 = 0 and button2 = 1.
    ent->v.button0 = static_cast<float>(buttons & 1);
    ent->v.button2 = static_cast<float>((buttons & 2) >> 1);
    // Several moves may be read in one frame, so a zero impulse must not wipe out one that an
    // earlier move has just set.
    if (impulse) ent->v.impulse = static_cast<float>(impulse);
}

// Why the last SV_ReadClientMessage failed; empty when the client left.
static char read_failure[128];

// Handles all messages waiting for host_client. True means the queue is empty and the client
// stays; false means it has to go, with read_failure telling SV_ProcessClients whether there is a
// reason to report.
bool SV_ReadClientMessage() {
    read_failure[0] = 0;
    for (;;) {
        qsocket *conn = host_client->netconnection;
        int ret = NET_GetMessage(conn);
        if (ret == -1) {
            Sys_Print("SV_ReadClientMessage: NET_GetMessage failed\n");
            // The network layer closes a connection that stayed silent too long.
            if (conn && conn->disconnected)
                Com_sprintf(read_failure, sizeof read_failure, "nothing came from it for %g seconds",
                            net_messagetimeout.value);
            else Str_Copy(read_failure, "its connection failed", sizeof read_failure);
            return false;
        }
        if (ret == 0) return true;

        MSG_StartReading();
        for (;;) {
            // A command string run on the previous turn may have dropped this client, so the rest
            // of its message must not be handled.
            if (!host_client->active) return false;
            // Catches a command whose own fields ran past the end of the message. A normal end is
            // noticed below, while reading the next command byte, and never gets here.
            if (msg_badread) {
                Sys_Print("SV_ReadClientMessage: badread\n");
                Str_Copy(read_failure, "it sent a malformed message", sizeof read_failure);
                return false;
            }
            int cmd = MSG_GetChar();
            if (cmd == -1 && msg_badread) break;   // end of this message (a byte 255 is a bad command)
            switch (cmd) {
            case clc_nop:
                break;
            case clc_stringcmd: {
                const char *s = MSG_GetString();
                // This leaves only the switch; the check at the head of the loop then reports the
                // malformed message.
                if (msg_badread) break;
                SV_ClientCommand(s);
                break;
            }
            case clc_disconnect:
                // read_failure is still empty here, which marks a client that left by itself.
                return false;
            case clc_move:
                SV_ReadClientMove(&host_client->cmd);
                break;
            default:
                Sys_Print("SV_ReadClientMessage: unknown command char\n");
                Str_Copy(read_failure, "it sent an unknown command byte", sizeof read_failure);
                return false;
            }
        }
    }
}

// --- movement --------------------------------------------------------------------------------

static void UserFriction(edict *ent) {
    float *vel = ent->v.velocity;
    float speed = sqrtf(vel[0] * vel[0] + vel[1] * vel[1]);
    // A standing player has no direction to probe, and the speed is a divisor below.
    if (!speed) return;

    // Near a ledge (no floor ahead) the player stops faster.
    float start[3], stop[3];
    start[0] = stop[0] = ent->v.origin[0] + vel[0] / speed * 16;
    start[1] = stop[1] = ent->v.origin[1] + vel[1] / speed * 16;
    // The probe starts at the bottom of the player's box, 16 units ahead, and drops 34 units. With
    // origin z 100 and mins z -24 it runs from 76 to 42; a fraction of 1 means it met no floor.
    start[2] = ent->v.origin[2] + ent->v.mins[2];
    stop[2] = start[2] - 34;
    const float zero[3] = {0, 0, 0};
    trace tr = SV_Move(start, zero, zero, stop, MOVE_NOMONSTERS, ent);
    float friction = tr.fraction == 1.0f ? sv_friction.value * edgefriction.value : sv_friction.value;

    // Below sv_stopspeed the loss is worked out as if at that speed, so slow players come to a
    // full stop. With stop speed 100, friction 4 and a 0.05 s frame, a speed of 50 loses 20 rather
    // than 10.
    float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
    float newspeed = speed - static_cast<float>(frame_time) * control * friction;
    if (newspeed < 0) newspeed = 0;
    newspeed /= speed;
    for (int i = 0; i < 3; i++) vel[i] *= newspeed;
}

// Limits only the speed along wishdir, not the total speed. Wanting 320 with 300 already along
// wishdir leaves 20 to add, even if the acceleration for the frame works out at 160.
static void Accelerate(edict *ent) {
    float current = Dot(ent->v.velocity, wishdir);
    float add = wishspeed - current;
    if (add <= 0) return;
    float accel = sv_accelerate.value * static_cast<float>(frame_time) * wishspeed;
    if (accel > add) accel = add;
    for (int i = 0; i < 3; i++) ent->v.velocity[i] += accel * wishdir[i];
}

// The speed to reach along the wished direction is capped at 30, but the rate still uses the
// uncapped wishspeed, so a small steering change in the air is reached quickly. The caller's
// vector is normalized in place.
static void AirAccelerate(edict *ent, float *wishveloc) {
    float wishspd = VectorNormalize(wishveloc);
    if (wishspd > 30) wishspd = 30;
    float current = Dot(ent->v.velocity, wishveloc);
    float add = wishspd - current;
    if (add <= 0) return;
    float accel = sv_accelerate.value * wishspeed * static_cast<float>(frame_time);
    if (accel > add) accel = add;
    for (int i = 0; i < 3; i++) ent->v.velocity[i] += accel * wishveloc[i];
}

// Splits the kick into direction and length, shortens the length by 10 per second, and joins them
// again: a length of 2 becomes 1.5 after 0.05 s. It stops at zero and never reverses.
static void DropPunchAngle(edict *ent) {
    float len = VectorNormalize(ent->v.punch_angles);
    len -= 10 * static_cast<float>(frame_time);
    if (len < 0) len = 0;
    for (int i = 0; i < 3; i++) ent->v.punch_angles[i] *= len;
}

// Swimming follows the full view angles, so looking up or down while moving forward also steers
// vertically.
static void WaterMove(edict *ent, const usercmd &cmd) {
    float forward[3], right[3], up[3], wishvel[3];
    AngleVectors(ent->v.view_angles, forward, right, up);
    for (int i = 0; i < 3; i++) wishvel[i] = forward[i] * cmd.forwardmove + right[i] * cmd.sidemove;
    // With no movement input the player sinks slowly.
    if (!cmd.forwardmove && !cmd.sidemove && !cmd.upmove) wishvel[2] -= 60;
    else wishvel[2] += cmd.upmove;

    float speed = VectorLength(wishvel);
    if (speed > sv_maxspeed.value) {
        for (float &w : wishvel) w *= sv_maxspeed.value / speed;
        speed = sv_maxspeed.value;
    }
    // Swimming reaches 70% of the capped speed: with a maximum of 320, a wish of 400 is cut to 320
    // and then to 224.
    speed *= 0.7f;

    float *vel = ent->v.velocity;
    float current = VectorLength(vel), newspeed = 0;
    if (current) {
        newspeed = current - static_cast<float>(frame_time) * current * sv_friction.value;
        if (newspeed < 0) newspeed = 0;
        for (int i = 0; i < 3; i++) vel[i] *= newspeed / current;
    }

    if (!speed) return;
    float add = speed - newspeed;
    if (add <= 0) return;
    VectorNormalize(wishvel);
    float accel = sv_accelerate.value * speed * static_cast<float>(frame_time);
    if (accel > add) accel = add;
    for (int i = 0; i < 3; i++) vel[i] += accel * wishvel[i];
}

// Holds the horizontal velocity at move_dir on every call, including the one that clears the flag.
// The jump ends once teleport_time has passed or the player is out of the water.
static void WaterJump(edict *ent) {
    if (sv.time > ent->v.teleport_time || !ent->v.water_level) {
        ent->v.flags = static_cast<float>(Cvar_Truncate(ent->v.flags) & ~FL_WATERJUMP);
        ent->v.teleport_time = 0;
    }
    ent->v.velocity[0] = ent->v.move_dir[0];
    ent->v.velocity[1] = ent->v.move_dir[1];
}

static void AirMove(edict *ent, const usercmd &cmd) {
    float forward[3], right[3], up[3], wishvel[3];
    AngleVectors(ent->v.angles, forward, right, up);
    float fmove = cmd.forwardmove, smove = cmd.sidemove;
    // No backing into a teleporter's destination.
    if (sv.time < ent->v.teleport_time && fmove < 0) fmove = 0;

    for (int i = 0; i < 2; i++) wishvel[i] = forward[i] * fmove + right[i] * smove;
    // A walking player gets no vertical wish; other move types take it from upmove.
    wishvel[2] = ent->v.movetype != MOVETYPE_WALK ? cmd.upmove : 0;

    for (int i = 0; i < 3; i++) wishdir[i] = wishvel[i];
    wishspeed = VectorNormalize(wishdir);
    if (wishspeed > sv_maxspeed.value) {
        for (float &w : wishvel) w *= sv_maxspeed.value / wishspeed;
        wishspeed = sv_maxspeed.value;
    }

    if (ent->v.movetype == MOVETYPE_NOCLIP) {
        for (int i = 0; i < 3; i++) ent->v.velocity[i] = wishvel[i];
    } else if (onground) {
        UserFriction(ent);
        Accelerate(ent);
    } else {
        AirAccelerate(ent, wishvel);
    }
}

// Moves sv_player by host_client's last command, so both must be set for the same client. The
// punch angle fades even for a dead player, who gets no further control.
void SV_ApplyClientMove() {
    edict *ent = sv_player;
    if (!ent || ent->v.movetype == MOVETYPE_NONE) return;
    onground = (Cvar_Truncate(ent->v.flags) & FL_ONGROUND) != 0;
    DropPunchAngle(ent);
    if (ent->v.health <= 0) return;

    ent->v.angles[2] = V_CalcRoll(ent->v.angles, ent->v.velocity) * 4;
    if (!ent->v.fix_angle) {
        // The body shows a third of the view pitch with the sign turned: looking at 30 with no
        // punch gives -10.
        ent->v.angles[0] = -(ent->v.view_angles[0] + ent->v.punch_angles[0]) / 3;
        ent->v.angles[1] = ent->v.view_angles[1] + ent->v.punch_angles[1];
    }

    if (Cvar_Truncate(ent->v.flags) & FL_WATERJUMP) {
        WaterJump(ent);
        return;
    }
    if (ent->v.water_level >= 2 && ent->v.movetype != MOVETYPE_NOCLIP) {
        WaterMove(ent, host_client->cmd);
        return;
    }
    AirMove(ent, host_client->cmd);
}

// Samples the floor at six points 36 to 96 units ahead and sets a pitch for an even slope or
// stairs. Ground that is too broken to judge leaves the previous ideal_pitch in place.
void SV_ComputeIdealPitch() {
    edict *ent = sv_player;
    if (!ent || !(Cvar_Truncate(ent->v.flags) & FL_ONGROUND)) return;

    const double yaw = ent->v.angles[1] * M_PI * 2 / 360;
    const float sinval = static_cast<float>(sin(yaw)), cosval = static_cast<float>(cos(yaw));
    const float zero[3] = {0, 0, 0};
    float z[6];
    for (int i = 0; i < 6; i++) {
        float top[3], bottom[3];
        top[0] = ent->v.origin[0] + cosval * (i + 3) * 12;
        top[1] = ent->v.origin[1] + sinval * (i + 3) * 12;
        top[2] = ent->v.origin[2] + ent->v.view_offset[2];
        bottom[0] = top[0];
        bottom[1] = top[1];
        bottom[2] = top[2] - 160;
        trace tr = SV_Move(top, zero, zero, bottom, MOVE_NOMONSTERS, ent);
        if (tr.all_solid) return;
        if (tr.fraction == 1) return;
        z[i] = top[2] + tr.fraction * (bottom[2] - top[2]);
    }

    int dir = 0, steps = 0;
    for (int j = 1; j < 6; j++) {
        // Truncation makes height changes under one unit count as flat. The other changes must all
        // be equal: 8, 8, 0, 8, 8 is accepted, while 8 followed by -8 gives up.
        int step = Cvar_Truncate(z[j] - z[j - 1]);
        if (step == 0) continue;
        if (dir && step != dir) return;
        steps++;
        dir = step;
    }
    if (!dir) {
        ent->v.ideal_pitch = 0;
        return;
    }
    if (steps < 2) return;
    // Rising ground gives a negative pitch: steps of 8 with a scale of 0.8 give -6.4.
    ent->v.ideal_pitch = -dir * sv_idealpitchscale.value;
}

// --- every frame ---------------------------------------------------------------------------------

void SV_ProcessClients() {
    if (!svs.clients) return;
    for (int i = 0; i < maxclients; i++) {
        // The reading and movement functions work on host_client and sv_player, so both are set
        // for each slot before any call.
        host_client = &svs.clients[i];
        if (!host_client->active) continue;
        sv_player = host_client->ent;
        host_client->stringcmds_this_frame = 0;

        if (!SV_ReadClientMessage()) {
            // A command may already have dropped it.
            if (!host_client->active) continue;
            if (read_failure[0]) SV_DropClient(false, "%s", read_failure);
            else SV_RemoveClient(false);
            continue;
        }
        if (!host_client->spawned) {
            // Moves read before the spawn are discarded, so none of them carries over into the
            // first frame of play.
            memset(&host_client->cmd, 0, sizeof host_client->cmd);
            continue;
        }
        if (!sv.paused && (maxclients > 1 || key_dest == key_game)) SV_ApplyClientMove();
    }
    host_client = nullptr;
    SV_CheckSignonTimeouts();
}
