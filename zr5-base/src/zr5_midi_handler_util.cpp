// zr5_midi_handler_util.cpp: volume scale, SubState and Source tables,
// OpMode decoding, query matching and the text form of messages.
#include "zr5_midi_handler_util.h"

#include <math.h>

#include "orvik_strings.h"

// [SECTION] Volume scale
f32 zr5_db_from_volume(u32 code)
{
    // Codes below 47 step by 1 dB and the rest by 0.5 dB. p counts half decibels up from -63 dB,
    // and the two branches meet without a gap: code 46 gives p 92 (-17 dB), code 47 gives p 93
    // (-16.5 dB).
    u32 p = code < 47 ? 2 * code : code + 46;
    // Code 0 gives -63 dB, code 80 gives 0 dB and code 127 gives 23.5 dB.
    return ((f32)p - 126.0f) * 0.5f;
}

// Inverse of zr5_db_from_volume that rounds down, so the code never plays louder than the level
// asked for, except below -63 dB, where code 0 is the lowest there is. NaN gives code 0 too.
u8 zr5_volume_from_db(f32 db)
{
    // Clamp in floating point first: floor of NaN or of a huge level has no
    // integer value.
    if (!(db == db)) return 0;
    f32 twice = floorf(2.0f * db) + 126.0f;
    if (twice < 0.0f) twice = 0.0f;
    // 173 is the p of code 127, so the result stays within seven bits.
    if (twice > 173.0f) twice = 173.0f;
    u32 p = (u32)twice;
    // In the 1 dB range the division drops an odd half step: -20.5 dB gives p 85, then code 42,
    // which is -21 dB.
    return (u8)(p < 93 ? p / 2 : p - 46);
}

// [SECTION] Level ceiling
u8 zr5_volume_ceiling(u8 analogInputGain, bool analog, bool lfeToCenter)
{
    // One above the highest code, so any real limit compares lower; the return turns it into 127.
    s32 limit = 128; // none
    if (lfeToCenter) limit = ZR5_LFE_CEILING;
    if (analog)
    {
        // Positive, so truncation is the floor.
        s32 gainDb = 21 - (s32)((f32)analogInputGain * 0.125f + 4.0f);
        // More input gain gives a higher ceiling: gain 0 makes gainDb 17, so 6.5 dB and code 93;
        // gain 127 makes it 2, so 21.5 dB and code 123.
        s32 code = zr5_volume_from_db(23.5f - (f32)gainDb);
        // With both limits in force the lower one wins.
        if (code < limit) limit = code;
    }
    return (u8)(limit >= 1 && limit <= 126 ? limit : 127);
}

bool zr5_source_is_digital(u8 source)
{
    // Both sides are masked to the input bits, so the routing bits of the source have no influence
    // on the match.
    u8 input = source & Zr5SourceInput_Mask;
    return input == ((u8)Zr5SourceKind_Digital1 & (u8)Zr5SourceInput_Mask) ||
           input == ((u8)Zr5SourceKind_Digital & (u8)Zr5SourceInput_Mask);
}

bool zr5_source_mixes_lfe(u8 source)
{
    // The input is tested as well, because an analog source does not count whatever its routing
    // bits say.
    return zr5_source_is_digital(source) && (source & Zr5SourceRouting_Mask) == Zr5SourceRouting_Mono;
}

// [SECTION] Sub types and sources
const u8 gSubTypeToSubState[4] = {Zr5SubStateWire_None, Zr5SubStateWire_ThirdParty, Zr5SubStateWire_Orvik,
                                  Zr5SubStateWire_Unnamed};
// Indices 2 to 4 all give Digital, so an index cannot be recovered from its kind. The table has
// five entries and callers must keep the index below that.
const u8 gSourceKindFromIndex[5] = {Zr5SourceKind_Analog, Zr5SourceKind_Digital1, Zr5SourceKind_Digital,
                                    Zr5SourceKind_Digital, Zr5SourceKind_Digital};

u8 zr5_substate_from_subtype(u32 subType)
{
    // The extra flag is copied without a shift, so it has to be the same bit in both encodings.
    // Polarity is dropped here; queue_sub_state sends it in a SubInv message of its own.
    return (u8)(gSubTypeToSubState[subType & Zr5SubType_TypeMask] | (subType & Zr5SubType_ExtraFlag));
}

u8 zr5_subtype_from_substate(u32 value)
{
    // The swap is its own inverse.
    return (u8)(gSubTypeToSubState[value & Zr5SubStateWire_CodeMask] | (value & Zr5SubStateWire_ExtraFlag));
}

// [SECTION] OpMode
void zr5_opmode_apply_command(Zr5OpModeState* state, u32 command)
{
    // Commands change single bits, so the work starts from the present state; an unknown command
    // stores it back unchanged.
    u8 bits = state->opMode;
    const u8 boxes = Zr5OpModeBit_SmallBox | Zr5OpModeBit_PortedBox;
    const u8 dims = Zr5OpModeBit_Dim1 | Zr5OpModeBit_Dim2;
    switch (command)
    {
    // Clears the bits only: simLevel and dimLevel keep their last values, as they do on the Off
    // commands.
    case Zr5OpMode_ClearAll: bits = 0; break;
    case Zr5OpMode_MuteOn: bits |= Zr5OpModeBit_Mute; break;
    case Zr5OpMode_MuteOff: bits &= (u8)~Zr5OpModeBit_Mute; break;
    case Zr5OpMode_MagnifyOn: bits |= Zr5OpModeBit_Magnify; break;
    case Zr5OpMode_MagnifyOff: bits &= (u8)~Zr5OpModeBit_Magnify; break;
    case Zr5OpMode_SimSmallBoxOn:
        // The two box simulations exclude each other, so both bits are cleared before one is set.
        bits = (u8)((bits & ~boxes) | Zr5OpModeBit_SmallBox);
        state->simLevel = 1;
        break;
    case Zr5OpMode_SimPortedBoxOn:
        bits = (u8)((bits & ~boxes) | Zr5OpModeBit_PortedBox);
        state->simLevel = 2;
        break;
    case Zr5OpMode_SimSmallBoxOff:
    // Either Off command ends whichever simulation is on.
    case Zr5OpMode_SimPortedBoxOff: bits &= (u8)~boxes; break;
    case Zr5OpMode_Bit4On: bits |= Zr5OpModeBit_Bit4; break;
    case Zr5OpMode_Bit4Off: bits &= (u8)~Zr5OpModeBit_Bit4; break;
    case Zr5OpMode_Dim1:
        // As with the boxes, one dim level replaces the other.
        bits = (u8)((bits & ~dims) | Zr5OpModeBit_Dim1);
        state->dimLevel = 1;
        break;
    case Zr5OpMode_Dim2:
        bits = (u8)((bits & ~dims) | Zr5OpModeBit_Dim2);
        state->dimLevel = 2;
        break;
    case Zr5OpMode_DimOff: bits &= (u8)~dims; break;
    default: break;
    }
    state->opMode = bits;
}

void zr5_opmode_apply_status(Zr5OpModeState* state, u32 status)
{
    // A status describes the whole state, so it starts from zero and any bit it does not report is
    // cleared, unlike a command.
    u8 bits = 0;
    if (status & Zr5OpModeStatus_Magnify) bits |= Zr5OpModeBit_Magnify;
    if (status & Zr5OpModeStatus_SmallBox)
    {
        bits |= Zr5OpModeBit_SmallBox;
        state->simLevel = 1;
    }
    if (status & Zr5OpModeStatus_PortedBox)
    {
        bits |= Zr5OpModeBit_PortedBox;
        state->simLevel = 2;
    }
    if (status & Zr5OpModeStatus_Mute) bits |= Zr5OpModeBit_Mute;
    if (status & Zr5OpModeStatus_Bit4) bits |= Zr5OpModeBit_Bit4;
    if (status & Zr5OpModeStatus_Dim)
    {
        // The one dim flag tested carries no level, so a dim is recorded as level 1, even if a
        // command had set Dim2 before.
        bits |= Zr5OpModeBit_Dim1;
        state->dimLevel = 1;
    }
    state->opMode = bits;
}

// [SECTION] Queries
bool zr5_reply_answers_query(OA_MidiMessage query, OA_MidiMessage reply)
{
    u8 asked = oa_midi_controller(query);
    u8 value = oa_midi_value(query);
    u8 answer = oa_midi_controller(reply);
    switch (asked)
    {
    // The value of a GetStatus query is the controller it asks about, and the answer arrives under
    // that controller.
    case Zr5Controller_GetStatus: return answer == value;
    case Zr5Controller_Build: return answer == Zr5Controller_Build;
    case Zr5Controller_FW: return answer == Zr5Controller_FW && value == Zr5Query_FwValue;
    case Zr5Controller_EEWrite:
    // A write is acknowledged with the seven-bit complement of the value written: 0x25 is answered
    // by 0x5A. A different value does not match.
    case Zr5Controller_EEWriteHigh: return answer == asked && oa_midi_value(reply) == ((~value) & 0x7Fu);
    // The reply's controller depends on the byte read: the high one stands for values with 0x80
    // added, which do not fit in seven bits.
    case Zr5Controller_EERead: return answer == Zr5Controller_EERead || answer == Zr5Controller_EEReadHigh;
    default: return false;
    }
}

// [SECTION] Text
static f64 freq_of_code(u32 code)
{
    // The loudspeakers' frequency scale: 20 Hz * 2^(n/40), one decimal.
    u32 n = code > 127 ? 127 : code;
    // Scaled by ten before rounding to keep one decimal: code 0 gives 20.0, code 40 gives 40.0 and
    // code 127 gives 180.6 Hz.
    return round(200.0 * exp2((f64)n / 40.0)) / 10.0;
}

enum MsgTextKind : u8
{
    MsgText_Unlisted = 0,
    MsgText_Hex,      // ":Name:%02X"
    MsgText_HexHigh,  // ":Name:%02X" with 0x80 added
    MsgText_Offset,   // (v - 64) / 8 dB
    MsgText_Freq,     // frequency of the code
    MsgText_Volume,   // level in dB
    MsgText_AnaSens,  // v / 8 + 4 dB
    MsgText_Delay,    // (v - 55) / 23.4375 ms
    MsgText_YesNo,
};

// name is null only for MsgText_Unlisted, whose format does not use it.
struct MsgText
{
    const char* name;
    MsgTextKind kind;
};

static MsgText msg_text_of(u32 controller)
{
    switch (controller)
    {
    case Zr5Controller_None: return {"None", MsgText_Hex};
    case Zr5Controller_Balance: return {"Balance", MsgText_Offset};
    case Zr5Controller_Defaults: return {"Defaults", MsgText_Hex};
    case Zr5Controller_OpMode: return {"OpMode", MsgText_Hex};
    case Zr5Controller_HighPass: return {"HighPass", MsgText_Freq};
    case Zr5Controller_SubState: return {"SubState", MsgText_Hex};
    case Zr5Controller_SubHighPass: return {"SubHighPass", MsgText_Freq};
    case Zr5Controller_Volume: return {"Volume", MsgText_Volume};
    case Zr5Controller_AnaSens: return {"AnaSens", MsgText_AnaSens};
    case Zr5Controller_HighShelf: return {"HighShelf", MsgText_Offset};
    case Zr5Controller_LowShelf: return {"LowShelf", MsgText_Offset};
    case Zr5Controller_Special: return {"Special", MsgText_Hex};
    case Zr5Controller_SourceNum: return {"SourceNum", MsgText_Hex};
    case Zr5Controller_Source: return {"Source", MsgText_Hex};
    case Zr5Controller_SubDly: return {"SubDly", MsgText_Delay};
    case Zr5Controller_SubInv: return {"SubInv", MsgText_YesNo};
    case Zr5Controller_SubGain: return {"SubGain", MsgText_Offset};
    case Zr5Controller_Led: return {"Led", MsgText_Hex};
    case Zr5Controller_GetStatus: return {"GetStatus", MsgText_Hex};
    case Zr5Controller_EEUnlock: return {"EEUnlock", MsgText_Hex};
    case Zr5Controller_EEBlock: return {"EEBlock", MsgText_Hex};
    case Zr5Controller_EEWrite: return {"EEWrite", MsgText_Hex};
    // Shares its name with the low variant; the text tells them apart by the value, which is
    // printed with 0x80 added.
    case Zr5Controller_EEWriteHigh: return {"EEWrite", MsgText_HexHigh};
    case Zr5Controller_EERead: return {"EERead", MsgText_Hex};
    case Zr5Controller_EEReadHigh: return {"EERead", MsgText_HexHigh};
    case Zr5Controller_Update: return {"Update", MsgText_Hex};
    case Zr5Controller_Upload: return {"Upload", MsgText_Hex};
    case Zr5Controller_Build: return {"Build", MsgText_Hex};
    case Zr5Controller_Reboot: return {"Reboot", MsgText_Hex};
    case Zr5Controller_FW: return {"FW", MsgText_Hex};
    case Zr5Controller_HWSlave: return {"HWSlave", MsgText_Hex};
    case Zr5Controller_HWVolume: return {"HWVolume", MsgText_Volume};
    case Zr5Controller_HWZeroCalibration: return {"HWZeroCalibration", MsgText_Volume};
    case Zr5Controller_HWDisplayType: return {"HWDisplayType", MsgText_Hex};
    case Zr5Controller_HWSource: return {"HWSource", MsgText_Hex};
    case Zr5Controller_HWMuteDim: return {"HWMuteDim", MsgText_Hex};
    case Zr5Controller_HWBrightness: return {"HWBrightness", MsgText_Hex};
    case Zr5Controller_SyncCmd: return {"SyncCmd", MsgText_Hex};
    default: return {nullptr, MsgText_Unlisted};
    }
}

OA_String zr5_msg_string(u32 capacity, char* buffer, void* message)
{
    if (capacity == 0 || !buffer) return OA_String{0, (u8*)buffer};
    OA_MidiMessage m = message ? *(OA_MidiMessage*)message : 0;
    u32 status = oa_midi_status(m);
    u32 controller = oa_midi_controller(m);
    u32 v = oa_midi_value(m);

    // channel can refer to this buffer, so it must live until the final stringf has run.
    char channelBuffer[16];
    OA_String channel;
    if ((status & 0xF0u) == Zr5Status_ControlChange)
    {
        u32 n = status & 0x0Fu;
        if (n == Zr5Channel_All) channel = OA_STR("All");
        else if (n == Zr5Channel_Ignore) channel = OA_STR("Ignore");
        else if (n == Zr5Channel_Reply) channel = OA_STR("Reply");
        else channel = stringf(sizeof(channelBuffer), (u8*)channelBuffer, "Spkr-%u", n);
    }
    else
    {
        // Only control changes have a channel name; any other status is shown as its raw byte.
        channel = stringf(sizeof(channelBuffer), (u8*)channelBuffer, "%02X", status);
    }

    u8* out = (u8*)buffer;
    MsgText text = msg_text_of(controller);
    switch (text.kind)
    {
    case MsgText_Unlisted: return stringf(capacity, out, "%S:%02X:%02X", channel, controller, v);
    case MsgText_Hex: return stringf(capacity, out, "%S:%s:%02X", channel, text.name, v);
    case MsgText_HexHigh: return stringf(capacity, out, "%S:%s:%02X", channel, text.name, v + 0x80u);
    // 64 is the neutral value: 0 prints -8.0, and the 112 that route_locked sends as Balance when
    // mixing the LFE in prints 6.0.
    case MsgText_Offset: return stringf(capacity, out, "%S:%s:%f", channel, text.name, ((f64)v - 64.0) * 0.125);
    case MsgText_Freq: return stringf(capacity, out, "%S:%s:%f", channel, text.name, freq_of_code(v));
    case MsgText_Volume: return stringf(capacity, out, "%S:%s:%f", channel, text.name, (f64)zr5_db_from_volume(v));
    case MsgText_AnaSens: return stringf(capacity, out, "%S:%s:%f", channel, text.name, (f64)v * 0.125 + 4.0);
    case MsgText_Delay:
        // 55 is zero delay; lower values print as negative, so 0 gives about -2.35 and 127 gives
        // 3.072.
        return stringf(capacity, out, "%S:%s:%f", channel, text.name, ((f64)v - 55.0) / 23.4375);
    case MsgText_YesNo: return stringf(capacity, out, "%S:%s:%s", channel, text.name, v ? "Yes" : "No");
    }
    return OA_String{0, out};
}
