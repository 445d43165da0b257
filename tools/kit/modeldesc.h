// Alias models from a short text description: a skin painted by the kit,
// parts made of simple shapes (boxes, pyramids, diamonds, cylinders) hung on
// each other, key poses that turn, move and scale the parts, and frames or
// frame groups interpolated between the key poses (a walk cycle, a weapon's
// recoil, a turning crystal). The language is described in tools/README.md.
#pragma once

#include "kit/mdl.h"

#include <string>

namespace kit {

// Builds the model described by `text`. False with "line N: reason" (the
// model is left empty) when a line is bad or the result breaks a limit of
// the model format.
bool BuildModelDescription(const std::string &text, AliasModel &out, std::string *error = nullptr);

} // namespace kit
