#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/search.h"

using namespace vorlane;
namespace fs = std::filesystem;

TEST(ShortNames, Valid83NamesIgnoreCase) {
    for (const char* n : {"README", "readme.txt", "A.B", "12345678.ABC", "x~1"})
        EXPECT_TRUE(IsValid83Name(n)) << n;
    for (const char* n :
         {"", ".bashrc", "123456789", "a.b.c", "a.abcd", "my file", "Привет", "a+b", "x."})
        EXPECT_FALSE(IsValid83Name(n)) << n;
}

TEST(ShortNames, ListingGivesUniqueAlternateNames) {
    fs::path dir = fs::temp_directory_path() / ("vl-search-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Program Files");
    for (const char* n :
         {"Long File Name.text", "Long File Name 2.text", "PROGRA~1", "Документ.docx", "ok.txt"})
        std::ofstream(dir / n) << "x";
    std::vector<TSearchRec> recs;
    ASSERT_TRUE(ListDirectory(dir, recs));
    std::map<std::string, std::string> alt;
    for (auto& r : recs) alt[r.Name] = r.AlternateName();
    EXPECT_EQ(alt["ok.txt"], "");
    EXPECT_EQ(alt["PROGRA~1"], "");
    EXPECT_EQ(alt["Program Files"], "PROGRA~2");  // PROGRA~1 is taken by a real name
    EXPECT_EQ(alt["Long File Name.text"].substr(0, 7), "LONGFI~");
    EXPECT_NE(alt["Long File Name.text"], alt["Long File Name 2.text"]);
    EXPECT_EQ(alt["Документ.docx"], "______~1.DOC");  // one "_" per character
    for (auto& r : recs) {
        if (r.Name == "Program Files") {
            EXPECT_EQ(r.Attr & faDirectory, faDirectory);
        }
    }
    fs::remove_all(dir);
}

TEST(ShortNames, AttributesOfHiddenAndReadOnlyFiles) {
    fs::path dir = fs::temp_directory_path() / ("vl-attr-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / ".hidden") << "abc";
    std::ofstream(dir / "ro") << "abcd";
    chmod((dir / "ro").c_str(), 0444);
    TSearchRec rec;
    ASSERT_TRUE(SearchRecForPath(dir / ".hidden", rec));
    EXPECT_TRUE(rec.Attr & faHidden);
    EXPECT_EQ(rec.Size64(), 3);
    ASSERT_TRUE(SearchRecForPath(dir / "ro", rec));
    EXPECT_TRUE(rec.Attr & faReadOnly);
    EXPECT_FALSE(SearchRecForPath(dir / "missing", rec));
    fs::remove_all(dir);
}
