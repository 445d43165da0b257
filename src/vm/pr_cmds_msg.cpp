// Built-ins that send messages: text to one client or to all, console lines
// for a client to run, the raw message writers, screen pictures, custom
// effects and temporary entities. Each checks that its whole message fits
// before it appends a byte, so no buffer ever holds half a message.
#include "vm/pr_cmds.h"
#include "core/console.h"
#include "core/host.h"

#include <cstring>

namespace {

// A client entity argument, or the program error `error`.
client *ClientArg(int parm, const char *error) {
    // Callers use the returned pointer without a null check, so they rely on PR_RaiseError not
    // coming back here.
    client *cl = PF_ClientOf(G_EDICT(parm));
    if (!cl)
        PR_RaiseError("%s", error);
    return cl;
}

// One message command holding one string.
void SendString(sizebuf *sb, int command, const char *text) {
    // The command byte and the string are reserved together. When the buffer refuses, the message
    // is dropped whole and the caller isn't told.
    if (!PF_Reserve(sb, 1 + PF_StringBytes(text)))
        return;
    // The mark goes between the reservation and the command byte: earlier it could mark a message
    // that is then dropped, later it would point inside one.
    PF_MarkMessageStart(sb);
    MSG_PutByte(sb, command);
    MSG_PutString(sb, text);
}

// 21
void PF_StuffText() {
    // A wrong entity here is a program error that ends the call, whereas the two print built-ins
    // below only write a console line and return.
    client *cl = ClientArg(OFS_PARM0, "Parm 0 not a client");
    SendString(&cl->message, svc_stufftext, G_STRING(OFS_PARM1));
}

// 96
void PF_ClientCommand() {
    client *cl = ClientArg(OFS_PARM0, "Parm 0 not a client");
    SendString(&cl->message, svc_rexec, G_STRING(OFS_PARM1));
}

// 23: every client sees it, whatever the kind of game.
void PF_BroadcastPrint() { SV_BroadcastPrintf("%s", PF_TextArgs(0)); }

// 24
void PF_ClientPrint() {
    client *cl = PF_ClientOf(G_EDICT(OFS_PARM0));
    if (!cl) {
        Con_Write("tried to sprint to a non-client\n");
        return;
    }
    // Joins the arguments from the second one on, since the first is the client.
    const char *text = PF_TextArgs(1);
    // With the shortcut the text goes straight to the console and the client's buffer is left
    // alone. It passes through "%s", so a percent sign in it isn't read as a format.
    if (PF_LocalShortcut())
        Con_Write("%s", text);
    else
        SendString(&cl->message, svc_print, text);
}

// 73
void PF_CenterPrint() {
    client *cl = PF_ClientOf(G_EDICT(OFS_PARM0));
    if (!cl) {
        Con_Write("tried to sprint to a non-client\n");
        return;
    }
    const char *text = PF_TextArgs(1);
    if (PF_LocalShortcut())
        SCR_CenterPrint(text);
    else
        SendString(&cl->message, svc_centerprint, text);
}

// --- raw writers (52 .. 59) -------------------------------------------------------------

// A program writes a message a value at a time, so only the end of the run
// that wrote it shows that it is whole: a program finishes its messages before
// it returns to the engine. Each buffer a run writes into gets a message start
// where the run began writing and another where the run ended, so a long
// reliable message or sign-on stays cuttable between runs. The unreliable
// datagram is never cut and is left out.
sizebuf *raw_written[MAX_SCOREBOARD + 2];   // the signon, the reliable broadcast, every client
int raw_written_count;

// Room for `length` more bytes in `sb` for a raw writer; notes the buffer.
bool RawReserve(sizebuf *sb, int length) {
    if (!PF_Reserve(sb, length))
        return false;
    if (sb == &sv.datagram)
        return true;
    for (int i = 0; i < raw_written_count; i++)
        if (raw_written[i] == sb)
            return true;
    PF_MarkMessageStart(sb);
    if (raw_written_count < static_cast<int>(sizeof raw_written / sizeof raw_written[0]))
        raw_written[raw_written_count++] = sb;
    return true;
}

void PF_WriteByte() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    if (RawReserve(sb, 1))
        MSG_PutByte(sb, PF_Int(G_FLOAT(OFS_PARM1)));
}

void PF_WriteChar() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    if (RawReserve(sb, 1))
        MSG_PutChar(sb, PF_Int(G_FLOAT(OFS_PARM1)));
}

void PF_WriteShort() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    if (RawReserve(sb, 2))
        MSG_PutShort(sb, PF_Int(G_FLOAT(OFS_PARM1)));
}

void PF_WriteLong() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    if (RawReserve(sb, 4))
        MSG_PutLong(sb, PF_Int(G_FLOAT(OFS_PARM1)));
}

void PF_WriteCoord() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    if (RawReserve(sb, 2))
        MSG_PutCoord(sb, G_FLOAT(OFS_PARM1));
}

void PF_WriteAngle() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    if (RawReserve(sb, 1))
        MSG_PutAngle(sb, G_FLOAT(OFS_PARM1));
}

void PF_WriteString() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    const char *s = G_STRING(OFS_PARM1);
    if (RawReserve(sb, PF_StringBytes(s)))
        MSG_PutString(sb, s);
}

void PF_WriteEntity() {
    sizebuf *sb = PF_WriteDest(G_FLOAT(OFS_PARM0));
    int number = G_EDICTNUM(OFS_PARM1);
    if (RawReserve(sb, 2))
        MSG_PutShort(sb, number);
}

// --- screen pictures (104 .. 111) ----------------------------------------------------------

// Effects wait while the unreliable datagram is nearly full.
bool DatagramBusy() { return sv.datagram.cursize > PR_BROADCAST_HEADROOM; }

// Centred alignments take positions relative to the screen centre; the
// client subtracts the 8000 again.
void AlignedPosition(int alignment, float x, float y, int *out_x, int *out_y) {
    // With x = -20 and y = 10, alignment 4 sends 7980 and 8010, alignment 5 sends 7980 and 10, and
    // alignment 7 sends -20 and 8010. The offset is added before the conversion to whole numbers.
    if (alignment == 4 || alignment == 5 || alignment == 6)
        x += 8000;
    if (alignment == 4 || alignment == 7 || alignment == 8)
        y += 8000;
    *out_x = PF_Int(x);
    *out_y = PF_Int(y);
}

void ShowPicture(sizebuf *sb, int label_parm, int picture_parm, int x_parm, int y_parm, int align_parm) {
    // The test looks at the shared datagram even when sb is one client's own buffer. A call made
    // while it is busy is dropped and not queued.
    if (DatagramBusy())
        return;
    const char *label = G_STRING(label_parm);
    const char *picture = G_STRING(picture_parm);
    int alignment = PF_Int(G_FLOAT(align_parm));
    int x, y;
    AlignedPosition(alignment, G_FLOAT(x_parm), G_FLOAT(y_parm), &x, &y);
    // Two bytes for command and alignment, both strings, and four for the two positions: strings
    // of 5 and 12 bytes need 2 + 5 + 12 + 4 = 23.
    if (!PF_Reserve(sb, 2 + PF_StringBytes(label) + PF_StringBytes(picture) + 4))
        return;
    MSG_PutByte(sb, svc_showlmp2);
    // The alignment precedes the strings here but follows the label in MovePicture, so the two
    // layouts can't share one writer.
    MSG_PutByte(sb, alignment);
    MSG_PutString(sb, label);
    MSG_PutString(sb, picture);
    MSG_PutShort(sb, x);
    MSG_PutShort(sb, y);
}

void HidePicture(sizebuf *sb, int label_parm) {
    if (DatagramBusy())
        return;
    SendString(sb, svc_hidelmp, G_STRING(label_parm));
}

void MovePicture(sizebuf *sb, int label_parm, int x_parm, int y_parm, int align_parm) {
    if (DatagramBusy())
        return;
    const char *label = G_STRING(label_parm);
    int alignment = PF_Int(G_FLOAT(align_parm));
    int x, y;
    AlignedPosition(alignment, G_FLOAT(x_parm), G_FLOAT(y_parm), &x, &y);
    // Command, label, alignment, then two shorts, counted in the order they are written below.
    if (!PF_Reserve(sb, 1 + PF_StringBytes(label) + 1 + 4))
        return;
    MSG_PutByte(sb, svc_movelmp);
    MSG_PutString(sb, label);
    MSG_PutByte(sb, alignment);
    MSG_PutShort(sb, x);
    MSG_PutShort(sb, y);
}

void UpdatePicture(sizebuf *sb, int label_parm, int picture_parm) {
    if (DatagramBusy())
        return;
    const char *label = G_STRING(label_parm);
    const char *picture = G_STRING(picture_parm);
    if (!PF_Reserve(sb, 1 + PF_StringBytes(label) + PF_StringBytes(picture)))
        return;
    MSG_PutByte(sb, svc_updatelmp);
    MSG_PutString(sb, label);
    MSG_PutString(sb, picture);
}

// The one-client forms check their client like the show form does.
sizebuf *PictureClient(int parm) { return &ClientArg(parm, "WriteDest: not a client")->message; }

void PF_ShowLmp() { ShowPicture(&sv.datagram, OFS_PARM0, OFS_PARM1, OFS_PARM2, OFS_PARM3, OFS_PARM4); }
void PF_HideLmp() { HidePicture(&sv.datagram, OFS_PARM0); }
void PF_MoveLmp() { MovePicture(&sv.datagram, OFS_PARM0, OFS_PARM1, OFS_PARM2, OFS_PARM3); }
void PF_UpdateLmp() { UpdatePicture(&sv.datagram, OFS_PARM0, OFS_PARM1); }
// The client is the last argument. PictureClient runs before ShowPicture is entered, so a wrong
// client raises its error even while the datagram is busy.
void PF_ShowLmpTo() { ShowPicture(PictureClient(OFS_PARM5), OFS_PARM0, OFS_PARM1, OFS_PARM2, OFS_PARM3, OFS_PARM4); }
// In the one-client forms the client's parameter follows the picture's own, so its slot differs:
// second here, fifth for a move and third for an update.
void PF_HideLmpFor() { HidePicture(PictureClient(OFS_PARM1), OFS_PARM0); }
void PF_MoveLmpFor() { MovePicture(PictureClient(OFS_PARM4), OFS_PARM0, OFS_PARM1, OFS_PARM2, OFS_PARM3); }
void PF_UpdateLmpFor() { UpdatePicture(PictureClient(OFS_PARM2), OFS_PARM0, OFS_PARM1); }

// --- effects ---------------------------------------------------------------------------------

void PutVector(sizebuf *sb, int parm) {
    // Three coordinates of two bytes each: every vector counts as 6 in the sizes reserved below.
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(sb, G_VECTOR(parm)[i]);
}

// 113: a lasting effect emitter of the first format version.
void PF_CustomEffect() {
    sizebuf *sb = &sv.datagram;
    // Three header bytes, two vectors of 6 bytes and five single bytes, 20 in all.
    if (!PF_Reserve(sb, 3 + 12 + 5))
        return;
    MSG_PutByte(sb, svc_temp_entity);
    MSG_PutByte(sb, TE_STATICFX);
    MSG_PutByte(sb, TE_STATICFX_VERSION);
    PutVector(sb, OFS_PARM0);
    PutVector(sb, OFS_PARM1);
    // Parameter slots lie three words apart, so this step visits the fourth to the eighth
    // parameter and writes the five bytes reserved above.
    for (int parm = OFS_PARM3; parm <= OFS_PARM7; parm += 3)
        MSG_PutByte(sb, PF_Int(G_FLOAT(parm)));
}

// 116. The payload of each type follows the first vector; the beam types
// start with the entity number the client reads there (world: a beam that
// follows no entity), so the message parses as the client expects.
void PF_TempEntity() {
    sizebuf *sb = &sv.datagram;
    if (DatagramBusy())
        return;
    int type = PF_Int(G_FLOAT(OFS_PARM0));
    bool beam = false;
    int extra;
    // Counts the bytes that follow the type and the first vector. It must agree with the second
    // switch: a type added to one needs the same size written by the other.
    switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 8: case 10: case 11: case 16:
    case 19: case 20: case 21: case 22: case 50: case 51:
        extra = 0;
        break;
    case 5: case 6: case 9: case 13: case 47:
        beam = true;
        // Two bytes of entity number and a second vector. A whole beam message is 2 + 6 + 8 = 16
        // bytes.
        extra = 2 + 6;
        break;
    case 12:
        extra = 2;
        break;
    case 14: case 15:
        extra = 6 + 2;
        break;
    case 17: case 46:
        extra = 12;
        break;
    case 48:
        beam = true;
        extra = 2 + 6 + 1 + PF_StringBytes(G_STRING(OFS_PARM4));
        break;
    case 52:
        extra = 12 + 2;
        break;
    default:
        // A type the clients do not know would end their connection.
        Con_Write("Unimplemented Builtin handling\n");
        // Returning here also keeps the unset size from reaching the reservation.
        return;
    }
    if (!PF_Reserve(sb, 2 + 6 + extra))
        return;
    MSG_PutByte(sb, svc_temp_entity);
    MSG_PutByte(sb, type);
    // The entity number stands between the type and the first vector, and its two bytes are
    // already part of the size counted for beams.
    if (beam)
        MSG_PutShort(sb, 0);
    PutVector(sb, OFS_PARM1);
    // Types whose extra size is 0 reach the default case and end after the first vector.
    switch (type) {
    case 5: case 6: case 9: case 13: case 47:
        PutVector(sb, OFS_PARM2);
        break;
    case 12:
        MSG_PutByte(sb, PF_Int(G_FLOAT(OFS_PARM2)));
        MSG_PutByte(sb, PF_Int(G_FLOAT(OFS_PARM3)));
        break;
    case 14: case 15:
        PutVector(sb, OFS_PARM2);
        MSG_PutShort(sb, PF_Int(G_FLOAT(OFS_PARM3)));
        break;
    case 17: case 46:
        PutVector(sb, OFS_PARM2);
        PutVector(sb, OFS_PARM3);
        break;
    case 48:
        PutVector(sb, OFS_PARM2);
        MSG_PutByte(sb, PF_Int(G_FLOAT(OFS_PARM3)));
        MSG_PutString(sb, G_STRING(OFS_PARM4));
        break;
    case 52:
        PutVector(sb, OFS_PARM2);
        PutVector(sb, OFS_PARM3);
        MSG_PutByte(sb, PF_Int(G_FLOAT(OFS_PARM4)));
        MSG_PutByte(sb, PF_Int(G_FLOAT(OFS_PARM5)));
        break;
    default:
        break;
    }
}

} // namespace

// The index is the number by which a program calls the built-in. The table must have at least 117
// entries, and slots not named here are left as they were.
void PF_InstallMessageBuiltins(builtin_fn *t) {
    t[21] = PF_StuffText;
    t[23] = PF_BroadcastPrint;
    t[24] = PF_ClientPrint;
    t[52] = PF_WriteByte;
    t[53] = PF_WriteChar;
    t[54] = PF_WriteShort;
    t[55] = PF_WriteLong;
    t[56] = PF_WriteCoord;
    t[57] = PF_WriteAngle;
    t[58] = PF_WriteString;
    t[59] = PF_WriteEntity;
    t[73] = PF_CenterPrint;
    t[96] = PF_ClientCommand;
    t[104] = PF_ShowLmp;
    t[105] = PF_HideLmp;
    t[106] = PF_MoveLmp;
    t[107] = PF_UpdateLmp;
    t[108] = PF_ShowLmpTo;
    t[109] = PF_HideLmpFor;
    t[110] = PF_MoveLmpFor;
    t[111] = PF_UpdateLmpFor;
    t[113] = PF_CustomEffect;
    t[116] = PF_TempEntity;
}

void PR_BuiltinsRunEnded(bool completed) {
    if (completed)
        for (int i = 0; i < raw_written_count; i++)
            PF_MarkMessageStart(raw_written[i]);
    raw_written_count = 0;
}
