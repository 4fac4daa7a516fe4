// remote.cpp: the remote operations, the loudspeaker positions of the
// sections, the per-section setters and taking over a preset.
//
// [SECTION] Queueing and skipped positions
// [SECTION] Level ceiling and level
// [SECTION] Mute, dim, source and Pro mode
// [SECTION] Positions and section setters
// [SECTION] Presets
// [SECTION] Preset strings
#include "remote.h"

#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_midi_handler_util.h"
#include "zr5_preset_file.h"

// [SECTION] Queueing and skipped positions
// An operation may be made of others (a preset is applied through the
// section setters); a skipped position is logged once for the outermost.
// Main thread only.
struct RemoteOperation
{
    // Number of remote_begin calls not yet matched by remote_end. Only the step from 0 to 1 sets
    // the name and resets the count, and only the step back to 0 writes the log line.
    u32 depth;
    // Adds up over the nested operations as well, so a preset applied through many setters reports
    // one total.
    u32 skipped;
    // The pointer is kept, not the text, so the string has to outlive the operation; the callers
    // pass string literals.
    const char* name;
};
static RemoteOperation gRemoteOperation;

// Each call needs a remote_end on every path out of the caller. A missed one leaves the depth
// above 0, and later operations would neither set their own name nor log their skipped messages.
static void remote_begin(const char* name)
{
    if (gRemoteOperation.depth++ == 0)
    {
        gRemoteOperation.name = name;
        gRemoteOperation.skipped = 0;
    }
}

static void remote_end()
{
    // An end without a begin is ignored: the unsigned depth would otherwise wrap round to a huge
    // value.
    if (gRemoteOperation.depth == 0) return;
    if (--gRemoteOperation.depth == 0 && gRemoteOperation.skipped)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning,
               "%s: %u message(s) for a position without a loudspeaker were not sent", gRemoteOperation.name,
               gRemoteOperation.skipped);
    }
}

static void remote_queue_all(AppState* app, u8 controller, u8 value)
{
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(Zr5Status_All, controller, value), 0.0f, 1);
}

// Index 0 would address every loudspeaker: such a message is skipped.
static void remote_queue_to(AppState* app, u8 index, u8 controller, u8 value)
{
    // zr5_index_from_speaker_pos answers 0 for a position the ring does not have, so callers pass
    // its result on unchecked and the message is counted here instead of going out.
    if (index == 0 || index > Zr5_MaxSpeakers)
    {
        gRemoteOperation.skipped += 1;
        return;
    }
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(zr5_status_for_channel(index), controller, value), 0.0f,
                          1);
}

// A MIDI data byte holds 0 to 127. Sums and differences are formed as s32 first and cut here, so
// -5 becomes 0 and 130 becomes 127 instead of wrapping.
static u8 remote_clamp7(s32 value)
{
    return (u8)(value < 0 ? 0 : value > 127 ? 127 : value);
}

// HWMuteDim carries the mute and dim state and the button's function in one value. Whoever writes
// the state has to put this bit back in, or the write would change the button's function too.
static u8 remote_dim_button_bit(AppState* app)
{
    return app->midiHandler.remote.muteDim.load() & Zr5HWMuteDim_ButtonIsDim;
}

// [SECTION] Level ceiling and level
u8 remote_volume_ceiling(const PresetDataV3* preset, u32 sourceIndex, u32 speakerCount)
{
    // The LFE share counts only with an odd number of loudspeakers, as only those rings have a
    // center: 5 & 1 is 1, 4 & 1 is 0.
    return zr5_volume_ceiling(preset->analogInputGain, sourceIndex == 0, preset->lfeToCenter && (speakerCount & 1));
}

// While a source change is under way the ring may play the selected, the requested or the remote
// unit's source, so the lowest ceiling of the three holds. With 100 for the selected and 90 for
// the requested source the result is 90. The control sync also stores the result as the handler's
// maxVolume.
u8 remote_level_ceiling(AppState* app)
{
    const PresetDataV3* preset = &app->workingSettings.preset;
    u32 count = app->speakerCount;
    u8 ceiling = remote_volume_ceiling(preset, preset->selectedSource, count);
    const u32 others[2] = {app->requestedSource, app->midiHandler.remote.source.load()};
    for (u32 source : others)
    {
        if (source >= ZR5_PRESET_SOURCE_COUNT) continue; // none
        u8 c = remote_volume_ceiling(preset, source, count);
        if (c < ceiling) ceiling = c;
    }
    return ceiling;
}

// On false the caller has to give up the change that needed the lower level. True covers both a
// queued lowering and a ring that needs none.
bool remote_lower_to_ceiling(AppState* app, u8 ceiling, int routing)
{
    // One lowering for every caller: the level comes down on every
    // loudspeaker, queued ahead of the change, to the lower of this ceiling
    // and the handler's own for the routing, over the lowest input gain on
    // the ring. A level still waiting in the queue or played by any
    // loudspeaker counts, whatever the control shows now.
    u8 held = ceiling;
    // `held` starts as the caller's ceiling and is handed over by address, so the check of the
    // held-back level below uses whatever bound stands there after the call.
    u8 lowered = zr5_midi_lower_level(&app->midiHandler, routing, ceiling, app->volume, &held);
    // The loudspeakers could not be brought down: the change stays unsent.
    if (lowered == ZR5_LEVEL_REFUSED) return false;
    // A held-back level above the bound is forgotten, as the control sync would otherwise take it
    // up again later. With a bound of 80, a waiting 90 is dropped and a waiting 70 stays.
    if (app->pendingVolume != REMOTE_NO_PENDING_VOLUME && app->pendingVolume > held)
        app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
    // Nothing to lower: the ring is within it already (a lowering may be on
    // its way), and the control keeps the user's level for after the change.
    if (lowered == ZR5_NO_LEVEL) return true;
    app->volume = lowered;
    app->volumeDb = zr5_db_from_volume(lowered);
    return true;
}

// An index past the table gives -1 instead of a read beyond its end.
int remote_routing_of(u32 sourceIndex)
{
    return sourceIndex < OA_ARRAY_COUNT(gSourceKindFromIndex) ? (int)gSourceKindFromIndex[sourceIndex] : -1;
}

void remote_drop_pending_volume(AppState* app)
{
    if (app->pendingVolume == REMOTE_NO_PENDING_VOLUME) return;
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Held-back level %u dropped with its connection",
           (u32)app->pendingVolume);
    app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
}

// A held-back level belongs to the exchange in which it was set. If the handler's clear count was
// 4 then and is 5 now, the level is dropped. The control sync calls this before it looks at
// pendingVolume, so a level from an ended exchange is not sent into the next one.
void remote_drop_stale_pending_volume(AppState* app)
{
    if (app->pendingVolume != REMOTE_NO_PENDING_VOLUME &&
        app->pendingVolumeClears != app->midiHandler.clears.load(std::memory_order_acquire))
        remote_drop_pending_volume(app);
}

// The code is cut to the ceiling and shown in dB at once, then either queued or held back. While a
// level message waits in the queue only the latest code is remembered: calls with 60, 61 and 62
// during that time leave just 62 to send, so dragging the control does not fill the queue.
void remote_set_volume(AppState* app, u8 code)
{
    u8 ceiling = remote_level_ceiling(app);
    if (code > ceiling) code = ceiling;
    f32 db = zr5_db_from_volume(code);
    app->volumeDb = db < -63.0f ? -63.0f : db > 23.5f ? 23.5f : db;
    // The exchange a held-back level belongs to is the one the queue check
    // saw: read first, so a clear on the handler thread after the check
    // leaves the level tied to the exchange that ended with it.
    u32 clears = app->midiHandler.clears.load(std::memory_order_acquire);
    if (zr5_midi_queue_has_controller(&app->midiHandler, Zr5Controller_Volume, Zr5Controller_HWVolume))
    {
        // The control sync sends it once no level message is left, within
        // this exchange only.
        if (app->pendingVolume != REMOTE_NO_PENDING_VOLUME && app->pendingVolumeClears != clears)
            remote_drop_pending_volume(app);
        // The clear count is stamped when the first code is held back. Later codes replace the
        // value and keep the stamp, which still equals `clears` because a level with another stamp
        // was dropped just above.
        if (app->pendingVolume == REMOTE_NO_PENDING_VOLUME) app->pendingVolumeClears = clears;
        if (app->pendingVolume != code) app->pendingVolume = code;
        return;
    }
    // The control shows what the loudspeakers and the remote unit are sent.
    u8 sent = zr5_midi_queue_level(&app->midiHandler, code);
    // The queueing may settle on another level than the one asked for; the control then follows
    // that one. With ZR5_NO_LEVEL the asked code stays.
    if (sent != ZR5_NO_LEVEL && sent != code)
    {
        code = sent;
        app->volumeDb = zr5_db_from_volume(code);
    }
    app->volume = code;
    // The level just handled replaces any held-back one, which would otherwise be sent again by
    // the next control sync.
    app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
}

// [SECTION] Mute, dim, source and Pro mode
void remote_set_mute(AppState* app, int mute)
{
    // app->muted is not written here: the control sync sets it once the summary record reports the
    // mute, and uses the old value to tell a new mute from one already known.
    u8 d = remote_dim_button_bit(app);
    if (mute)
    {
        // Dim and magnify are switched off ahead of the mute because the three exclude each other;
        // the control sync clears up by the same rule when it finds two of them on.
        remote_queue_all(app, Zr5Controller_HWMuteDim, d | Zr5HWMuteDim_Mute);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_DimOff);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MagnifyOff);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MuteOn);
    }
    else
    {
        // The button bit alone clears mute and dim in the remote unit's value and keeps the
        // button's function.
        remote_queue_all(app, Zr5Controller_HWMuteDim, d);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MuteOff);
    }
    // Every slot is set, not just those of the present count. A mute or unmute of the whole ring
    // also ends any solo.
    for (u32 k = 1; k <= Zr5_MaxSpeakers; ++k)
    {
        app->speakerSolo[k].muted = mute ? 1 : 0;
        app->speakerSolo[k].soloed = 0;
    }
}

// Switching off needs no dim amount, so it works whatever the preset holds. app->dimmed follows
// later, through the control sync.
void remote_set_dim(AppState* app, int on)
{
    u8 d = remote_dim_button_bit(app);
    if (!on)
    {
        remote_queue_all(app, Zr5Controller_HWMuteDim, d);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_DimOff);
        return;
    }
    u8 amount = app->workingSettings.preset.dimAmount;
    // An amount other than 1 or 2 has no dim command. The check stands before the mute and magnify
    // messages, so such an amount leaves those two as they are.
    if (amount != 1 && amount != 2) return;
    remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MuteOff);
    remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MagnifyOff);
    if (amount == 2)
    {
        remote_queue_all(app, Zr5Controller_HWMuteDim, d | Zr5HWMuteDim_Dim | Zr5HWMuteDim_DimLevel2);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_Dim2);
    }
    else
    {
        remote_queue_all(app, Zr5Controller_HWMuteDim, d | Zr5HWMuteDim_Dim);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_Dim1);
    }
}

// The order matters: first the level comes down to what the new source allows, then the routing
// goes to the loudspeakers and the index to the remote unit, then the request is remembered, and
// last the level is set again.
void remote_set_audio_source(AppState* app, u32 index)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    PresetDataV3* preset = &app->workingSettings.preset;
    u32 count = handler->manager.speakerCount.load();
    // On a refusal nothing of the change is sent and requestedSource keeps its value.
    if (!remote_lower_to_ceiling(app, remote_volume_ceiling(preset, index, count), remote_routing_of(index))) return;
    if (index < OA_ARRAY_COUNT(gSourceKindFromIndex))
    {
        // The table gives the input together with its plain routing. Mono or side replaces the
        // routing bits and keeps the input bits; with both flags set mono wins.
        u8 kind = gSourceKindFromIndex[index];
        if (app->mono) kind = (u8)((kind & Zr5SourceInput_Mask) | Zr5SourceRouting_Mono);
        else if (app->side) kind = (u8)((kind & Zr5SourceInput_Mask) | Zr5SourceRouting_Side);
        // One bit for each ring-wide option. Six loudspeakers with only the front pair swapped
        // give 0x01 | 0x04 = 0x05.
        u32 options = 0;
        if (count >= 4) options |= 0x01;
        if (preset->lfeToCenter) options |= 0x02;
        if (app->swapFront) options |= 0x04;
        if (app->swapRear) options |= 0x08;
        if (app->swapSurround) options |= 0x10;
        if (preset->vendelhofShown && preset->vendelhofMode) options |= 0x20;
        zr5_midi_set_global_source(handler, (Zr5SourceKind)kind, options);
        remote_queue_all(app, Zr5Controller_HWSource, (u8)index);
        // Stays set until the control sync reads the same source back from the ring. Until then it
        // also counts towards the level ceiling.
        app->requestedSource = index;
    }
    else
    {
        // No input to route to: switching every loudspeaker to "no input"
        // would silence the ring.
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "No source %u to select; the loudspeakers keep theirs",
               index);
    }
    // Comes after requestedSource is set, so the ceiling applied to the level already includes the
    // new source. It also runs when the index named no source.
    remote_set_volume(app, app->volume);
}

// Each feature is undone only if its flag is on, so a ring without any of them gets no messages.
void remote_turn_off_pro(AppState* app)
{
    u8 d = remote_dim_button_bit(app);
    u32 count = app->speakerCount;
    // Keeps the loop within the slots of speakerSolo used elsewhere, 1 to Zr5_MaxSpeakers.
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    if (count)
    {
        u32 soloed = 0;
        // The flags are combined, so one soloed loudspeaker is enough. A mute without any solo is
        // left alone.
        for (u32 k = 1; k <= count; ++k) soloed |= app->speakerSolo[k].soloed;
        if (soloed)
        {
            remote_queue_all(app, Zr5Controller_HWMuteDim, d);
            remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MuteOff);
            for (u32 k = 1; k <= Zr5_MaxSpeakers; ++k) app->speakerSolo[k] = SpeakerSoloState{};
        }
    }
    if (app->dimmed)
    {
        remote_queue_all(app, Zr5Controller_HWMuteDim, d);
        remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_DimOff);
    }
    if (app->simSmallBox) remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_SimSmallBoxOff);
    if (app->simPortedBox) remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_SimPortedBoxOff);
    if (app->magnify) remote_queue_all(app, Zr5Controller_OpMode, Zr5OpMode_MagnifyOff);
    if (app->swapFront || app->swapRear || app->mono || app->side)
    {
        // The flags have to be cleared before the source is selected again, as
        // remote_set_audio_source builds the routing and the swap options from them.
        app->swapFront = app->swapRear = app->mono = app->side = 0;
        u32 source = app->requestedSource;
        // A source requested but not confirmed comes first; falling back to selectedSource
        // straight away would undo a change still on its way.
        if (source == ZR5_PRESET_NO_SOURCE) source = app->workingSettings.preset.selectedSource;
        remote_set_audio_source(app, source);
    }
}

// [SECTION] Positions and section setters
static bool remote_is_stereo(SpeakerSection section)
{
    return section == SpeakerSection_Front || section == SpeakerSection_Rear || section == SpeakerSection_Surround;
}

// Gives 0 for every position that does not exist: too large a count, a center asked for with a
// left or right side, a stereo section asked for with the center side, or a section the count does
// not provide. Callers must treat 0 as "no loudspeaker", since as an address it means all of them
// and as a record it is the summary.
u8 zr5_index_from_speaker_pos(AppState* app, SpeakerPosition position)
{
    u32 count = app->speakerCount;
    if (count > Zr5_MaxSpeakers) return 0;
    if (position.section == SpeakerSection_Center)
        return position.side == SpeakerSide_Center ? zr5_section_first(count, SpeakerSection_Center) : 0;
    if (!remote_is_stereo(position.section)) return 0;
    if (position.side != SpeakerSide_Left && position.side != SpeakerSide_Right) return 0;
    u8 b = zr5_section_first(count, position.section);
    if (b == 0) return 0;
    // The count only fixes which loudspeakers form the pair; their side switches decide which of
    // the two is left. The answer can therefore change while the count stays the same.
    Zr5SectionPair pair = zr5_pair_from_switches(&app->midiHandler, b);
    return position.side == SpeakerSide_Left ? pair.lead : pair.right;
}

static u8 remote_lead_index(AppState* app, SpeakerSection section)
{
    u32 side = section == SpeakerSection_Center ? (u32)SpeakerSide_Center : (u32)SpeakerSide_Left;
    return zr5_index_from_speaker_pos(app, SpeakerPosition{section, side});
}

// Gives 0 for the center section, which has no right side.
static u8 remote_right_index(AppState* app, SpeakerSection section)
{
    return zr5_index_from_speaker_pos(app, SpeakerPosition{section, SpeakerSide_Right});
}

// Does not check the section: callers must have ruled out values past Surround before they use the
// record.
static PresetSectionRecord* remote_section(AppState* app, SpeakerSection section)
{
    return &app->workingSettings.preset.sections[section];
}

// The four families of linked lead and right values.
enum RemoteLinked
{
    RemoteLinked_Balance,
    RemoteLinked_LowShelf,
    RemoteLinked_SubGain,
    RemoteLinked_SubDelay,
};

struct RemoteLinkedValues
{
    u8 controller;
    u8 link;
    // Lead minus right, so it is negative when the right value is the higher one.
    s16 diff;
};

static RemoteLinkedValues remote_linked(const PresetSectionRecord* s, RemoteLinked kind)
{
    switch (kind)
    {
    case RemoteLinked_Balance: return {Zr5Controller_Balance, s->balanceLink, s->balanceDiff};
    case RemoteLinked_LowShelf: return {Zr5Controller_LowShelf, s->lowShelfLink, s->lowShelfDiff};
    case RemoteLinked_SubGain: return {Zr5Controller_SubGain, s->subGainLink, s->subGainDiff};
    case RemoteLinked_SubDelay: return {Zr5Controller_SubDly, s->subDelayLink, s->subDelayDiff};
    }
    return {};
}

static void remote_linked_store(PresetSectionRecord* s, RemoteLinked kind, bool lead, u8 value)
{
    switch (kind)
    {
    case RemoteLinked_Balance:
        if (lead) s->balanceLead = value;
        else s->balanceRight = value;
        break;
    case RemoteLinked_LowShelf:
        if (lead) s->lowShelfLead = value;
        else s->lowShelfRight = value;
        break;
    case RemoteLinked_SubGain:
        if (lead) s->subGainLead = value;
        else s->subGainRight = value;
        break;
    case RemoteLinked_SubDelay:
        if (lead) s->subDelayLead = value;
        else s->subDelayRight = value;
        break;
    }
}

// The caller has stored `value` on its own side already; a linked stereo
// section's other side follows by the kept difference.
static void remote_set_linked(AppState* app, SpeakerSection section, RemoteLinked kind, bool lead, u8 value,
                              const char* name)
{
    // The cast turns a negative value into a large one, so one comparison covers both ends.
    // Leaving before remote_begin keeps the begin and end calls paired.
    if ((u32)section > SpeakerSection_Surround) return;
    remote_begin(name);
    PresetSectionRecord* s = remote_section(app, section);
    RemoteLinkedValues linked = remote_linked(s, kind);
    u8 own = lead ? remote_lead_index(app, section) : remote_right_index(app, section);
    remote_queue_to(app, own, linked.controller, value);
    if (remote_is_stereo(section) && linked.link)
    {
        // With lead 70, right 60 and so a difference of 10, a new lead of 75 gives right 65, and a
        // new right of 50 gives lead 60. A lead of 5 would give -5, which is cut to 0; the stored
        // difference stays 10, so a later lead of 30 gives right 20 again.
        u8 other = remote_clamp7(lead ? (s32)value - linked.diff : (s32)value + linked.diff);
        remote_linked_store(s, kind, !lead, other);
        remote_queue_to(app, lead ? remote_right_index(app, section) : remote_lead_index(app, section),
                        linked.controller, other);
    }
    remote_end();
}

// This setter and the seven after it only choose the family of values and the side. The name
// appears in the log of skipped messages, and only when no other operation surrounds the call.
void set_section_balance_lead(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_Balance, true, value, "set_section_balance_lead");
}
void set_section_balance_right(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_Balance, false, value, "set_section_balance_right");
}
void set_section_low_shelf_gain_lead(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_LowShelf, true, value, "set_section_low_shelf_gain_lead");
}
void set_section_low_shelf_gain_right(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_LowShelf, false, value, "set_section_low_shelf_gain_right");
}
void set_section_sub_gain_lead(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_SubGain, true, value, "set_section_sub_gain_lead");
}
void set_section_sub_gain_right(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_SubGain, false, value, "set_section_sub_gain_right");
}
void set_section_sub_delay_lead(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_SubDelay, true, value, "set_section_sub_delay_lead");
}
void set_section_sub_delay_right(AppState* app, SpeakerSection section, u8 value)
{
    remote_set_linked(app, section, RemoteLinked_SubDelay, false, value, "set_section_sub_delay_right");
}

// The high shelf value that stands for no correction depends on the toed-in setting.
static u8 remote_zero_point(s32 toedIn)
{
    return toedIn == 1 ? 58 : 64;
}

// Changing the setting moves the high shelf's zero point, so the stored value moves along and the
// user's offset is kept. From setting 0 with 70 the offset is 6, and setting 1 gives 58 + 6 = 64;
// going back gives 70 again. Near the ends the cut to 0 to 127 can shorten the offset: 2 is -62
// from 64, which gives -4 and so 0.
void set_section_toed_in_30(AppState* app, SpeakerSection section, s8 toedIn)
{
    if (!remote_is_stereo(section)) return;
    PresetSectionRecord* s = remote_section(app, section);
    // Also keeps the offset from being worked out again for a setting that is already in place.
    if ((s8)s->toedIn == toedIn) return;
    remote_begin("set_section_toed_in_30");
    s32 d = (s32)s->highShelf - remote_zero_point((s8)s->toedIn);
    s->toedIn = (u8)toedIn;
    u8 h = remote_clamp7(d + remote_zero_point(toedIn));
    u8 lead = remote_lead_index(app, section);
    u8 right = remote_right_index(app, section);
    remote_queue_to(app, lead, Zr5Controller_HighShelf, h);
    remote_queue_to(app, right, Zr5Controller_HighShelf, h);
    s->highShelf = h;
    // Only real loudspeakers: record 0 is the summary of all of them.
    Zr5Speaker* speakers = app->midiHandler.manager.speakers;
    if (lead) speakers[lead].toedIn = (u8)toedIn;
    if (right) speakers[right].toedIn = (u8)toedIn;
    remote_end();
}

// Sends the type to one loudspeaker and then the filters that go with it, taken from the section's
// record, so the record must hold the wanted values before the call. For a position without a
// loudspeaker each message counts as skipped, which makes four for a third-party sub.
void set_section_sub_type_individual(AppState* app, SpeakerPosition position, Zr5SubType subType)
{
    if ((u32)position.section > SpeakerSection_Surround) return;
    remote_begin("set_section_sub_type_individual");
    u8 n = zr5_index_from_speaker_pos(app, position);
    PresetSectionRecord* s = remote_section(app, position.section);
    remote_queue_to(app, n, Zr5Controller_SubState, zr5_substate_from_subtype(subType));
    if ((subType & Zr5SubType_TypeMask) == Zr5SubType_ThirdParty)
        remote_queue_to(app, n, Zr5Controller_SubInv, (subType & Zr5SubType_Polarity) ? 1 : 0);
    // The comparison is with the whole value, polarity bit included. HighPass carries the low cut
    // when there is no sub and the crossover when there is one, which is how the control sync
    // reads the two back.
    if (subType == Zr5SubType_Orvik)
    {
        remote_queue_to(app, n, Zr5Controller_SubHighPass, s->subLowCut);
    }
    else if (subType == Zr5SubType_None)
    {
        remote_queue_to(app, n, Zr5Controller_HighPass, s->lowCut);
    }
    else
    {
        remote_queue_to(app, n, Zr5Controller_HighPass, s->subCrossover);
        remote_queue_to(app, n, Zr5Controller_SubHighPass, s->subLowCut);
    }
    remote_end();
}

// [SECTION] Presets
void remote_apply_preset_locally(AppState* app, PresetDataV3* preset, OA_String path)
{
    (void)path;
    PresetDataV3* working = &app->workingSettings.preset;
    // Has to be read before the working preset is overwritten, else no change of mode would be
    // seen.
    u8 oldMode = working->controlMode;
    PresetDataV3 copy = *preset; // the preset may be one of the two copies
    *working = copy;
    app->presetSnapshot = copy;
    if (oldMode == copy.controlMode) return;
    if (copy.controlMode == 1)
    {
        if (app->menuControlPro) app->menuControlPro->pending = 1;
    }
    else if (copy.controlMode == 0)
    {
        // The working preset is already the new one here, so if the source has to be selected
        // again and none is requested, it is the new preset's source.
        remote_turn_off_pro(app);
        if (app->menuControlHifi) app->menuControlHifi->pending = 1;
    }
    app_request_window_size(app);
}

// Five loudspeakers provide front, center and rear; six provide front, rear and surround. The
// control sync picks its sections by the same conditions.
static bool remote_count_provides(u32 count, SpeakerSection section)
{
    switch (section)
    {
    case SpeakerSection_Front: return count >= 2;
    case SpeakerSection_Center: return (count & 1) != 0;
    case SpeakerSection_Rear: return count >= 4;
    case SpeakerSection_Surround: return count >= 6;
    }
    return false;
}

// Lowers the level first, then takes the preset over locally, sends the sections the ring has,
// then the settings for the whole ring, and selects the source last.
void remote_apply_preset(AppState* app, PresetDataV3* preset, OA_String path)
{
    remote_begin("remote_apply_preset");
    const PresetDataV3 given = *preset; // the preset may be the working copy
    // A source requested but not confirmed goes before the preset's own. The same value is used
    // for the ceiling here and for the selection at the end, so the level is lowered for the
    // source that is really sent.
    u32 source = app->requestedSource;
    if (source == ZR5_PRESET_NO_SOURCE) source = given.selectedSource;
    // Before anything that raises the gain (input gain, source) goes out;
    // the handler's guard judges each of them again.
    if (!remote_lower_to_ceiling(app, remote_volume_ceiling(&given, source, app->speakerCount),
                                 remote_routing_of(source)))
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Preset not sent: the level could not be lowered first");
        // Leaves before the local takeover, so the working preset and the snapshot still hold what
        // they held before.
        remote_end();
        return;
    }
    remote_apply_preset_locally(app, preset, path);

    PresetDataV3* w = &app->workingSettings.preset;
    // Front, Center, Rear, Surround: the sections' own order.
    for (u32 index = 0; index < ZR5_PRESET_SECTION_COUNT; ++index)
    {
        SpeakerSection section = (SpeakerSection)index;
        if (!remote_count_provides(app->speakerCount, section)) continue;
        bool stereo = remote_is_stereo(section);
        PresetSectionRecord* s = &w->sections[section];
        // Values to send are read from the untouched copy, since the linked setters write the
        // other side's value into the working record while the loop runs.
        const PresetSectionRecord& g = given.sections[section];
        set_section_toed_in_30(app, section, (s8)s->toedIn);

        set_section_balance_lead(app, section, g.balanceLead);
        if (stereo) set_section_balance_right(app, section, g.balanceRight);

        // The pair shares one high shelf value, so both sides are sent the same one.
        remote_queue_to(app, remote_lead_index(app, section), Zr5Controller_HighShelf, g.highShelf);
        if (stereo) remote_queue_to(app, remote_right_index(app, section), Zr5Controller_HighShelf, g.highShelf);

        set_section_low_shelf_gain_lead(app, section, g.lowShelfLead);
        if (stereo) set_section_low_shelf_gain_right(app, section, g.lowShelfRight);
        s->lowShelfLink = g.lowShelfLink;
        // Lead minus right, the sign remote_set_linked counts with: 70 and 60 give 10.
        if (stereo && s->lowShelfLink) s->lowShelfDiff = (s16)(s->lowShelfLead - s->lowShelfRight);

        // A sub of another make takes its polarity with the type (SubInv);
        // the other types choose their filters by the exact type value.
        u8 type = (u8)(s->subType & Zr5SubType_TypeMask);
        bool inverted = type == Zr5SubType_ThirdParty && s->subPolarity;
        Zr5SubType subType = (Zr5SubType)(type | (inverted ? (u8)Zr5SubType_Polarity : 0));
        // The center answers only to its own side; asked for with the left side it would give
        // index 0 and its messages would be skipped.
        u32 leadSide = stereo ? (u32)SpeakerSide_Left : (u32)SpeakerSide_Center;
        set_section_sub_type_individual(app, SpeakerPosition{section, leadSide}, subType);
        if (stereo) set_section_sub_type_individual(app, SpeakerPosition{section, SpeakerSide_Right}, subType);

        set_section_sub_gain_lead(app, section, g.subGainLead);
        if (stereo) set_section_sub_gain_right(app, section, g.subGainRight);
        s->subGainLink = g.subGainLink;
        if (stereo && s->subGainLink) s->subGainDiff = (s16)(s->subGainLead - s->subGainRight);

        set_section_sub_delay_lead(app, section, g.subDelayLead);
        if (stereo) set_section_sub_delay_right(app, section, g.subDelayRight);
        s->subDelayLink = g.subDelayLink;
        if (stereo && s->subDelayLink) s->subDelayDiff = (s16)(s->subDelayLead - s->subDelayRight);
    }

    remote_queue_all(app, Zr5Controller_AnaSens, w->analogInputGain);
    remote_queue_all(app, Zr5Controller_Special, w->specialOptions);
    remote_queue_all(app, Zr5Controller_Led, w->powerLed);
    // Keeps the low three bits of the unit's present value and adds the preset's button function,
    // so that applying a preset does not clear the state held in those bits.
    u8 muteDim = remote_clamp7((app->midiHandler.remote.muteDim.load() & 7) + w->remoteButtonFunction);
    remote_queue_all(app, Zr5Controller_HWMuteDim, muteDim);
    remote_queue_all(app, Zr5Controller_HWDisplayType, w->remoteDisplayInfo);
    remote_queue_all(app, Zr5Controller_HWBrightness, w->remoteDisplayBrightness);

    // Sets the level again too, now under the ceiling of the new input gain and source.
    remote_set_audio_source(app, source);
    remote_end();
}

// [SECTION] Preset strings
// The byte offset just past the last separator in the path, 0 when none.
static u32 remote_after_last_separator(OA_String path, OA_String separator)
{
    // An empty separator would match anywhere, and one longer than the path would make the
    // unsigned subtraction below wrap.
    if (!separator.size || separator.size > path.size) return 0;
    // Starts at the last place where the separator still fits and goes down to offset 0. For
    // "a/b/c" with "/" it looks at 4, finds the separator at 3 and returns 4, where "c" begins.
    for (u32 at = path.size - separator.size + 1; at-- > 0;)
        if (memory_is_equal(separator.size, path.data + at, separator.data)) return at + separator.size;
    return 0;
}

void remote_set_preset_strings(AppState* app, OA_String path)
{
    u32 nameStart = remote_after_last_separator(path, gPlatform.pathSeparator);
    // No separator, or one at the end: no file name.
    OA_String name = nameStart ? OA_String{path.size - nameStart, path.data + nameStart} : OA_String{};
    // Cuts at the last dot only: "mix.v2.zr" becomes "mix.v2", and a name without a dot stays
    // whole. A name whose only dot comes first becomes empty.
    for (u32 i = name.size; i-- > 0;)
    {
        if (name.data[i] == '.')
        {
            name.size = i;
            break;
        }
    }
    reallocate_string_(&app->stringAllocator, &app->presetName, name);

    char* remembered = app->workingSettings.lastPresetPath;
    // The whole buffer is cleared first, so nothing of a longer earlier path is left behind the
    // new one. As the size must be below the buffer's, at least one cleared byte follows the text
    // and ends it.
    clear_memory(remembered, ZR5_SETTINGS_PATH_SIZE);
    // A longer path is not remembered at all: cut, it would name another file.
    if (path.size < ZR5_SETTINGS_PATH_SIZE) copy_memory(remembered, path.data, path.size);
    else
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Preset path of %u bytes is too long to be remembered",
               path.size);

    // The directory keeps its final separator: "/a/b.zr" gives "/a/". A path without a separator
    // is taken as the directory as a whole.
    OA_String directory = nameStart ? OA_String{nameStart, path.data} : path;
    reallocate_string_(&app->stringAllocator, &app->userDataDir, directory);
}
