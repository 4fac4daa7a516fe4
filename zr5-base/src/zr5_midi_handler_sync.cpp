// zr5_midi_handler_sync.cpp: source routing, and sub and stereo-pair
// syncing. Everything here compares the model and queues what brings the
// loudspeakers in line, with coalescing and no wait; nothing waits for them.
#include "orvik_log.h"
#include "zr5_midi_handler.h"

static u32 counted(Zr5MidiHandler* handler)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    return count > Zr5_MaxSpeakers ? Zr5_MaxSpeakers : count;
}

static void queue_to(Zr5MidiHandler* handler, u32 index, u32 controller, u32 value)
{
    zr5_midi_add_to_queue(handler, oa_midi_message(zr5_status_for_channel(index), controller, value), 0.0f, 1);
}

// [SECTION] Source routing
// The two values of a pair swapped left for right: one explicit channel
// each, by which of the two is the lead.
static void swapped_pair(Zr5MidiHandler* handler, u32 first, u8 base, u8* v1, u8* v2)
{
    Zr5SectionPair pair = zr5_pair_from_switches(handler, first);
    if (pair.lead < pair.right)
    {
        *v1 = (u8)((base & ~0x05) + 1);
        *v2 = 0x30;
    }
    else
    {
        *v1 = (u8)(base & ~0x04);
        *v2 = 0x31;
    }
}

static void route_locked(Zr5MidiHandler* handler, Zr5SourceKind kind, u32 options)
{
    u32 count = counted(handler);
    // A routing that mixes the LFE in caps the level from its first message
    // on (the level guard reads the options); one that stops mixing it
    // lifts the cap only once all of its messages are queued.
    if (options & Zr5SourceOption_LfeToCenter) handler->sourceOptions.store(options, std::memory_order_relaxed);
    u8 k = (u8)kind;
    u8 a = k == Zr5SourceKind_Digital1 ? (u8)Zr5SourceKind_Digital : k;
    u8 b = (k == Zr5SourceKind_Digital && (options & Zr5SourceOption_FourOrMore) && !(options & Zr5SourceOption_Vendelhof))
               ? (u8)Zr5SourceKind_Digital1
               : k;
    u8 f1 = k, f2 = a, m = b, r1 = b, r2 = a, s1 = b, s2 = a;
    if (k != Zr5SourceKind_Analog)
    {
        // A swap picks the explicit channels of the own-channel routing; mono
        // and side already play the same on both sides.
        bool own = (k & Zr5SourceRouting_Mask) == Zr5SourceRouting_Own;
        if (own && (options & Zr5SourceOption_SwapFront) && count >= 2) swapped_pair(handler, 1, k, &f1, &f2);
        if (options & Zr5SourceOption_LfeToCenter) m = (u8)((b & ~0x06) + 2);
        u8 rear = zr5_section_first(count, SpeakerSection_Rear);
        if (own && (options & Zr5SourceOption_SwapRear) && count >= 4) swapped_pair(handler, rear, b, &r1, &r2);
        u8 surround = zr5_section_first(count, SpeakerSection_Surround);
        if (own && (options & Zr5SourceOption_SwapSurround) && count >= 6)
            swapped_pair(handler, surround, b, &s1, &s2);
    }
    else
    {
        f1 = f2 = m = r1 = r2 = s1 = s2 = Zr5SourceKind_Analog;
    }

    bool odd = (count & 1) != 0;
    if (count >= 6)
        OA_LOG(handler->logGroup, OA_LogLevel_Danger,
               odd ? "Treating odd speakerCount >5 as pairs + center" : "Treating even speakerCount >5 as pairs");

    // The centre's Balance; an even count has no centre, and a Balance to all
    // would overwrite every section's own offsets.
    u32 balance = (options & Zr5SourceOption_LfeToCenter) && k != Zr5SourceKind_Analog ? 64 + 48 : 64;
    if (count == 1) queue_to(handler, 1, Zr5Controller_Balance, balance);
    else if (odd && count >= 3) queue_to(handler, 3, Zr5Controller_Balance, balance);

    u8 values[Zr5_MaxSpeakers + 1] = {};
    if (count == 1) values[1] = m;
    else if (count >= 2)
    {
        values[1] = f1;
        values[2] = f2;
        if (count == 3) values[3] = m;
        else if (count == 4)
        {
            values[3] = r1;
            values[4] = r2;
        }
        else if (count == 5)
        {
            values[3] = m;
            values[4] = r1;
            values[5] = r2;
        }
        else if (count >= 6)
        {
            u32 n = 3;
            if (odd) values[n++] = m;
            values[n++] = s1;
            values[n++] = s2;
            for (u32 pairIndex = 0; n <= count; pairIndex++) values[n++] = (pairIndex & 1) ? r2 : r1;
        }
    }
    for (u32 n = 1; n <= count; n++) queue_to(handler, n, Zr5Controller_Source, values[n] & Zr5Source_SendMask);
    handler->sourceOptions.store(options, std::memory_order_relaxed);
}

void zr5_midi_set_global_source(Zr5MidiHandler* handler, Zr5SourceKind kind, u32 options)
{
    std::lock_guard<std::mutex> hold(handler->routeLock);
    route_locked(handler, kind, options);
}

void zr5_midi_set_global_source_again(Zr5MidiHandler* handler, Zr5SourceKind kind)
{
    std::lock_guard<std::mutex> hold(handler->routeLock);
    route_locked(handler, kind, handler->sourceOptions.load(std::memory_order_relaxed));
}

// [SECTION] Sub options
u32 zr5_check_sub_options(Zr5MidiHandler* handler)
{
    u32 count = counted(handler);
    Zr5Speaker* speakers = handler->manager.speakers;
    u32 result = 0;
    if (count >= 2)
    {
        u8 leads[4] = {};
        leads[0] = zr5_section_pair(handler, SpeakerSection_Front).lead;
        leads[1] = zr5_section_first(count, SpeakerSection_Center);
        leads[2] = zr5_section_pair(handler, SpeakerSection_Rear).lead;
        leads[3] = zr5_section_pair(handler, SpeakerSection_Surround).lead;
        u32 withSub = 0, orvik = 0, thirdParty = 0;
        for (u8 lead : leads)
        {
            if (!zr5_is_speaker_index(lead)) continue;
            u32 type = speakers[lead].subState & Zr5SubType_TypeMask;
            if (type == Zr5SubType_None) continue;
            withSub++;
            if (type == Zr5SubType_ThirdParty) thirdParty++;
            else orvik++;
        }
        if (orvik) result |= Zr5SubOption_SomeOrvik;
        if (orvik && orvik == withSub) result |= Zr5SubOption_AllOrvik;
        if (thirdParty) result |= Zr5SubOption_SomeThirdParty;
        if (thirdParty && thirdParty == withSub) result |= Zr5SubOption_AllThirdParty;
    }
    u8 firmware = speakers[0].firmware;
    u32 major = firmware >> 4, minor = firmware & 0x0F;
    if (major > 1 || (major == 1 && minor >= 8)) result |= Zr5SubOption_Firmware18;
    return result;
}

// [SECTION] Sub syncing
static bool index_in_range(Zr5MidiHandler* handler, u8 leftIdx, u8 rightIdx)
{
    u8 speakerCount = (u8)counted(handler);
    if (!(leftIdx <= speakerCount))
        oa_assert_values(__FILE__, __LINE__, "leftIdx <= handler->manager.speakerCount", "<=", leftIdx, speakerCount);
    if (!(rightIdx <= speakerCount))
        oa_assert_values(__FILE__, __LINE__, "rightIdx <= handler->manager.speakerCount", "<=", rightIdx,
                         speakerCount);
    // Past the last record nothing is touched or sent.
    return leftIdx <= Zr5_MaxSpeakers && rightIdx <= Zr5_MaxSpeakers;
}

static void queue_sub_state(Zr5MidiHandler* handler, u32 index, u8 state)
{
    queue_to(handler, index, Zr5Controller_SubState, zr5_substate_from_subtype(state));
    if ((state & Zr5SubType_TypeMask) == Zr5SubType_ThirdParty)
        queue_to(handler, index, Zr5Controller_SubInv, (state & Zr5SubType_Polarity) ? 1 : 0);
}

void zr5_midi_sync_sub_types(Zr5MidiHandler* handler, u8 lead, u8 right, u32 options)
{
    if (lead == 0) return;
    if (!index_in_range(handler, lead, right)) return;
    Zr5Speaker* speakers = handler->manager.speakers;
    u8 s = speakers[lead].subState;
    u8 t = s & Zr5SubType_TypeMask;
    if ((options & Zr5SubOption_SomeOrvik) && (options & Zr5SubOption_Firmware18) && t <= Zr5SubType_ThirdParty)
        t |= Zr5SubType_ExtraFlag;
    u8 n = (u8)(t | (s & Zr5SubType_Polarity));
    if (n != s) queue_sub_state(handler, lead, n);
    if (right == 0) return;
    // Only a sub of another make carries its polarity; for the others no
    // message changes that bit, so it is not compared.
    u8 compared = (n & Zr5SubType_TypeMask) == Zr5SubType_ThirdParty ? 0x0F : 0x07;
    if ((speakers[right].subState & compared) != (n & compared)) queue_sub_state(handler, right, n);
}

void zr5_midi_sync_sub(Zr5MidiHandler* handler)
{
    u32 options = zr5_check_sub_options(handler);
    u32 count = counted(handler);
    if (count >= 2)
    {
        Zr5SectionPair front = zr5_section_pair(handler, SpeakerSection_Front);
        zr5_midi_sync_sub_types(handler, front.lead, front.right, options);
        if ((count & 1) && count >= 3) zr5_midi_sync_sub_types(handler, 3, 0, options);
        if (count >= 4)
        {
            Zr5SectionPair rear = zr5_section_pair(handler, SpeakerSection_Rear);
            zr5_midi_sync_sub_types(handler, rear.lead, rear.right, options);
        }
        if (count >= 6)
        {
            Zr5SectionPair surround = zr5_section_pair(handler, SpeakerSection_Surround);
            zr5_midi_sync_sub_types(handler, surround.lead, surround.right, options);
        }
    }
    // A Special still waiting (a preset's, a page's) is newer than what the
    // loudspeakers reported, and this one takes its place in the queue: it
    // starts from that value, or it would send the old options back.
    u8 special = handler->manager.speakers[0].special;
    u8 waiting;
    if (zr5_midi_queue_newest_value(handler, Zr5Controller_Special, &waiting)) special = waiting;
    if (!(special & Zr5Special_LowLatency))
    {
        // Mixed subs on firmware older than 1.8 need low latency on all.
        options = zr5_check_sub_options(handler);
        if ((options & (Zr5SubOption_SomeOrvik | Zr5SubOption_SomeThirdParty)) &&
            !(options & (Zr5SubOption_AllOrvik | Zr5SubOption_AllThirdParty | Zr5SubOption_Firmware18)))
            special |= Zr5Special_LowLatency;
    }
    queue_to(handler, 0, Zr5Controller_Special, special);
}

// [SECTION] Stereo pairs
void zr5_midi_sync_stereo_pair(Zr5MidiHandler* handler, u8 lead, u8 right)
{
    if (lead == 0 || right == 0) return;
    if (!index_in_range(handler, lead, right)) return;
    Zr5Speaker* l = &handler->manager.speakers[lead];
    Zr5Speaker* r = &handler->manager.speakers[right];
    // A loudspeaker has one HighPass, kept apart by whether a sub is set:
    // only the one for the lead's sub type is brought in line.
    bool withSub = (l->subState & Zr5SubType_TypeMask) != 0;
    if (!withSub && r->highPass != l->highPass) queue_to(handler, right, Zr5Controller_HighPass, l->highPass);
    if (r->subHighPass != l->subHighPass) queue_to(handler, right, Zr5Controller_SubHighPass, l->subHighPass);
    if (withSub && r->highPassWithSub != l->highPassWithSub)
        queue_to(handler, right, Zr5Controller_HighPass, l->highPassWithSub);
    if (r->highShelf != l->highShelf) queue_to(handler, right, Zr5Controller_HighShelf, l->highShelf);
    r->toedIn = l->toedIn.load();
}

void zr5_midi_sync_pairs(Zr5MidiHandler* handler)
{
    const SpeakerSection sections[3] = {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround};
    for (SpeakerSection section : sections)
    {
        Zr5SectionPair pair = zr5_section_pair(handler, section);
        zr5_midi_sync_stereo_pair(handler, pair.lead, pair.right);
    }
}
