// Demo writer and reader.
#include "kit/demo.h"

#include "kit/bytes.h"
#include "kit/kit.h"

namespace kit {

std::vector<uint8_t> BuildDemo(const Demo &demo) {
    ByteWriter w;
    // The default track of -1 gives "-1\n", which ReadDemo turns back into -1.
    std::string head = std::to_string(demo.track) + "\n";
    w.raw(head.data(), head.size());
    for (const auto &r : demo.records) {
        w.i32(int32_t(r.message.size()));
        for (float a : r.angles) w.f32(a);
        w.raw(r.message);
    }
    return std::move(w.bytes);
}

bool WriteDemo(const std::string &path, const Demo &demo, std::string *error) {
    return WriteFile(path, BuildDemo(demo), error);
}

bool ReadDemo(const std::vector<uint8_t> &file, Demo &out, std::string *error) {
    out = {};
    size_t pos = 0;
    bool negative = false;
    int track = 0;
    // The loop consumes the newline as well, so pos ends on the first record byte. For "-1\n" the
    // minus sets the flag, the digit makes 1, and the track becomes -1.
    for (int n = 0; pos < file.size() && n < 16; n++) {
        uint8_t c = file[pos++];
        if (c == '\n') break;
        if (c == '-')
            negative = true;
        else
            track = (track * 10 + (c - '0')) % 100000000;
    }
    out.track = negative ? -track : track;
    ByteReader r(file.data(), file.size());
    r.pos = pos;
    while (r.pos < file.size()) {
        // Sixteen bytes are the fixed part of a record: a 4-byte length and three 4-byte angles.
        if (!r.have(16)) {
            out.truncated = true;
            break;
        }
        int32_t len = r.i32();
        DemoRecord rec;
        for (auto &a : rec.angles) a = r.f32();
        if (len < 0 || len > kDemoMaxMessage) {
            if (error) *error = "demo record of " + std::to_string(len) + " bytes (at most 8192)";
            return false;
        }
        // A cut-off message drops this record but keeps the earlier ones, and the call still
        // returns true; callers must look at out.truncated to notice.
        if (!r.have(size_t(len))) {
            out.truncated = true;
            break;
        }
        rec.message.assign(file.begin() + r.pos, file.begin() + r.pos + len);
        r.pos += size_t(len);
        out.records.push_back(std::move(rec));
    }
    return true;
}

} // namespace kit
