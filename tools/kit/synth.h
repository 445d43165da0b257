// Sounds and music synthesised from a short text description: tones (sine,
// square, saw, triangle) that may glide between two pitches, noise bursts,
// and melodies written as note names, each shaped by an envelope (attack,
// decay, sustain, release), filtered, panned, and mixed into one sound. The
// language is described in tools/README.md.
#pragma once

#include "kit/wav.h"

#include <string>

namespace kit {

// Mixes the sound described by `text`. False with "line N: reason" when a
// line is bad or the sound would be empty or longer than `max_seconds`.
bool SynthesiseSound(const std::string &text, Sound &out, std::string *error = nullptr, double max_seconds = 60);

// The frequency of a note name such as "A4" (440 Hz), "C#3" or "Eb5";
// 0 when the text names no note (octaves 0-9).
double NoteFrequency(const std::string &name);

} // namespace kit
