// The state directory: several instances see one disc, a killed writer leaves a
// consistent disc, a new medium never shows the sectors of the old one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aspi_client.h"
#include "vdrive/drive.h"
#include "vdrive/medium.h"

namespace vdrive_test {
namespace {

using namespace vorlane::vdrive;

// Runs one CDB straight on a drive object, without the plug-in. The CDB length is the vector's
// size, so a 10-element list becomes a 10-byte command. With no buf and len 0 there is no data
// phase.
CommandResult Exec(VirtualDrive& d, std::vector<uint8_t> cdb, uint8_t* buf = nullptr,
                   uint32_t len = 0) {
    return d.Execute(cdb.data(), static_cast<uint8_t>(cdb.size()), buf, len);
}

// Builds a WRITE(10) CDB with the LBA big-endian in bytes 2–5 and the block count in bytes 7–8.
// The transfer length assumes 2048-byte sectors, so count 32 moves 65536 bytes. The count must fit
// in 16 bits, since only its two low bytes reach the CDB.
CommandResult WriteAt(VirtualDrive& d, uint32_t lba, uint32_t count, uint8_t* buf) {
    return Exec(d,
                {0x2A, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                 static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0,
                 static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0},
                buf, count * 2048);
}

// Same CDB layout as WriteAt, but with the READ(10) operation code 0x28.
CommandResult ReadAt(VirtualDrive& d, uint32_t lba, uint32_t count, uint8_t* buf) {
    return Exec(d,
                {0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                 static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0,
                 static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0},
                buf, count * 2048);
}

// Issues READ TRACK INFORMATION for track 1: byte 1 = 1 selects addressing by track number, and
// bytes 2–5 give number 1. It returns bytes 12–15 of the answer, big-endian, as the next writable
// address. If the command fails, the expectation records it and the zeroed buffer makes the result
// 0.
uint32_t NextWritable(VirtualDrive& d) {
    uint8_t ti[40] = {};
    EXPECT_EQ(Exec(d, {0x52, 1, 0, 0, 0, 1, 0, 0, 40, 0}, ti, 40).status, kStatusGood);
    return static_cast<uint32_t>(ti[12] << 24 | ti[13] << 16 | ti[14] << 8 | ti[15]);
}

// Every sector carries its own address, so a torn or misplaced write shows.
void Stamp(uint8_t* buf, uint32_t lba, uint32_t count) {
    // Fills each sector with the low byte of its LBA, then overwrites the first four bytes with
    // the full LBA in host byte order. Byte 2047 thus keeps the fill, so a sector written only in
    // part fails one of the two checks. For example, LBA 300 gives fill 0x2C and a leading 300.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* s = buf + i * 2048;
        std::memset(s, static_cast<uint8_t>(lba + i), 2048);
        uint32_t a = lba + i;
        std::memcpy(s, &a, 4);
    }
}

// A failed Open is recorded together with its error text, but the drive object is still returned
// to the caller.
std::unique_ptr<VirtualDrive> OpenDrive(const std::string& dir) {
    auto d = std::make_unique<VirtualDrive>(dir);
    std::string error;
    EXPECT_TRUE(d->Open(&error)) << error;
    return d;
}

// Inserts the blank medium inside Update so the change goes through the drive's store. ASSERT_TRUE
// here only returns from Insert, not from the calling test.
void Insert(VirtualDrive& d, MediumKind kind) {
    std::string error;
    ASSERT_TRUE(d.Update(
        [&](DriveState& st, DriveStore&) {
            InsertBlank(st, kind);
            st.speedScale = 0;
        },
        &error));
}

// The directory two levels below the temporary one does not exist yet; Open must create it and
// write a state file. Bytes 6–7 of the GET CONFIGURATION header hold the current profile, and
// 0x0009 is the CD-R profile.
TEST(Persistence, FreshDirectoryHoldsABlankCdR) {
    std::string dir = MakeTempDir() + "/nested/drive";
    auto d = OpenDrive(dir);
    uint8_t cfg[8] = {};
    ASSERT_EQ(Exec(*d, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, cfg, 8).status, kStatusGood);
    EXPECT_EQ(cfg[7], 0x09);
    EXPECT_TRUE(std::filesystem::exists(dir + "/state"));
}

// Two drive objects on one directory: a writes 0–31, b sees the next writable address 32 and
// writes 32–63. a's write at 32 is then refused with ASC 21/02. Sector 32 still holds b's stamp,
// so a works from the shared state.
TEST(Persistence, InstancesShareOneDisc) {
    std::string dir = MakeTempDir();
    auto a = OpenDrive(dir);
    auto b = OpenDrive(dir);
    Insert(*a, MediumKind::DvdPlusR);
    std::vector<uint8_t> buf(32 * 2048);
    Stamp(buf.data(), 0, 32);
    ASSERT_EQ(WriteAt(*a, 0, 32, buf.data()).status, kStatusGood);
    EXPECT_EQ(NextWritable(*b), 32u);
    Stamp(buf.data(), 32, 32);
    ASSERT_EQ(WriteAt(*b, 32, 32, buf.data()).status, kStatusGood);
    CommandResult r = WriteAt(*a, 32, 32, buf.data());
    EXPECT_EQ(r.sense.asc, 0x21);
    EXPECT_EQ(r.sense.ascq, 0x02);
    ASSERT_EQ(ReadAt(*a, 32, 1, buf.data()).status, kStatusGood);
    uint32_t stamp;
    std::memcpy(&stamp, buf.data(), 4);
    EXPECT_EQ(stamp, 32u);
}

// Each of three rounds forks a child that writes 32-sector blocks from the next writable address
// until it is killed. _exit skips the parent's exit handlers and destructors in the child. Exit
// codes 3 (open failed), 4 (write failed) and 0 (loop finished) all fail the WIFSIGNALED check
// below.
TEST(Persistence, KillDuringWritesLeavesAConsistentDisc) {
    std::string dir = MakeTempDir();
    {
        auto d = OpenDrive(dir);
        Insert(*d, MediumKind::DvdPlusR);
    }
    for (int round = 0; round < 3; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            VirtualDrive d(dir);
            std::string error;
            if (!d.Open(&error)) _exit(3);
            std::vector<uint8_t> buf(32 * 2048);
            uint32_t lba = NextWritable(d);
            for (int i = 0; i < 200000; ++i) {
                Stamp(buf.data(), lba, 32);
                if (WriteAt(d, lba, 32, buf.data()).status != kStatusGood) _exit(4);
                lba += 32;
            }
            _exit(0);
        }
        // The writer gets 20, 50 and then 80 ms before SIGKILL, so each kill lands at a different
        // point of the writes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;

        // After the kill, the next writable address must be a multiple of 32, so no partial block
        // counts. Every sector below it must carry its own stamp in both its first and last bytes.
        auto d = OpenDrive(dir);
        uint32_t nwa = NextWritable(*d);
        EXPECT_EQ(nwa % 32, 0u);
        std::vector<uint8_t> buf(32 * 2048);
        for (uint32_t lba = 0; lba < nwa; lba += 32) {
            ASSERT_EQ(ReadAt(*d, lba, 32, buf.data()).status, kStatusGood) << lba;
            for (uint32_t i = 0; i < 32; ++i) {
                uint32_t stamp;
                std::memcpy(&stamp, buf.data() + i * 2048, 4);
                ASSERT_EQ(stamp, lba + i);
                ASSERT_EQ(buf[i * 2048 + 2047], static_cast<uint8_t>(lba + i));
            }
        }
        // Recording goes on exactly where the state says.
        Stamp(buf.data(), nwa + 32, 32);
        // A write one block past the next writable address must be refused, and one at it
        // accepted.
        EXPECT_NE(WriteAt(*d, nwa + 32, 32, buf.data()).status, kStatusGood);
        Stamp(buf.data(), nwa, 32);
        EXPECT_EQ(WriteAt(*d, nwa, 32, buf.data()).status, kStatusGood);
    }
}

// Three writes leave the next writable address at 96, then junk is appended to the journal file.
// Reopening must ignore the junk and keep 96. A third instance, opened after the write at 96, must
// see 128.
TEST(Persistence, TornJournalRecordIsCutOff) {
    std::string dir = MakeTempDir();
    {
        auto d = OpenDrive(dir);
        Insert(*d, MediumKind::DvdPlusR);
        std::vector<uint8_t> buf(32 * 2048);
        for (uint32_t lba = 0; lba < 96; lba += 32) {
            Stamp(buf.data(), lba, 32);
            ASSERT_EQ(WriteAt(*d, lba, 32, buf.data()).status, kStatusGood);
        }
    }
    // The journal is found by file-name prefix; rfind with position 0 tests only the start. If
    // several files match, the last one listed is kept.
    std::string journal;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("journal-", 0) == 0) journal = e.path().string();
    ASSERT_FALSE(journal.empty());
    std::ofstream(journal, std::ios::app | std::ios::binary) << "torn!!!";  // a killed append

    auto d = OpenDrive(dir);
    EXPECT_EQ(NextWritable(*d), 96u);
    std::vector<uint8_t> buf(32 * 2048);
    Stamp(buf.data(), 96, 32);
    ASSERT_EQ(WriteAt(*d, 96, 32, buf.data()).status, kStatusGood);
    auto again = OpenDrive(dir);  // a second reader sees the record after the cut
    EXPECT_EQ(NextWritable(*again), 128u);
}

// Sector 0 of a DVD-RAM is written with 0xAB, then a fresh blank is inserted. Sector 0 must read
// back as 0, and at most one sectors- file may remain in the directory.
TEST(Persistence, NewMediumDoesNotShowOldSectors) {
    std::string dir = MakeTempDir();
    auto d = OpenDrive(dir);
    Insert(*d, MediumKind::DvdRam);
    std::vector<uint8_t> buf(2048, 0xAB);
    ASSERT_EQ(WriteAt(*d, 0, 1, buf.data()).status, kStatusGood);
    Insert(*d, MediumKind::DvdRam);
    ASSERT_EQ(ReadAt(*d, 0, 1, buf.data()).status, kStatusGood);
    EXPECT_EQ(buf[0], 0);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files += e.path().filename().string().rfind("sectors-", 0) == 0;
    EXPECT_LE(files, 1);
}

// A state file that ends right after a short track line must make Open fail, with an error text
// that names the state.
TEST(Persistence, DamagedStateFileIsReported) {
    std::string dir = MakeTempDir();
    std::ofstream(dir + "/state") << "vorlane-virtual-recorder 1\nmedium cd-r\ntrack 1 1";
    VirtualDrive d(dir);
    std::string error;
    EXPECT_FALSE(d.Open(&error));
    EXPECT_NE(error.find("state"), std::string::npos);
}

}  // namespace
}  // namespace vdrive_test
