// app_placeholders.h: stand-ins for the types of components that are not
// built yet, so the frame and AppState have their final shape today.
//
// Each entry says what replaces it. An owner deletes the entry here (and its
// functions in app_placeholders.cpp), includes the real header in app.h, and
// keeps the field names that the frame uses (listed per entry).
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "orvik_vectors.h"
#include "simple_renderer.h"

struct AppState;
