// The first frame's reading of the resource packages, through the
// application harness: the fatal boxes end the program, a fix-up of any
// version starts it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app_harness.h"

namespace
{
std::string shipped(const std::string& name)
{
    std::ifstream in(std::string(getenv("ZR5_RESOURCES")) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shipped fix-up with its version word changed to 0.0.0 and its CRCs
// made again (zlib's CRC of the version and payload).
std::string fixup_version_0()
{
    std::string s = shipped("zr5-bootloader-fixup.dat");
    for (u32 i = 16; i < 20; ++i) s[i] = 0;
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 16; i < s.size() - 4; ++i)
    {
        crc ^= (u8)s[i];
        for (u32 k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (u32 i = 0; i < 4; ++i) s[12 + i] = s[s.size() - 4 + i] = (char)(crc >> (8 * i));
    return s;
}

struct FwStartup : AppTest
{
    void resources(bool fixup, bool builtIn, const std::string& fixupBytes = "")
    {
        h->resourcesText = h->dir + "/res";
        std::string make = "mkdir -p '" + h->resourcesText + "'";
        ASSERT_EQ(system(make.c_str()), 0);
        if (fixup)
            h->write_file("res/zr5-bootloader-fixup.dat",
                          fixupBytes.empty() ? shipped("zr5-bootloader-fixup.dat") : fixupBytes);
        if (builtIn) h->write_file("res/zr5-firmware-built-in.dat", shipped("zr5-firmware-built-in.dat"));
        h->memory.platform.resourcesPath = OA_String{(u32)h->resourcesText.size(), (u8*)h->resourcesText.data()};
    }
};

TEST_F(FwStartup, MissingFixupIsFatalBeforeTheBuiltInIsLookedAt)
{
    resources(false, false);
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1),
                "Error while loading bootloader fixup!");
}

TEST_F(FwStartup, MissingBuiltInIsFatal)
{
    resources(true, false);
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Error while loading built-in firmware!");
}

TEST_F(FwStartup, FixupOfVersion0Starts)
{
    resources(true, true, fixup_version_0());
    h->frame();
    AppState* app = h->app();
    ASSERT_NE(app, nullptr);
    EXPECT_GT(app->bootloaderFixup.size, 0u);
    EXPECT_EQ(app->builtInFirmware.version.major, 1);
    EXPECT_EQ(app->fileFirmware.data.size, 0u);
    EXPECT_EQ(app->update.active, 0u);
    std::string log = h->log();
    EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
    EXPECT_TRUE(h->messages.empty());
}
} // namespace
