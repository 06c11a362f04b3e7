// A session appended on the virtual recorder keeps the Rock Ridge data of the
// sessions before it, and extraction gives the attributes back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RockRidgeAppend, SecondSessionKeepsTheFirstOnesAttributes) {
    VirtualDrive drive;
    const fs::path tree = drive / "tree";
    WriteTree(tree, {{"run.sh", "#!/bin/sh\n"},
                     {"private.txt", "secret\n"},
                     {"README", "upper\n"},
                     {"readme", "lower\n"},
                     {"sub/inner.txt", "inner\n"},
                     {"Docs/a.txt", "a\n"},
                     {"docs/b.txt", "b\n"},
                     {"a/b/c/d/e/f/g/h/i/j/deep.txt", "deep\n"}});
    fs::permissions(tree / "run.sh", fs::perms(04755));  // set-user-ID: not given back
    fs::permissions(tree / "private.txt", fs::perms(0600));
    fs::create_symlink("sub/inner.txt", tree / "to-inner");
    fs::create_symlink("/etc/hostname", tree / "absolute");
    fs::create_directory_symlink("sub", tree / "to-sub");
    // The check against the sources counts links as links, not as missing files.
    RunResult first = drive.Cli({"burn", "--verify", tree.string()});
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    WriteTree(drive / "more", {{"new.txt", "new\n"}});
    RunResult second = drive.Cli({"burn", (drive / "more").string()});
    ASSERT_EQ(second.exitCode, 0) << Describe(second);

    // The appended volume, as isoinfo reads it with Rock Ridge.
    const std::vector<uint32_t> starts = drive.SessionStarts();
    ASSERT_EQ(starts.size(), 2u);
    const fs::path image = drive.Export("disc.iso");
    RunResult listing = peer::RunTool(
        {"isoinfo", "-i", image.string(), "-T", std::to_string(starts[1]), "-R", "-l"});
    for (const char* want :
         {"run.sh", "-rw-------", "private.txt", "README", "readme", "to-inner -> sub/inner.txt",
          "absolute -> /etc/hostname", "to-sub -> sub", "new.txt"})
        EXPECT_NE(listing.out.find(want), std::string::npos) << want << "\n" << listing.out;

    // The Joliet tree of the first session comes back as it was, the links'
    // stand-ins and the names made distinct included; only the new folder joins it.
    std::string log0, log1;
    std::vector<std::string> joliet0 = IsoinfoPaths(image, starts[0], &log0);
    std::vector<std::string> joliet1 = IsoinfoPaths(image, starts[1], &log1);
    for (const char* p :
         {"/tree/to-inner.", "/tree/to-sub/inner.txt", "/tree/Docs/a.txt", "/tree/docs~1/b.txt"})
        EXPECT_NE(std::find(joliet0.begin(), joliet0.end(), p), joliet0.end()) << p << log0;
    std::erase_if(joliet1, [](const std::string& p) { return p.rfind("/more", 0) == 0; });
    EXPECT_EQ(joliet1, joliet0) << log0 << "\n" << log1;
    // Rock Ridge keeps the two folders apart, and shows no relocation folder.
    RunResult root =
        peer::RunTool({"xorriso", "-indev", image.string(), "-load", "sbsector",
                       std::to_string(starts[1]), "-ls", "/", "/tree/Docs", "/tree/docs"});
    EXPECT_EQ(root.out,
              "\n'/':\n'more'\n'tree'\n\n'/tree/Docs':\n'a.txt'\n\n'/tree/docs':\n'b.txt'\n")
        << root.out << root.err;

    // isoinfo shows no set-user-ID bit; xorriso does.
    RunResult x2 = peer::RunTool({"xorriso", "-indev", image.string(), "-load", "sbsector",
                                  std::to_string(starts[1]), "-lsl", "/tree/run.sh"});
    EXPECT_NE(x2.out.find("-rwsr-xr-x"), std::string::npos) << x2.out << x2.err;

    // Extraction: names, modes without set-user-ID, the links that stay inside
    // the destination; the absolute one is named and skipped (status 3).
    const fs::path out = drive / "out";
    RunResult x = drive.Cli({"extract", out.string()});
    EXPECT_EQ(x.exitCode, 3) << Describe(x);
    EXPECT_NE(x.err.find("absolute"), std::string::npos) << x.err;
    EXPECT_EQ(ModeOf(out / "tree" / "run.sh"), 0755u);
    EXPECT_EQ(ModeOf(out / "tree" / "private.txt"), 0600u);
    EXPECT_EQ(peer::ReadFile(out / "tree" / "README"), "upper\n");
    EXPECT_EQ(peer::ReadFile(out / "tree" / "readme"), "lower\n");
    EXPECT_EQ(fs::read_symlink(out / "tree" / "to-inner"), "sub/inner.txt");
    EXPECT_EQ(fs::read_symlink(out / "tree" / "to-sub"), "sub");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "tree" / "absolute")));
    EXPECT_EQ(peer::ReadFile(out / "more" / "new.txt"), "new\n");
    // Folders relocated for depth are read back where they belong.
    EXPECT_EQ(peer::ReadFile(out / "tree/a/b/c/d/e/f/g/h/i/j/deep.txt"), "deep\n");
    EXPECT_FALSE(fs::exists(out / "rr_moved"));
}

}  // namespace
}  // namespace vorlane::scenario
