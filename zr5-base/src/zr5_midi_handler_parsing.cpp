// zr5_midi_handler_parsing.cpp: the model of the loudspeakers: one message
// into one record, confirmed and unanswered queue entries, the summary
// record's version, the EEPROM transfer, the sections of the ring.
#include <string.h>

#include "orvik_log.h"
#include "zr5_midi_handler.h"

// Applies entries leaving the send queue to the state the handler keeps. An entry to all
// loudspeakers goes either to a field of the remote unit or to record 0, the summary, and to each
// counted record behind it; an entry to one loudspeaker reaches that record alone. Entries nobody
// answered take a separate path, where silence itself is the information. EEPROM bytes are placed
// by how far readIndex has moved past a block's stored start, so that start must be set before the
// bytes arrive. The section methods at the end derive left and right pairs from the count and each
// record's right-side switch.
const u32 gEepromBlockSizes[4] = {1024, 240, 240, 4};

// [SECTION] Records
void zr5_speaker_set_defaults(Zr5Speaker* s)
{
    s->present = 0;
    s->volume = 0x60;
    s->source = 0;
    s->opMode = 0;
    s->special = 0;
    s->subState = 0;
    s->highPass = 0x28;
    s->subHighPass = 0;
    // Takes the place of highPass while subState holds a sub type, so the two settings survive a
    // sub being added or removed.
    s->highPassWithSub = 0x48;
    s->subDelay = 0x37;
    s->subGain = 0x40;
    s->balance = 0x40;
    s->toedIn = 0;
    s->led = 0x7F;
    s->anaSens = 0x28;
    s->lowShelf = 0x40;
    s->highShelf = 0x40;
    s->dimLevel = 1;
    s->simLevel = 1;
    s->firmware = 0;
    s->build = 0;
}

bool operator==(const Zr5Speaker& a, const Zr5Speaker& b)
{
    // Walks both records as plain arrays from `present`, so `present` must stay the first member
    // and each member must be a Zr5AtomicU8. Bytes are loaded one at a time; a record being
    // written meanwhile is not compared as one snapshot.
    const Zr5AtomicU8* x = &a.present;
    const Zr5AtomicU8* y = &b.present;
    for (u32 i = 0; i < sizeof(Zr5Speaker); i++)
        if (x[i].load() != y[i].load()) return false;
    return true;
}

// Null means the controller is not the remote unit's, which is how zr5_midi_parse tells the two
// kinds apart. A controller added between HWVolume and HWBrightness needs a case here, since
// zr5_midi_parse_maybe_silent uses the result without a null test.
Zr5AtomicU8* zr5_remote_field(Zr5HardwareRemote* remote, u32 controller)
{
    switch (controller)
    {
    case Zr5Controller_HWSlave: return &remote->slave;
    case Zr5Controller_HWVolume: return &remote->volume;
    case Zr5Controller_HWZeroCalibration: return &remote->zeroCalibration;
    case Zr5Controller_HWDisplayType: return &remote->displayType;
    case Zr5Controller_HWSource: return &remote->source;
    case Zr5Controller_HWMuteDim: return &remote->muteDim;
    case Zr5Controller_HWBrightness: return &remote->brightness;
    default: return nullptr;
    }
}

// The maker's sub on firmware 1.6 or older takes gains of 60..72 only. A
// firmware of 0 is not read yet: a sync asks for SubState and SubGain before
// FW, and clamping then would cut every newer loudspeaker's gain.
static void clamp_old_sub_gain(Zr5Speaker* s)
{
    u8 firmware = s->firmware;
    if ((s->subState & Zr5SubType_TypeMask) != Zr5SubType_Orvik || firmware == 0 || firmware > 0x16) return;
    // A gain of 50 becomes 60, 80 becomes 72, and 66 stays.
    u8 gain = s->subGain;
    if (gain < 60) s->subGain = 60;
    else if (gain > 72) s->subGain = 72;
}

// Returns 0 and leaves the record alone for a controller it has no field for. The caller picks the
// record; the message's own target is not checked here.
u32 zr5_midi_parse(Zr5Speaker* s, OA_MidiMessage message)
{
    u8 v = oa_midi_value(message);
    switch (oa_midi_controller(message))
    {
    case Zr5Controller_Balance: s->balance = v; return 1;
    case Zr5Controller_SubHighPass: s->subHighPass = v; return 1;
    case Zr5Controller_Volume: s->volume = v; return 1;
    case Zr5Controller_AnaSens: s->anaSens = v; return 1;
    case Zr5Controller_HighShelf: s->highShelf = v; return 1;
    case Zr5Controller_LowShelf: s->lowShelf = v; return 1;
    case Zr5Controller_Special: s->special = v; return 1;
    case Zr5Controller_Source: s->source = v; return 1;
    case Zr5Controller_SubDly: s->subDelay = v; return 1;
    case Zr5Controller_Led: s->led = v; return 1;
    case Zr5Controller_OpMode:
    {
        // One read-modify-write of the bits: the interface thread's atomic
        // clear of the mute bit (a solo) is never overwritten by an older
        // copy. The levels are the handler's alone.
        Zr5OpModeState state;
        u8 bits = s->opMode;
        do
        {
            // Built anew on each pass, so a retry applies v to the current bits and the stored
            // levels, not on top of the failed attempt.
            state = {bits, s->dimLevel, s->simLevel};
            if (oa_midi_channel(message) == Zr5Channel_Reply) zr5_opmode_apply_status(&state, v);
            else zr5_opmode_apply_command(&state, v);
        } while (!s->opMode.compare_exchange(bits, state.opMode));
        s->dimLevel = state.dimLevel;
        s->simLevel = state.simLevel;
        return 1;
    }
    case Zr5Controller_HighPass:
        // The sub type held at this moment picks the field, so a SubState meant to apply must be
        // parsed before the HighPass that follows it.
        if (s->subState & Zr5SubType_TypeMask) s->highPassWithSub = v;
        else s->highPass = v;
        return 1;
    case Zr5Controller_SubState:
        // Only the type is replaced; the polarity bit belongs to SubInv and is carried over.
        s->subState = (u8)(zr5_subtype_from_substate(v) | (s->subState & Zr5SubType_Polarity));
        // Clamped here as well as on SubGain, because the type may arrive after the gain.
        clamp_old_sub_gain(s);
        return 1;
    case Zr5Controller_SubInv:
        if (v) s->subState.fetch_or(Zr5SubType_Polarity);
        else s->subState.fetch_and((u8)~Zr5SubType_Polarity);
        return 1;
    case Zr5Controller_SubGain:
        s->subGain = v;
        clamp_old_sub_gain(s);
        return 1;
    default: return 0;
    }
}

// A Source value keeps the record's own right-side switch.
static OA_MidiMessage with_own_switch(OA_MidiMessage message, const Zr5Speaker* s)
{
    // zr5_pair_from_switches tells left from right by this bit; taking it from a message to all
    // would put every loudspeaker on the same side.
    u8 v = (u8)((oa_midi_value(message) & ~Zr5Source_RightSwitch) | (s->source & Zr5Source_RightSwitch));
    return oa_midi_message(oa_midi_status(message), oa_midi_controller(message), v);
}

u32 zr5_midi_parse(Zr5MidiHandler* handler, MidiInteraction* entry, u32 behind)
{
    OA_MidiMessage message = entry->message;
    u32 controller = oa_midi_controller(message);
    u8 v = oa_midi_value(message);
    Zr5Speaker* speakers = handler->manager.speakers;
    u32 result = 0;
    if (oa_midi_status(message) == Zr5Status_All)
    {
        Zr5AtomicU8* field = zr5_remote_field(&handler->remote, controller);
        if (field)
        {
            // Passed the whole ring unchanged although the unit already held
            // it: no unit took it, so none is there.
            if (field->load() == v && controller != Zr5Controller_HWSlave) handler->remote.present = 0;
            *field = v;
            return 1;
        }
        u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
        if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
        result = 1;
        // Starts at 0 so the summary follows even with nothing counted. It takes the message as
        // sent, while for a Source each later record keeps its own switch.
        for (u32 k = 0; k <= count; k++)
        {
            OA_MidiMessage m = message;
            if (controller == Zr5Controller_Source && k >= 1)
            {
                m = with_own_switch(message, &speakers[k]);
                entry->message = m;
            }
            if (!zr5_midi_parse(&speakers[k], m)) result = 0;
        }
        // The record parse has no case for Defaults, so the records keep their old values and
        // result is 0 here; only the guard and the held level are told.
        if (controller == Zr5Controller_Defaults && v == Zr5Defaults_Factory)
        {
            // Back on their factory input and gain, which they have not
            // reported yet.
            zr5_guard_forget(handler, 1, count, Zr5GuardForget_Reports);
            // Their factory level is the level now.
            handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
        }
        // Its echo says every loudspeaker took it.
        zr5_midi_note_report(handler, 0, controller);
    }
    else
    {
        u32 n = entry->speakerIndex;
        if (controller == Zr5Controller_EEBlock)
        {
            // The entry is gone; its position now holds the block's first
            // transfer message.
            if (v > 3) return 0;
            // Masked, so a stored start is always below ZR5_QUEUE_SIZE and cannot be mistaken for
            // an unset one.
            handler->eeprom.blockStart[v] = behind & ZR5_QUEUE_MASK;
            return 1;
        }
        // The counting query (13) and anything above names no record.
        if (!zr5_is_speaker_index(n)) return 0;
        if (controller == Zr5Controller_Source)
        {
            // Never answered: the record keeps what the loudspeaker last
            // reported until its next report shows the new input.
            entry->message = with_own_switch(message, &speakers[n]);
            zr5_midi_note_written(handler, entry);
            return 1;
        }
        // Noted while the record still holds its previous value; the parse below overwrites it.
        zr5_midi_note_written(handler, entry);
        result = zr5_midi_parse(&speakers[n], message);
    }

    // With two SubState entries queued, the first finds the second behind it and starts nothing;
    // the second starts the sync. The search takes queueLock, so the caller must not hold it.
    if (controller == Zr5Controller_SubState && result &&
        !zr5_midi_queue_has_controller_from(handler, behind, Zr5Controller_SubState, Zr5Controller_SubInv,
                                            Zr5Controller_SyncCmd))
        zr5_midi_sync_sub(handler);
    return result;
}

void zr5_midi_parse_maybe_silent(Zr5MidiHandler* handler, MidiInteraction* entry)
{
    OA_MidiMessage message = entry->message;
    u32 controller = oa_midi_controller(message);
    u8 v = oa_midi_value(message);
    if (controller == Zr5Controller_Build)
    {
        // No answer leaves the build at 0, and the summary is worked out again because it may have
        // come from this record.
        if (zr5_is_speaker_index(entry->speakerIndex)) handler->manager.speakers[entry->speakerIndex].build = 0;
        zr5_midi_update_summary_version(handler);
        return;
    }
    if (controller == Zr5Controller_GetStatus)
    {
        if (v == Zr5Controller_OpMode) handler->opModeUnanswered.store(1, std::memory_order_relaxed);
        return;
    }
    if (controller >= Zr5Controller_HWVolume && controller <= Zr5Controller_HWBrightness)
    {
        // The reverse of the confirmed path, where an unchanged value coming back clears
        // `present`. With no loudspeaker counted, `present` becomes 0 here too.
        Zr5AtomicU8* field = zr5_remote_field(&handler->remote, controller);
        // The unit kept a message it already showed: it is there.
        if (field->load() == v)
            handler->remote.present = handler->manager.speakerCount.load(std::memory_order_relaxed) ? 1 : 0;
        else *field = v;
    }
}

void zr5_midi_update_summary_version(Zr5MidiHandler* handler)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    Zr5Speaker* speakers = handler->manager.speakers;
    u8 firmware = 0;
    u8 build = 0;
    for (u32 k = 1; k <= count; k++)
    {
        u8 f = speakers[k].firmware;
        u8 b = speakers[k].build;
        if (f == 0) continue;
        // The oldest known firmware wins and brings its own build; builds are compared only within
        // one firmware. Records 0x17/5, 0x16/9 and 0x16/3 give 0x16/3. If none is read yet, both
        // stay 0.
        if (firmware == 0 || f < firmware)
        {
            firmware = f;
            build = b;
        }
        else if (f == firmware && b < build) build = b;
    }
    speakers[0].firmware = firmware;
    speakers[0].build = build;
}

// [SECTION] EEPROM
void zr5_midi_eeprom_receive(Zr5MidiHandler* handler, u8 byte)
{
    Zr5EepromInfo* e = &handler->eeprom;
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    u32 best = ZR5_QUEUE_SIZE;
    u32 bestBlock = ZR5_EEPROM_NO_BLOCK;
    for (u32 b = 0; b < 4; b++)
    {
        if (e->blockStart[b] >= ZR5_QUEUE_SIZE) continue; // unset
        // The distance from the block's start is the index of this byte: start 10 and readIndex 13
        // give byte 3. The mask keeps this right across the end of the ring, and a rewound
        // readIndex rewinds the byte position with it. The nearest start wins.
        u32 distance = (read - e->blockStart[b]) & ZR5_QUEUE_MASK;
        if (distance < best)
        {
            best = distance;
            bestBlock = b;
        }
    }
    if (bestBlock < 4)
    {
        e->block = bestBlock;
        e->byteCount = best;
    }
    if (e->block >= 4) return;
    u32 size = gEepromBlockSizes[e->block];
    // A position past the block's size meets neither test, so the byte is dropped.
    if (e->byteCount < size) e->data[e->byteCount++] = byte;
    if (e->byteCount == size) zr5_midi_parse_eeprom(e);
}

static f32 eeprom_fixed(const u8* p)
{
    u32 w = ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
    // Signed 28-bit fixed point with 23 fraction bits.
    f64 value = (f64)(w & 0x0FFFFFFFu) / 8388608.0;
    // Bit 27 is the sign, and the full 28-bit range spans 32.0. 0x00800000 gives 1.0; 0x0F800000
    // first reads 31.0 and becomes -1.0. The top four bits are ignored.
    if (w & 0x08000000u) value -= 32.0;
    return (f32)value;
}

// Blocks 1 and 2 hold 12 sets of 5 four-byte values, which fills their 240 bytes. Block 0 stays as
// raw bytes in `data`, and its start is not cleared here.
void zr5_midi_parse_eeprom(Zr5EepromInfo* e)
{
    if (e->block == 1 || e->block == 2)
    {
        f32(*sets)[5] = e->block == 1 ? e->block1Coefficients : e->block2Coefficients;
        for (u32 g = 0; g < 12; g++)
        {
            f32 c[5];
            for (u32 i = 0; i < 5; i++) c[i] = eeprom_fixed(e->data + (g * 5 + i) * 4);
            // The last two values move to the front with their signs flipped: {1, 2, 3, 4, 5} is
            // stored as {-4, -5, 1, 2, 3}.
            sets[g][0] = -c[3];
            sets[g][1] = -c[4];
            sets[g][2] = c[0];
            sets[g][3] = c[1];
            sets[g][4] = c[2];
        }
        // A finished block must stop competing for the nearest start in zr5_midi_eeprom_receive.
        e->blockStart[e->block] = ZR5_EEPROM_UNSET;
    }
    else if (e->block == 3)
    {
        u32 v = (u32)e->data[0] | ((u32)e->data[1] << 8) | ((u32)e->data[2] << 16) | ((u32)e->data[3] << 24);
        // Read low byte first, unlike the coefficients, then the halves swap: bytes 11 22 33 44
        // (hex) make 0x44332211 and end as 0x22114433.
        e->block3Value = (v >> 16) | (v << 16);
        e->blockStart[3] = ZR5_EEPROM_UNSET;
    }
}

// [SECTION] Sections
u8 zr5_section_first(u32 count, SpeakerSection section)
{
    // Returns the first position of a section, 0 when the ring has none. Seven loudspeakers give
    // front 1, centre 3, surround 4, rear 6; six give front 1, surround 3, rear 5. Four or five
    // have a rear but no surround.
    bool odd = (count & 1) != 0;
    switch (section)
    {
    case SpeakerSection_Front: return count >= 2 ? 1 : 0;
    case SpeakerSection_Center:
        if (count == 1) return 1;
        return odd && count >= 3 ? 3 : 0;
    case SpeakerSection_Surround:
        if (count < 6) return 0;
        return odd ? 4 : 3;
    case SpeakerSection_Rear:
        if (count == 4) return 3;
        if (count == 5) return 4;
        if (count >= 6) return odd ? 6 : 5;
        return 0;
    }
    return 0;
}

// Returns {left, right}, with 0 for an empty side. For b = 1: switches left/right give {1, 2},
// right/left {2, 1}. When both claim one side the first keeps it: {1, 0} or {0, 1}.
Zr5SectionPair zr5_pair_from_switches(Zr5MidiHandler* handler, u32 b)
{
    Zr5SectionPair pair = {0, 0};
    if (!zr5_is_speaker_index(b) || !zr5_is_speaker_index(b + 1)) return pair;
    bool firstRight = (handler->manager.speakers[b].source & Zr5Source_RightSwitch) != 0;
    bool secondRight = (handler->manager.speakers[b + 1].source & Zr5Source_RightSwitch) != 0;
    if (!firstRight) pair = {(u8)b, secondRight ? (u8)(b + 1) : (u8)0};
    else pair = {secondRight ? (u8)0 : (u8)(b + 1), (u8)b};
    return pair;
}

Zr5SectionPair zr5_section_pair(Zr5MidiHandler* handler, SpeakerSection section)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    u8 first = zr5_section_first(count, section);
    if (first == 0) return {0, 0};
    // The centre stands alone in the first slot whatever its switch says; pairing it would draw in
    // the next section's loudspeaker.
    if (section == SpeakerSection_Center) return {first, 0};
    return zr5_pair_from_switches(handler, first);
}
