// Temporary entities: what each temporary-entity message shows and plays
// (particles, blobs, lights, coronas, the view flash and sounds), the beams
// drawn for 0.2 s as chains of model segments, and the lasting emitters that
// keep making particles until their life rule ends them.
#include "client/client.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "models/model.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "server/server.h"
#include "ui/view.h"

#include <cmath>
#include <cstring>

// Each parsed message goes through CL_ApplyTempEntity, which fires one-shot effects at once and
// stores whatever must outlive the call in two fixed arrays, cl_beams and cl_emitters.
// CL_UpdateTEnts then rebuilds the visible beam segments from the first array and runs and ages
// the second; it is meant to run once a frame. Beams are updated first and may add emitters, which
// then run in the same pass. CL_InitTEnts has to come before any message, since it fills the sound
// table that Play indexes and empties both arrays. Time limits are absolute values compared with
// cl.time.
cvar r_staticfx = CVAR_INIT(r_staticfx, "1", 0, 0);
cvar gl_xrayblast = CVAR_INIT(gl_xrayblast, "1", 0, 0);

// A null model marks a slot that was never used. Expiry leaves the model set, so a slot is live
// only while its endtime has not passed.
beam cl_beams[MAX_BEAMS];
lasting_emitter cl_emitters[MAX_LASTING_EMITTERS];
sfx_t *cl_tent_sounds[NUM_TENT_SOUNDS];

namespace {

// The position of each name is the index later passed to Play, so the order must match the TS_
// constants.
constexpr const char *kSoundNames[NUM_TENT_SOUNDS] = {
    "wizard/hit.wav",     "hknight/hit.wav",    "weapons/tink1.wav",     "weapons/ric1.wav",
    "weapons/ric2.wav",   "weapons/ric3.wav",   "weapons/r_exp3.wav",    "weapons/lhit.wav",
    "weapons/lstart.wav", "ambience/thunder1.wav", "demon/dland2.wav", "autofoot.wav"};

constexpr const char *kBoltModels[] = {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl"};

constexpr float kZero[3] = {0, 0, 0};
constexpr double kBeamLife = 0.2;

// A uniform percentage in [0, 100).
float Percentage() { return static_cast<float>(COM_Rand()) * (100.0f / 32768); }

void Play(int sound, const float *origin) { S_StartSound(-1, 0, cl_tent_sounds[sound], origin, 1, 1); }

// Tink most of the time, otherwise one of the three ricochets.
void ImpactSound(const float *origin) {
    // Four calls in five give the tink. In the rest, two random bits choose: 1 and 2 give the
    // first two ricochets, while 0 and 3 both give the third. Overall that is 80% tink, 5%, 5% and
    // 10%.
    if (COM_Rand() % 5) {
        Play(TS_TINK, origin);
        return;
    }
    int r = COM_Rand() & 3;
    Play(r == 1 ? TS_RIC1 : r == 2 ? TS_RIC2 : TS_RIC3, origin);
}

// With no colour given, the light keeps whatever colour CL_GetDlight left in it.
void Light(const float *origin, float radius, float life, float decay, const float *colour = nullptr) {
    dlight *dl = CL_GetDlight(0);
    for (int k = 0; k < 3; k++) dl->origin[k] = origin[k];
    dl->radius = radius;
    dl->die = cl.time + life;
    dl->decay = decay;
    if (colour)
        for (int k = 0; k < 3; k++) dl->color[k] = colour[k];
}

// An explosion's particles, its light and its sound.
void Blast(const float *origin, void (*particles)(const float *), float radius, float life, float decay,
           const float *colour = nullptr) {
    particles(origin);
    Light(origin, radius, life, decay, colour);
    Play(TS_EXPLOSION, origin);
}

// The emitter an impact leaves behind when the extra effects are on.
void ImpactEmitter(const float *origin, int kind) {
    // Life mode 3 with 43 seconds and strength 1: the strength shrinks on each update, so the
    // emitter normally ends well before the 43 seconds are up.
    if (extra_fx.value) CL_AddLastingEmitter(origin, origin, kind, 3, 43, 1, 2);
}

// A coordinate carrying a colour channel.
uint8_t ColourByte(float v) { return static_cast<uint8_t>(std::isfinite(v) ? (v < 0 ? 0 : v > 255 ? 255 : v) : 0); }

model *BeamModel(const char *name) {
    model *m = Mod_ForName(name, true);
    // A null model would mark the beam slot as free, so a failed load is raised here before
    // anything is stored.
    if (!m) Host_Error("CL_ParseTEnt: model %s not found", name);
    return m;
}

// The beam of an entity keeps its slot; otherwise the first free or expired one.
void ParseBeam(const temp_entity_msg *te, model *m, int style) {
    beam *b = nullptr;
    // The match ignores expiry, so an entity never holds two slots and a repeated message
    // overwrites its beam in place.
    for (beam &s : cl_beams)
        if (s.model && s.entity == te->entity) {
            b = &s;
            break;
        }
    if (!b)
        for (beam &s : cl_beams)
            if (!s.model || s.endtime < cl.time) {
                b = &s;
                break;
            }
    // When every slot holds a live beam of another entity, the new beam is dropped and the old
    // ones stay.
    if (!b) {
        Con_Write("beam list overflow!\n");
        return;
    }
    b->entity = te->entity;
    b->model = m;
    // A beam message at time 10.0 keeps the beam until 10.2. It lasts longer only if another
    // message for the same entity renews it.
    b->endtime = cl.time + kBeamLife;
    b->style = style;
    for (int k = 0; k < 3; k++) {
        b->start[k] = te->pos[k];
        b->end[k] = te->pos2[k];
    }
}

// Whole degrees in [0, 360) (0 for a direction that is not a number).
float WholeDegrees(double radians) {
    if (!std::isfinite(radians)) return 0;
    // The cast drops the fraction toward zero before the wrap: -28.6 degrees becomes -28 and then
    // 332, while -0.5 becomes 0.
    float d = static_cast<float>(static_cast<int>(radians * (180 / M_PI)));
    return d < 0 ? d + 360 : d;
}

void UpdateBeam(beam &b) {
    // The player's own beam leaves from where the player is now.
    if (b.entity == cl.viewentity && cl.viewentity > 0 && cl.viewentity < MAX_CL_EDICTS) {
        // Both ends move by the same offset, which keeps direction and length. With start 0, end
        // 100 and the player at 10, the end becomes 110 and the start 10. The result is stored in
        // the slot, so the next frame adds only the newer movement. The end must be changed first,
        // as it needs the old start.
        const float *origin = cl_entities[cl.viewentity].origin;
        for (int k = 0; k < 3; k++) {
            b.end[k] += origin[k] - b.start[k];
            b.start[k] = origin[k];
        }
    }

    R_FxFireSpray(b.end, kZero);
    if (extra_fx.value && Percentage() > 95) {
        static const float blue[3] = {0.4f, 0.4f, 0.9f};
        R_EmitBlobsColoured(b.end, 3, 50, 2, BLOB_SPARKS, blue);
    }
    if (gl_xrayblast.value) {
        R_FxFocusFlash(b.end);
        R_FxBeamSparks(b.end);
        Light(b.end, 300, 0.5f, 200);
        // Sparks go on where the beam hits something, and always in a demo or without a game.
        if (extra_fx.value &&
            (cls.state != ca_connected || cls.demoplayback || R_PointContents(b.end) != CONTENTS_EMPTY))
            CL_AddLastingEmitter(b.end, b.end, 9, 3, 43, 1, 2);
    }

    float dir[3] = {b.end[0] - b.start[0], b.end[1] - b.start[1], b.end[2] - b.start[2]};
    float yaw, pitch;
    // A vertical beam has no horizontal direction, so yaw is fixed at 0 and pitch depends on the
    // sign of z. A zero-length beam also lands here, but the loop below draws nothing for it.
    if (dir[0] == 0 && dir[1] == 0) {
        yaw = 0;
        pitch = dir[2] > 0 ? 90 : 270;
    } else {
        yaw = WholeDegrees(atan2(dir[1], dir[0]));
        // A direction of (100, 0, -50) gives -26.6 degrees, truncated to -26 and wrapped to 334.
        pitch = WholeDegrees(atan2(dir[2], std::sqrt(dir[0] * dir[0] + dir[1] * dir[1])));
    }

    // Drawn on half the frames, so the beam flickers.
    if (COM_Rand() & 1) {
        // VectorNormalize returns the old length and leaves dir at unit length, so the angles had
        // to be taken before or from the same direction, and the steps below are in world units.
        float remaining = VectorNormalize(dir);
        float at[3] = {b.start[0], b.start[1], b.start[2]};
        // Without style flags, a beam 100 long gets segments at 0, 30, 60 and 90, and the count
        // runs 100, 70, 40, 10, -20. A partial last step still gets a whole segment.
        while (remaining > 0) {
            entity *e = CL_AddTempEntity();
            // When no temporary entity is left, the chain is cut short, but the crackle after it
            // still runs.
            if (!e) break;
            for (int k = 0; k < 3; k++) e->origin[k] = at[k];
            e->model = b.model;
            e->angles[0] = pitch;
            e->angles[1] = yaw;
            e->angles[2] = (b.style & BEAM_NO_ROLL) ? 0 : static_cast<float>(COM_Rand() % 360);
            e->lerp_reset = 1;   // a new segment every frame: nothing to blend from
            for (int k = 0; k < 3; k++) {
                // Jitter draws a new step of 13 to 20 for each axis separately, so the chain
                // strays from the straight line.
                float step = (b.style & BEAM_JITTER) ? static_cast<float>(13 + COM_Rand() % 8) : 30;
                at[k] += step * dir[k];
            }
            remaining -= (b.style & BEAM_SHORT_STEPS) ? 20 : 30;
        }
    }

    CL_LightningCrackle(b.start, b.end);
}

// Some kinds emit on every update and others roll a chance each time, so their rate follows the
// number of updates, not elapsed time. A kind with no case shows nothing but still ages and holds
// its slot.
void RunEmitterKind(lasting_emitter &e) {
    switch (e.kind) {
    case 1: R_FxStaticFire(e.origin, e.strength); break;
    case 2: R_FxStaticFlames(e.origin, e.strength); break;
    case 4: R_FxStaticRing(e.origin, e.strength); break;
    case 5: R_FxStaticRingWide(e.origin, e.strength); break;
    case 7: R_FxStaticSmoke(e.origin, e.strength); break;
    case 8:
        if (COM_Rand() & 1) R_FxExplosionSmall(e.origin);
        break;
    case 9:
        // Three independent rolls, so one update can produce all of these effects or none.
        if (Percentage() < 18) R_FxBeamSparks(e.origin);
        if (Percentage() < 1) R_FxFocusBurst(e.origin);
        if (Percentage() < 0.2f) {
            static const float pale[3] = {0.7f, 0.7f, 1.0f};
            R_EmitBlobsColoured(e.origin, 12, 50, 2, BLOB_SPARKS, pale);
        }
        break;
    case 10:
        if (Percentage() < 2) R_FxSparkShower(e.origin, kZero);
        break;
    case 11:
        for (int i = 0; i < 3; i++) {
            // At least 10 wide, so a weak emitter never draws from an empty range.
            float percent = e.strength * 100;
            // The clamp keeps the cast to int defined. Strength 1 gives 100 - 10 = 90, so reach is
            // 10 to 99 and each axis of the far end is offset by -reach to +reach. Strength 0.15
            // would give 5 and is raised to 10.
            int range = std::isfinite(percent) ? static_cast<int>(std::fmax(-1e6f, std::fmin(percent, 1e6f))) - 10 : 10;
            if (range < 10) range = 10;
            int reach = 10 + COM_Rand() % range;
            float to[3];
            for (int k = 0; k < 3; k++) to[k] = e.origin[k] + static_cast<float>(COM_Rand() % (2 * reach + 1) - reach);
            R_FxLightningSegment(e.origin, to);
            if (Percentage() < 2) CL_LightningCrackle(e.origin, to);
        }
        break;
    default:
        break;
    }
}

// Runs after the emitter has been shown, so even mode 5 appears once. A mode without a case never
// ends by itself and stays until CL_ClearTEnts.
void AgeEmitter(lasting_emitter &e) {
    switch (e.life_mode) {
    case 2:
        if (cl.time > e.time) e.active = false;
        break;
    case 3:
        // The loss is a share of the current strength, taken on every update. With 43 seconds
        // left, strength 1 drops to about 0.977. The share grows as the end time nears, and inside
        // the last second the divisor falls below 1, which takes the strength to zero or under and
        // ends the emitter.
        e.strength -= static_cast<float>(e.strength / (std::fabs(cl.time - e.time) + 0.001));
        if (!(e.strength >= 0.1f)) e.active = false;   // a strength that is not a number has faded too
        break;
    case 4:
        // A fixed loss per update: strength 0.55 goes 0.45, 0.35, 0.25, 0.15, 0.05 and ends on the
        // fifth.
        e.strength -= 0.1f;
        if (!(e.strength >= 0.1f)) e.active = false;
        break;
    case 5:
        e.active = false;
        break;
    default:
        break;
    }
}

} // namespace

void CL_InitTEnts() {
    for (cvar *v : {&r_staticfx, &gl_xrayblast})
        if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
    // The beam models are part of the base game.
    for (const char *name : kBoltModels)
        if (!Mod_ForName(name, false)) Sys_FatalError("CL_Init: %s not found", name);
    for (int i = 0; i < NUM_TENT_SOUNDS; i++) cl_tent_sounds[i] = S_PreloadSound(kSoundNames[i]);
    CL_ClearTEnts();
}

void CL_ClearTEnts() {
    // All-zero bytes mean a null model and an inactive emitter, so every slot becomes free.
    memset(cl_beams, 0, sizeof cl_beams);
    memset(cl_emitters, 0, sizeof cl_emitters);
}

void CL_AddLastingEmitter(const float *origin, const float *second, int kind, int life_mode, float duration,
                          float strength, int extra) {
    // Takes the first inactive slot. When all are active, the request is dropped with a console
    // message and running emitters are untouched.
    for (lasting_emitter &e : cl_emitters) {
        if (e.active) continue;
        e.kind = kind;
        e.life_mode = life_mode;
        e.strength = strength;
        // Stored as an end time. Mode 2 stops after it and mode 3 uses the distance to it; the
        // other modes ignore it.
        e.time = cl.time + duration;
        for (int k = 0; k < 3; k++) {
            e.origin[k] = origin[k];
            e.second[k] = second[k];
        }
        e.extra = extra;
        e.active = true;
        return;
    }
    Con_Write("OVERFLOW: PRJ flood\n");
}

// Probes 5 to 24 units both ways along each axis and builds a push from the solid sides found. The
// result is not unit length. It stays zero in a demo, in open space, or when the random amount is
// 0.
void CL_ImpactNormal(const float *point, float *dir) {
    dir[0] = dir[1] = dir[2] = 0;
    if (cls.demoplayback) return;
    int distance = 5 + COM_Rand() % 20;
    // -20..19, truncated toward zero from a uniform value in [-20, 20).
    int amount = static_cast<int>(static_cast<float>(COM_Rand()) * (40.0f / 32768) - 20);
    for (int k = 0; k < 3; k++) {
        float below[3] = {point[0], point[1], point[2]}, above[3] = {point[0], point[1], point[2]};
        below[k] -= static_cast<float>(distance);
        above[k] += static_cast<float>(distance);
        bool solid_below = R_PointContents(below) == CONTENTS_SOLID;
        bool solid_above = R_PointContents(above) == CONTENTS_SOLID;
        int sign = k == 2 ? -1 : 1;
        // Solid on both sides adds and subtracts the same amount, so that axis ends at zero.
        if (solid_below) dir[k] += static_cast<float>(sign * amount);
        if (solid_above) dir[k] -= static_cast<float>(sign * amount);
    }
}

void CL_ApplyTempEntity(const temp_entity_msg *te) {
    const float *pos = te->pos;
    // Holds nothing until CL_ImpactNormal fills it, so each case that passes it on must make that
    // call first.
    float normal[3];
    switch (te->type) {
    case TE_SPIKE:
        ImpactEmitter(pos, 10);
        R_EmitBlobs(pos, 3, 100, 1, BLOB_SPARKS);
        CL_ImpactNormal(pos, normal);
        R_FxSparkSpray(pos, normal);
        if (Percentage() < 10) R_FxFocusBurst(pos);
        if (Percentage() < 4) R_FxDebrisChunk(pos);
        ImpactSound(pos);
        break;
    case TE_SUPERSPIKE:
        CL_ImpactNormal(pos, normal);
        R_FxSparkSpray(pos, normal);
        R_FxFocusBurst(pos);
        ImpactEmitter(pos, 10);
        R_EmitBlobs(pos, 32, 100, 1, BLOB_SPARKS);
        if (Percentage() < 5) R_FxFocusBeams(pos);
        ImpactSound(pos);
        break;
    case TE_GUNSHOT:
        CL_ImpactNormal(pos, normal);
        R_FxSparkShower(pos, normal);
        if (Percentage() > 95) R_EmitBlobs(pos, 4, 100, 1, BLOB_SPARKS);
        if (Percentage() < 4) R_FxFocusBurst(pos);
        break;
    case TE_EXPLOSION: {
        R_EmitBlobs(pos, 64, 300, 2, BLOB_SPARKS);
        R_EmitBlobs(pos, 32, 200, 2, BLOB_SPARKS);
        R_EmitBlobs(pos, 20, 25, 1, BLOB_FIRE);
        // Added to the current angle, so explosions close together build up.
        cl.punchangle[0] += 1;
        V_ColouredFlash(115, 126, 212, 10);
        ImpactEmitter(pos, 10);
        if (extra_fx.value > 5) R_FxDebrisSmoke(pos);
        R_FxExplosionSmall(pos);
        R_FxBigSparks(pos);
        Light(pos, 500, 0.5f, 200);
        Play(TS_EXPLOSION, pos);
        for (int i = 0; i < 12; i++) R_FxBlob(pos, 28, static_cast<float>(3 + COM_Rand() % 9));
        // 320 & 0xFF is 64.
        R_AddCorona(pos, 300, 0, 320 & 0xFF);   // the flash's alpha wraps to its low byte
        break;
    }
    case TE_TAREXPLOSION: {
        static const float magenta[3] = {1, 0, 1};
        Blast(pos, R_FxExplosion, 300, 0.5f, 300, magenta);
        break;
    }
    case TE_LIGHTNING1: ParseBeam(te, BeamModel("progs/bolt.mdl"), 0); break;
    case TE_LIGHTNING2: ParseBeam(te, BeamModel("progs/bolt2.mdl"), 0); break;
    case TE_LIGHTNING3: ParseBeam(te, BeamModel("progs/bolt3.mdl"), 0); break;
    // Unlike the three bolt models, this one is not checked at start-up, so a missing file first
    // shows up here as a Host_Error.
    case TE_BEAM: ParseBeam(te, BeamModel("progs/beam.mdl"), 0); break;
    case TE_STARBEAM: ParseBeam(te, BeamModel("progs/star2.mdl"), 0); break;
    // The message supplies both the model name and the style flags, so this is the one beam type
    // that can turn on jitter, short steps or no roll.
    case TE_MODELBEAM: ParseBeam(te, BeamModel(te->model), te->bytes[0]); break;
    case TE_WIZSPIKE:
        R_FxImpactSpray(pos, kZero, 20, 30);
        Play(TS_WIZARD_HIT, pos);
        break;
    case TE_KNIGHTSPIKE:
        R_FxImpactSpray(pos, kZero, 226, 20);
        Play(TS_KNIGHT_HIT, pos);
        break;
    case TE_LAVASPLASH: R_FxLavaSplash(pos); break;
    case TE_TELEPORT:
        R_FxTeleport(pos);
        R_AddCorona(pos, 2000, 0, 100);
        ImpactEmitter(pos, 11);
        break;
    case TE_EXPLOSION2:
        R_FxColouredBurst(pos, te->bytes[0], te->bytes[1]);
        Light(pos, 300, 0.5f, 300);
        Play(TS_EXPLOSION, pos);
        break;
    case TE_SNOW: R_FxRainBox(pos, te->pos2, te->count); break;
    case TE_RAIN: R_FxRainDrops(pos, te->pos2, te->count); break;
    case TE_WIZHIT: Play(TS_WIZARD_HIT, pos); break;
    case TE_CURVE: {
        // The call gets a copy, so the message itself stays unchanged whatever is done with the
        // angles.
        float angles[3] = {te->pos3[0], te->pos3[1], te->pos3[2]};
        R_FxLightningCurve(pos, te->pos2, angles);
        break;
    }
    case TE_CUSTOMPARTICLES: {
        const uint8_t colour[3] = {ColourByte(te->pos2[0]), ColourByte(te->pos2[1]), ColourByte(te->pos2[2])};
        R_FxBeamParticles(pos, colour, te->pos3, te->bytes[0], te->bytes[1], static_cast<float>(te->bytes[2]),
                          static_cast<float>(te->bytes[3]), static_cast<float>(te->bytes[4]), TE_CUSTOMPARTICLES);
        break;
    }
    case TE_EXPLOSIONSMALL1: Blast(pos, R_FxImpactBurst, 20, 0.1f, 100); break;
    case TE_EXPLOSIONSMALL2: Blast(pos, R_FxDebrisSmoke, 80, 0.1f, 200); break;
    case TE_EXPLOSIONSHORT: Blast(pos, R_FxBloodBurst, 280, 0.3f, 200); break;
    case TE_EXPLOSIONSMALL3: Blast(pos, R_FxSplashBurst, 80, 0.1f, 200); break;
    case TE_FLAMEJET: R_FxFlameJet(pos, te->pos2, te->pos3); break;
    case TE_STATICFX:
        // Byte 2 is the duration in whole seconds and byte 3 is the strength in hundredths, so 150
        // becomes 1.5.
        CL_AddLastingEmitter(pos, te->pos2, te->bytes[0], te->bytes[1], static_cast<float>(te->bytes[2]),
                             static_cast<float>(te->bytes[3]) / 100.0f, te->bytes[4]);
        break;
    case TE_IMPLOSION: R_FxImplode(pos); break;
    case TE_STEAM: R_FxSteam(pos); break;
    case TE_COLOREDCLOUD: {
        const uint8_t colour[3] = {ColourByte(te->pos3[0]), ColourByte(te->pos3[1]), ColourByte(te->pos3[2])};
        R_FxColourCloud(pos, te->pos2, colour, te->bytes[0], te->bytes[1]);
        break;
    }
    default:
        Host_Error("CL_ParseTEnt: bad type");
    }
}

void CL_UpdateTEnts() {
    // Beam segments live for one frame, so the list is emptied before the beams refill it.
    cl_num_temp_entities = 0;
    for (beam &b : cl_beams)
        if (b.model && b.endtime >= cl.time) UpdateBeam(b);
    // While this is off, emitters neither show nor age. They keep their slots, new ones can still
    // fill the array, and all of them resume when it is turned on again.
    if (!r_staticfx.value) return;
    for (lasting_emitter &e : cl_emitters) {
        if (!e.active) continue;
        RunEmitterKind(e);
        AgeEmitter(e);
    }
}
