// Where only the versioned library name exists, as on ordinary installs
// without the development files, ALSA is still loaded.
#include <link.h>

#include "test_midi_support.h"

namespace {

TEST(MidiLoading, FallsBackToTheVersionedName)
{
    gStandin.load();
    ASSERT_NE(gAlsaLib, nullptr);
    struct link_map* map = nullptr;
    ASSERT_EQ(dlinfo(gAlsaLib, RTLD_DI_LINKMAP, &map), 0);
    std::string path = map->l_name;
    if (path.find("/libasound.so.2") == std::string::npos)
    {
        GTEST_SKIP() << "an unversioned libasound.so is installed: " << path;
    }
    const char* expected = getenv("ZR5_ALSA_STANDIN_EXPECTED");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(path.rfind(expected, 0), 0u) << path;
    EXPECT_NE(dlsym(gAlsaLib, "alsa_standin_reload"), nullptr);

    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Found"));
    MidiPortList* list = linux_midi_initialize_port_list();
    linux_midi_grab_ports(list);
    EXPECT_EQ(list->inputCount, 1u);
    EXPECT_EQ(port_name(list->inputs[0]), "Found");
}

} // namespace
