// Fuzz target for the message readers: any bytes as a received message, read
// with a sequence of readers chosen by the input itself; then the values read
// are written back through an overflow-allowed buffer.
#include "fuzz_common.h"

#include "core/common.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzcommon::ThrowOnFatal();
    con_output_hook = [](const char *) {};
    if (size < 1) return 0;
    // The first bytes choose the readers; the rest is the message.
    size_t nops = data[0] % 32;
    if (nops + 1 > size) nops = size - 1;
    const uint8_t *ops = data + 1;
    std::vector<uint8_t> message(data + 1 + nops, data + size);

    net_message = {};
    net_message.data = message.data();
    net_message.maxsize = static_cast<int>(message.size());
    net_message.cursize = static_cast<int>(message.size());
    MSG_StartReading();

    static uint8_t outbytes[64];
    sizebuf out{};
    out.allow_overflow = true;
    out.data = outbytes;
    out.maxsize = sizeof outbytes;

    fuzzcommon::Run([&] {
        for (size_t round = 0; round < 64 && msg_readcount <= net_message.cursize; round++) {
            int op = nops ? ops[round % nops] % 9 : static_cast<int>(round % 9);
            int before = msg_readcount;
            switch (op) {
            case 0: MSG_PutChar(&out, MSG_GetChar()); break;
            case 1: MSG_PutByte(&out, MSG_GetByte()); break;
            case 2: MSG_PutShort(&out, MSG_GetShort()); break;
            case 3: MSG_PutLong(&out, MSG_GetLong()); break;
            case 4: MSG_PutFloat(&out, MSG_GetFloat()); break;
            case 5: {
                const char *s = MSG_GetString();
                if (strlen(s) >= MSG_STRING_SIZE) abort();
                if (strlen(s) < sizeof outbytes) MSG_PutString(&out, s);
                break;
            }
            case 6: MSG_PutCoord(&out, MSG_GetCoord()); break;
            case 7: MSG_PutAngle(&out, MSG_GetAngle()); break;
            case 8: {   // float bytes read as coord/angle input: NaN, infinities, huge values
                float f = MSG_GetFloat();
                MSG_PutCoord(&out, f);
                MSG_PutAngle(&out, f);
                break;
            }
            }
            if (msg_readcount < before || msg_readcount > net_message.cursize) abort();
            if (out.cursize > out.maxsize) abort();
            if (msg_badread && msg_readcount == net_message.cursize && op != 5) break;
        }
    });
    net_message = {};
    return 0;
}
