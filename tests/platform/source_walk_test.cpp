// Which folders a walk of the user's sources enters when symbolic links lead
// back into the tree, above it or to folders already added.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/source_walk.h"

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

struct WalkResult {
    std::vector<std::string> entered;  // folders walked into, relative to the top
    std::vector<std::string> refused;  // "path: own path" or "path: added"
};

// Walks a source the way the adding code does; stops at 200 folders so that a
// broken rule shows as a long list instead of a hang.
void WalkInto(SourceWalker& walker, const fs::path& dir, const std::string& rel, WalkResult& out) {
    std::vector<TSearchRec> recs;
    ASSERT_TRUE(ListDirectory(dir, recs));
    for (const TSearchRec& r : recs) {
        if (!(r.Attr & faDirectory)) continue;
        std::string path = rel.empty() ? r.Name : rel + "/" + r.Name;
        SourceWalker::TFollow f = walker.Enter(r);
        if (f != SourceWalker::TFollow::Follow) {
            out.refused.push_back(
                path + (f == SourceWalker::TFollow::OnOwnPath ? ": own path" : ": added"));
            continue;
        }
        out.entered.push_back(path);
        if (out.entered.size() < 200) WalkInto(walker, dir / r.Name, path, out);
        walker.Leave();
    }
}

struct LinkCase {
    const char* name;
    std::function<void(const fs::path& top)> make;  // builds the tree under top/src
    std::vector<std::string> entered;
    std::vector<std::string> refused;
};

}  // namespace

TEST(SourceWalker, FolderLinksAreFollowedOnceAndNeverBack) {
    const std::vector<LinkCase> cases = {
        {"self link",
         [](const fs::path& t) { fs::create_directory_symlink(".", t / "src" / "self"); },
         {},
         {"self: own path"}},
        {"mutual links",
         [](const fs::path& t) {
             fs::create_directories(t / "src" / "a");
             fs::create_directories(t / "src" / "b");
             fs::create_directory_symlink("../b", t / "src" / "a" / "toB");
             fs::create_directory_symlink("../a", t / "src" / "b" / "toA");
         },
         {"a", "a/toB", "b"},
         {"a/toB/toA: own path", "b/toA: added"}},
        {"links above the source",
         [](const fs::path& t) {
             fs::create_directories(t / "src" / "deep");
             fs::create_directory_symlink("..", t / "src" / "deep" / "up");
             fs::create_directory_symlink("../..", t / "src" / "deep" / "upper");
             fs::create_directory_symlink("/", t / "src" / "root");
         },
         {"deep"},
         {"deep/up: own path", "deep/upper: own path", "root: own path"}},
        {"link to a folder already added",
         [](const fs::path& t) {
             fs::create_directories(t / "src" / "photos" / "2024");
             fs::create_directory_symlink("photos/2024", t / "src" / "recent");
             fs::create_directories(t / "outside" / "music");
             fs::create_directory_symlink("../outside", t / "src" / "z-out");
         },
         {"photos", "photos/2024", "z-out", "z-out/music"},
         {"recent: added"}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path top = fs::temp_directory_path() / ("vl-walk-" + std::to_string(getpid()));
        fs::remove_all(top);
        fs::create_directories(top / "src");
        c.make(top);
        SourceWalker walker;
        ASSERT_TRUE(walker.BeginSource((top / "src").string()));
        WalkResult r;
        WalkInto(walker, top / "src", "", r);
        EXPECT_EQ(r.entered, c.entered);
        EXPECT_EQ(r.refused, c.refused);
        fs::remove_all(top);
    }
}

// A second source that is reached again through a link inside another one is
// not walked twice; Reset starts a new project.
TEST(SourceWalker, FoldersAddedEarlierCountAcrossSources) {
    fs::path top = fs::temp_directory_path() / ("vl-walk2-" + std::to_string(getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "one");
    fs::create_directories(top / "two");
    fs::create_directory_symlink("../one", top / "two" / "toOne");
    SourceWalker walker;
    ASSERT_TRUE(walker.BeginSource((top / "one").string()));
    WalkResult first;
    WalkInto(walker, top / "one", "", first);
    ASSERT_TRUE(walker.BeginSource((top / "two").string()));
    WalkResult second;
    WalkInto(walker, top / "two", "", second);
    EXPECT_EQ(second.refused, std::vector<std::string>{"toOne: added"});

    walker.Reset();
    ASSERT_TRUE(walker.BeginSource((top / "two").string()));
    WalkResult fresh;
    WalkInto(walker, top / "two", "", fresh);
    EXPECT_EQ(fresh.entered, std::vector<std::string>{"toOne"});
    EXPECT_FALSE(walker.BeginSource((top / "none").string()));
    fs::remove_all(top);
}
