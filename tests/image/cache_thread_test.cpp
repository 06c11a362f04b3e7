/*
 * Tests the cache thread that turns a prepared project, or an image file alone, into a stream of
 * blocks for the writer. Each test builds and prepares a project, hands its header stream and
 * total byte count to a TCacheThread, and reads it back through Drain. Drain polls GetBlock until
 * it returns 0. The tests then compare the bytes with the expected layout: header first, then file
 * data on sector boundaries, then zero padding. They also check the status text and the Finished
 * and CachedBytes fields that the thread leaves behind.
 */
#include "image/cache_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "image/messages.h"

using namespace vorlane;
using namespace vorlane::test;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder under the temp directory and removes it with everything in it
// when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id plus the steady clock count makes the name unique enough that tests in
        // parallel processes, or one after another, do not share a folder.
        path = fs::temp_directory_path() /
               ("vl-cache-" + std::to_string(getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name, const std::string& content) {
        // The stream is a temporary, so the file is closed and flushed at the end of this
        // statement, before the path is handed back.
        std::ofstream(path / name, std::ios::binary) << content;
        return path / name;
    }
};

// Drains a cache thread like the writer does; returns the bytes and the block sizes.
std::string Drain(TCacheThread& c, std::vector<int32_t>* sizes = nullptr) {
    std::string out;
    std::vector<uint8_t> buf(c.BlockSize);
    TCriticalSection dummy;
    for (;;) {
        // A return of 0 means the stream is finished, a negative value means no block is ready
        // yet, and a positive value is the number of bytes copied into buf.
        int32_t n = c.GetBlock(buf.data());
        if (n == 0) break;
        if (n < 0) {
            // Waits up to 5 for the next block and then polls again, as a writer would, so the
            // loop does not spin while the thread fills its cache.
            c.WaitForBlock(5);
            continue;
        }
        if (sizes) sizes->push_back(n);
        out.append(reinterpret_cast<char*>(buf.data()), n);
    }
    return out;
}

}  // namespace

// An empty project is 150 sectors of header only, so the stream must be exactly the header.
TEST(CacheThread, EmptyProjectDeliversHeaderAndPadding) {
    TImageProject p;
    p.PrepareImage(true, nullptr);
    // The header is copied before the cache thread is built, because the thread takes the stream
    // over.
    std::string header(reinterpret_cast<const char*>(p.HeaderStream.Memory()),
                       p.HeaderStream.Size());
    TCriticalSection lock;
    // The arguments are a 4 MiB cache, the shared lock, 64 KiB blocks, no post-gap, no image file,
    // and the whole image size in bytes.
    TCacheThread c(4 << 20, lock, 65536, false, "", 0, p.ImageSectors * 2048, &p.HeaderStream, "",
                   &p);
    std::string data = Drain(c);
    EXPECT_EQ(data.size(), 150u * 2048);
    EXPECT_EQ(data, header);
    EXPECT_EQ(c.GetStatusText(), "");
    EXPECT_EQ(p.HeaderStream.Size(), 0u);  // taken over and emptied
}

TEST(CacheThread, PostGapPadsShortImagesTo300Sectors) {
    TImageProject p;
    p.PrepareImage(true, nullptr);
    TCriticalSection lock;
    TCacheThread c(4 << 20, lock, 65536, true, "", 0, p.ImageSectors * 2048, &p.HeaderStream, "",
                   &p);
    std::string data = Drain(c);
    // 614400 is 300 sectors: the 150 header sectors are padded out with 150 more.
    EXPECT_EQ(data.size(), 614400u);
    // Every byte after the header, that is, all of the padding, must be zero.
    EXPECT_EQ(data.find_first_not_of('\0', 150 * 2048), std::string::npos);

    // A project of 300 sectors or more gets none.
    TempDir t;
    TImageProject q;
    // 300 sectors of file data after the 150 header sectors give 450, which is already past 300.
    q.AddFile(q.Root, FileRec("big.bin", 300 * 2048),
              t.File("big.bin", std::string(300 * 2048, 'x')), 0);
    q.PrepareImage(true, nullptr);
    TCacheThread c2(4 << 20, lock, 65536, true, "", 0, q.ImageSectors * 2048, &q.HeaderStream, "",
                    &q);
    EXPECT_EQ(Drain(c2).size(), static_cast<size_t>(q.ImageSectors * 2048));
}

TEST(CacheThread, FilesStartOnSectorBoundariesWithZeroPadding) {
    TempDir t;
    TImageProject p;
    std::string big(100000, 'B');
    // Cycling through 23 letters means that data shifted by any whole number of sectors would not
    // match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
    p.AddFile(p.Root, FileRec("one.bin", 1), t.File("one.bin", "1"), 0);
    p.AddFile(p.Root, FileRec("big.bin", big.size()), t.File("big.bin", big), 0);
    p.AddFile(p.Root, FileRec("two.bin", 2), t.File("two.bin", "22"), 0);
    p.PrepareImage(true, nullptr);
    TCriticalSection lock;
    // A 2 MiB cache is smaller than the default but still holds many 64 KiB blocks.
    TCacheThread c(2 << 20, lock, 65536, false, "", 0, p.ImageSectors * 2048, &p.HeaderStream, "",
                   &p);
    std::vector<int32_t> sizes;
    std::string data = Drain(c, &sizes);
    ASSERT_EQ(data.size(), static_cast<size_t>(p.ImageSectors * 2048));
    size_t first = 150 * 2048;
    EXPECT_EQ(data.substr(first, 2048), "1" + std::string(2047, '\0'));
    EXPECT_EQ(data.substr(first + 2048, big.size()), big);
    size_t bigEnd = first + 2048 + big.size();
    // 100000 is 48 sectors plus 1696 bytes, so big.bin is followed by 352 zero bytes before
    // two.bin starts in the last sector.
    EXPECT_EQ(data.substr(bigEnd, 2048 - big.size() % 2048),
              std::string(2048 - big.size() % 2048, '\0'));
    EXPECT_EQ(data.substr(data.size() - 2048, 2), "22");
    // Every block is full except possibly the last one.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65536) << i;
}

TEST(CacheThread, MissingOrChangedSourceStopsWithItsName) {
    TempDir t;
    struct Case {
        // The first 10 characters of each message are compared, because the full status text also
        // holds the file name.
        std::string onDisk;  // empty: the file is deleted
        std::string expected;
    } cases[] = {{"", msg::kCannotOpenFile},
                 {"short", msg::kFileChanged},
                 {std::string(5000, 'L'), msg::kFileChanged}};
    for (const auto& c : cases) {
        TImageProject p;
        std::string path = t.File("f.bin", std::string(3000, 'x'));
        // f.bin is recorded as 3000 bytes, so a file of 5 bytes or of 5000 bytes on disk counts as
        // changed.
        p.AddFile(p.Root, FileRec("f.bin", 3000), path, 0);
        p.AddFile(p.Root, FileRec("g.bin", 3), t.File("g.bin", "ggg"), 0);
        p.PrepareImage(true, nullptr);
        if (c.onDisk.empty())
            fs::remove(path);
        else
            t.File("f.bin", c.onDisk);
        TCriticalSection lock;
        TCacheThread cache(4 << 20, lock, 65536, false, "", 0, p.ImageSectors * 2048,
                           &p.HeaderStream, "", &p);
        std::string data = Drain(cache);
        std::string status = cache.GetStatusText();
        EXPECT_NE(status.find(path), std::string::npos) << status;
        EXPECT_EQ(status.substr(0, 10), std::string(c.expected).substr(0, 10));
        // g.bin follows f.bin, so its bytes must not reach the stream once f.bin has failed.
        EXPECT_EQ(data.find("ggg"), std::string::npos);  // nothing after the failed file
        EXPECT_TRUE(cache.Finished);
    }
}

TEST(CacheThread, CancelWhileFullEndsQuicklyWithAbortText) {
    TempDir t;
    TImageProject p;
    std::string path = t.path / "sparse.bin";
    { std::ofstream(path, std::ios::binary); }
    // The file is sparse, so 64 MiB costs no disk space, yet it is far larger than the 2 MiB
    // cache. With nobody draining, the thread fills up and waits.
    fs::resize_file(path, 64 << 20);
    p.AddFile(p.Root, FileRec("sparse.bin", 64 << 20), path, 0);
    p.PrepareImage(true, nullptr);
    TCriticalSection lock;
    TCacheThread c(2 << 20, lock, 65536, false, "", 0, p.ImageSectors * 2048, &p.HeaderStream, "",
                   &p);
    std::vector<uint8_t> buf(65536);
    while (!c.Ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    c.Cancel();
    while (!c.Finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A thread that waits on a full cache must notice the cancel within half a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(c.GetStatusText(), msg::kAborted);
    EXPECT_EQ(c.GetBlock(buf.data()), 0);
    // Cancelling drops everything that was cached.
    EXPECT_EQ(c.CachedBytes, 0);
}

TEST(CacheThread, GetBlockBeforeTheFirstBlockAndAfterTheEnd) {
    TImageProject p;
    p.PrepareImage(true, nullptr);
    TCriticalSection lock;
    // Holding the shared lock keeps the thread from delivering anything, so the first GetBlock
    // finds no block and returns -1.
    lock.Enter();  // holds the cache thread back
    TCacheThread c(4 << 20, lock, 65536, false, "", 0, p.ImageSectors * 2048, &p.HeaderStream, "",
                   &p);
    std::vector<uint8_t> buf(65536);
    EXPECT_EQ(c.GetBlock(buf.data()), -1);
    lock.Leave();
    Drain(c);
    // Once the end has been reached, later calls keep returning 0.
    EXPECT_EQ(c.GetBlock(buf.data()), 0);
}

TEST(CacheThread, StreamsAnImageFileAlone) {
    TempDir t;
    std::string content(5 * 2048 + 100, 'I');
    std::string img = t.File("x.iso", content);
    TCriticalSection lock;
    // 55296 is 27 sectors per block. No header and no project are given, only the image file, and
    // post-gap is requested.
    TCacheThread c(4 << 20, lock, 55296, true, "", 0, 6 * 2048, nullptr, img, nullptr);
    std::string data = Drain(c);
    EXPECT_EQ(data.size(), 6u * 2048);  // no post-gap for image files
    // The content is 5 sectors plus 100 bytes, the stream is asked for 6 full sectors, and the
    // bytes past the content are not checked.
    EXPECT_EQ(data.substr(0, content.size()), content);
}
