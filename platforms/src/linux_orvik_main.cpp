// linux_orvik_main.cpp: the process entry.
#include "linux_orvik.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    linux_memory_init();
    gBlockAllocator.allocate = linux_memory_allocate;
    gBlockAllocator.deallocate = linux_memory_deallocate;
    return 0;
}
