// linux_orvik_main.cpp: the process entry.
#include "linux_orvik.h"

int main(int argc, char** argv)
{
    return linux_main(argc, argv);
}
