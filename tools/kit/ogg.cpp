// Ogg Vorbis writer over libvorbisenc (fixed serial number, pages written as
// they fill) and a reader over libvorbisfile with callbacks on a byte vector.
#include "kit/ogg.h"

#include "kit/kit.h"

#include <algorithm>
#include <cstring>

#include <vorbis/vorbisenc.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace kit {

namespace {
// Encodes float samples into an Ogg Vorbis byte vector and decodes such a vector again. Encoding
// sends the Vorbis headers, then chunks of up to 1024 frames, through the analyser; the packets
// that come out enter one Ogg stream, whose pages are appended to the output until the
// end-of-stream page appears. Decoding gives libvorbisfile read, seek and tell callbacks that
// share one cursor over the caller's bytes.
constexpr int kSerial = 0x4b52;   // any fixed number: reproducible files

void AppendPage(std::vector<uint8_t> &out, const ogg_page &page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

struct Memory {
    const std::vector<uint8_t> *bytes;
    size_t pos;
};
// Like fread, hands out whole items and advances by just those bytes: with 10 bytes left, size 4
// and nmemb 5 it copies 2 items, 8 bytes. Size zero leaves early because it is a divisor below.
size_t MemRead(void *ptr, size_t size, size_t nmemb, void *source) {
    auto *m = static_cast<Memory *>(source);
    if (!size) return 0;
    size_t items = std::min(nmemb, (m->bytes->size() - m->pos) / size);
    memcpy(ptr, m->bytes->data() + m->pos, items * size);
    m->pos += items * size;
    return items;
}
int MemSeek(void *source, ogg_int64_t offset, int whence) {
    auto *m = static_cast<Memory *>(source);
    ogg_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? ogg_int64_t(m->pos) + offset
                                                                      : ogg_int64_t(m->bytes->size()) + offset;
    // Seeking exactly to the end is allowed. Keeping pos at or below the size matters because
    // MemRead subtracts the two as unsigned numbers. A refused seek leaves pos where it was.
    if (to < 0 || to > ogg_int64_t(m->bytes->size())) return -1;
    m->pos = size_t(to);
    return 0;
}
long MemTell(void *source) { return long(static_cast<Memory *>(source)->pos); }
} // namespace

bool BuildOgg(const Sound &s, std::vector<uint8_t> &out, std::string *error, float quality) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    if (s.channels != 1 && s.channels != 2) return fail("a track has 1 or 2 channels");
    if (s.samples.size() % size_t(s.channels)) return fail("stereo samples come in pairs");
    if (s.rate < 8000 || s.rate > 192000) return fail("Vorbis rates are 8000-192000");
    // Arguments refused above leave `out` as it was; from here its old contents are gone, even if
    // the encoder then refuses the settings.
    out.clear();

    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, s.channels, s.rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return fail("the Vorbis encoder refused the rate, channels or quality");
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "kestrune-kit");
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, kSerial);

    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // Flushing the three header packets, instead of waiting for a full page, makes the audio begin
    // on a fresh page, as the Vorbis mapping in Ogg requires.
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) AppendPage(out, page);

    const long frames = long(s.samples.size()) / s.channels;
    long pos = 0;
    bool ended = false, eos = false;
    while (!eos) {
        if (pos < frames) {
            // 2500 frames go in as 1024, 1024 and 452; the next pass then signals the end. An
            // empty sound signals it on the first pass.
            int n = int(std::min<long>(1024, frames - pos));
            float **buffer = vorbis_analysis_buffer(&vd, n);
            // The encoder wants one array per channel, so the interleaved input is split: in
            // stereo, pos 1024, i 2, c 1 reads sample 2053.
            for (int i = 0; i < n; i++)
                for (int c = 0; c < s.channels; c++)
                    buffer[c][i] = std::clamp(s.samples[size_t((pos + i) * s.channels + c)], -1.0f, 1.0f);
            vorbis_analysis_wrote(&vd, n);
            pos += n;
        } else if (!ended) {
            // Writing zero frames tells libvorbis that the input is over, which lets it release
            // the remaining blocks and mark the last packet as end of stream.
            vorbis_analysis_wrote(&vd, 0);
            ended = true;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            // The null packet above sends the block through the bitrate manager, so finished
            // packets are collected from there.
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    AppendPage(out, page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        if (ended && !eos) {
            // Everything left goes out with the last page.
            while (ogg_stream_flush(&os, &page)) {
                AppendPage(out, page);
                if (ogg_page_eos(&page)) eos = true;
            }
            // With the input over and everything flushed, another pass could produce nothing new,
            // so stopping here keeps the loop from spinning.
            if (!eos) break;
        }
    }

    // Torn down in reverse order of setup: the block and the analysis state refer to what was
    // initialised before them, so vi goes last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return true;
}

bool WriteOgg(const std::string &path, const Sound &s, std::string *error) {
    std::vector<uint8_t> bytes;
    // A failed encode stops before WriteFile, so the path is not touched.
    return BuildOgg(s, bytes, error) && WriteFile(path, bytes, error);
}

bool ReadOgg(const std::vector<uint8_t> &file, OggInfo &out, std::vector<float> *samples, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    out = {};
    Memory m{&file, 0};
    OggVorbis_File vf;
    // The null close callback leaves the bytes with the caller, who owns them.
    ov_callbacks callbacks = {MemRead, MemSeek, nullptr, MemTell};
    if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) return fail("not an Ogg Vorbis file");
    vorbis_info *vi = ov_info(&vf, -1);
    out.channels = vi ? vi->channels : 0;
    out.rate = vi ? int(vi->rate) : 0;
    ogg_int64_t total = ov_pcm_total(&vf, -1);
    // ov_pcm_total reports errors as negative values; these become 0 frames.
    out.frames = total > 0 ? total : 0;
    bool ok = true;
    if (samples) {
        samples->clear();
        for (;;) {
            float **pcm = nullptr;
            int link = 0;
            long n = ov_read_float(&vf, &pcm, 1024, &link);
            // A hole is a gap in the data that the decoder can step over, so reading goes on with
            // the next call.
            if (n == OV_HOLE) continue;
            if (n < 0) {
                ok = fail("damaged Ogg Vorbis data");
                // Breaking out instead of returning lets ov_clear run; the samples decoded so far
                // stay in the vector.
                break;
            }
            if (n == 0) break;
            for (long i = 0; i < n; i++)
                for (int c = 0; c < out.channels; c++) samples->push_back(pcm[c][i]);
        }
    }
    ov_clear(&vf);
    return ok;
}

} // namespace kit
