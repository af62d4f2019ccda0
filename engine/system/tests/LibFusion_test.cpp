// Framework folders by version and registry view, and the assembly cache object over the
// library found in the newest framework folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dotnet_machine.h"
#include "machine/assembly_store.h"
#include "machine/testing.h"
#include "pe_builder.h"
#include "system/LibFusion.h"
#include "system/uRegEx.h"

namespace fs = std::filesystem;
using namespace tarvex::sys;

namespace {

class LibFusion : public machine::test::MachineTest {
protected:
    // The found folders and roots are kept between calls, so each test has to begin with none
    // remembered, or it would read the answers of the test before.
    void SetUp() override { ClearDotNetFolders(); }
    void TearDown() override {
        // RegViewFlag is a global, so a test that ends in the 64-bit view would otherwise hand
        // that view to the next one.
        RegViewFlag = 0;
        ClearDotNetFolders();
    }
};

// Index 0 is v1.1.4322, 1 is v2.0.50727 and 2 is v4.0.30319. Index 3 stands for the newest one
// present, so with only {1} installed it gives the v2 folder and after {0, 2} the v4 folder. Any
// index past that gives an empty string.
TEST_F(LibFusion, FoldersOfThePresentVersions) {
    // These empty answers must not be remembered, since the same two calls have to succeed after
    // the install that follows.
    EXPECT_EQ(DotNetInstallRoot(), "");
    EXPECT_EQ(DotNetFrameworkDir(3), "");
    dotnettest::InstallFramework(machine_, {1});
    EXPECT_EQ(DotNetInstallRoot(), "C:\\Windows\\Microsoft.NET\\Framework\\");
    EXPECT_EQ(DotNetFrameworkDir(3), "C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\");
    EXPECT_EQ(DotNetFrameworkDir(1), "C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\");
    EXPECT_EQ(DotNetFrameworkDir(2), "");
    EXPECT_EQ(DotNetFrameworkDir(0), "");
    EXPECT_EQ(DotNetFrameworkDir(4), "");
    // An absent version is looked up again; a present one stays as first read.
    dotnettest::InstallFramework(machine_, {0, 2}, {}, 0, "C:\\Other\\Framework\\");
    // The second install names another root, yet the newly found versions still appear under the
    // first one, because the root is kept once it has been read.
    EXPECT_EQ(DotNetFrameworkDir(2), "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\");
    EXPECT_EQ(DotNetFrameworkDir(3), "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\");
    EXPECT_EQ(DotNetFrameworkDir(0), "C:\\Windows\\Microsoft.NET\\Framework\\v1.1.4322\\");
}

TEST_F(LibFusion, RootFollowsTheViewPolicyKeysTheDefaultView) {
    // The root is given without a closing backslash, and the answers below carry one, so a version
    // folder can be appended directly.
    dotnettest::InstallFramework(machine_, {2}, {}, 0, "C:\\Net32");
    dotnettest::WriteString(KEY_WOW64_64KEY, "SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot", "C:\\Net64\\");
    EXPECT_EQ(DotNetInstallRoot(), "C:\\Net32\\");
    RegViewFlag = KEY_WOW64_64KEY;
    // Each view keeps its own root.
    EXPECT_EQ(DotNetInstallRoot(), "C:\\Net64\\");
    // The policy keys are only in the engine's default view: still found.
    EXPECT_EQ(DotNetFrameworkDir(3), "C:\\Net64\\v4.0.30319\\");
    // Going back to the default view must bring back its own root, which shows that the 64-bit
    // answer did not overwrite it.
    RegViewFlag = 0;
    EXPECT_EQ(DotNetInstallRoot(), "C:\\Net32\\");
    EXPECT_EQ(DotNetFrameworkDir(3), "C:\\Net32\\v4.0.30319\\");
}

TEST_F(LibFusion, CacheObjectNeedsTheLibrary) {
    fs::create_directories(machine_.Host("C:\\Src"));
    const auto image = testpe::Image(0x00020000, 0x00000001, 0x409);
    std::ofstream(machine_.Host("C:\\Src") / "Lib.dll", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    dotnettest::InstallFramework(machine_, {1, 2});
    {
        // The framework folder exists but holds no cache library. The object can still be built
        // and its calls return false.
        TAssemblyCacheInfo info;
        EXPECT_FALSE(info.HasCache());
        EXPECT_FALSE(info.InstallAssembly("C:\\Src\\Lib.dll", "{P}", false));
        EXPECT_FALSE(info.UninstallAssembly("Lib", "{P}", true));
    }
    // The library arrives only now, so a new object is built after it; the first one has already
    // ended with its scope.
    dotnettest::InstallFramework(machine_, {1, 2}, TVX_FUSION);
    TAssemblyCacheInfo info;
    ASSERT_TRUE(info.HasCache());
    EXPECT_TRUE(info.InstallAssembly("C:\\Src\\Lib.dll", "{P}", true));
    const machine::AssemblyIdentity id{"Lib", "2.0.0.1", "neutral", ""};
    ASSERT_TRUE(machine::FindAssembly(id));
    const auto refs = machine::AssemblyReferences(id);
    ASSERT_EQ(refs.size(), 1u);
    // The identifier is the one passed to InstallAssembly, while the data text is supplied by the
    // cache object itself, as no argument carries it.
    EXPECT_EQ(refs[0].identifier, "{P}");
    EXPECT_EQ(refs[0].data, "Corvana");
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Windows\\assembly\\GAC_MSIL\\Lib\\2.0.0.1__\\Lib.dll")));
    EXPECT_FALSE(info.InstallAssembly("C:\\Src\\None.dll", "{P}", false));
    // "{P}" is the only reference to the assembly, so giving it up also removes the assembly from
    // the store.
    EXPECT_TRUE(info.UninstallAssembly("Lib", "{P}", false));
    EXPECT_FALSE(machine::FindAssembly(id));
}

}  // namespace
