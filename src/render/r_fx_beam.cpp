// The catalogue's fields, beams and lightning: the wobbling spheres around an
// entity, the bubble ring, the focus beams and flashes, lightning segments and
// the corkscrew curve, the flame jet, blob streaks and the spike glow.
#include "render/r_fx_local.h"

#include "core/vecmath.h"

#include <cmath>

using namespace fx;

namespace {

// 162 directions spread evenly over the sphere (an icosahedron split twice),
// and a pair of random angular speeds per field particle.
float field_normals[162][3];
// Speeds in radians per second of client time. Row i goes with field_normals[i], and FieldPoint
// reads both with one index, so that index must stay below 128 although there are 162 directions.
float field_speeds[128][2];
// Set by R_InitFieldTables and tested by Tables, so the first effect that needs the tables builds
// them if nothing has done so before.
bool tables_ready;

// Gives back the index of a stored vertex that matches within 1e-4 on each axis, or appends the
// point and returns its new index. Neighbouring faces share an edge and so ask for the same
// midpoint twice; merging the two is what makes the counts come out at 12, 42 and then 162.
int AddVertex(float (*v)[3], int &n, const float *p) {
    if (n >= 162) return 0;   // the split makes exactly 162; never write past them
    for (int i = 0; i < n; i++)
        if (std::fabs(v[i][0] - p[0]) < 1e-4f && std::fabs(v[i][1] - p[1]) < 1e-4f && std::fabs(v[i][2] - p[2]) < 1e-4f)
            return i;
    for (int k = 0; k < 3; k++) v[n][k] = p[k];
    return n++;
}

void BuildSphere() {
    // The golden ratio, about 1.618. The twelve points built from 0, 1 and t are the corners of an
    // icosahedron, though not yet at unit length.
    const float t = (1 + std::sqrt(5.0f)) / 2;
    float base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    // These numbers index `base`, and are used below as indices into field_normals. That holds
    // because the twelve corners are added first, in order and without duplicates, so they land in
    // rows 0 to 11.
    static const int base_faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                          {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                          {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                          {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    int n = 0;
    for (float *b : base) {
        VectorNormalize(b);
        AddVertex(field_normals, n, b);
    }
    // Sized for the end of the second split: 20 faces times 4 times 4 is 320. The face lists are
    // scratch; just the vertices outlive this function.
    int faces[320][3], face_count = 20;
    for (int f = 0; f < 20; f++)
        for (int k = 0; k < 3; k++) faces[f][k] = base_faces[f][k];
    // A pass cuts each triangle into four, so the faces go from 20 to 80 to 320.
    for (int level = 0; level < 2; level++) {
        int next[320][3], next_count = 0;
        for (int f = 0; f < face_count; f++) {
            int mid[3];
            for (int e = 0; e < 3; e++) {
                const float *a = field_normals[faces[f][e]], *b = field_normals[faces[f][(e + 1) % 3]];
                float m[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
                // The middle of a chord lies inside the sphere, and normalising pushes it out to
                // the surface. The sum need not be halved first, since its length is dropped
                // anyway.
                VectorNormalize(m);
                mid[e] = AddVertex(field_normals, n, m);
            }
            // mid[e] sits on the edge from corner e to corner e + 1, so corner 0 borders mid[0]
            // and mid[2]. Three triangles keep one old corner, the fourth is the middle, and all
            // keep the winding of the parent.
            const int split[4][3] = {{faces[f][0], mid[0], mid[2]}, {faces[f][1], mid[1], mid[0]},
                                     {faces[f][2], mid[2], mid[1]}, {mid[0], mid[1], mid[2]}};
            for (const int *s : split) {
                for (int k = 0; k < 3; k++) next[next_count][k] = s[k];
                next_count++;
            }
        }
        // Copied back only after the whole pass, because the loop above still reads the old faces
        // while it fills `next`.
        for (int f = 0; f < next_count; f++)
            for (int k = 0; k < 3; k++) faces[f][k] = next[f][k];
        face_count = next_count;
    }
}

void Tables() {
    if (!tables_ready) R_InitFieldTables();
}

// The point of field particle i around `origin` at this client time.
void FieldPoint(const float *origin, int i, float *out) {
    float a = static_cast<float>(cl.time * field_speeds[i][0]);
    float b = static_cast<float>(cl.time * field_speeds[i][1]);
    // This is a unit vector, so the point swings 16 units around a spot 64 units out and stays
    // between 48 and 80 units from `origin`. It depends on the clock alone, so a particle spawned
    // anew next frame carries on along the same path.
    float wobble[3] = {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), -std::sin(b)};
    for (int k = 0; k < 3; k++) out[k] = origin[k] + field_normals[i][k] * 64 + wobble[k] * 16;
}

} // namespace

// May be called again: the sphere is rebuilt from zero vertices to the same result, and only the
// speeds change.
void R_InitFieldTables() {
    tables_ready = true;
    BuildSphere();
    for (auto &s : field_speeds) {
        s[0] = COM_Rand() * 0.01f;
        s[1] = COM_Rand() * 0.01f;
    }
}

// The particles live 0.01 seconds, so the field lasts only as long as the caller keeps emitting
// it. When no particle is free, the rest of the field is dropped for this call.
void R_FxBrightField(const entity *e) {
    Tables();
    for (int i = 0; i < 128; i++) {
        float at[3];
        FieldPoint(e->origin, i, at);
        if (!New(particle_tex[PT_PARTICLE], at, 2, 255, 0.01f, PK_FADING, 255, 243, 27, true)) return;
    }
}

// Same points as the bright field, but ten times the life, so the particles of several calls
// overlap. They are not additive, because adding black would change nothing.
void R_FxDarkField(const entity *e) {
    Tables();
    for (int i = 0; i < 128; i++) {
        float at[3];
        FieldPoint(e->origin, i, at);
        int tex = Coin() ? R_RandomSmokeTexture() : particle_tex[PT_PARTICLE];
        if (!New(tex, at, 12, 100, 0.1f, PK_FADING, 0, 0, 0, false)) return;
    }
}

// A block of 4 by 4 by 4 bubbles, 8 units apart. The random 0 to 3 added per axis is less than the
// spacing, so bubbles never swap cells.
void R_FxBubbleRing(const entity *e) {
    for (int i = -16; i <= 8; i += 8)
        for (int j = -16; j <= 8; j += 8)
            for (int k = 0; k <= 24; k += 8) {
                float off[3] = {static_cast<float>(i + (COM_Rand() & 3)), static_cast<float>(j + (COM_Rand() & 3)),
                                static_cast<float>(k + (COM_Rand() & 3))};
                int grey = RandRange(150, 155);
                particle *p = NewOffset(particle_tex[PT_BUBBLE], e->origin, off, 2, 200, 0.2f + (COM_Rand() & 7) * 0.02f,
                                        0x200, grey, grey, grey, false);
                if (!p) return;
                p->bounce = 1;
                // i and j trade places here, so bubbles do not fly straight outward: one near
                // (-16, 8, 0) heads along (8, -16, 0). The speed is 50 to 113 whatever the
                // distance from the middle.
                float dir[3] = {static_cast<float>(j), static_cast<float>(i), static_cast<float>(k)};
                VectorNormalize(dir);
                float speed = static_cast<float>(50 + (COM_Rand() & 63));
                for (int n = 0; n < 3; n++) p->velocity[n] = dir[n] * speed;
            }
}

// --- beams ------------------------------------------------------------------------------------

namespace {

// New sets `end` to the start point, so the far end has to be written after it. Both velocities
// are still zero on return, and callers set what they need.
particle *Beam(int texture, const float *from, const float *to, float size, float alpha, float life, int kind, int r,
               int g, int b, int beam) {
    particle *p = New(texture, from, size, alpha, life, kind, r, g, b, true);
    if (!p) return nullptr;
    for (int k = 0; k < 3; k++) p->end[k] = to[k];
    p->beam = beam;
    return p;
}

// Focus flashes: short beams from the point, each end moving off on its own.
void Flash(const float *origin, int count, float life, bool fixed_spread) {
    // The fixed spread reads field_normals, so the tables must exist before the loop.
    Tables();
    for (int i = 0; i < count; i++) {
        particle *p = Beam(particle_tex[PT_FOCUS], origin, origin, 2, 200, life, PK_FADING, 255, 255, 255,
                           Coin() ? 1 : 2);
        if (!p) return;
        // Steps of ten pick rows 0, 10, up to 150 for sixteen beams, with no repeat, and each gets
        // a speed of 32. The random branch rolls the axes separately, so its speeds differ.
        for (int k = 0; k < 3; k++)
            p->velocity[k] = fixed_spread ? field_normals[(i * 10) % 162][k] * 32 : static_cast<float>(RandTo(63) - 32);
    }
}

} // namespace

void R_FxBeamSparks(const float *origin) {
    for (int i = 0; i < 4; i++) {
        float from[3];
        for (int k = 0; k < 3; k++) from[k] = origin[k] + static_cast<float>(RandTo(30) - 15);
        if (!Beam(R_RandomSparkTexture(), from, origin, 1, 255, 0.01f, PK_FADING, 200, 200, 255, 1)) return;
    }
}

void R_FxFocusBeams(const float *origin) {
    for (int i = 0; i < 32; i++) {
        float from[3];
        for (int k = 0; k < 3; k++) from[k] = origin[k] + static_cast<float>(RandTo(255) - 128);
        particle *p = Beam(particle_tex[PT_FOCUS], from, origin, 1, 150, 5, PK_HOMING, 255, 255, 255, 1);
        if (!p) return;
        p->colour_mode = 12;
        // Speed grows with distance, so all beams would cover their way in the same 1 / 0.6, about
        // 1.7 seconds: 100 units away gives 60 units a second.
        for (int k = 0; k < 3; k++) p->velocity[k] = 0.6f * (origin[k] - from[k]);
    }
}

void R_FxFocusConverge(const float *point) {
    for (int i = 0; i < 16; i++) {
        float from[3];
        // The first ten start on the point itself and so have neither length nor velocity; the
        // last six start up to about 128 units away per axis and move in.
        for (int k = 0; k < 3; k++) from[k] = point[k] + (i < 10 ? 0 : static_cast<float>(RandRange(-127, 128)));
        particle *p = Beam(particle_tex[PT_FOCUS], from, point, 1, 100, 5, PK_GROWSHRINK, 255, 255, 255, 3);
        if (!p) return;
        p->colour_mode = 12;
        for (int k = 0; k < 3; k++) p->velocity[k] = 0.6f * (point[k] - from[k]);
    }
}

void R_FxFocusFlash(const float *origin) { Flash(origin, 16, 0.5f, false); }
// The directions come from the sphere table, so this burst has the same shape on every call,
// unlike the flash and the glint.
void R_FxFocusBurst(const float *origin) { Flash(origin, 16, 0.5f, true); }
void R_FxFocusGlint(const float *origin) { Flash(origin, 32, 0.005f, false); }

// --- lightning --------------------------------------------------------------------------------

void R_FxLightningSegment(const float *from, const float *to) {
    // Three beams lie over each other between the same two points, each rolling its own texture,
    // width and white or light blue.
    for (int i = 0; i < 3; i++) {
        bool white = Coin();
        particle *p = Beam(R_RandomSparkTexture(), from, to, static_cast<float>(RandRange(4, 6)), 255, 0.01f, PK_FADING,
                           white ? 255 : 79, white ? 255 : 151, white ? 255 : 227, 1);
        if (!p) return;
        p->bounce = 1;
        p->colour_mode = 17;
    }
}

// `angles` is both input and output: its roll is advanced and left that way, so a later call with
// the same array continues the twist. The sideways offset comes from `angles` but the path from
// the two points, so the curve winds around the line only if `angles` faces along it.
void R_FxLightningCurve(const float *start, const float *end, float *angles) {
    float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    float length = VectorNormalize(dir);
    // Written as a negation so that a NaN length is turned away as well as zero.
    if (!(length > 0)) return;
    if (length > CL_LIGHTNING_MAX_LENGTH) length = CL_LIGHTNING_MAX_LENGTH;
    float previous[3];
    bool started = false;
    // Stops early once the free list is empty. A length of 20 gives points at 0, 8 and 16, which
    // makes two segments.
    for (float along = 0; along <= length && r_free_particles; along += 8) {
        float right[3], point[3];
        AngleVectors(angles, nullptr, right, nullptr);
        for (int k = 0; k < 3; k++) point[k] = start[k] + along * dir[k] + 6 * right[k];
        // Six degrees per 8 units: a full turn takes 60 steps, or 480 units.
        angles[2] += 6;
        if (started) CL_LightningCrackle(previous, point);
        for (int k = 0; k < 3; k++) previous[k] = point[k];
        started = true;
    }
}

// --- jets, streaks, glows ---------------------------------------------------------------------

void R_FxFlameJet(const float *origin, const float *direction, const float *colour) {
    // The length of `direction` is the length of the jet: 40 units give ten flames, at 0 to 36.
    // The speed is 80 in any case.
    float dir[3] = {direction[0], direction[1], direction[2]};
    float length = VectorNormalize(dir);
    if (!(length > 0)) return;
    float c = colour[0];
    uint8_t rgb[3];
    // Only colour[0] is used, as a palette index. It is clamped while still a float, since
    // converting a NaN or an oversized value to int is undefined.
    R_PaletteColour(c > 0 && c < 256 ? static_cast<int>(c) : c >= 256 ? 255 : 0, rgb);
    for (float along = 0; along < length; along += 4) {
        float at[3];
        for (int k = 0; k < 3; k++) at[k] = origin[k] + along * dir[k];
        particle *p = New(particle_tex[PT_FLAMA], at, 4, 250, 55, 0x400, rgb[0], rgb[1], rgb[2], true);
        if (!p) return;
        for (int k = 0; k < 3; k++) p->velocity[k] = 80 * dir[k];
    }
}

void R_FxStreaks(const float *from, const float *to, const float *colour) {
    float dir[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float length = VectorNormalize(dir);
    if (!(length > 0)) return;
    // One streak per 32 units, from 1 to 32: a length of 100 gives 3. The upper limit is tested
    // before the cast, so a huge length never reaches it.
    int count = length < 32 ? 1 : length >= 32 * 32 ? 32 : static_cast<int>(length / 32);
    for (int i = 0; i < count; i++) {
        float along = Unit() * length;
        float head[3], tail[3], velocity[3];
        for (int k = 0; k < 3; k++) {
            head[k] = from[k] + along * dir[k];
            tail[k] = head[k] - 6 * dir[k];
            velocity[k] = static_cast<float>(RandTo(15) - 8);
        }
        if (!R_EmitStreak(head, tail, velocity, colour, 1, 0.3f + Unit() * 0.2f, false)) return;
    }
}

void R_FxSpikeGlow(const entity *e) {
    for (int i = 0; i < 3; i++) {
        float at[3];
        // Points at 0, 1/3 and 2/3 of the last move. The current origin is left out.
        for (int k = 0; k < 3; k++) at[k] = e->previous_origin[k] + (e->origin[k] - e->previous_origin[k]) * i / 3.0f;
        if (!New(particle_tex[PT_BPARTICLE], at, 3, 150, 0.1f, PK_FADING, 255, 243, 147, true)) return;
    }
}
