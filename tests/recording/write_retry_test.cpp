// How a block write treats the ways a WRITE (10) can fail: a busy drive is
// asked again with the same block, anything else ends the recording at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "recording/burner.h"
#include "recording/disc_writer.h"

using namespace vorlane;

namespace {

// A burner whose drive fails the first `failures` WRITE (10) commands the
// given way and accepts the rest.
class ScriptedBurner : public TOmbraBurner {
  public:
    // Describes how each failing WRITE (10) completes; the targetStatus of 0x08 used below is
    // BUSY.
    struct Failure {
        uint8_t targetStatus = 0x02;  // CHECK CONDITION
        uint8_t haStat = 0;
        std::vector<uint8_t> sense;  // fixed-format bytes; empty: none
    };
    Failure failure;
    // How many WRITE (10) commands fail before the drive starts accepting them.
    int failures = 0;
    // Counts every WRITE (10) received, whether it failed or not, so tests can tell how often a
    // block was sent.
    int writes = 0;

    // Each call clears the last error, busy flag and sense first, so nothing carries over from the
    // previous command. Commands other than opcode 0x2A always succeed, so only writes are
    // scripted.
    uint8_t ExecuteCommand(aspi::CommandBlock& block, int) override {
        LastError.clear();
        TargetBusy = false;
        std::memset(LastSense, 0, sizeof LastSense);
        if (block.CDB[0] != 0x2A) {
            block.Header.Status = aspi::SS_COMP;
            return 1;
        }
        ++writes;
        if (writes > failures) {
            block.Header.Status = aspi::SS_COMP;
            return 1;
        }
        block.Header.Status = aspi::SS_ERR;
        block.HaStat = failure.haStat;
        block.TargStat = failure.targetStatus;
        if (!failure.sense.empty())
            std::memcpy(block.SenseArea, failure.sense.data(),
                        std::min(failure.sense.size(), sizeof block.SenseArea));
        // Called after the sense area is filled, so it sees the scripted bytes.
        SenseMessage(block);
        return 1;
    }
};

// Builds 18 bytes of fixed-format sense: byte 0 is the response code, byte 2 the sense key, byte 7
// the 10 further bytes after the first 8, and bytes 12 and 13 the ASC and ASCQ.
std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

}  // namespace

TEST(BlockWrite, BusyDrivesAreAskedAgainOtherFailuresEndAtOnce) {
    struct Case {
        const char* what;
        ScriptedBurner::Failure failure;
        bool retried;
    } cases[] = {
        {"not ready, long write in progress", {0x02, 0, Sense(0x02, 0x04, 0x08)}, true},
        {"target status BUSY", {0x08, 0, {}}, true},
        {"no additional sense", {0x02, 0, Sense(0x02, 0x00, 0x00)}, true},
        {"medium error", {0x02, 0, Sense(0x03, 0x0C, 0x00)}, false},
        {"time-out without sense", {0x00, 0x09, {}}, false},
        {"connection lost without sense", {0x00, 0x13, {}}, false},
    };
    for (const auto& c : cases) {
        ScriptedBurner burner;
        burner.failure = c.failure;
        burner.failures = 3;
        DiscWriter writer(burner);
        std::vector<uint8_t> block(2048, 0xAB);
        // Every drive fails its first three writes, so a retried block takes four writes and a
        // failure that ends the recording takes one.
        std::string error = writer.WriteBlock(block.data(), 2048, 0);
        if (c.retried) {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(burner.writes, 4) << c.what;
        } else {
            // rfind from position 0 only matches a prefix, so this checks that the error begins
            // with that text.
            EXPECT_EQ(error.rfind("Ошибка записи [", 0), 0u) << c.what << ": " << error;
            EXPECT_EQ(burner.writes, 1) << c.what;
        }
    }
}

TEST(BlockWrite, AbortEndsTheRetries) {
    ScriptedBurner burner;
    burner.failure = {0x02, 0, Sense(0x02, 0x04, 0x08)};
    // So many failures that the retry loop can end only through the abort flag.
    burner.failures = 1000000;
    DiscWriter writer(burner);
    std::vector<uint8_t> block(2048);
    // The flag is shared state, so it is reset after the call to keep it out of later tests.
    Active().AbortRequested = true;
    EXPECT_EQ(writer.WriteBlock(block.data(), 2048, 0), "Операция прервана пользователем");
    Active().AbortRequested = false;
}
