// Reading the three render scripts into their tables with one word reader,
// the lazy set-up of texture scripts when a texture of that name is looked
// up, model scripts applied as alias models finish loading, and the crosshair
// entries. Scripts are outside data: every word is cut to its field, every
// count and entry number held inside its table.
#include "render/r_script.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "models/texman.h"
#include "render/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Turns brace-delimited text into table entries, and later into loaded images and models.
// ReadBlocks splits the text and calls back into a parser, which picks the current entry and lets
// a keyword function take its arguments from the same reader. Texture entries hold only names at
// first; R_SetupTextureScript resolves their stage links and loads what they name, whereas
// crosshair images load during parsing. The texture and model parsers append to global tables and
// rely on unused slots being zero, so the loaders and R_ResetScripts clear table and count
// together.
texture_script texture_scripts[MAX_TEXTURE_SCRIPTS];
int texture_script_count;
model_script model_scripts[MAX_MODEL_SCRIPTS];
int model_script_count;

namespace {

// --- the shared word reader ------------------------------------------------------------------

struct word_reader {
    // The unread part of the text. It is bounded by `end`, so the text needs no terminating zero.
    const char *at, *end;

    // Moves the cursor as well as testing it: blanks and control characters are skipped first, so
    // after a false answer Word returns at least one character. The unsigned cast keeps bytes
    // above 127 as word characters where char is signed.
    bool AtEnd() {
        while (at < end && static_cast<unsigned char>(*at) <= ' ') at++;
        return at >= end;
    }
    // The next word, cut to `size` - 1 characters (the rest of a longer word
    // is skipped with it); "" at the end of the text.
    const char *Word(char *out, size_t size) {
        // `size` must be at least 1, since the terminator is written even for an empty word. With
        // size 4, "abcdef" is stored as "abc" and the cursor still ends up behind the "f".
        size_t n = 0;
        if (!AtEnd())
            for (; at < end && static_cast<unsigned char>(*at) > ' '; at++)
                if (n + 1 < size) out[n++] = *at;
        out[n] = 0;
        return out;
    }
    // A number as a decimal float: what the word begins with, 0 when it is not one.
    float Number() {
        // The word is consumed whether or not it is numeric: "12abc" gives 12 and "abc" gives 0,
        // and reading goes on behind it.
        char word[SCRIPT_WORD_SIZE];
        return strtof(Word(word, sizeof word), nullptr);
    }
    // The value passes through a float, so whole numbers above 16777216 can lose their last digits
    // before the conversion.
    int Integer() { return COM_ClampToInt(Number()); }
};

bool Is(const char *word, const char *keyword) { return !Str_CaseCmp(word, keyword); }

// Walks the blocks of a script: `open(name)` at each "{" (answers false to
// have the block's words skipped), `keyword(word, reader)` for each word
// inside an open block; "}" ends the block. A name counts only once a block
// opens: the last word before "{".
template <typename Open, typename Keyword>
void ReadBlocks(const char *text, size_t length, Open open, Keyword keyword) {
    // The reader is shared with `keyword`, which advances it past its own arguments; the loop then
    // resumes at the next unread word.
    word_reader r{text, text + length};
    char name[SCRIPT_WORD_SIZE] = "";
    bool inside = false, wanted = false;
    while (!r.AtEnd()) {
        char word[SCRIPT_WORD_SIZE];
        r.Word(word, sizeof word);
        if (!inside) {
            // Braces count only as words of their own: "wall {" opens a block named wall, while
            // "wall{" is just another name candidate. In "old wall {" the later word overwrites
            // the earlier, so the name is wall.
            if (strcmp(word, "{")) {
                Str_Copy(name, word, sizeof name);
                continue;
            }
            inside = true;
            wanted = open(name);
            // Cleared so that a following block without a name gets "" instead of inheriting this
            // one.
            name[0] = 0;
        } else if (!strcmp(word, "}")) {
            // Blocks do not nest: a "{" inside a block goes to `keyword` like any other word, and
            // the first "}" seen by this loop closes the block. Text that ends early leaves the
            // entry with what was read so far.
            inside = false;
        } else if (wanted) {
            keyword(word, r);
        }
    }
}

// Hands out table entries from 1 upward; past the table's end the blocks are
// read and dropped, with one warning for the file.
struct entry_counter {
    // Points at the table's global count, which is therefore also the index of the last filled
    // entry.
    int *count;
    int limit;
    const char *file;
    bool warned = false;
    int Next() {
        // Entry 0 stays unused, so a limit of 512 allows 511 entries: a count of 510 yields 511,
        // and a count of 511 yields 0, which callers take as "drop this block".
        if (*count + 1 < limit) return ++*count;
        if (!warned) Con_Write("%s: more than %d blocks, the rest are ignored\n", file, limit - 1);
        warned = true;
        return 0;
    }
};

// The whole file read through the search paths, or false with the failure
// line printed; an empty file fails as a missing one does.
bool ReadScriptFile(const char *path, const char *failure, const char *success, std::vector<char> &text) {
    FILE *stream = nullptr;
    int length = FS_OpenStream(path, &stream);
    // A stream may come back open with a length of 0, so it is closed here before failing.
    if (length <= 0 || !stream) {
        if (stream) fclose(stream);
        Con_Write("%s", failure);
        return false;
    }
    text.resize(static_cast<size_t>(length));
    size_t got = fread(text.data(), 1, text.size(), stream);
    fclose(stream);
    // fread may deliver fewer bytes than the reported length; shrinking to what arrived keeps the
    // zero filling of resize out of the parser.
    text.resize(got);
    if (text.empty()) {
        Con_Write("%s", failure);
        return false;
    }
    Con_Write("%s", success);
    return true;
}

// --- texture scripts ---------------------------------------------------------------------------

void TextureKeyword(texture_script &s, const char *word, word_reader &r) {
    struct flag_word {
        const char *word;
        bool texture_script::*flag;
    };
    // Words that take no argument and just set a flag. A pointer to member names the field, so
    // another such keyword needs only a row here, while one with arguments needs its own branch
    // below to consume them.
    static const flag_word stored[] = {
        {"nodraw", &texture_script::nodraw}, {"fullbrights", &texture_script::fullbrights},
        {"istele", &texture_script::istele}, {"issky", &texture_script::issky},
        {"islava", &texture_script::islava}, {"iswater", &texture_script::iswater},
        {"fsnow", &texture_script::fsnow},   {"frain", &texture_script::frain},
        {"flight", &texture_script::flight}, {"ftele", &texture_script::ftele},
        {"water", &texture_script::water},
    };
    if (Is(word, "map")) {
        // Kept apart from map_name, which SetupEntry fills in even when the script gave none:
        // R_ScriptStageTexture uses the surface's own texture unless this flag is set.
        s.has_map = true;
        r.Word(s.map_name, sizeof s.map_name);
    } else if (Is(word, "anim")) {
        s.anim = true;
        int count = r.Integer();
        int kept = 0;
        // All announced names are consumed even when they do not fit: "anim 25" reads 25 names and
        // keeps the first 20, so the other five are not mistaken for keywords. The end-of-text
        // test stops a count far larger than the file, and a count of 0 or less reads none.
        for (int i = 0; i < count && !r.AtEnd(); i++) {
            char name[SCRIPT_NAME_SIZE];
            r.Word(name, sizeof name);
            if (kept < MAX_SCRIPT_ANIM) Str_Copy(s.anim_names[kept++], name, sizeof s.anim_names[0]);
        }
        s.anim_count = kept;
    } else if (Is(word, "set")) {
        char key[SCRIPT_WORD_SIZE];
        // Key and value are both taken before the key is compared, so an unknown setting is
        // skipped whole.
        r.Word(key, sizeof key);
        float value = r.Number();
        if (Is(key, "alpha")) s.alpha = value;
        else if (Is(key, "blendfunc")) s.blendfunc = COM_ClampToInt(value);
        else if (Is(key, "texscale")) s.texscale = value;
        else if (Is(key, "envmap")) s.envmap = COM_ClampToInt(value);
        // A frame lasting no time (or not a number) would make the animation divide by it.
        else if (Is(key, "animtime")) s.anim_time = value > 0 ? value : 1;
    } else if (Is(word, "scroll")) {
        // Speeds in texture repeats per second on world surfaces: 0.5 after 3 seconds is an offset
        // of 1.5, of which R_ScriptVertex adds the fraction 0.5.
        s.scroll = true;
        s.scroll_s = r.Number();
        s.scroll_t = r.Number();
    } else if (Is(word, "turb")) {
        // R_ScriptVertex multiplies the frequency by 0.05 and divides the wave by the divisor, so
        // "turb 20 64" gives a factor of 1 and a swing of at most 1/64 of the texture.
        s.turb = true;
        s.turb_frequency = r.Number();
        s.turb_divisor = r.Number();
    } else if (Is(word, "turbvert")) {
        s.turbvert = true;
        s.turbvert_amplitude = r.Number();
        // The keyword carries four numbers but only the amplitude is kept; the other three are
        // read to get past them.
        for (int i = 0; i < 3; i++) r.Number();
    } else if (Is(word, "grass") || Is(word, "grass2")) {
        // Both grass sets share one form, and their name fields have the same size, so one sizeof
        // serves either. R_PlaceScriptGrass puts a tuft where a sine reaches the density, so a
        // higher density means fewer tufts: 0 takes about half of the vertices, -1 takes them all.
        bool second = Is(word, "grass2");
        (second ? s.grass2 : s.grass) = true;
        r.Word(second ? s.grass2_model_name : s.grass_model_name, sizeof s.grass_model_name);
        (second ? s.grass2_density : s.grass_density) = r.Number();
    } else if (Is(word, "detail")) {
        s.detail = true;
        r.Word(s.detail_name, sizeof s.detail_name);
        s.detail_scale = r.Number();
    } else if (Is(word, "smokefire")) {
        // The rise is the greatest height added at random to a flame's start. A higher rate makes
        // fewer flames: R_ScriptSmokeFire needs rate * 32 * a random fraction below 2, which at
        // rate 1 is about one vertex in 16.
        s.smokefire = true;
        s.smoke_rise = r.Integer();
        s.smoke_rate = r.Number();
    } else if (Is(word, "stage")) {
        // Only the name is stored, because the stage it refers to may stand further down in the
        // file; R_SetupTextureScript turns it into an index.
        r.Word(s.stage_name, sizeof s.stage_name);
    } else {
        // A word found in neither the branches nor the table is ignored without a message.
        for (const flag_word &f : stored)
            if (Is(word, f.word)) s.*f.flag = true;
    }
}

// The first entry of that name ignoring case, without setting it up.
int FindTextureEntry(const char *name) {
    // An empty name is refused up front, so entries from unnamed blocks cannot be found. Of two
    // entries with the same name, the later one takes up a slot but is never returned.
    if (!name || !name[0]) return 0;
    for (int i = 1; i <= texture_script_count; i++)
        if (!Str_CaseCmp(texture_scripts[i].name, name)) return i;
    return 0;
}

// A script's model, or null when it is missing or damaged: a bad grass model
// costs its tufts, not the map that is loading.
model *LoadScriptModel(const char *name) {
    if (!name[0]) return nullptr;
    try {
        return Mod_LoadByName(name, false);
    } catch (const HostAbort &) {
        Con_Write("%s could not be loaded: no grass from it\n", name);
        return nullptr;
    }
}

// Keeps no mark of having run, so each call asks the loaders again for everything the entry names.
void SetupEntry(texture_script &s) {
    // Without a "map" line the entry's own name serves as the image name. has_map stays false, so
    // this image shows in scripted 2D pictures but does not replace a world surface's texture.
    if (!s.map_name[0]) Str_Copy(s.map_name, s.name, sizeof s.map_name);
    for (int i = 0; i < s.anim_count; i++) s.anim_textures[i] = Img_LoadTexture(s.anim_names[i], 0, 1);
    s.map_texture = Img_LoadTexture(s.map_name, 0, 0);
    // The drawing code tests the flag and not the model, so clearing it is what drops the pass. It
    // stays cleared until the script is parsed again, and later set-ups skip this load.
    if (s.grass) {
        s.grass_model = LoadScriptModel(s.grass_model_name);
        if (!s.grass_model) s.grass = false;
    }
    if (s.grass2) {
        s.grass2_model = LoadScriptModel(s.grass2_model_name);
        if (!s.grass2_model) s.grass2 = false;
    }
    // A zero handle counts as not loaded and switches the detail pass off in the same way.
    if (s.detail) {
        s.detail_texture = Img_LoadTexture(s.detail_name, 0, 0);
        if (!s.detail_texture) s.detail = false;
    }
}

// --- model scripts ------------------------------------------------------------------------------

struct effect_word {
    const char *word;
    // Index into model_script::effects, so it must stay below MAX_SCRIPT_EFFECT.
    int effect;
};
// R_ApplyModelScript copies the flags index by index into the model's array, so both arrays must
// have the same length.
static_assert(sizeof(model::script_effects) / sizeof(int) == MAX_SCRIPT_EFFECT, "one flag per effect number");
// The numbers have gaps and are written out rather than taken from a row's position, so rows can
// move freely. 24 is also the effect type R_LoadScriptExtras gives grass models, and 21 is also
// switched on by "glow".
constexpr effect_word model_effects[] = {
    {"use_MISSILE", 1},      {"use_FIRELAMP", 2},      {"use_FIRE2", 4},       {"use_BLUEFIRE", 6},
    {"use_BLUEFIRE2", 7},    {"use_DOWFIRE", 8},       {"use_ENGINEFIRE2", 9}, {"use_BIGFIRE", 10},
    {"use_FOGMAKER", 11},    {"use_FOGMAKERLITE", 12}, {"use_WATERFALL", 13},  {"use_SPARKSHOWER", 14},
    {"use_ALIENBLOOD", 16},  {"use_BOLTFX", 17},       {"use_SUN", 18},        {"use_LASER", 19},
    {"use_SPIKE", 20},       {"use_LUX", 21},          {"use_GIB", 23},        {"use_GRASS", 24},
    {"use_LUX2", 25},        {"use_LASERBEAM", 26},
};

void ModelKeyword(model_script &s, const char *word, word_reader &r) {
    if (Is(word, "corona")) {
        s.has_corona = true;
        s.corona_size = r.Integer();
    } else if (Is(word, "glow")) {
        // Takes four numbers: "glow 1 0.5 0 200" stores the colour 1, 0.5, 0 and the radius 200.
        // These stay in the entry; the model reaches them through its script_index.
        s.glow = true;
        for (float &c : s.glow_colour) c = r.Number();
        s.glow_radius = r.Integer();
    } else if (Is(word, "fullbright")) {
        s.fullbright = true;
    } else if (Is(word, "noshadown")) {
        s.noshadown = true;
    } else if (Is(word, "use_GRASS2")) {
        s.use_grass2 = true;
    } else if (Is(word, "use_FOOTSOUND")) {
        s.use_footsound = true;
    } else {
        // Flags only accumulate, so one block may switch on several effects.
        for (const effect_word &e : model_effects)
            if (Is(word, e.word)) s.effects[e.effect] = true;
    }
}

// --- crosshairs ----------------------------------------------------------------------------------

void CrosshairKeyword(crosshair_def &c, const char *word, word_reader &r) {
    if (Is(word, "file")) {
        char name[SCRIPT_WORD_SIZE];
        // Loaded at once, not on first use as texture scripts are, so image loading has to work
        // before this script is parsed. A second "file" in the block replaces the handle.
        c.texture = Img_LoadTexture(r.Word(name, sizeof name), 0, 1);
    } else if (Is(word, "set")) {
        char key[SCRIPT_WORD_SIZE];
        r.Word(key, sizeof key);
        float value = r.Number();
        if (Is(key, "xsize")) c.xsize = value;
        else if (Is(key, "ysize")) c.ysize = value;
        else if (Is(key, "alpha")) c.alpha = value;
        else if (Is(key, "red")) c.red = value;
        else if (Is(key, "green")) c.green = value;
        else if (Is(key, "blue")) c.blue = value;
    }
}

} // namespace

// --- reading ------------------------------------------------------------------------------------

void R_ParseTextureScripts(const char *text, size_t length, const char *file) {
    entry_counter entries{&texture_script_count, MAX_TEXTURE_SCRIPTS, file};
    // Null while a block is being dropped. ReadBlocks does not call the keyword callback for such
    // a block, so the dereference there is reached only with a real entry.
    texture_script *current = nullptr;
    ReadBlocks(
        text, length,
        [&](const char *name) {
            int i = entries.Next();
            current = i ? &texture_scripts[i] : nullptr;
            if (!current) return false;
            Str_Copy(current->name, name, sizeof current->name);
            // In a zeroed slot these would mean invisible, a picture scaled to a single texel and
            // no frame time, so they start at 1 and "set" may change them. The other fields are
            // right at zero.
            current->alpha = current->texscale = current->anim_time = 1;
            return true;
        },
        [&](const char *word, word_reader &r) { TextureKeyword(*current, word, r); });
}

void R_ParseModelScripts(const char *text, size_t length, const char *file) {
    entry_counter entries{&model_script_count, MAX_MODEL_SCRIPTS, file};
    model_script *current = nullptr;
    ReadBlocks(
        text, length,
        [&](const char *name) {
            // An unnamed block still uses up an entry, though R_ApplyModelScript passes over it.
            int i = entries.Next();
            current = i ? &model_scripts[i] : nullptr;
            if (current) Str_Copy(current->name, name, sizeof current->name);
            return current != nullptr;
        },
        [&](const char *word, word_reader &r) { ModelKeyword(*current, word, r); });
}

void R_ParseCrosshairScript(const char *text, size_t length, const char *file) {
    // No counter is needed, as the digit picks the slot directly. A second block with the same
    // digit changes only the fields it names and leaves the rest from the first.
    crosshair_def *current = nullptr;
    ReadBlocks(
        text, length,
        [&](const char *name) {
            // The block's first character is the entry's number.
            if (name[0] < '0' || name[0] > '9') {
                Con_Write("%s: crosshair \"%s\" skipped: its name must be a digit\n", file, name);
                return false;
            }
            // '7' - '0' is 7. Later characters are not looked at, so a block named "12" fills
            // entry 1.
            current = &crosshairs[name[0] - '0'];
            return true;
        },
        [&](const char *word, word_reader &r) { CrosshairKeyword(*current, word, r); });
}

void R_LoadTextureScripts() {
    // Cleared before the file is tried, so a failed load leaves an empty table in which lookups
    // answer 0.
    memset(texture_scripts, 0, sizeof texture_scripts);
    texture_script_count = 0;
    std::vector<char> text;
    if (!ReadScriptFile("scripts/textures.txt", " &f9000 *Failed to load Rscript &r\n", " *Loaded Rscript\n", text))
        return;
    R_ParseTextureScripts(text.data(), text.size(), "scripts/textures.txt");
}

void R_LoadModelScripts() {
    memset(model_scripts, 0, sizeof model_scripts);
    model_script_count = 0;
    std::vector<char> text;
    if (!ReadScriptFile("scripts/models.txt", " &f9000 *Failed to load mscript &r\n", " *Loaded mscript\n", text))
        return;
    R_ParseModelScripts(text.data(), text.size(), "scripts/models.txt");
}

void R_LoadCrosshairScript() {
    // The crosshair entries are not cleared first: whatever they already hold stays unless a block
    // sets it.
    std::vector<char> text;
    // Records that the file was read and had content, even if no block in it was accepted.
    crosshair_script_loaded = ReadScriptFile("scripts/crosshair.txt", " &f9000 *Failed to load crosshair script &r\n",
                                             " *Loaded crosshair script\n", text);
    if (crosshair_script_loaded) R_ParseCrosshairScript(text.data(), text.size(), "scripts/crosshair.txt");
}

void R_ResetScripts() {
    memset(texture_scripts, 0, sizeof texture_scripts);
    texture_script_count = 0;
    memset(model_scripts, 0, sizeof model_scripts);
    model_script_count = 0;
    // Entry 1 keeps the image it holds at this moment, while its sizes and colours are zeroed like
    // the others'. The handle must be saved before the memset wipes it.
    int builtin = crosshairs[1].texture;
    memset(crosshairs, 0, sizeof crosshairs);
    crosshairs[1].texture = builtin;
    crosshair_script_loaded = false;
}

// --- texture scripts: lookup and set-up -------------------------------------------------------------

int R_FindTextureScript(const char *name) {
    int index = FindTextureEntry(name);
    // Set-up runs on each successful lookup, not just the first, and covers the whole chain of
    // stages behind the entry.
    if (index) R_SetupTextureScript(index);
    return index;
}

void R_SetupTextureScript(int index) {
    // Each stage once: a chain that comes back to an entry ends there.
    bool seen[MAX_TEXTURE_SCRIPTS] = {};
    // With entry 3 leading to 5 and 5 back to 3, both are set up once and the walk stops at the
    // second visit to 3. The range test comes before seen[index] and keeps that access inside the
    // array.
    while (index > 0 && index <= texture_script_count && !seen[index]) {
        seen[index] = true;
        texture_script &s = texture_scripts[index];
        if (!s.name[0]) return;
        // An unknown stage name resolves to 0, which ends the chain at this entry.
        if (s.stage_name[0]) s.next_stage = FindTextureEntry(s.stage_name);
        SetupEntry(s);
        index = s.next_stage;
    }
}

void R_LoadScriptExtras() {
    for (int i = 1; i <= texture_script_count; i++) {
        texture_script &s = texture_scripts[i];
        // Goes by the stored names and not the grass flags, since SetupEntry may have cleared
        // those. LoadScriptModel answers null for an empty name, so entries without grass pass
        // through.
        for (int k = 0; k < 2; k++) {
            const char *name = k ? s.grass2_model_name : s.grass_model_name;
            if (model *m = LoadScriptModel(name)) m->effect_type = 24;
        }
        // The handle is not kept here; SetupEntry is what stores detail_texture.
        if (s.detail_name[0]) Img_LoadTexture(s.detail_name, 0, 0);
    }
}

// --- model scripts: application ---------------------------------------------------------------------

int R_ApplyModelScript(const char *name, model *mod) {
    int index = 0;
    // The loop stops at the first match, and a null name skips it altogether, leaving index 0.
    for (int i = 1; name && i <= model_script_count && !index; i++)
        if (model_scripts[i].name[0] && !Str_CaseCmp(model_scripts[i].name, name)) index = i;
    if (!index) return 0;
    model_script &s = model_scripts[index];
    Con_Write("Finishing mscript for %s\n", s.name);
    // The entry was found even though there is nothing to apply it to, so its index is still
    // returned.
    if (!mod) {
        Con_Write("model not loaded while triing to setup!\n");
        return index;
    }
    // Holds just the latest model, while each model the entry is applied to gets its index below.
    s.applied_to = mod;
    mod->script_index = index;
    // Without a "corona" line the model keeps the size it had. The effects and the unlit and
    // shadow flags below are overwritten either way, so a script silent about them switches them
    // off.
    if (s.has_corona) mod->corona_size = s.corona_size;
    for (int k = 0; k < MAX_SCRIPT_EFFECT; k++) mod->script_effects[k] = s.effects[k];
    // Has to follow the copy, which would otherwise put number 21 back to 0 for a script that says
    // "glow" but not "use_LUX".
    if (s.glow) mod->script_effects[21] = 1;
    mod->unlit = s.fullbright;
    mod->no_shadow = s.noshadown;
    return index;
}
