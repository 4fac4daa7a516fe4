// libFuzzer target for the number parsers: any input is read without a
// fault and never past its size; for floats the consumed prefix read on its
// own gives the same count and value, and strtod consumes exactly that
// prefix too. (An integer's count may include a prefix such as "0b" that
// alone reads otherwise, so integers are not re-read.)
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orvik_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    // An exact-size copy, so that ASan sees any read beyond the end.
    u8* copy = (u8*)malloc(size ? size : 1);
    memcpy(copy, data, size);
    OA_String text = {(u32)size, copy};

    s64 integer = 0;
    u32 n = try_number_from_string(text, &integer);
    if (n > size) abort();

    f64 value = 0;
    u32 m = try_float_from_string(text, &value);
    if (m > size) abort();
    if (m)
    {
        f64 again = 0;
        if (try_float_from_string(OA_String{m, copy}, &again) != m || memcmp(&again, &value, 8) != 0) abort();
        std::string prefix((const char*)copy, m);
        if (prefix.find('\0') == std::string::npos)
        {
            char* end = nullptr;
            strtod(prefix.c_str(), &end);
            if ((u32)(end - prefix.c_str()) != m) abort();
        }
    }
    free(copy);
    return 0;
}
