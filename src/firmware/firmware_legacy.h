// firmware_legacy.h: the old bootloader's Control Change exchange, the
// EEPROM preparation and the fix-up transfer, one frame per call.
//
// Contract: main thread, during an update (the speaker thread stopped).
// Requests go out on status 0xB1 through the update's output port; every
// answer is one three-byte message on 0xBF from the update's input ring.
#pragma once

#include "firmware_util.h"

// One frame of one request/answer exchange: 1 in the frame the expected
// answer arrives. A wrong answer restarts the stage.
u32 legacy_bootloader_communicate(UpdateState* update, f32 dt, u8 controller, u8 value);

// Sends [0xB1, controller, value AND 0x7F]; 1 once the platform took all of
// it (a refusal or a part counts in failureCount).
u32 legacy_send(UpdateState* update, u8 controller, u8 value);
// The next three-byte message that may be an answer: on the reply channel
// 0xBF, or with `anyStatusController` (not 0) as its controller on any
// status. What else waits in the input is set aside. 0 when none waits.
u32 legacy_read_answer(UpdateState* update, u8* message, u8 anyStatusController);

// Legacy stage 1, "Preparing the ZR5": steps 0-4; step 5 when done.
void legacy_prepare_eeprom_frame(UpdateState* update, f32 dt);
// Legacy stage 3, "Inserting new bootloader": steps 0-4; step 5 when done.
void legacy_insert_fixup_frame(UpdateState* update, f32 dt);
