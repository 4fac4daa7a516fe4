// test_support.h: what every test of the base library and platform layer
// needs: this test binary's arenas take their blocks from the platform's
// own block mapping, as in the platform unit.
#pragma once

#include "linux_memory.h"

struct TestBlockSetup
{
    TestBlockSetup()
    {
        linux_memory_init();
        gBlockAllocator.allocate = linux_memory_allocate;
        gBlockAllocator.deallocate = linux_memory_deallocate;
    }
};
inline TestBlockSetup gTestBlockSetup;
