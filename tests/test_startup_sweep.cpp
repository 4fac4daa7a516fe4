// The real program's start-up sweep of the temporaries that a run killed in
// the middle of a replace left in its user data directory.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

struct StartUpSweep : XvfbSuite
{
};

TEST_F(StartUpSweep, TheProgramRemovesTheStaleTemporariesOfAKilledRunAtStartUp)
{
    // What a run killed between a temporary's creation and its rename left,
    // beside files that are not the program's temporaries.
    std::string own = dataHome + "/orvik-audio/zr5-control";
    ASSERT_EQ(system(("mkdir -p '" + own + "'").c_str()), 0);
    const char* stale[] = {".remote_data.zr5tmp-Ab12Cd", ".studio.zr5.zr5tmp-x9Y8z7"};
    // Look-alikes of the user's own: hidden names with a dot and six letters
    // or digits behind, as a temporary once was named, are files a person
    // makes too.
    const char* others[] = {".remote_data.kept", "notes.txt",          ".bashrc.Ab12Cd",     ".notes.zr5.backup",
                            ".remote_data.before", ".remote_data.Ab12Cd", ".studio.zr5.x9Y8z7", ".zr5tmp-Ab12Cd"};
    for (const char* name : stale) std::ofstream(own + "/" + name) << "partial";
    for (const char* name : others) std::ofstream(own + "/" + name) << "the user's";
    std::vector<std::string> env = program_environment();
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), env));
    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, 60000);
    ASSERT_NE(window, 0u) << program.output();
    struct stat info;
    for (const char* name : stale) EXPECT_NE(stat((own + "/" + name).c_str(), &info), 0) << name;
    for (const char* name : others) EXPECT_EQ(stat((own + "/" + name).c_str(), &info), 0) << name;
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(30000), 0) << program.output();
}
