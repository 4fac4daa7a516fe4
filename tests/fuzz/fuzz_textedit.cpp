// libFuzzer target for the text editing engine: a random text (malformed
// bytes too) in a buffer of random capacity and a random edit script; after
// every step the text stays below the capacity with a NUL after it, every
// index stays within it and no byte after the buffer's capacity is written.
#include <stdlib.h>

#include "textedit_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 16) return 0;
    if (textedit_run_script(data, size)) abort();
    return 0;
}
