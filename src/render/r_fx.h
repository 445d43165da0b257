// The effect catalogue: every particle effect the game shows, each a small
// spawner that fills textured particles (r_part.h) from constants, small random
// ranges and its arguments. Temporary entities, entity effects, model effects,
// surfaces and the particle update call them; each stops at once when the pool
// is empty. Colours given as bytes are red, green, blue; palette colours are
// indices into the game's palette.
#pragma once

#include <cstdint>

struct entity;

// --- bursts and impacts (r_fx_burst.cpp) ---------------------------------------------------
// Smoke, then sparks in air or bubbles in a liquid.
void R_FxExplosion(const float *origin);
void R_FxExplosionSmall(const float *origin);      // smoke, then sparks trailing smoke
void R_FxBigSparks(const float *origin);
void R_FxImpactBurst(const float *origin);         // pink-white sparks, then smoke
void R_FxDebrisSmoke(const float *origin);         // smoke clouds, then black debris
void R_FxDebrisChunk(const float *origin);         // one piece of debris, in open air only
void R_FxBloodBurst(const float *origin);
// Sparks in the palette range start..start + count - 1 (count 0: the start colour).
void R_FxColouredBurst(const float *origin, int colour_start, int colour_count);
// Count 128: a yellow spark spray; otherwise `count` drops of a palette colour along `direction`.
void R_FxImpactSpray(const float *origin, const float *direction, int colour, int count);
// Reads the server's particle message from net_message and sprays it.
void R_FxParticleMessage();
void R_FxSparkShower(const float *origin, const float *direction);   // direction is added to the sparks' speed
void R_FxSparkSpray(const float *origin, const float *direction);    // along the normalised direction
void R_FxFireSpray(const float *origin, const float *direction);
void R_FxLavaSplash(const float *origin);
void R_FxTeleport(const float *origin);
void R_FxImplode(const float *origin);             // glows drawn in to the point
void R_FxSplashBurst(const float *origin);
void R_FxRainSplash(const float *origin);          // eight droplets
// One warm dot 4 units above the point, moving up to `spread` units a second per axis.
void R_FxBlob(const float *point, float spread, float size);
void R_FxSteam(const float *origin);
// `count` dots stretched per axis; spread 0 puts each at the point, otherwise
// each axis is offset by -spread..spread - 1.
void R_FxColourCloud(const float *origin, const float *velocity, const uint8_t *colour, int count, int spread);
void R_FxColourCloudTimed(const float *origin, const float *velocity, int count, const uint8_t *colour, int spread,
                          float life);
// Particles with every property given (`texture` is a texture number).
void R_FxBeamParticles(const float *origin, const uint8_t *colour, const float *velocity, int count, int texture,
                       float bounce, float size, float life, int kind);

// --- fields, focus beams and lightning (r_fx_beam.cpp) ----------------------------------------
void R_FxBrightField(const entity *e);             // a wobbling yellow sphere of dots
void R_FxDarkField(const entity *e);
void R_FxBubbleRing(const entity *e);
void R_FxBeamSparks(const float *origin);          // short beams converging on the point
void R_FxFocusBeams(const float *origin);
void R_FxFocusConverge(const float *point);
void R_FxFocusFlash(const float *origin);
void R_FxFocusBurst(const float *origin);
void R_FxFocusGlint(const float *origin);
void R_FxLightningSegment(const float *from, const float *to);   // three flickering beams
// A corkscrew of crackles from start toward end; the roll of `angles` grows by
// 6 degrees a step and keeps the change.
void R_FxLightningCurve(const float *start, const float *end, float *angles);
// Flames from `origin` along `direction` (its length is the jet's), in the palette colour `colour[0]`.
void R_FxFlameJet(const float *origin, const float *direction, const float *colour);
void R_FxStreaks(const float *from, const float *to, const float *colour);   // blob streaks along a segment
void R_FxSpikeGlow(const entity *e);               // glows along the last frame's flight

// --- weather, mist and liquids (r_fx_weather.cpp) ----------------------------------------------
// Drifting flakes or dots at random points of the top of the box between two corners.
void R_FxRainBox(const float *corner1, const float *corner2, int count);
void R_FxSnowBox(const float *corner1, const float *corner2, int count);
void R_FxSnowBoxSoft(const float *corner1, const float *corner2, int count);
void R_FxSnowBoxLight(const float *corner1, const float *corner2, int count);
void R_FxRainBoxDark(const float *corner1, const float *corner2, int count);
void R_FxRainDrops(const float *corner1, const float *corner2, int count);
void R_FxFogPuffs(const float *origin);
void R_FxFogPuffsLight(const float *origin);
void R_FxMistGrey(const float *point);
void R_FxMistWarm(const float *point);
void R_FxMistWhite(const float *point);
void R_FxMistPale(const float *point, int spread);
// A flat, slowly brightening cloud of colour `tint` with alpha 1..1 + range.
void R_FxMistTinted(const float *point, const int *tint, int range);
void R_FxSurfaceFlame(const float *point, float scale);
void R_FxSkySnow(const float *point);
void R_FxSkyRain(const float *point);
void R_FxBubble(const float *point);               // one bubble, only when the point is in water

// --- trails (r_fx_trail.cpp) --------------------------------------------------------------------
// Trails walk from the entity's previous origin to its origin; those made at
// a rate emit at most one particle every 0.01 s of the entity's trail time.
void R_FxRocketTrail(entity *e);
void R_FxGrenadeTrail(const float *point, const float *other, entity *e);
void R_FxBloodTrail(entity *e);
void R_FxTracerBig(entity *e, int colour);
void R_FxTracerSpark(entity *e, int colour);
void R_FxMagicTrail(const float *from, const float *to, entity *e);
void R_FxFireTrail(entity *e);
void R_FxFirePuff(const float *point);
void R_FxSmokeTrail(entity *e);
void R_FxSmokePuff(const float *point);
void R_FxSootTrail(entity *e, int variant);        // variant 0 or 1
void R_FxRingTrail(entity *e);
// One particle left behind by a particle's colour mode, in its colour.
void R_FxTrailSmoke(const float *origin, const uint8_t *colour);
void R_FxTrailFire(const float *origin, const uint8_t *colour);
void R_FxTrailSpark(const float *origin, const uint8_t *colour);
void R_FxTrailFlare(const float *origin, const uint8_t *colour);
void R_FxTrailSlow(const float *origin, const uint8_t *colour);
void R_FxTrailFall(const float *origin, const uint8_t *colour);

// --- flames, smoke and lasting emitters (r_fx_flame.cpp) --------------------------------------
void R_FxEngineSmoke(const entity *e);
void R_FxEngineSmokeWide(const entity *e);
void R_FxEngineSmokeTall(const entity *e);
void R_FxTorchFlame(const entity *e);
void R_FxBigFlame(entity *e);
void R_FxFlames(entity *e);
void R_FxFlamesAlt(entity *e);
void R_FxFlamesRain(entity *e);
void R_FxFlamesBlue(entity *e);
void R_FxWaterfall(entity *e);
// Blue flames; with `flag` set they come at the entity's trail rate, else one per call.
void R_FxBlueFlame(entity *e, int flag);
void R_FxBurningMan(const entity *e);
void R_FxStaticFire(const float *origin, float strength);
void R_FxStaticSmoke(const float *origin, float strength);
void R_FxStaticFlames(const float *origin, float strength);
void R_FxStaticRing(const float *origin, float strength);
void R_FxStaticRingWide(const float *origin, float strength);
void R_FxSparkle(const float *point);
void R_FxAlienDrip(const float *point);
void R_FxBloodDrip(const float *point);

// --- model effects (r_fx_model.cpp) ------------------------------------------------------------
// The per-frame effects of a drawn model with an effect type or a model-script effect flag.
void R_ModelEffects(entity *e);
// The effects of the player's own figure while the first-person view leaves it
// undrawn: its run frames still make its footsteps heard.
void R_UndrawnModelEffects(entity *e);
