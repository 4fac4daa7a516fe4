// firmware_recovery.h: the recovery flow's probe for the old bootloader.
#pragma once

#include "firmware_util.h"

// Recovery stage 1, "Checking legacy bootloader": the two address probes.
// Both answered: the update becomes a legacy update at stage 3. A wrong
// answer: step 2 (not found); step 2 ends the stage.
void recovery_probe_legacy_frame(UpdateState* update, f32 dt);
