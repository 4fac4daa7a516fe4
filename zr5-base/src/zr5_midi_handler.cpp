// zr5_midi_handler.cpp: the protocol handler: its set-up and clear, one
// step (announce, resend timer, counting, wait, input, output), the
// matching of echoes and replies, the resend policy and the thread.
//
// [SECTION] Set-up and clear
// [SECTION] Resend
// [SECTION] Receiving
// [SECTION] Sending
// [SECTION] Step and thread
#include <new>

#include "orvik_log.h"
#include "orvik_midi.h"
#include "orvik_strings.h"
#include "zr5_midi_handler.h"

// All times are in seconds except kStepMs. One step counts at most kMaxStep, half of kResendTime,
// so a single late step can't run the resend timer out by itself. kAnnounceAfterClear is twice
// kAnnounceInterval: the first announcement after a clear comes later than the ones that follow
// it.
static const f32 kResendTime = 0.2f;
static const f32 kAnnounceAfterClear = 1.6f;
static const f32 kAnnounceInterval = 0.8f;
static const f32 kPollInterval = 1.0f;
static const f32 kMarkerWait = 0.1f;
static const u32 kSendWindow = 50;
static const u32 kMaxResends = 2;
static const u32 kStepMs = 50;
static const f32 kMaxStep = 0.1f;

// Both helpers wrap by masking, which holds only while the queue size is a power of two and the
// mask is one less. The unsigned subtraction then works across the wrap as well: with a mask of 7,
// from 6 to 1 gives (1 - 6) & 7 = 3.
static u32 next_position(u32 p) { return (p + 1) & ZR5_QUEUE_MASK; }
static u32 distance(u32 from, u32 to) { return (to - from) & ZR5_QUEUE_MASK; }

// The count is cut to Zr5_MaxSpeakers because callers loop up to and including it over the speaker
// records, where record 0 is the summary and the loudspeakers start at 1.
static u32 counted(Zr5MidiHandler* handler)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    return count > Zr5_MaxSpeakers ? Zr5_MaxSpeakers : count;
}

static void queue_all(Zr5MidiHandler* handler, u32 controller, u32 value, f32 wait = 0.0f)
{
    zr5_midi_add_to_queue(handler, oa_midi_message(Zr5Status_All, controller, value), wait, 1);
}

// [SECTION] Set-up and clear
void zr5_midi_handler_setup(Zr5MidiHandler* handler, CircularBuffer* inputRing)
{
    // The memory is zeroed first and the two locks are built in place afterwards; the other way
    // round the zeroing would wipe them. Both must stand before zr5_guard_forget below, which
    // takes the lock. This must not run on a handler in use.
    clear_memory(handler, sizeof(*handler));
    new (&handler->queueLock) std::mutex();
    new (&handler->routeLock) std::mutex();
    handler->logGroup = get_or_create_log_group(gLogger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger,
                                                gLogger ? gLogger->defaultFlags : ORVIK_LOG_FLAGS_DEFAULT);
    handler->inputRing = inputRing;
    handler->outputPort.store(nullptr, std::memory_order_relaxed);
    for (Zr5Speaker& speaker : handler->manager.speakers) zr5_speaker_set_defaults(&speaker);
    zr5_guard_forget(handler, 1, Zr5_MaxSpeakers, Zr5GuardForget_Writes | Zr5GuardForget_Reports);
    // 3 means no message is in hand. The 0 left by the zeroing would mean a message of which no
    // byte has gone out yet.
    handler->unsentBytes = 3;
    handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
    zr5_midi_handler_clear(handler);
    handler->maxVolume.store(127, std::memory_order_relaxed);
    handler->remote.source = 11;
}

void zr5_midi_handler_seed_remote(Zr5MidiHandler* handler, u8 zeroCalibration, u8 displayType, u8 muteDim,
                                  u8 brightness)
{
    // Once the remote unit is present, what is known of it wins and the seed changes nothing.
    // Until then the seeded brightness is the one zr5_midi_handle sends out with its
    // announcements.
    if (handler->remote.present) return;
    handler->remote.zeroCalibration = zeroCalibration;
    handler->remote.displayType = displayType;
    handler->remote.muteDim = muteDim;
    handler->remote.brightness = brightness;
}

void zr5_midi_handler_clear(Zr5MidiHandler* handler)
{
    // The old count is read before it is set to 0 further down, since it decides both whether the
    // clear is worth a log line and how many records lose their present mark.
    u32 count = counted(handler);
    if (count) OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Clearing midi handler");
    zr5_midi_queue_clear(handler);
    handler->resendTimer = kResendTime;
    handler->resendCount = 0;
    handler->pollTimer = 0.0f;
    // Together with awaitingAnnounce this keeps the resend timer, the counting and the wait timer
    // still until the next announcement. pollTimer is 0, so the counting question is queued in the
    // same step as that announcement.
    handler->announceTimer = kAnnounceAfterClear;
    handler->waitTimer = 0.0f;
    handler->sendWindow = kSendWindow;
    for (u32 k = 0; k <= count; k++) handler->manager.speakers[k].present = 0;
    handler->syncInProgress.store(0, std::memory_order_relaxed);
    handler->manager.speakerCount.store(0, std::memory_order_relaxed);
    handler->opModeUnanswered.store(0, std::memory_order_relaxed);
    handler->awaitingAnnounce.store(1, std::memory_order_relaxed);
    handler->remote.present = 0;
    handler->eeprom.block = ZR5_EEPROM_NO_BLOCK;
    handler->eeprom.byteCount = 0;
    // zr5_midi_handler_resend tests the block and its start before it uses them as a queue
    // position, so after this reset an EEPROM resend finds no start to go back to and clears
    // instead.
    for (u32& start : handler->eeprom.blockStart) start = ZR5_EEPROM_UNSET;
    // A message the port took none of is dropped with the queue; one it took
    // part of is finished, or the ring's framing would tear.
    if (handler->unsentBytes == 0) handler->unsentBytes = 3;
    handler->sendFailTime = 0.0f;
    handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
    for (u8& held : handler->heldAnswers) held = 0;
    // Only the writes are forgotten here. The count is now 0, so the next ring found differs from
    // it and take_count forgets the reports then.
    zr5_guard_forget(handler, 1, Zr5_MaxSpeakers, Zr5GuardForget_Writes);
    handler->guardTimer = 0.0f;
    // The release makes the stores above visible to a thread that reads the new value of this
    // counter with acquire, although those stores are relaxed themselves.
    handler->clears.fetch_add(1, std::memory_order_release);
}

// Only the held answers, the guard's knowledge and the level to restore are dropped. The queue,
// the timers and the count stay, so messages in flight are still matched as before.
void zr5_midi_handler_forget_reports(Zr5MidiHandler* handler)
{
    for (u32 k = 1; k < ZR5_SPEAKER_RECORDS; k++) handler->heldAnswers[k] = 0;
    zr5_guard_forget(handler, 1, Zr5_MaxSpeakers, Zr5GuardForget_Writes | Zr5GuardForget_Reports);
    handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
}

// This and the next request only set a flag that zr5_midi_handle takes by exchange at the start of
// its step. The timers are thus changed by the handler's step alone, and several requests before
// one step count as one.
void zr5_midi_handler_request_wait_clear(Zr5MidiHandler* handler)
{
    handler->waitClearRequested.store(1, std::memory_order_release);
}

void zr5_midi_handler_request_timer_restart(Zr5MidiHandler* handler)
{
    handler->timerRestartRequested.store(1, std::memory_order_release);
}

// [SECTION] Resend
// Entries the loudspeakers or the remote unit may leave unanswered.
static bool may_stay_unanswered(OA_MidiMessage message)
{
    // The value of a GetStatus is the controller it asks for, so the last line lets just two
    // questions go unanswered; a GetStatus for Volume, for instance, still has to be answered. The
    // resend and examine_skipped both step over such entries instead of sending them again.
    u32 controller = oa_midi_controller(message);
    u32 value = oa_midi_value(message);
    if (controller == Zr5Controller_Build) return true;
    if (controller >= Zr5Controller_HWVolume && controller <= Zr5Controller_HWBrightness) return true;
    return controller == Zr5Controller_GetStatus && (value == Zr5Controller_OpMode || value == Zr5Controller_Build);
}

// For other controllers a later value replaces an earlier one: with Volume 40 and Volume 41 in
// flight, the echo of 41 makes a missing 40 harmless. The ones listed here are commands or single
// bytes of a transfer, where each lost entry has to be sent again.
static bool every_value_matters(u32 controller)
{
    return controller == Zr5Controller_OpMode || controller == Zr5Controller_SyncCmd ||
           controller == Zr5Controller_EEWrite || controller == Zr5Controller_EEWriteHigh ||
           controller == Zr5Controller_Defaults || controller == Zr5Controller_EERead;
}

// The Zr5Unreported_* bit of a status answer the level ceiling follows
// (index into heldAnswer), or -1.
static int held_slot(u32 controller)
{
    switch (controller)
    {
    case Zr5Controller_Source: return 0;
    case Zr5Controller_AnaSens: return 1;
    case Zr5Controller_Volume: return 2;
    case Zr5Controller_Balance: return 3;
    default: return -1;
    }
}

// The inverse of held_slot, so the order must match its return values. 1 << slot must match the
// Zr5Unreported bits too: Balance is slot 3 and bit 8.
static const u32 kHeldControllers[4] = {Zr5Controller_Source, Zr5Controller_AnaSens, Zr5Controller_Volume,
                                        Zr5Controller_Balance};

// An answer went missing while answers were held: any of them may be a
// neighbour's. They are dropped (the model keeps what was known before)
// and their loudspeakers asked again.
static void drop_held_answers(Zr5MidiHandler* handler)
{
    for (u32 k = 1; k < ZR5_SPEAKER_RECORDS; k++)
    {
        u8 held = handler->heldAnswers[k];
        if (!held) continue;
        handler->heldAnswers[k] = 0;
        // The mask in the record is already cleared, so the copy tells which slots to ask again. A
        // mask of 5, for example, asks for Source (bit 1) and Volume (bit 4).
        for (u32 slot = 0; slot < 4; ++slot)
        {
            if (!(held & (1u << slot))) continue;
            OA_LOG(handler->logGroup, OA_LogLevel_Warning,
                   "Answer %q for speaker %u not told apart from a lost one: asked again", zr5_msg_string,
                   &handler->heldAnswer[k][slot], k);
            zr5_midi_add_to_queue(handler,
                                  oa_midi_message(zr5_status_for_channel(k), Zr5Controller_GetStatus,
                                                  kHeldControllers[slot]),
                                  0.0f, 1);
        }
    }
}

// Deals with the oldest entry in flight in one of three ways: it is passed over if it may stay
// unanswered, the whole handler is cleared after too many attempts, or the send position goes back
// so that entry and all behind it go out again.
void zr5_midi_handler_resend(Zr5MidiHandler* handler)
{
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    if (read == send) return;
    MidiInteraction entry = handler->queue[read];
    if (may_stay_unanswered(entry.message))
    {
        zr5_midi_parse_maybe_silent(handler, &entry);
        // Only the read position moves on, and the attempt isn't counted, because nothing is sent
        // again. The entries behind this one stay in flight.
        zr5_midi_queue_set_positions(handler, next_position(read), send);
        return;
    }
    drop_held_answers(handler);
    u32 count = counted(handler);
    // resendCount goes back to 0 only when a match arrives with nothing missing before it, or on a
    // clear or timer restart. With kMaxResends at 2, two resends in a row are made and the third
    // call clears.
    if (handler->resendCount >= kMaxResends)
    {
        if (count) OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Had to resend too often!");
        zr5_midi_handler_clear(handler);
        return;
    }
    u32 controller = oa_midi_controller(entry.message);
    if (controller >= Zr5Controller_EEUnlock && controller <= Zr5Controller_EERead)
    {
        Zr5EepromInfo* e = &handler->eeprom;
        if (e->block >= 4 || e->blockStart[e->block] >= ZR5_QUEUE_SIZE) zr5_midi_handler_clear(handler);
        else
        {
            // An EEPROM transfer can't be picked up in the middle, so both positions go back to
            // where its block began, even if entries from there on were answered already. With
            // read equal to send nothing counts as in flight until it is sent again.
            u32 start = e->blockStart[e->block];
            zr5_midi_queue_set_positions(handler, start, start);
            // The transfer starts over: unlock and choose the block again, past the queue.
            u8 status = oa_midi_status(entry.message);
            u8 unlock[3] = {status, Zr5Controller_EEUnlock, Zr5EEUnlock_Guard};
            u8 block[3] = {status, Zr5Controller_EEBlock, (u8)e->block};
            MidiPort* port = handler->outputPort.load(std::memory_order_acquire);
            if (port && gPlatform.midiSend)
            {
                gPlatform.midiSend(port, 3, unlock);
                gPlatform.midiSend(port, 3, block);
            }
            zr5_midi_add_to_queue(handler, oa_midi_message(status, Zr5Controller_EEUnlock, Zr5EEUnlock_Lock), 0.0f, 1);
        }
    }
    else
    {
        zr5_midi_queue_set_positions(handler, read, read);
    }
    zr5_guard_rewound(handler);
    u32 newSend = handler->sendIndex.load(std::memory_order_relaxed);
    // The number of entries that go out again: with the send position moved from 10 back to 6 it
    // is 4. The count is read anew for the log, since a clear above sets it to 0.
    u32 back = distance(newSend, send);
    if (back >= 1 && counted(handler))
    {
        OA_MidiMessage first = handler->queue[newSend].message;
        OA_LOG(handler->logGroup, OA_LogLevel_Danger, "Resending (%u/%u), %u messages back, starting from %q",
               handler->resendCount + 1, kMaxResends, back, zr5_msg_string, &first);
    }
    handler->resendCount += 1;
    // After a resend zr5_midi_queue_take gets a window of 1 instead of kSendWindow, until a match
    // with nothing missing in handle_message widens it again.
    handler->sendWindow = 1;
}

// [SECTION] Receiving

static void handle_unsolicited(Zr5MidiHandler* handler, OA_MidiMessage message)
{
    u32 controller = oa_midi_controller(message);
    if (controller >= Zr5Controller_HWSlave && controller <= Zr5Controller_HWBrightness)
    {
        zr5_remote_handle_unsolicited(handler, message);
        return;
    }
    u32 channel = oa_midi_channel(message);
    u32 modelled = 1;
    if (channel == Zr5Channel_All)
    {
        // A message to all goes into the summary record 0 as well as into each counted
        // loudspeaker. With no loudspeaker counted, only the summary takes it.
        u32 count = counted(handler);
        for (u32 k = 0; k <= count; k++)
            if (!zr5_midi_parse(&handler->manager.speakers[k], message)) modelled = 0;
    }
    else if (zr5_is_speaker_index(channel)) modelled = zr5_midi_parse(&handler->manager.speakers[channel], message);
    else return; // no record for channels 13 to 15
    // The guard judges a report by the records, so it is told only after they hold the new value.
    zr5_midi_note_report(handler, channel, controller);
    if (!modelled) OA_LOG(handler->logGroup, OA_LogLevel_Danger, "Unhandled external midi: %q", zr5_msg_string, &message);
}

// Lets handle_message drop an HWVolume that carries the same value as a Volume still in flight:
// with Volume 60 unanswered, an HWVolume of 60 is not taken as a change from outside.
static bool volume_in_flight(Zr5MidiHandler* handler, u8 value)
{
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != send; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        if (oa_midi_controller(m) == Zr5Controller_Volume && oa_midi_value(m) == value) return true;
    }
    return false;
}

// The first entry in flight a reply answers, or an echo matches; ZR5_QUEUE_SIZE for none.
static u32 find_match(Zr5MidiHandler* handler, OA_MidiMessage message)
{
    bool reply = oa_midi_channel(message) == Zr5Channel_Reply;
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != send; at = next_position(at))
    {
        OA_MidiMessage entry = handler->queue[at].message;
        // A reply is matched by the question it answers, an echo by controller and value. The
        // echo's channel is left out of the comparison because it can differ from the one sent;
        // take_count reads the number of loudspeakers from that difference. The search runs oldest
        // first, so of two equal entries the earlier one is confirmed.
        if (reply)
        {
            if (zr5_reply_answers_query(entry, message)) return at;
        }
        else if (oa_midi_controller(entry) == oa_midi_controller(message) &&
                 oa_midi_value(entry) == oa_midi_value(message))
            return at;
    }
    return ZR5_QUEUE_SIZE;
}

// Whether an entry in flight after `match` would take the same reply.
static bool answers_later_entry(Zr5MidiHandler* handler, u32 match, OA_MidiMessage reply)
{
    // Begins behind the match, since the matched entry itself would take the reply too. It relies
    // on the positions not having moved yet, so handle_message applies a reply before it advances
    // the read position.
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    for (u32 at = next_position(match); at != send; at = next_position(at))
        if (zr5_reply_answers_query(handler->queue[at].message, reply)) return true;
    return false;
}

// A reply comes on the reply channel and doesn't name its loudspeaker, so both the loudspeaker and
// the question are taken from the matched entry.
static void apply_reply(Zr5MidiHandler* handler, MidiInteraction* entry, u32 match, OA_MidiMessage reply)
{
    u32 n = entry->speakerIndex;
    u8 asked = oa_midi_controller(entry->message);
    u8 v = oa_midi_value(reply);
    switch (asked)
    {
    case Zr5Controller_EEWrite:
    case Zr5Controller_EEWriteHigh:
        // The byte written: the entry's seven bits, bit 7 by its controller.
        zr5_midi_eeprom_receive(handler, (u8)(oa_midi_value(entry->message) | (asked == Zr5Controller_EEWriteHigh ? 0x80 : 0)));
        break;
    case Zr5Controller_EERead:
        // A MIDI data byte has seven bits, so the reply's controller supplies the eighth: a value
        // of 0x05 with EEReadHigh becomes 0x85.
        zr5_midi_eeprom_receive(handler, (u8)(v | (oa_midi_controller(reply) == Zr5Controller_EEReadHigh ? 0x80 : 0)));
        break;
    case Zr5Controller_Build:
    case Zr5Controller_FW:
        if (zr5_is_speaker_index(n))
        {
            if (asked == Zr5Controller_Build) handler->manager.speakers[n].build = v;
            else handler->manager.speakers[n].firmware = v;
        }
        zr5_midi_update_summary_version(handler);
        break;
    case Zr5Controller_GetStatus:
        if (zr5_is_speaker_index(n))
        {
            u32 controller = oa_midi_controller(reply);
            int slot = held_slot(controller);
            // With Volume asked of loudspeakers 1, 2 and 3, the first two answers are held, as a
            // later question could have taken them. The third has no such question behind it, so
            // it is applied and the loop below releases the other two. If one is lost, the last
            // question stays open and the resend drops the held ones.
            if (slot >= 0 && answers_later_entry(handler, match, reply))
            {
                // Had this loudspeaker's own answer been lost, this would be
                // the next one's: kept aside until that can be told.
                handler->heldAnswers[n] |= (u8)(1u << slot);
                handler->heldAnswer[n][slot] = reply;
                break;
            }
            zr5_midi_parse(&handler->manager.speakers[n], reply);
            zr5_guard_note_answer(handler, n, controller);
            if (slot < 0) break;
            // Nothing later in flight could have answered: every answer held
            // before it was its own loudspeaker's.
            for (u32 k = 1; k < ZR5_SPEAKER_RECORDS; k++)
            {
                if (!(handler->heldAnswers[k] & (1u << slot))) continue;
                handler->heldAnswers[k] &= (u8)~(1u << slot);
                zr5_midi_parse(&handler->manager.speakers[k], handler->heldAnswer[k][slot]);
                zr5_guard_note_answer(handler, k, controller);
            }
        }
        break;
    default: break;
    }
}

static void end_of_status_requests(Zr5MidiHandler* handler)
{
    Zr5Speaker* speakers = handler->manager.speakers;
    // The summary starts from the first loudspeaker's state (all but build).
    const Zr5AtomicU8* from = &speakers[1].present;
    Zr5AtomicU8* to = &speakers[0].present;
    // Copies 20 neighbouring atomic fields beginning at present, so it depends on their order and
    // number in Zr5Speaker. A field added, moved or removed there needs this count checked.
    for (u32 i = 0; i < 20; i++) to[i] = from[i].load();
    zr5_midi_update_summary_version(handler);
    zr5_midi_sync_sub(handler);
    zr5_midi_sync_pairs(handler);
    // The echo of this marker comes back to handle_message, which only then sets syncInProgress to
    // 0.
    queue_all(handler, Zr5Controller_SyncCmd, Zr5SyncCmd_Close, kMarkerWait);
}

// The number of loudspeakers is the channel an entry was sent on minus the channel it came back
// on: sent on 12 and back on 8 gives 4. Entries to all (index 0), channels out of range and a
// channel that rose say nothing about the count and are left out.
static void take_count(Zr5MidiHandler* handler, u32 entryChannel, u32 messageChannel)
{
    if (entryChannel < 1 || entryChannel > Zr5Channel_Last || messageChannel > Zr5Channel_Last) return;
    if (messageChannel > entryChannel) return;
    u32 found = entryChannel - messageChannel;
    if (found > Zr5_MaxSpeakers) return;
    u32 old = handler->manager.speakerCount.load(std::memory_order_relaxed);
    // An unchanged count returns here, so the regular counting doesn't throw away what the
    // loudspeakers have reported.
    if (found == old) return;
    Zr5Speaker* speakers = handler->manager.speakers;
    // For a count of 4 the records 0 to 4 become present and the rest absent; for 0 even the
    // summary record is absent.
    for (u32 k = 0; k <= Zr5_MaxSpeakers; k++) speakers[k].present = (u8)(found && k <= found ? 1 : 0);
    // Another ring: every position may hold another loudspeaker, none of
    // which has reported yet.
    zr5_guard_forget(handler, 1, found, Zr5GuardForget_Writes | Zr5GuardForget_Reports);
    for (u8& held : handler->heldAnswers) held = 0;
    handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
    handler->manager.speakerCount.store(found, std::memory_order_relaxed);
    OA_LOG(handler->logGroup, OA_LogLevel_Info, "Found %u speakers", found);
}

// The entries skipped between the old readIndex and the match.
static bool examine_skipped(Zr5MidiHandler* handler, u32 from, u32 match, u32 matchController)
{
    // The caller has already moved the read position past the match, so the skipped entries are
    // walked from the old position it passes in.
    for (u32 at = from; at != match; at = next_position(at))
    {
        MidiInteraction entry = handler->queue[at];
        u32 controller = oa_midi_controller(entry.message);
        if (may_stay_unanswered(entry.message))
        {
            // A skipped entry with the match's own controller is not applied, because its older
            // value would overwrite the newer one just confirmed.
            if (controller != matchController) zr5_midi_parse_maybe_silent(handler, &entry);
            continue;
        }
        if (controller == matchController && !every_value_matters(controller))
        {
            OA_LOG(handler->logGroup, OA_LogLevel_Info, "Allowed to skip %q", zr5_msg_string, &entry.message);
            continue;
        }
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Missing %q! Resending", zr5_msg_string, &entry.message);
        // The read position goes back to the missing entry, so the resend starts with it and
        // repeats everything behind it, the match included. True tells the caller to leave the
        // resend count and the window as the resend set them.
        zr5_midi_queue_set_positions(handler, at, handler->sendIndex.load(std::memory_order_relaxed));
        zr5_midi_handler_resend(handler);
        return true;
    }
    return false;
}

// Sorts one received message: malformed ones are logged and dropped, those that match nothing in
// flight are changes from outside, and a match is applied and closes its entry. Messages that are
// not three bytes long are ignored without a log line.
static void handle_message(Zr5MidiHandler* handler, const u8* bytes, u64 size)
{
    if (size != 3) return;
    OA_MidiMessage message = oa_midi_message(bytes[0], bytes[1], bytes[2]);
    u8 controller = bytes[1];
    if ((bytes[0] & 0xF0) != Zr5Status_ControlChange || bytes[1] >= 0x80 || bytes[2] >= 0x80 ||
        (controller == Zr5Controller_HWVolume && volume_in_flight(handler, bytes[2])))
    {
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Invalid or redundant MIDI received: %q", zr5_msg_string,
               &message);
        return;
    }
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    u32 channel = oa_midi_channel(message);
    if (read == handler->sendIndex.load(std::memory_order_relaxed) || channel == Zr5Channel_Ignore)
    {
        handle_unsolicited(handler, message);
        return;
    }
    u32 match = find_match(handler, message);
    if (match >= ZR5_QUEUE_SIZE)
    {
        handle_unsolicited(handler, message);
        return;
    }
    // A copy, because the entry is still needed after the read position has moved past its place
    // in the queue.
    MidiInteraction entry = handler->queue[match];
    if (channel == Zr5Channel_Reply) apply_reply(handler, &entry, match, message);
    else if (controller == Zr5Controller_SyncCmd)
    {
        u8 v = bytes[2];
        // The closing marker always ends the sync; only a marker of a real
        // count closes the status requests (a count of 0 would repeat it).
        if (v == Zr5SyncCmd_Close) handler->syncInProgress.store(0, std::memory_order_relaxed);
        else if (v == counted(handler)) end_of_status_requests(handler);
    }
    else zr5_midi_parse(handler, &entry, next_position(match));

    zr5_midi_queue_set_positions(handler, next_position(match), handler->sendIndex.load(std::memory_order_relaxed));
    take_count(handler, entry.speakerIndex, channel);
    // Only an answer that leaves no gap counts as progress. After a gap the resend count must keep
    // rising, or a message lost again and again would never lead to a clear.
    if (!examine_skipped(handler, read, match, controller))
    {
        handler->resendCount = 0;
        handler->sendWindow = kSendWindow;
        handler->resendTimer = kResendTime;
    }
}

// [SECTION] Sending
// Finishes the message in hand; false while the port still owes bytes.
static bool finish_unsent(Zr5MidiHandler* handler, MidiPort* port, f32 dt)
{
    if (handler->unsentBytes >= 3) return true;
    // The port may take part of a message, so the loop goes on from the first byte not yet taken:
    // after 2 of 3 bytes, the next call offers 1 byte from offset 2. No other message may start in
    // between.
    while (handler->unsentBytes < 3)
    {
        u8 bytes[3] = {oa_midi_status(handler->unsent.message), oa_midi_controller(handler->unsent.message),
                       oa_midi_value(handler->unsent.message)};
        u32 written = gPlatform.midiSend(port, 3 - handler->unsentBytes, bytes + handler->unsentBytes);
        if (written == 0 || written > 3 - handler->unsentBytes)
        {
            // A full buffer and an error look alike: try again on the next
            // steps, and give up only after the resend time.
            handler->sendFailTime += dt;
            if (handler->sendFailTime >= kResendTime)
            {
                OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Error sending: %q", zr5_msg_string,
                       &handler->unsent.message);
                // Marked as done before the clear, because the clear on its own keeps a message
                // that is partly sent. Any byte accepted sets sendFailTime back to 0, so this
                // point is reached only after kResendTime without progress.
                handler->unsentBytes = 3;
                zr5_midi_handler_clear(handler);
            }
            return false;
        }
        handler->sendFailTime = 0.0f;
        handler->unsentBytes += written;
    }
    // Out on the wire: wait after it, and apply at once what never comes back.
    handler->waitTimer = handler->unsent.waitAfterSend;
    if (!handler->unsentInFlight)
    {
        MidiInteraction entry = handler->unsent;
        zr5_midi_parse(handler, &entry, handler->unsentBehind);
    }
    return true;
}

static void send_waiting(Zr5MidiHandler* handler, MidiPort* port, f32 dt)
{
    if (!gPlatform.midiSend) return;
    for (;;)
    {
        if (!finish_unsent(handler, port, dt)) return;
        // The wait belongs to the message just finished and holds back the next one, not the rest
        // of a partly sent one. The comparison with exactly 0 works because zr5_midi_handle sets
        // an expired timer to 0.
        if (handler->waitTimer != 0.0f) return;
        MidiInteraction entry;
        u32 behind;
        // The take yields nothing or one entry, and says whether it is now in flight. That is
        // remembered in unsentInFlight, so finish_unsent knows whether to apply the entry itself
        // once its last byte is out.
        Zr5QueueTake took = zr5_midi_queue_take(handler, handler->sendWindow, &entry, &behind);
        if (took == Zr5QueueTake_None) return;
        handler->unsent = entry;
        handler->unsentBytes = 0;
        handler->unsentInFlight = took == Zr5QueueTake_InFlight ? 1 : 0;
        handler->unsentBehind = behind;
        handler->sendFailTime = 0.0f;
    }
}

// [SECTION] Step and thread
void zr5_midi_handle(Zr5MidiHandler* handler, f32 dt)
{
    if (handler->waitClearRequested.exchange(0, std::memory_order_acquire)) handler->waitTimer = 0.0f;
    if (handler->timerRestartRequested.exchange(0, std::memory_order_acquire))
    {
        handler->waitTimer = 0.0f;
        handler->sendWindow = kSendWindow;
        handler->resendTimer = kResendTime;
        handler->resendCount = 0;
        handler->pollTimer = 0.0f;
        handler->announceTimer = kAnnounceAfterClear;
    }

    handler->announceTimer -= dt;
    if (handler->announceTimer <= 0.0f)
    {
        queue_all(handler, Zr5Controller_HWSlave, Zr5HWSlave_Announce);
        // The brightness is queued only if none is in the queue already, so announcements every
        // 0.8 seconds don't pile up copies of it while the ring is slow to answer.
        if (!zr5_midi_queue_has_controller(handler, Zr5Controller_HWBrightness))
            queue_all(handler, Zr5Controller_HWBrightness, handler->remote.brightness);
        handler->awaitingAnnounce.store(0, std::memory_order_relaxed);
        handler->announceTimer = kAnnounceInterval;
    }

    if (!handler->awaitingAnnounce.load(std::memory_order_relaxed))
    {
        // With nothing in flight the timer is held at its full time, so the next message sent gets
        // all of it. It also stands still during a wait after a send, which could otherwise use up
        // the time for the answer.
        if (handler->readIndex.load(std::memory_order_relaxed) == handler->sendIndex.load(std::memory_order_relaxed))
            handler->resendTimer = kResendTime;
        else if (handler->waitTimer == 0.0f)
        {
            handler->resendTimer -= dt;
            if (handler->resendTimer <= 0.0f)
            {
                zr5_midi_handler_resend(handler);
                handler->resendTimer = kResendTime;
            }
        }
    }

    // A resend that gave up cleared the handler: counting waits for the announce.
    if (!handler->awaitingAnnounce.load(std::memory_order_relaxed))
    {
        handler->pollTimer -= dt;
        if (handler->pollTimer <= 0.0f)
        {
            // Sent to the last channel so that the channel it comes back on tells take_count how
            // many loudspeakers it passed. It is repeated each second, which is how a changed ring
            // is noticed.
            zr5_midi_add_to_queue(handler,
                                  oa_midi_message(zr5_status_for_channel(Zr5Channel_Last), Zr5Controller_FW,
                                                  Zr5Query_CountValue),
                                  0.0f, 1);
            handler->pollTimer = kPollInterval;
        }

        handler->waitTimer -= dt;
        if (handler->waitTimer <= 0.0f) handler->waitTimer = 0.0f;
    }

    if (handler->inputRing)
    {
        // All waiting input is read before the guard and the output run, so both work from the
        // newest answers. A message is consumed only after it was handled, since handle_message
        // reads its bytes.
        for (;;)
        {
            OA_Buffer message = orvik_midi_get_message(handler->inputRing);
            if (message.size == 0) break;
            handle_message(handler, message.data, message.size);
            orvik_midi_consume_message(handler->inputRing, message);
        }
    }

    zr5_guard_step(handler, dt);

    MidiPort* port = handler->outputPort.load(std::memory_order_acquire);
    // Without a port the handler is cleared on every step, which restarts the announce delay each
    // time. Once a port is set, the full kAnnounceAfterClear passes before the first announcement.
    if (port) send_waiting(handler, port, dt);
    else zr5_midi_handler_clear(handler);
}

f32 zr5_midi_thread_step(u64 previous, u64 now)
{
    // After a stall (a suspended machine, a debugger) the echoes that wait
    // in the input are read before any timer runs out, as after a slow frame.
    if (now <= previous) return 0.0f;
    // Milliseconds become seconds: 50 gives 0.05, while a gap of 5000 is cut to 0.1. The test
    // above also keeps the unsigned subtraction from wrapping if the clock doesn't move forward.
    f32 dt = (f32)(now - previous) / 1000.0f;
    return dt > kMaxStep ? kMaxStep : dt;
}

void zr5_midi_handle_thread(OA_MemoryArena* arena, void* data)
{
    (void)arena;
    Zr5MidiHandler* handler = (Zr5MidiHandler*)data;
    u64 previous = gPlatform.getMsecStamp();
    for (;;)
    {
        // The stop is taken in one exchange, so a request the frame withdraws
        // (back to Run) either comes before it and the loop goes on, or after
        // it and the frame sees the thread stopped: never a thread that ended
        // while the frame believes it runs.
        u32 state = Zr5Thread_StopRequested;
        if (handler->threadState.compare_exchange_strong(state, Zr5Thread_Stopped, std::memory_order_acq_rel,
                                                         std::memory_order_acquire))
            return;
        // On a failed exchange, state holds the value actually found. Run goes on with a step;
        // anything else leaves the loop and is marked stopped below.
        if (state != Zr5Thread_Run) break;
        u64 now = gPlatform.getMsecStamp();
        zr5_midi_handle(handler, zr5_midi_thread_step(previous, now));
        previous = now;
        u64 spent = gPlatform.getMsecStamp() - now;
        // Sleeps for what is left of the 50 ms: a step that took 12 ms sleeps 38, a longer one
        // than 50 doesn't sleep. The next step's time is measured from the start of this one, so
        // it includes both the work and the sleep.
        if (spent < kStepMs) gPlatform.sleep((u32)(kStepMs - spent));
    }
    handler->threadState.store(Zr5Thread_Stopped, std::memory_order_release);
}
