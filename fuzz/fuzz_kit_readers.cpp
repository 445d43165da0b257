// Fuzz target for the content kit's readers of outside files: packs, WADs and
// miptex records, alias models, sprites, WAVE files, .lit, .lmp pictures,
// demos, save games, scripts, TGA/PCX/PNG/JPEG images, and the listing that
// dispatches between them. None may read outside the input or crash.
#include "kit/demo.h"
#include "kit/image.h"
#include "kit/lit.h"
#include "kit/listing.h"
#include "kit/lmp.h"
#include "kit/mdl.h"
#include "kit/pak.h"
#include "kit/save.h"
#include "kit/spr.h"
#include "kit/wad.h"
#include "kit/wav.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

size_t fuzz_sink; // visible outside, so the readers' results are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    std::string err;

    std::vector<kit::PakEntry> pak;
    if (kit::ReadPak(b, pak, &err))
        for (const auto &e : pak)
            if (e.length) fuzz_sink += b[e.position + e.length - 1]; // the entry's last byte lies inside
    kit::WadListing wad;
    if (kit::ReadWad(b, wad, &err))
        for (const auto &e : wad.entries) {
            kit::MiptexInfo m;
            if (kit::ReadMiptex(b.data() + e.position, e.disk_length, m, &err)) fuzz_sink += m.pixels.size();
        }
    kit::MiptexInfo mip;
    kit::ReadMiptex(b.data(), b.size(), mip, &err);
    kit::AliasInfo mdl;
    kit::ReadAliasModel(b, mdl, &err);
    kit::SpriteInfo spr;
    kit::ReadSprite(b, spr, &err);
    kit::WavInfo wav;
    kit::ReadWav(b, wav, &err);
    std::vector<uint8_t> rgb;
    kit::ReadLit(b, rgb, &err);
    kit::Image8 lmp;
    kit::ReadLmp(b, lmp, &err);
    kit::Demo demo;
    kit::ReadDemo(b, demo, &err);
    std::string text(b.begin(), b.end());
    kit::SaveGame save;
    kit::ReadSave(text, save, &err);
    fuzz_sink += kit::ParseConfig(text).size();
    kit::ImageRGB img;
    kit::ReadTGA(b, img, &err);
    kit::ReadPCX(b, img, &err);
    kit::ReadPNG(b, img, &err);
    kit::ReadJPEG(b, img, &err);
    fuzz_sink += kit::ListMap(b).size();
    for (const char *name : {"f.bin", "f.dem", "f.sav", "f.lmp", "f.bsp", "f.tga", "f.cfg", "gfx/palette.lmp"})
        fuzz_sink += kit::ListFile(name, b).size();
    return 0;
}
