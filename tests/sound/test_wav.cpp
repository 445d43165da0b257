// WAV parsing and loading: the chunk walk bounded by the file, the loop from
// "cue " and "LIST"/"mark", and the refusals with their messages. Files are
// written by the kit, then damaged byte by byte where a case needs it.
#include "sound_fixture.h"

#include <cstring>

using namespace sndtest;

namespace {

using Bytes = std::vector<uint8_t>;

// A failed build only records a test failure and still returns the empty vector, so the caller
// runs on with no bytes.
Bytes Build(const kit::Sound &s) {
    std::string error;
    Bytes b = kit::BuildWav(s, &error);
    EXPECT_FALSE(b.empty()) << error;
    return b;
}

// Scans byte by byte from offset 12, just past the RIFF header, and returns where the id itself
// starts, so callers add 8 to reach the payload. It does not walk chunks: the first match wins,
// even inside sample data.
size_t Find(const Bytes &b, const char *id) {
    for (size_t i = 12; i + 4 <= b.size(); i++)
        if (!memcmp(b.data() + i, id, 4)) return i;
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

// Writes in place, low byte first as RIFF stores numbers. It neither grows the vector nor checks
// bounds, so all four bytes must already exist.
void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

kit::Sound Looped(int start, int length, bool mark = true) {
    kit::Sound s = RampSound(SND_SPEED, 100);
    s.loop_start = start;
    s.loop_length = length;
    s.mark = mark;
    return s;
}

// samples and loopstart are compared only when ok is true; a loopstart of -1 means no loop. A null
// message demands that nothing at all is printed.
struct WavCase {
    const char *what;
    Bytes bytes;
    bool ok;
    int samples, loopstart;
    const char *message;   // printed, or null
};

std::vector<WavCase> Cases() {
    std::vector<WavCase> cases;
    Bytes plain = Build(RampSound(SND_SPEED, 100));
    cases.push_back({"plain", plain, true, 100, -1, nullptr});
    // The mark sets the end: start 20 plus length 30 gives 50 samples, and the other 50 are
    // dropped.
    cases.push_back({"cue and mark: the sound ends with the loop", Build(Looped(20, 30)), true, 50, 20, nullptr});
    cases.push_back({"cue without mark: loops to the end", Build(Looped(20, -1, false)), true, 100, 20, nullptr});
    {
        Bytes b = Build(Looped(20, 30));
        // Offset 24 from the LIST id holds the loop length. 20 + 500 exceeds 100 samples, so the
        // length is rejected with a message but the loop start survives.
        Put32(b, Find(b, "LIST") + 24, 500);   // a loop running past the samples
        cases.push_back({"mark past the data", b, true, 100, 20, "Sound t.wav has a bad loop length\n"});
    }
    {
        Bytes b = Build(Looped(20, -1, false));
        // Offset 32 from the cue id holds the sample offset. With 100 samples the last usable
        // start is 99.
        Put32(b, Find(b, "cue ") + 32, 100);   // the loop would start at the end
        cases.push_back({"cue at the end", b, true, 100, -1, nullptr});
        // As a signed 32-bit value this is negative, so a check against the upper end alone would
        // let it through.
        Put32(b, Find(b, "cue ") + 32, 0x80000000u);
        cases.push_back({"cue beyond any length", b, true, 100, -1, nullptr});
    }
    {
        Bytes b = Build(Looped(20, -1, false));
        size_t cue = Find(b, "cue ");
        Put32(b, cue + 4, 4);   // too short to hold its sample offset
        // Keeps the 8-byte chunk header and 4 payload bytes, so the file ends where the chunk now
        // says it does.
        b.resize(cue + 12);
        cases.push_back({"cue chunk too short", b, true, 100, -1, nullptr});
    }
    {
        Bytes b = Build(Looped(20, 30));
        size_t list = Find(b, "LIST");
        Put32(b, list + 4, 12);   // "mark" would lie outside it
        b.resize(list + 8 + 12);
        cases.push_back({"LIST too short for a mark", b, true, 100, 20, nullptr});
    }
    {
        Bytes b = plain;
        Put32(b, Find(b, "data") + 4, 20000);   // more than the file holds
        cases.push_back({"data cut to the file", b, true, 100, -1, nullptr});
        // The data is 200 bytes; losing 51 leaves 149, which is 74 whole 16-bit samples and one
        // odd byte that is ignored.
        b.resize(b.size() - 51);
        cases.push_back({"data cut mid-sample", b, true, 74, -1, nullptr});
    }
    {
        // An odd-length chunk and its pad byte before "data".
        Bytes b = plain;
        size_t data = Find(b, "data");
        const uint8_t junk[] = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0};
        // After the insert, the index in data points at the junk chunk, so the later Put32 changes
        // junk's length and not that of the real data chunk.
        b.insert(b.begin() + static_cast<long>(data), junk, junk + sizeof junk);
        cases.push_back({"padded chunk before data", b, true, 100, -1, nullptr});
        Put32(b, data + 4, 0xfffffff0u);   // negative: the walk stops there
        cases.push_back({"negative chunk length", b, false, 0, -1, "Missing data chunk\n"});
    }
    {
        Bytes b = plain;
        memcpy(b.data() + 8, "WAVX", 4);
        cases.push_back({"not WAVE", b, false, 0, -1, "Missing RIFF/WAVE chunks\n"});
        cases.push_back({"shorter than a header", Bytes(plain.begin(), plain.begin() + 10), false, 0, -1,
                         "Missing RIFF/WAVE chunks\n"});
    }
    {
        Bytes b = plain;
        memcpy(b.data() + Find(b, "fmt "), "fmx ", 4);
        cases.push_back({"no fmt", b, false, 0, -1, "Missing fmt chunk\n"});
        Bytes c = plain;
        memcpy(c.data() + Find(c, "data"), "dada", 4);
        cases.push_back({"no data", c, false, 0, -1, "Missing data chunk\n"});
        // 28 bytes hold the 12-byte RIFF header, the 8-byte chunk header and only half of the 16
        // format bytes.
        Bytes d(plain.begin(), plain.begin() + 28);   // the fmt chunk cut by the end of the file
        cases.push_back({"fmt cut", d, false, 0, -1, "t.wav: fmt chunk too short\n"});
    }
    {
        Bytes b = plain;
        // Counted from the payload, the format tag is at 0, the sample rate at 4 and the bits per
        // sample at 14.
        size_t fmt = Find(b, "fmt ") + 8;
        Put16(b, fmt, 3);
        cases.push_back({"float samples", b, false, 0, -1, "Microsoft PCM format only\n"});
        Bytes c = plain;
        Put16(c, fmt + 14, 24);
        cases.push_back({"24-bit samples", c, false, 0, -1, "t.wav: 24-bit samples are not supported\n"});
        Bytes d = plain;
        Put32(d, fmt + 4, 0);
        cases.push_back({"rate 0", d, false, 0, -1, "t.wav: bad sample rate 0\n"});
    }
    return cases;
}

struct WavTest : SoundTest {};

TEST_F(WavTest, ChunksAreBoundedByTheFileAndTheLoopComesFromCueAndMark) {
    Boot();
    for (const WavCase &c : Cases()) {
        Printed().clear();
        wavinfo info = S_ParseWav("t.wav", c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(info.ok, c.ok) << c.what << ": " << Printed();
        if (c.ok) {
            EXPECT_EQ(info.samples, c.samples) << c.what;
            EXPECT_EQ(info.loopstart, c.loopstart) << c.what;
            EXPECT_EQ(info.width, 2) << c.what;
            EXPECT_EQ(info.rate, SND_SPEED) << c.what;
            // Summed in 64 bits so that a wild offset or count cannot wrap and pass.
            EXPECT_LE(info.dataofs + static_cast<int64_t>(info.samples) * info.width,
                      static_cast<int64_t>(c.bytes.size()))
                << c.what;
        }
        // Compares the whole output, so an extra message fails the case too.
        if (c.message) EXPECT_EQ(Printed(), c.message) << c.what;
        else EXPECT_EQ(Printed(), "") << c.what;
    }
}

TEST_F(WavTest, TheLoaderRefusesWhatItCannotPlayAndGoesOn) {
    sounds = {{"t/stereo.wav", kit::MakeStereo(RampSound(SND_SPEED, 50), RampSound(SND_SPEED, 50))}};
    Boot();
    Printed().clear();
    // A refusal is a null return plus a printed line, not an error that ends the test.
    EXPECT_EQ(S_LoadSound(S_FindName("t/stereo.wav")), nullptr);
    EXPECT_NE(Printed().find("t/stereo.wav is a stereo sample\n"), std::string::npos) << Printed();
    EXPECT_EQ(S_LoadSound(S_FindName("t/missing.wav")), nullptr);
    EXPECT_NE(Printed().find("Couldn't load sound/t/missing.wav\n"), std::string::npos) << Printed();
    // A refused sound starts nothing.
    const float here[3] = {0, 0, 0};
    S_StartSound(3, 1, S_FindName("t/stereo.wav"), here, 1, 1);
    EXPECT_EQ(ChannelOf(S_FindName("t/stereo.wav")), nullptr);
}

} // namespace
