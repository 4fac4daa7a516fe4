// ring_sim.cpp: the simulated ring (see ring_sim.h for the behaviour).
//
// [SECTION] Framing
// [SECTION] Links and deliveries
// [SECTION] Loudspeaker
// [SECTION] Remote unit
// [SECTION] Set-up and topology
// [SECTION] Traffic, faults and reading
// [SECTION] Real time
#include "ring_sim.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include <algorithm>

namespace {

// The lock is recursive because public functions take it and then call one another:
// ring_sim_add_speaker calls ring_sim_speaker_count, and ring_sim_reset calls ring_sim_add_remote.
// A plain mutex would deadlock there. The helpers in this namespace take no lock themselves and
// expect their caller to hold it.
typedef std::lock_guard<std::recursive_mutex> Guard;

// Bytes per EEPROM block, indexed by eeBlock. The value RING_SIM_EEPROM_BLOCKS is one past the
// last block and stands for "none chosen", so it must not be used as an index here.
const u32 kEepromBlockSizes[RING_SIM_EEPROM_BLOCKS] = {1024, 240, 240, 4};

// [SECTION] Framing
u32 message_length(u8 status)
{
    // The length counts the status byte itself: 0x80 to 0xBF and 0xE0 to 0xEF take two data bytes,
    // 0xC0 to 0xDF take one.
    if (status < 0xC0) return 3;
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    switch (status)
    {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1; // F4..F6 (F0, F7 and F8.. are handled before)
    }
}

// Hands on whatever is pending, whole or cut short, so a message that lost a byte still travels as
// a shorter unit. Clearing expected also means there is no running status: data bytes after a
// finished message come out one by one as strays.
void framer_flush(RingSimFramer* framer, std::vector<std::vector<u8>>* units)
{
    if (!framer->pending.empty()) units->push_back(framer->pending);
    framer->pending.clear();
    framer->expected = 0;
    framer->sysex = false;
}

// Sorts a byte stream into units, keeping the unfinished one in the framer between calls. B0 07 60
// gives one unit at the third byte. If 07 is lost, B0 60 stays pending until the next status byte
// below F8 pushes it out as a two-byte unit.
void framer_feed(RingSimFramer* framer, u8 byte, std::vector<std::vector<u8>>* units)
{
    // The pending message is left alone, so a real-time byte in the middle of a message comes out
    // ahead of it.
    if (byte >= 0xF8)
    {
        // Real-time bytes may fall anywhere and break nothing.
        units->push_back({byte});
    }
    else if (byte == 0xF0)
    {
        framer_flush(framer, units);
        framer->sysex = true;
        framer->pending.push_back(byte);
    }
    else if (byte == 0xF7)
    {
        // Inside a SysEx the F7 belongs to the unit and closes it. Outside one, an unfinished
        // message is pushed out first, then F7 follows as a unit of its own.
        if (framer->sysex)
        {
            framer->pending.push_back(byte);
            framer_flush(framer, units);
        }
        else
        {
            framer_flush(framer, units);
            units->push_back({byte});
        }
    }
    else if (byte & 0x80)
    {
        framer_flush(framer, units);
        framer->pending.push_back(byte);
        framer->expected = message_length(byte);
        if (framer->expected == 1) framer_flush(framer, units);
    }
    else if (framer->sysex)
    {
        framer->pending.push_back(byte);
    }
    else if (framer->expected)
    {
        framer->pending.push_back(byte);
        if (framer->pending.size() == framer->expected) framer_flush(framer, units);
    }
    else
    {
        units->push_back({byte}); // a stray data byte
    }
}

// The exact size matters: speaker_unit and remote_unit read unit[1] and unit[2] once this holds,
// and units shortened by a dropped byte must fail here.
bool is_control_change(const std::vector<u8>& unit)
{
    return unit.size() == 3 && (unit[0] & 0xF0) == Zr5Status_ControlChange && unit[1] < 0x80 && unit[2] < 0x80;
}

// [SECTION] Links and deliveries
u32 node_index(RingSim* sim, const RingSimNode* node)
{
    // Hop i is the cable into node i, and the hop numbered nodes.size() is the cable back into the
    // host. Indexes shift when a node is added or removed, so they are looked up at the time of
    // use.
    for (u32 i = 0; i < sim->nodes.size(); ++i)
        if (sim->nodes[i].get() == node) return i;
    return (u32)sim->nodes.size();
}

RingSimLink* hop_link(RingSim* sim, u32 hop)
{
    if (hop < sim->nodes.size()) return &sim->nodes[hop]->in;
    return &sim->hostIn;
}

// Null means the host; advance_to tells the two kinds of delivery apart by it.
RingSimNode* hop_target(RingSim* sim, u32 hop)
{
    return hop < sim->nodes.size() ? sim->nodes[hop].get() : nullptr;
}

// Puts one message on a cable: message faults first, then byte faults, then the arrival time, then
// a place in the queue. Nothing is handled here; the target sees the bytes when advance_to reaches
// their time.
void link_send(RingSim* sim, u32 hop, const u8* data, u32 size)
{
    RingSimLink* link = hop_link(sim, hop);
    RingSimNode* target = hop_target(sim, hop);
    // Counted before the faults are compared, so a fault's position is counted from 1. A message
    // dropped whole counts here, but its bytes do not go into link->bytes.
    link->messages += 1;
    bool drop = false;
    u64 extraUs = 0;
    // The index moves on only when nothing was erased, because erasing slides the next fault into
    // place i. Several delays for the same message add up.
    for (size_t i = 0; i < link->faults.size();)
    {
        RingSimFault& fault = link->faults[i];
        bool hit = fault.kind != RingSimFault_DropByte && fault.at == link->messages;
        if (hit && fault.kind == RingSimFault_DropMessage) drop = true;
        if (hit && fault.kind == RingSimFault_DelayMessage) extraUs += fault.extraUs;
        if (hit) link->faults.erase(link->faults.begin() + (long)i);
        else ++i;
    }
    if (drop)
    {
        link->droppedMessages += 1;
        return;
    }
    std::vector<u8> kept;
    kept.reserve(size);
    for (u32 i = 0; i < size; ++i)
    {
        // Dropped bytes are counted too, so later byte faults keep their positions on the cable.
        link->bytes += 1;
        bool dropByte = false;
        for (size_t f = 0; f < link->faults.size(); ++f)
        {
            if (link->faults[f].kind == RingSimFault_DropByte && link->faults[f].at == link->bytes)
            {
                dropByte = true;
                link->faults.erase(link->faults.begin() + (long)f);
                break;
            }
        }
        if (dropByte) link->droppedBytes += 1;
        else kept.push_back(data[i]);
    }
    // A message that lost all its bytes neither arrives nor occupies the cable.
    if (kept.empty()) return;

    u64 arrival;
    if (sim->byteRate)
    {
        // The cable carries one message at a time: a second one sent at the same moment starts
        // when the first has finished. Three bytes occupy it for 3 * RING_SIM_US_PER_BYTE; the
        // delays come on top and do not keep it busy.
        u64 start = std::max(sim->nowUs, link->busyUntilUs);
        u64 finish = start + (u64)kept.size() * RING_SIM_US_PER_BYTE;
        link->busyUntilUs = finish;
        arrival = finish + link->delayUs + extraUs;
    }
    else
    {
        arrival = sim->nowUs + link->delayUs + extraUs;
    }
    // A delayed message holds back those behind it: if one is due at 5000 us and the next would
    // arrive at 1000 us, both arrive at 5000 and seq settles which goes first.
    arrival = std::max(arrival, link->lastArrivalUs); // a cable keeps its order
    link->lastArrivalUs = arrival;

    RingSimDelivery delivery = {arrival, sim->seq++, target, std::move(kept)};
    // The queue stays sorted by time, then by sending order, and advance_to relies on this by
    // taking from the front. An unsorted insert would deliver messages late or out of turn.
    auto at = std::upper_bound(sim->inFlight.begin(), sim->inFlight.end(), delivery,
                               [](const RingSimDelivery& a, const RingSimDelivery& b) {
                                   return a.timeUs != b.timeUs ? a.timeUs < b.timeUs : a.seq < b.seq;
                               });
    sim->inFlight.insert(at, std::move(delivery));
    // The real-time thread may be asleep until a later delivery.
    if (sim->running.load()) sim->wake.notify_all();
}

// What a node sends goes onto the hop after it.
void node_pass(RingSim* sim, RingSimNode* node, const u8* data, u32 size)
{
    link_send(sim, node_index(sim, node) + 1, data, size);
}

void node_pass(RingSim* sim, RingSimNode* node, const std::vector<u8>& unit)
{
    node_pass(sim, node, unit.data(), (u32)unit.size());
}

void deliver_to_host(RingSim* sim, const std::vector<u8>& bytes)
{
    // Logged before the bytes take either route, so the traffic shows what reached the host even
    // when no input ring is set.
    sim->traffic.push_back({sim->nowUs, false, bytes});
    if (sim->running.load())
    {
        // In real time the bytes only wait here; ring_sim_run passes them to the program with the
        // lock released.
        sim->outbox.insert(sim->outbox.end(), bytes.begin(), bytes.end());
        return;
    }
    CircularBuffer* ring = sim->inputRing;
    if (!ring || !ring->base) return;
    // As the platform's input thread: bytes first, then the index (release);
    // it never waits for room.
    u64 write = __atomic_load_n(&ring->writeIndex, __ATOMIC_RELAXED);
    // The index runs on without wrapping and the mask picks the place: with a mask of 255 and an
    // index of 254, three bytes land at 254, 255 and 0.
    for (size_t i = 0; i < bytes.size(); ++i) ring->base[(write + i) & ring->mask] = bytes[i];
    __atomic_fetch_add(&ring->writeIndex, (u64)bytes.size(), __ATOMIC_RELEASE);
}

// [SECTION] Loudspeaker
u8 opmode_status(u8 opMode)
{
    // The byte read back has its own bit layout, not that of the stored opMode. Both dim levels
    // show as one Dim bit, so a reader cannot tell Dim1 from Dim2.
    u8 s = 0;
    if (opMode & Zr5OpModeBit_Magnify) s |= Zr5OpModeStatus_Magnify;
    if (opMode & Zr5OpModeBit_SmallBox) s |= Zr5OpModeStatus_SmallBox;
    if (opMode & Zr5OpModeBit_PortedBox) s |= Zr5OpModeStatus_PortedBox;
    if (opMode & Zr5OpModeBit_Mute) s |= Zr5OpModeStatus_Mute;
    if (opMode & Zr5OpModeBit_Bit4) s |= Zr5OpModeStatus_Bit4;
    if (opMode & (Zr5OpModeBit_Dim1 | Zr5OpModeBit_Dim2)) s |= Zr5OpModeStatus_Dim;
    return s;
}

void apply_opmode(RingSimSpeaker* sp, u8 command)
{
    // The value is a command, not a new register value, so each case changes its own bits and
    // leaves the rest. Small box and ported box exclude each other, as do the two dim levels, and
    // either box-off command clears both boxes. Unknown commands change nothing.
    u8& o = sp->opMode;
    switch (command)
    {
    case Zr5OpMode_ClearAll: o = 0; break;
    case Zr5OpMode_MuteOn: o |= Zr5OpModeBit_Mute; break;
    case Zr5OpMode_MuteOff: o &= (u8)~Zr5OpModeBit_Mute; break;
    case Zr5OpMode_MagnifyOn: o |= Zr5OpModeBit_Magnify; break;
    case Zr5OpMode_MagnifyOff: o &= (u8)~Zr5OpModeBit_Magnify; break;
    case Zr5OpMode_SimSmallBoxOn: o = (u8)((o | Zr5OpModeBit_SmallBox) & ~Zr5OpModeBit_PortedBox); break;
    case Zr5OpMode_SimPortedBoxOn: o = (u8)((o | Zr5OpModeBit_PortedBox) & ~Zr5OpModeBit_SmallBox); break;
    case Zr5OpMode_SimSmallBoxOff:
    case Zr5OpMode_SimPortedBoxOff: o &= (u8) ~(Zr5OpModeBit_SmallBox | Zr5OpModeBit_PortedBox); break;
    case Zr5OpMode_Bit4On: o |= Zr5OpModeBit_Bit4; break;
    case Zr5OpMode_Bit4Off: o &= (u8)~Zr5OpModeBit_Bit4; break;
    case Zr5OpMode_Dim1: o = (u8)((o | Zr5OpModeBit_Dim1) & ~Zr5OpModeBit_Dim2); break;
    case Zr5OpMode_Dim2: o = (u8)((o | Zr5OpModeBit_Dim2) & ~Zr5OpModeBit_Dim1); break;
    case Zr5OpMode_DimOff: o &= (u8) ~(Zr5OpModeBit_Dim1 | Zr5OpModeBit_Dim2); break;
    default: break;
    }
}

void apply_setting_only(RingSimSpeaker* sp, u8 k, u8 v);

// The clock of the time above the ceiling, after any change of a register.
void follow_above(RingSimSpeaker* sp, u64 nowUs)
{
    // RING_SIM_WITHIN in aboveSinceUs means no spell is running. A rise stamps the time once; the
    // fall closes the spell. Above from 2000 us to 5000 us makes longestAboveUs at least 3000. A
    // spell still running is not in longestAboveUs yet.
    bool above = sp->volume > ring_sim_ceiling(sp);
    if (above && sp->aboveSinceUs == RING_SIM_WITHIN) sp->aboveSinceUs = nowUs;
    else if (!above && sp->aboveSinceUs != RING_SIM_WITHIN)
    {
        sp->longestAboveUs = std::max(sp->longestAboveUs, nowUs - sp->aboveSinceUs);
        sp->aboveSinceUs = RING_SIM_WITHIN;
    }
}

// A setting (never a query) addressed to this loudspeaker or to all.
void apply_setting(RingSim* sim, RingSimSpeaker* sp, u8 k, u8 v)
{
    // The register changes first because the ceiling depends on source, sensitivity and balance as
    // well as on volume; the check below must see the new state.
    apply_setting_only(sp, k, v);
    // Defaults 2 changes nothing this peer keeps: only the factory reset counts.
    bool level = k == Zr5Controller_Volume || k == Zr5Controller_Source || k == Zr5Controller_AnaSens ||
                 k == Zr5Controller_Balance || (k == Zr5Controller_Defaults && v == Zr5Defaults_Factory);
    // Counts settings, not crossings: a volume that stays above the ceiling through two Source
    // messages adds 2.
    if (level && sp->volume > ring_sim_ceiling(sp)) sp->aboveCeiling += 1;
    follow_above(sp, sim->nowUs);
}

void apply_setting_only(RingSimSpeaker* sp, u8 k, u8 v)
{
    switch (k)
    {
    case Zr5Controller_Balance: sp->balance = v; break;
    case Zr5Controller_Defaults:
        // Values above 2 are counted under 0, which keeps the index in range.
        sp->defaultsCount[v <= 2 ? v : 0] += 1;
        if (v == Zr5Defaults_Factory) ring_sim_factory_registers(sp);
        break;
    case Zr5Controller_OpMode: apply_opmode(sp, v); break;
    case Zr5Controller_HighPass: sp->highPass = v; break;
    case Zr5Controller_SubState: sp->subState = v & (Zr5SubStateWire_CodeMask | Zr5SubStateWire_ExtraFlag); break;
    case Zr5Controller_SubHighPass: sp->subHighPass = v; break;
    case Zr5Controller_Volume: sp->volume = v; break;
    case Zr5Controller_AnaSens: sp->anaSens = v; break;
    case Zr5Controller_HighShelf: sp->highShelf = v; break;
    case Zr5Controller_LowShelf: sp->lowShelf = v; break;
    case Zr5Controller_Special: sp->special = v; break;
    // The side switch is not stored here. ring_sim_register adds it from rightSide when the source
    // is read, so a setting cannot change it.
    case Zr5Controller_Source: sp->source = v & Zr5Source_SendMask; break;
    case Zr5Controller_SubDly: sp->subDelay = v; break;
    case Zr5Controller_SubInv: sp->subInv = v; break;
    case Zr5Controller_SubGain: sp->subGain = v; break;
    case Zr5Controller_Led: sp->led = v; break;
    case Zr5Controller_EEUnlock:
        // Locking also forgets the chosen block, so after the next unlock a block must be chosen
        // again before a read or write reaches a byte.
        if (v == Zr5EEUnlock_Guard) sp->eeUnlocked = 1;
        else if (v == Zr5EEUnlock_Lock)
        {
            sp->eeUnlocked = 0;
            sp->eeBlock = RING_SIM_EEPROM_BLOCKS;
        }
        break;
    case Zr5Controller_EEBlock:
        // Choosing a block, even the same one again, rewinds to its first byte. A number out of
        // range is ignored and the old block and position stay.
        if (v < RING_SIM_EEPROM_BLOCKS)
        {
            sp->eeBlock = v;
            sp->eeOffset = 0;
        }
        break;
    case Zr5Controller_Upload: sp->uploadCount += 1; break;
    case Zr5Controller_Reboot: sp->rebootCount += 1; break;
    default: break;
    }
}

// The byte at the EEPROM position, moving on; null past the block or while
// locked.
u8* eeprom_next(RingSimSpeaker* sp)
{
    // In a 240-byte block the offsets 0 to 239 are handed out one by one, then null follows until
    // a block is chosen again.
    if (!sp->eeUnlocked || sp->eeBlock >= RING_SIM_EEPROM_BLOCKS) return nullptr;
    if (sp->eeOffset >= kEepromBlockSizes[sp->eeBlock]) return nullptr;
    return &sp->eeprom[sp->eeBlock][sp->eeOffset++];
}

// The query itself is not passed on; the reply takes its place on the next hop. Where this returns
// early, nothing goes out, so the sender has to notice the silence by a timeout.
void answer_query(RingSim* sim, RingSimNode* node, u8 k, u8 v)
{
    RingSimSpeaker* sp = &node->speaker;
    u8 reply[3] = {Zr5Status_Reply, k, 0};
    switch (k)
    {
    case Zr5Controller_GetStatus:
    {
        if (v >= 0x80 || sp->silentStatus[v]) return;
        // A negative value means there is no such register, and the query stays unanswered.
        int value = ring_sim_register(sp, v);
        if (value < 0) return;
        // The reply names the register that was asked for, not GetStatus, so the receiver can
        // match it to its question.
        reply[1] = v;
        reply[2] = (u8)value;
        break;
    }
    case Zr5Controller_FW:
        if (v == Zr5Query_CountValue || sp->silentQuery[k]) return; // the count query dies here
        reply[2] = sp->firmware & 0x7F;
        break;
    case Zr5Controller_Build:
        if (sp->silentQuery[k]) return;
        reply[2] = sp->build & 0x7F;
        break;
    case Zr5Controller_EEWrite:
    case Zr5Controller_EEWriteHigh:
    {
        u8* at = eeprom_next(sp);
        // A data byte carries 7 bits, so the controller supplies the eighth. Writing 0xA5 comes as
        // EEWriteHigh with 0x25: 0xA5 is stored and the answer is the inverted low bits, 0x5A. The
        // byte is stored before the silence check, so a silenced write still takes effect, and a
        // write with no byte to go to is answered all the same.
        if (at) *at = (u8)(v | (k == Zr5Controller_EEWriteHigh ? 0x80 : 0));
        if (sp->silentQuery[k]) return;
        reply[2] = (u8)(~v & 0x7F);
        break;
    }
    case Zr5Controller_EERead:
    {
        // The position moves on even when the answer is silenced. With no byte available the
        // answer is 0. A stored 0x9C comes back as EEReadHigh with 0x1C.
        u8* at = eeprom_next(sp);
        u8 d = at ? *at : 0;
        if (sp->silentQuery[k]) return;
        reply[1] = (d & 0x80) ? Zr5Controller_EEReadHigh : Zr5Controller_EERead;
        reply[2] = d & 0x7F;
        break;
    }
    default: return;
    }
    node_pass(sim, node, reply, 3);
}

// Handles one framed unit at loudspeaker `number`, counted from 1. The unit is taken by value
// because its channel may be rewritten before it goes on.
void speaker_unit(RingSim* sim, RingSimNode* node, u32 number, std::vector<u8> unit)
{
    RingSimSpeaker* sp = &node->speaker;
    sp->received += 1;
    // The hook sees the unit before any decoding, and a true result ends its journey here: it is
    // neither applied nor passed on.
    if (sp->hook && sp->hook(sp->hookUser, sim, number, unit.data(), (u32)unit.size())) return;
    if (!is_control_change(unit))
    {
        node_pass(sim, node, unit);
        return;
    }
    u8 channel = unit[0] & 0x0F;
    u8 k = unit[1], v = unit[2];
    if (channel == Zr5Channel_All)
    {
        // A setting for all is applied and then passed, so it reaches those behind and comes back
        // to the host. A query on this channel goes round without an answer.
        if (!zr5_controller_is_query(k)) apply_setting(sim, sp, k, v);
        node_pass(sim, node, unit);
    }
    else if (channel == Zr5Channel_First)
    {
        // loseAfter lets that many messages through before the losses begin: with loseAfter 1 and
        // loseNext 2 the first arrives, the next two are lost and the fourth arrives. Only
        // messages addressed to this loudspeaker count.
        if (sp->loseNext[k & 0x7F] && sp->loseAfter[k & 0x7F])
            sp->loseAfter[k & 0x7F] -= 1;
        else if (sp->loseNext[k & 0x7F])
        {
            sp->loseNext[k & 0x7F] -= 1; // lost on the cable: it never arrives
            sp->lost += 1;
            sp->received -= 1;
            return;
        }
        if (zr5_controller_is_query(k)) answer_query(sim, node, k, v);
        else apply_setting(sim, sp, k, v);
    }
    else if (channel <= Zr5Channel_Last)
    {
        // Addressing works by counting down. A message sent on Zr5Channel_First + 2 loses 1 at
        // each of the first two loudspeakers, and the third finds Zr5Channel_First and takes it.
        // Remote units do not count.
        unit[0] -= 1;
        node_pass(sim, node, unit);
    }
    else
    {
        node_pass(sim, node, unit); // 14 and 15 go round untouched
    }
}

// [SECTION] Remote unit
u8* remote_field(RingSimRemote* remote, u8 k)
{
    // Null for a controller the unit has no field for. Each controller from HWVolume to
    // HWBrightness must have a case here, since remote_unit writes through the result for that
    // range without a check.
    switch (k)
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

void remote_unit(RingSim* sim, RingSimNode* node, const std::vector<u8>& unit)
{
    RingSimRemote* remote = &node->remote;
    if (is_control_change(unit) && (unit[0] & 0x0F) == Zr5Channel_All)
    {
        u8 k = unit[1], v = unit[2];
        if (k >= Zr5Controller_HWVolume && k <= Zr5Controller_HWBrightness)
        {
            *remote_field(remote, k) = v; // its display state: kept, not passed
            remote->kept += 1;
            return;
        }
        // Unlike the display controllers above, this one is kept and also passed on.
        if (k == Zr5Controller_HWSlave) remote->slave = v;
        if (k == Zr5Controller_Volume && remote->reflectVolume)
        {
            // The original goes first and its reflection follows on the same hop, so whoever is
            // behind sees Volume before HWVolume.
            node_pass(sim, node, unit);
            remote->volume = v;
            u8 reflected[3] = {Zr5Status_All, Zr5Controller_HWVolume, v};
            node_pass(sim, node, reflected, 3);
            return;
        }
    }
    node_pass(sim, node, unit);
}

void node_receive(RingSim* sim, RingSimNode* node, const std::vector<u8>& bytes)
{
    std::vector<std::vector<u8>> units;
    // The framer belongs to the node and outlives the delivery, so a message split over two
    // deliveries is put together again.
    for (u8 byte : bytes) framer_feed(&node->framer, byte, &units);
    u32 number = 0;
    if (!node->isRemote)
    {
        // The number is worked out anew at each delivery because loudspeakers may have come or
        // gone. Remote units are skipped: in loudspeaker, remote, loudspeaker the third node has
        // number 2.
        for (u32 i = 0; i < sim->nodes.size(); ++i)
        {
            if (!sim->nodes[i]->isRemote) ++number;
            if (sim->nodes[i].get() == node) break;
        }
    }
    for (std::vector<u8>& unit : units)
    {
        if (node->isRemote) remote_unit(sim, node, unit);
        else speaker_unit(sim, node, number, std::move(unit));
    }
}

void advance_to(RingSim* sim, u64 targetUs)
{
    // A hook is handed the simulator and may call functions that advance the clock. Such a nested
    // call returns at once, so deliveries are not handled inside one another.
    if (sim->advancing) return;
    sim->advancing = true;
    // The front is read again each turn because handling a delivery can queue more that are also
    // due. With 1000 us a hop, no byte rate and three nodes, a message takes four hops, and one
    // advance of 4000 us brings it back to the host.
    while (!sim->inFlight.empty() && sim->inFlight.front().timeUs <= targetUs)
    {
        // Moved out and erased before it is handled: handling inserts into the same queue, which
        // would invalidate a reference to its front.
        RingSimDelivery delivery = std::move(sim->inFlight.front());
        sim->inFlight.erase(sim->inFlight.begin());
        // The clock stops at each delivery's own time, so what a node sends in response is stamped
        // from then and not from the end of the advance. It does not run backwards.
        sim->nowUs = std::max(sim->nowUs, delivery.timeUs);
        if (delivery.target) node_receive(sim, delivery.target, delivery.bytes);
        else deliver_to_host(sim, delivery.bytes);
    }
    sim->nowUs = std::max(sim->nowUs, targetUs);
    sim->advancing = false;
}

u64 monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (u64)now.tv_sec * 1000000000ull + (u64)now.tv_nsec;
}

// In real time the clock follows the wall clock before anything is stamped.
void catch_up(RingSim* sim)
{
    // Without the real-time thread this does nothing, and the clock moves only through
    // ring_sim_advance and ring_sim_advance_us.
    if (sim->running.load()) advance_to(sim, (monotonic_ns() - sim->startNs) / 1000);
}

RingSimLink new_link(RingSim* sim)
{
    RingSimLink link = {};
    link.delayUs = sim->hopDelayUs;
    link.lastArrivalUs = sim->nowUs;
    return link;
}

std::unique_ptr<RingSimNode> new_speaker(RingSim* sim, u32 number)
{
    std::unique_ptr<RingSimNode> node(new RingSimNode());
    node->isRemote = false;
    ring_sim_factory_registers(&node->speaker);
    // Even numbers start with the switch on the right. It is set once here and does not follow
    // later renumbering.
    node->speaker.rightSide = (number % 2) == 0;
    node->speaker.firmware = 0x18;
    node->speaker.build = 3;
    node->speaker.eeBlock = RING_SIM_EEPROM_BLOCKS;
    node->speaker.aboveSinceUs = RING_SIM_WITHIN;
    node->in = new_link(sim);
    return node;
}

RingSimNode* find_speaker(RingSim* sim, u32 n, u32* index)
{
    // Loudspeakers count from 1 and remote units are skipped, so n = 0 finds nothing. index is
    // written only on success.
    u32 number = 0;
    for (u32 i = 0; i < sim->nodes.size(); ++i)
    {
        if (sim->nodes[i]->isRemote) continue;
        if (++number == n)
        {
            if (index) *index = i;
            return sim->nodes[i].get();
        }
    }
    return nullptr;
}

RingSimNode* find_remote(RingSim* sim, u32* index)
{
    for (u32 i = 0; i < sim->nodes.size(); ++i)
    {
        if (sim->nodes[i]->isRemote)
        {
            if (index) *index = i;
            return sim->nodes[i].get();
        }
    }
    return nullptr;
}

void forget_deliveries_to(RingSim* sim, RingSimNode* node)
{
    // Queued deliveries hold a plain pointer to their node, so this must run before the node is
    // erased. What the node has already sent is addressed to the next one and still arrives.
    sim->inFlight.erase(std::remove_if(sim->inFlight.begin(), sim->inFlight.end(),
                                       [node](const RingSimDelivery& d) { return d.target == node; }),
                        sim->inFlight.end());
}

void add_fault(RingSim* sim, u32 hop, RingSimFaultKind kind, u32 nth, u64 extraUs)
{
    RingSimLink* link = hop_link(sim, hop);
    // The position is stored as an absolute count: on a cable that has carried 10 messages, nth 2
    // hits message 12. An nth of 0 is taken as 1, the next one.
    u64 base = kind == RingSimFault_DropByte ? link->bytes : link->messages;
    link->faults.push_back({kind, base + (nth ? nth : 1), extraUs});
}

} // namespace

// [SECTION] Set-up and topology
u8 ring_sim_ceiling(const RingSimSpeaker* speaker)
{
    u8 input = speaker->source & Zr5SourceInput_Mask;
    if (input == Zr5SourceKind_Analog) return ring_sim_analog_ceiling(speaker->anaSens);
    // Mixing the LFE in: a digital input's two channels and the LFE summed
    // (the mono routing) with its Balance raised 6 dB for it; the level then
    // keeps 6 dB below the top of the scale.
    bool mixing = input != 0 && (speaker->source & Zr5SourceRouting_Mask) == Zr5SourceRouting_Mono &&
                  speaker->balance >= 64 + 48;
    // Near the top of the volume scale one step is half a dB, as in ring_sim_analog_ceiling, so
    // 115 lies 12 steps or 6 dB below 127.
    return mixing ? 115 : 127;
}

u8 ring_sim_analog_ceiling(u8 anaSens)
{
    // The factory sensitivity 0x28 gives 40 / 8 + 4 = 9, a gain of 12, twice = 23, p = 149 and a
    // ceiling of 103, so the factory volume of 0x60 (96) is within it. The division makes eight
    // neighbouring values share a ceiling; sensitivities from 0 to 127 give 93 to 123.
    u32 gainDb = 21 - (anaSens / 8 + 4);
    u32 twice = 47 - 2 * gainDb; // twice 23.5 dB less the gain, on the program's scale
    u32 p = twice + 126;
    u32 code = p < 93 ? p / 2 : p - 46;
    return (u8)(code >= 1 && code <= 126 ? code : 127);
}

void ring_sim_factory_registers(RingSimSpeaker* sp)
{
    // Serves both a new loudspeaker and the factory reset by message, so counters, EEPROM,
    // firmware and hook are left alone.
    sp->volume = 0x60;
    sp->source = (u8)(Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
    sp->opMode = 0;
    sp->special = 0;
    sp->subState = Zr5SubStateWire_None;
    sp->highPass = 0x28;
    sp->subHighPass = 0;
    sp->subDelay = 0x37;
    sp->subGain = 0x40;
    sp->balance = 0x40;
    sp->led = 0x7F;
    sp->anaSens = 0x28;
    sp->lowShelf = 0x40;
    sp->highShelf = 0x40;
    sp->subInv = 0;
}

void ring_sim_reset(RingSim* sim, u32 speakers, int remoteAfter, u64 hopDelayUs)
{
    Guard guard(sim->lock);
    sim->nodes.clear();
    sim->inFlight.clear();
    sim->traffic.clear();
    sim->outbox.clear();
    sim->hostFramer = RingSimFramer{};
    sim->seq = 0;
    sim->nowUs = 0;
    // The clock and the delay must be set before the links are made, since new_link copies both.
    sim->hopDelayUs = hopDelayUs;
    sim->byteRate = false;
    sim->refuseUntilUs = 0;
    sim->hostIn = new_link(sim);
    for (u32 n = 1; n <= speakers; ++n) sim->nodes.push_back(new_speaker(sim, n));
    if (remoteAfter >= 0) ring_sim_add_remote(sim, (u32)remoteAfter);
}

void ring_sim_set_input_ring(RingSim* sim, CircularBuffer* ring)
{
    Guard guard(sim->lock);
    sim->inputRing = ring;
}

void ring_sim_set_hop_delay(RingSim* sim, u64 us)
{
    Guard guard(sim->lock);
    sim->hopDelayUs = us;
    // Messages already on their way keep their arrival times; the new delay applies to later
    // sends.
    for (auto& node : sim->nodes) node->in.delayUs = us;
    sim->hostIn.delayUs = us;
}

void ring_sim_set_byte_rate(RingSim* sim, bool on)
{
    Guard guard(sim->lock);
    sim->byteRate = on;
}

u32 ring_sim_speaker_count(RingSim* sim)
{
    Guard guard(sim->lock);
    u32 count = 0;
    for (auto& node : sim->nodes) count += node->isRemote ? 0 : 1;
    return count;
}

u32 ring_sim_host_hop(RingSim* sim)
{
    Guard guard(sim->lock);
    return (u32)sim->nodes.size();
}

RingSimSpeaker* ring_sim_add_speaker(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    catch_up(sim);
    u32 count = ring_sim_speaker_count(sim);
    if (n < 1 || n > count + 1) return nullptr;
    // n = count + 1 appends at the end of the ring, behind a remote unit too. A smaller n inserts
    // in front of that loudspeaker, and those behind move up by one number.
    u32 index = (u32)sim->nodes.size();
    if (n <= count) find_speaker(sim, n, &index);
    auto at = sim->nodes.insert(sim->nodes.begin() + index, new_speaker(sim, n));
    // Nodes are held by pointer, so this address survives later insertions. It ends when the
    // loudspeaker is removed or the ring is reset.
    return &(*at)->speaker;
}

void ring_sim_remove_speaker(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    catch_up(sim);
    u32 index;
    RingSimNode* node = find_speaker(sim, n, &index);
    if (!node) return;
    forget_deliveries_to(sim, node);
    sim->nodes.erase(sim->nodes.begin() + index);
}

void ring_sim_set_by_hand(RingSim* sim, u32 n, u8 controller, u8 value)
{
    Guard guard(sim->lock);
    catch_up(sim);
    RingSimNode* node = find_speaker(sim, n, nullptr);
    if (!node) return;
    // Goes round apply_setting on purpose of the count: aboveCeiling stays as it is, while the
    // time above the ceiling is still followed. No message is sent, so the host learns of the
    // change only by asking.
    apply_setting_only(&node->speaker, controller, value);
    follow_above(&node->speaker, sim->nowUs);
}

u64 ring_sim_longest_above_us(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    catch_up(sim);
    RingSimNode* node = find_speaker(sim, n, nullptr);
    if (!node) return 0;
    const RingSimSpeaker& sp = node->speaker;
    u64 longest = sp.longestAboveUs;
    // Adds the spell still running, which follow_above has not closed yet.
    if (sp.aboveSinceUs != RING_SIM_WITHIN) longest = std::max(longest, sim->nowUs - sp.aboveSinceUs);
    return longest;
}

void ring_sim_reset_above(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    catch_up(sim);
    RingSimNode* node = find_speaker(sim, n, nullptr);
    if (!node) return;
    node->speaker.longestAboveUs = 0;
    // Ending the spell and following again restarts it at the present time if the volume is still
    // above the ceiling.
    node->speaker.aboveSinceUs = RING_SIM_WITHIN;
    follow_above(&node->speaker, sim->nowUs);
}

void ring_sim_follow_above(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    catch_up(sim);
    // Needed after registers were changed through the pointer from ring_sim_speaker, where no
    // setting runs to update the spell.
    if (RingSimNode* node = find_speaker(sim, n, nullptr)) follow_above(&node->speaker, sim->nowUs);
}

void ring_sim_set_switch(RingSim* sim, u32 n, bool right)
{
    Guard guard(sim->lock);
    if (RingSimNode* node = find_speaker(sim, n, nullptr)) node->speaker.rightSide = right ? 1 : 0;
}

void ring_sim_set_firmware(RingSim* sim, u32 n, u8 firmware, u8 build)
{
    Guard guard(sim->lock);
    if (RingSimNode* node = find_speaker(sim, n, nullptr))
    {
        node->speaker.firmware = firmware;
        node->speaker.build = build;
    }
}

void ring_sim_add_remote(RingSim* sim, u32 after)
{
    Guard guard(sim->lock);
    // A ring holds at most one remote unit; a second request is ignored. An `after` of 0 puts it
    // in front of the first loudspeaker.
    if (find_remote(sim, nullptr)) return;
    u32 index = 0;
    if (after > 0)
    {
        if (find_speaker(sim, after, &index)) index += 1;
        else index = (u32)sim->nodes.size(); // fewer loudspeakers: at the end
    }
    std::unique_ptr<RingSimNode> node(new RingSimNode());
    node->isRemote = true;
    node->in = new_link(sim);
    sim->nodes.insert(sim->nodes.begin() + index, std::move(node));
}

void ring_sim_remove_remote(RingSim* sim)
{
    Guard guard(sim->lock);
    catch_up(sim);
    u32 index;
    RingSimNode* node = find_remote(sim, &index);
    if (!node) return;
    forget_deliveries_to(sim, node);
    sim->nodes.erase(sim->nodes.begin() + index);
}

void ring_sim_set_hook(RingSim* sim, u32 n, RingSimHook* hook, void* user)
{
    Guard guard(sim->lock);
    if (RingSimNode* node = find_speaker(sim, n, nullptr))
    {
        node->speaker.hook = hook;
        node->speaker.hookUser = user;
    }
}

// [SECTION] Traffic, faults and reading
u32 ring_sim_host_send(RingSim* sim, const void* data, u32 size)
{
    Guard guard(sim->lock);
    catch_up(sim);
    // Refused before a byte reaches the framer, so the sender can offer the whole block again
    // without doubling part of a message.
    if (sim->nowUs < sim->refuseUntilUs) return 0;
    std::vector<std::vector<u8>> units;
    // An unfinished message stays in hostFramer for the next call, though its bytes are already
    // reported as taken.
    for (u32 i = 0; i < size; ++i) framer_feed(&sim->hostFramer, ((const u8*)data)[i], &units);
    for (std::vector<u8>& unit : units)
    {
        sim->traffic.push_back({sim->nowUs, true, unit});
        // Hop 0 leads to the first node. In an empty ring it is the host's own cable, so the
        // message comes straight back.
        link_send(sim, 0, unit.data(), (u32)unit.size());
    }
    return size;
}

// The platform's send function has no parameter for a simulator, so the target is set here. While
// it is null, sends take 0 bytes.
RingSim* gRingSimSend;

u32 ring_sim_platform_midi_send(MidiPort* port, u32 size, void* data)
{
    (void)port;
    return gRingSimSend ? ring_sim_host_send(gRingSimSend, data, size) : 0;
}

void ring_sim_advance(RingSim* sim, u64 ms)
{
    ring_sim_advance_us(sim, ms * 1000);
}

void ring_sim_advance_us(RingSim* sim, u64 us)
{
    Guard guard(sim->lock);
    // Deliveries, hooks included, run inside this call on the caller's thread.
    advance_to(sim, sim->nowUs + us);
}

u64 ring_sim_now_us(RingSim* sim)
{
    Guard guard(sim->lock);
    catch_up(sim);
    return sim->nowUs;
}

void ring_sim_inject(RingSim* sim, u32 hop, const void* data, u32 size)
{
    Guard guard(sim->lock);
    catch_up(sim);
    // Goes through link_send, so the cable's counters and faults apply. A hop past the end means
    // the cable into the host. The bytes are not framed first, so broken messages can be put on
    // the cable.
    link_send(sim, std::min(hop, (u32)sim->nodes.size()), (const u8*)data, size);
}

void ring_sim_emit_from(RingSim* sim, u32 n, const void* data, u32 size)
{
    Guard guard(sim->lock);
    catch_up(sim);
    if (RingSimNode* node = find_speaker(sim, n, nullptr)) node_pass(sim, node, (const u8*)data, size);
}

void ring_sim_remote_action(RingSim* sim, u8 controller, u8 value)
{
    Guard guard(sim->lock);
    catch_up(sim);
    RingSimNode* node = find_remote(sim, nullptr);
    if (!node) return;
    // A controller without a field is still sent; only the storing is skipped.
    if (u8* field = remote_field(&node->remote, controller)) *field = value;
    u8 message[3] = {Zr5Status_All, controller, value};
    node_pass(sim, node, message, 3);
}

void ring_sim_drop_message(RingSim* sim, u32 hop, u32 nth)
{
    Guard guard(sim->lock);
    add_fault(sim, hop, RingSimFault_DropMessage, nth, 0);
}

void ring_sim_drop_byte(RingSim* sim, u32 hop, u32 nth)
{
    Guard guard(sim->lock);
    add_fault(sim, hop, RingSimFault_DropByte, nth, 0);
}

void ring_sim_delay_message(RingSim* sim, u32 hop, u32 nth, u64 extraMs)
{
    Guard guard(sim->lock);
    add_fault(sim, hop, RingSimFault_DelayMessage, nth, extraMs * 1000);
}

void ring_sim_silence(RingSim* sim, u32 n, u8 controller, u8 asked, bool silent)
{
    Guard guard(sim->lock);
    RingSimNode* node = find_speaker(sim, n, nullptr);
    if (!node) return;
    // `asked` matters for GetStatus only, where single registers can be silenced; for other
    // queries the controller itself is.
    if (controller == Zr5Controller_GetStatus) node->speaker.silentStatus[asked & 0x7F] = silent;
    else node->speaker.silentQuery[controller & 0x7F] = silent;
}

void ring_sim_lose_next(RingSim* sim, u32 n, u8 controller, u32 times, u32 after)
{
    Guard guard(sim->lock);
    if (RingSimNode* node = find_speaker(sim, n, nullptr))
    {
        // Repeated calls add to the number of losses, but the count to let through first is
        // replaced.
        node->speaker.loseNext[controller & 0x7F] += times;
        node->speaker.loseAfter[controller & 0x7F] = after;
    }
}

void ring_sim_refuse_writes(RingSim* sim, u64 ms)
{
    Guard guard(sim->lock);
    catch_up(sim);
    sim->refuseUntilUs = sim->nowUs + ms * 1000;
}

RingSimSpeaker* ring_sim_speaker(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    RingSimNode* node = find_speaker(sim, n, nullptr);
    // The pointer is used after the lock is released. While the real-time thread runs,
    // ring_sim_copy_speaker gives a consistent picture instead.
    return node ? &node->speaker : nullptr;
}

RingSimRemote* ring_sim_remote(RingSim* sim)
{
    Guard guard(sim->lock);
    RingSimNode* node = find_remote(sim, nullptr);
    return node ? &node->remote : nullptr;
}

RingSimSpeaker ring_sim_copy_speaker(RingSim* sim, u32 n)
{
    Guard guard(sim->lock);
    RingSimNode* node = find_speaker(sim, n, nullptr);
    // An unknown number gives a zeroed copy, not an error.
    RingSimSpeaker copy = {};
    if (node) copy = node->speaker;
    return copy;
}

std::vector<RingSimTraffic> ring_sim_copy_traffic(RingSim* sim)
{
    Guard guard(sim->lock);
    catch_up(sim);
    return sim->traffic;
}

RingSimLink ring_sim_copy_link(RingSim* sim, u32 hop)
{
    Guard guard(sim->lock);
    return *hop_link(sim, hop);
}

int ring_sim_register(const RingSimSpeaker* sp, u8 controller)
{
    switch (controller)
    {
    case Zr5Controller_Balance: return sp->balance;
    case Zr5Controller_OpMode: return opmode_status(sp->opMode);
    case Zr5Controller_HighPass: return sp->highPass;
    case Zr5Controller_SubState: return sp->subState;
    case Zr5Controller_SubHighPass: return sp->subHighPass;
    case Zr5Controller_Volume: return sp->volume;
    case Zr5Controller_AnaSens: return sp->anaSens;
    case Zr5Controller_HighShelf: return sp->highShelf;
    case Zr5Controller_LowShelf: return sp->lowShelf;
    case Zr5Controller_Special: return sp->special;
    // The side switch is reported together with the stored source bits, though settings cannot
    // write it.
    case Zr5Controller_Source: return (sp->source & Zr5Source_SendMask) | (sp->rightSide ? Zr5Source_RightSwitch : 0);
    case Zr5Controller_SubDly: return sp->subDelay;
    case Zr5Controller_SubInv: return sp->subInv;
    case Zr5Controller_SubGain: return sp->subGain;
    case Zr5Controller_Led: return sp->led;
    default: return -1;
    }
}

std::vector<std::vector<u8>> ring_sim_received(RingSim* sim)
{
    Guard guard(sim->lock);
    catch_up(sim);
    std::vector<std::vector<u8>> received;
    for (const RingSimTraffic& t : sim->traffic)
        if (!t.fromHost) received.push_back(t.bytes);
    return received;
}

void ring_sim_clear_traffic(RingSim* sim)
{
    Guard guard(sim->lock);
    sim->traffic.clear();
}

// [SECTION] Real time
size_t ring_sim_alsa_output(void* user, int card, int device, int subdevice, const unsigned char* data, size_t size)
{
    (void)card;
    (void)device;
    (void)subdevice;
    // Runs on the thread that writes to the output; the count returned is 0 while writes are
    // refused, else the full size.
    return ring_sim_host_send((RingSim*)user, data, (u32)size);
}

static void ring_sim_run(RingSim* sim)
{
    std::vector<u8> out;
    std::unique_lock<std::recursive_mutex> guard(sim->lock);
    while (sim->running.load())
    {
        catch_up(sim);
        // `out` is empty at this point, so the swap takes the waiting bytes and leaves an empty
        // outbox.
        out.swap(sim->outbox);
        if (!out.empty())
        {
            // The lock is held once here, so this really frees it and other threads can send
            // during the call. They may also add to the outbox, which is why leftovers go back to
            // its front: of 10 bytes with 6 taken, the last 4 must precede anything newer.
            guard.unlock();
            long taken = sim->inject(sim->card, sim->device, sim->subdevice, out.data(), out.size());
            guard.lock();
            // A closed input loses the bytes, as a cable into nothing; a full
            // pipe keeps the rest for the next turn.
            if (taken >= 0 && (size_t)taken < out.size())
                sim->outbox.insert(sim->outbox.begin(), out.begin() + taken, out.end());
            // Without this the next swap would put bytes already handled back into the outbox.
            out.clear();
        }
        // Asleep until the next delivery is due or a new one is sent, so an
        // idle ring costs its host process next to nothing. Bytes the pipe
        // would not take are tried again soon.
        u64 napUs = sim->outbox.empty() ? RING_SIM_IDLE_WAKE_US : 250;
        if (!sim->inFlight.empty())
        {
            u64 due = sim->inFlight.front().timeUs;
            // A delivery already due gives 0 and the loop turns again without sleeping; the
            // comparison also keeps the unsigned difference from wrapping.
            napUs = std::min(napUs, due > sim->nowUs ? due - sim->nowUs : 0);
        }
        // The lock is released during the sleep. An early wake does no harm, as the loop works
        // everything out afresh, and the limited nap means a missed wake only costs time.
        if (napUs) sim->wake.wait_for(guard, std::chrono::microseconds(napUs));
    }
}

void ring_sim_start_real_time(RingSim* sim, AlsaStandinSetOutputHook* setHook, AlsaStandinInject* inject, int card,
                              int device, int subdevice)
{
    {
        Guard guard(sim->lock);
        sim->setHook = setHook;
        sim->inject = inject;
        sim->card = card;
        sim->device = device;
        sim->subdevice = subdevice;
        // Dated back by the simulated time so far, so the clock carries on: with nowUs at 5000 the
        // start lies 5 ms in the past and catch_up begins from 5000.
        sim->startNs = monotonic_ns() - sim->nowUs * 1000;
        // Must be set before the thread starts, or its loop would end at once.
        sim->running.store(true);
    }
    setHook(ring_sim_alsa_output, sim);
    sim->thread = std::thread(ring_sim_run, sim);
    // Named, so a measurement of the host program can leave it out.
    pthread_setname_np(sim->thread.native_handle(), "ring sim");
}

void ring_sim_stop(RingSim* sim)
{
    if (!sim->running.load()) return;
    if (sim->setHook) sim->setHook(nullptr, nullptr);
    {
        Guard guard(sim->lock);
        sim->running.store(false);
        sim->wake.notify_all();
    }
    // Joined with the lock released, because the thread needs it to finish its turn and see that
    // running is false.
    if (sim->thread.joinable()) sim->thread.join();
}
