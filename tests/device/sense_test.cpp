// Decoding of status bytes and sense data into LastError, LastSense and TargetBusy.
#include <gtest/gtest.h>

#include "device/sense.h"
#include "mock_transport.h"

namespace vorlane::test {
namespace {

// Decodes status bytes and sense data with SenseMessage from a table of cases and checks three
// results: the text in LastError, the TargetBusy flag, and that LastSense holds the first 33 sense
// bytes unchanged. Each case runs on a fresh device whose TargetBusy starts opposite to the
// expected value, so a decoder that left the flag alone would fail. The ASC/ASCQ text table is
// also checked on its own. A last test uses the mock transport to show that a successful command
// clears the previous failure's text and sense.
struct SenseCase {
    const char* name;
    // status goes into the request header, haStat into the host adapter status and targStat into
    // the target status byte, where 0x02 is check condition and 0x08 busy.
    uint8_t status, haStat, targStat;
    // An empty vector leaves the whole sense area zero.
    std::vector<uint8_t> sense;  // leading bytes of the sense area
    const char* expected;
    // The expected TargetBusy after decoding; only target status 0x08 sets it.
    bool busy;
};

// Builds 18 bytes of fixed-format sense, with the response code at byte 0, the key at byte 2, the
// additional length at byte 7 and ASC/ASCQ at bytes 12 and 13.
std::vector<uint8_t> Fixed(uint8_t code, uint8_t key, uint8_t addLen, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = code;
    s[2] = key;
    s[7] = addLen;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// The rules these rows pin down: additional length 0 drops the parenthesised text; codes F0h and
// 71h decode like 70h, while 72h gives UNKNOWN for the key but still reads bytes 12 and 13; an
// unlisted pair is shown in decimal (04h,05h as "4,5") with no fall-back to qualifier 00; key
// bytes with high bits set give FILEMARK, END OF MEDIA or ILLEGAL LENGTH; host status 09h puts
// COMMAND TIMEOUT before the pair text; status 82h may still carry sense.
const SenseCase kCases[] = {
    {"busy target", 0x04, 0x00, 0x08, {}, "TARGET BUSY", true},
    {"illegal request with code", 0x04, 0x00, 0x02, Fixed(0x70, 0x05, 0x0A, 0x24, 0x00),
     "ILLEGAL REQUEST (INVALID FIELD IN CDB)", false},
    {"no additional length", 0x04, 0x00, 0x02, Fixed(0x70, 0x05, 0x00, 0x24, 0x00),
     "ILLEGAL REQUEST", false},
    {"valid bit set", 0x04, 0x00, 0x02, Fixed(0xF0, 0x02, 0x0A, 0x3A, 0x02),
     "NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)", false},
    {"deferred error 71h", 0x04, 0x00, 0x02, Fixed(0x71, 0x03, 0x0A, 0x0C, 0x00),
     "MEDIUM ERROR (WRITE ERROR)", false},
    {"descriptor format", 0x04, 0x00, 0x02, Fixed(0x72, 0x05, 0x0A, 0x24, 0x00),
     "UNKNOWN (INVALID FIELD IN CDB)", false},
    {"unlisted pair in decimal", 0x04, 0x00, 0x02, Fixed(0x70, 0x02, 0x0A, 0x04, 0x05),
     "NOT READY (4,5)", false},
    {"no fall-back to qualifier 00", 0x04, 0x00, 0x02, Fixed(0x70, 0x03, 0x0A, 0x02, 0x04),
     "MEDIUM ERROR (2,4)", false},
    {"vendor code", 0x04, 0x00, 0x02, Fixed(0x70, 0x04, 0x0A, 0x82, 0x00), "HARDWARE ERROR (130,0)",
     false},
    {"check condition without sense", 0x04, 0x00, 0x02, {}, "", false},
    {"target status 00h", 0x04, 0x00, 0x00, Fixed(0x70, 0x06, 0x0A, 0x28, 0x00),
     "UNIT ATTENTION (NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED)", false},
    {"key 9 keeps check condition", 0x04, 0x00, 0x02, Fixed(0x70, 0x09, 0x00, 0, 0),
     "CHECK CONDITION", false},
    {"key C keeps check condition", 0x04, 0x00, 0x02, Fixed(0x70, 0x0C, 0x00, 0, 0),
     "CHECK CONDITION", false},
    {"filemark", 0x04, 0x00, 0x02, Fixed(0x70, 0xE0, 0x00, 0, 0), "FILEMARK", false},
    {"end of media", 0x04, 0x00, 0x02, Fixed(0x70, 0x60, 0x00, 0, 0), "END OF MEDIA", false},
    {"illegal length", 0x04, 0x00, 0x02, Fixed(0x70, 0x20, 0x00, 0, 0), "ILLEGAL LENGTH", false},
    {"key 0", 0x04, 0x00, 0x02, Fixed(0x70, 0x00, 0x0A, 0x00, 0x00),
     "NO ADDITIONAL SENSE INFORMATION (NO ADDITIONAL SENSE INFORMATION)", false},
    {"blank check keeps key text", 0x04, 0x00, 0x02, Fixed(0x70, 0x08, 0x00, 0, 0), "ERASE CHECK",
     false},
    {"reservation conflict", 0x04, 0x00, 0x18, {}, "TARGET RESERVATION CONFLICT", false},
    {"queue full", 0x04, 0x00, 0x28, {}, "TARGET QUEUE FULL", false},
    {"other target status", 0x04, 0x00, 0x04, {}, "UNKNOWN", false},
    {"host timeout", 0x04, 0x09, 0x02, Fixed(0x70, 0x05, 0x0A, 0x24, 0x00),
     "COMMAND TIMEOUT (INVALID FIELD IN CDB)", false},
    {"selection timeout", 0x04, 0x11, 0x00, {}, "SELECTION TIMEOUT", false},
    {"unknown host status", 0x04, 0x0A, 0x00, {}, "UNKNOWN", false},
    {"no device", 0x82, 0x00, 0x00, {}, "NO DEVICE", false},
    {"no device with sense", 0x82, 0x00, 0x00, Fixed(0x00, 0, 0x0A, 0x3A, 0x00),
     "NO DEVICE (MEDIUM NOT PRESENT)", false},
    {"aborted", 0x02, 0x00, 0x00, {}, "Операция прервана пользователем", false},
    {"abort failed", 0x03, 0x00, 0x00, {}, "Операция прервана пользователем", false},
    {"invalid request", 0x80, 0, 0, {}, "INVALID REQUEST", false},
    {"invalid adapter", 0x81, 0, 0, {}, "INVALID HOST ADAPTER", false},
    {"invalid srb", 0xE0, 0, 0, {}, "INVALID SRB", false},
    {"alignment", 0xE1, 0, 0, {}, "BUFFER ALIGNMENT", false},
    {"busy transport", 0xE5, 0, 0, {}, "ASPI IS BUSY", false},
    {"too big", 0xE6, 0, 0, {}, "BUFFER TOO BIG", false},
    {"other status", 0x05, 0, 0, {}, "UNKNOWN", false},
};

TEST(Sense, DecodesStatusAndSense) {
    for (const SenseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TSCSIDevice dev;
        // Starts opposite to the expected value, so the check below only passes if SenseMessage
        // writes the flag.
        dev.TargetBusy = !c.busy;
        aspi::CommandBlock b{};
        b.Header.Status = c.status;
        b.HaStat = c.haStat;
        b.TargStat = c.targStat;
        // Only the leading bytes are copied; b{} has already zeroed the rest.
        std::copy(c.sense.begin(), c.sense.end(), b.SenseArea);
        // A marker at index 32, the last of the 33 bytes compared below, proves that the copy into
        // LastSense reaches that far.
        b.SenseArea[32] = 0x5A;
        dev.SenseMessage(b);
        EXPECT_EQ(dev.LastError, c.expected);
        EXPECT_EQ(dev.TargetBusy, c.busy);
        EXPECT_EQ(0, std::memcmp(dev.LastSense, b.SenseArea, 33));
    }
}

TEST(Sense, PairTable) {
    // The table holds 256 pairs; pairs not in it give empty text, as in the last four rows.
    EXPECT_EQ(AdditionalSensePairCount(), 256);
    struct Pair {
        uint8_t asc, ascq;
        const char* text;
    } pairs[] = {
        {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
        {0x04, 0x08, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"},
        {0x08, 0x03, "LOGICAL UNIT COMMUNICATION CRC ERROR (ULTRA-DMA/32)"},
        {0x0C, 0x09, "WRITE ERROR - LOSS OF STREAMING"},
        {0x21, 0x02, "INVALID ADDRESS FOR WRITE"},
        {0x30, 0x10, "MEDIUM NOT FORMATTED"},
        {0x3A, 0x04, "MEDIUM NOT PRESENT - MEDIUM AUXILIARY MEMORY ACCESSIBLE"},
        {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
        {0x6F, 0x05, "DRIVE REGION MUST BE PERMANENT/REGION RESET COUNT ERROR"},
        {0x73, 0x06, "RMA/PMA IS ALMOST FULL"},
        {0x04, 0x05, ""},
        {0x30, 0x0A, ""},
        {0x73, 0x07, ""},
        {0xFF, 0xFF, ""},
    };
    // Pair 04h/05h is absent here, which is why the decode test expects "NOT READY (4,5)".
    for (const Pair& p : pairs) EXPECT_EQ(AdditionalSenseText(p.asc, p.ascq), p.text);
}

TEST(Sense, NextSuccessClearsTheLastFailure) {
    // Install resets the mock and makes it the active transport; RecordingDevice's constructor
    // then discards what its scan sent.
    MockTransport::Install();
    RecordingDevice dev;
    MockTransport::Get().handler = [](aspi::CommandBlock& b, uint8_t*) {
        // Target status 0x08 with an error status decodes to TARGET BUSY and sets TargetBusy.
        b.TargStat = 0x08;
        return aspi::SS_ERR;
    };
    EXPECT_FALSE(dev.TestUnitReady(5000));
    EXPECT_TRUE(dev.TargetBusy);
    EXPECT_EQ(dev.LastError, "TARGET BUSY");
    MockTransport::Get().handler = [](aspi::CommandBlock& b, uint8_t*) {
        // Sense key 2 with ASC 3Ah, and target status 0x02 from PutSense: not busy, so TargetBusy
        // goes back to false.
        PutSense(b, 2, 0x3A, 0);
        return aspi::SS_ERR;
    };
    EXPECT_FALSE(dev.TestUnitReady(5000));
    EXPECT_FALSE(dev.TargetBusy);
    EXPECT_EQ(dev.LastSense[12], 0x3A);
    MockTransport::Get().handler = nullptr;
    // With no handler the mock answers SS_COMP.
    EXPECT_TRUE(dev.TestUnitReady(5000));
    EXPECT_EQ(dev.LastError, "");
    // The success clears all 33 bytes of LastSense, not only the text.
    EXPECT_EQ(std::vector<uint8_t>(dev.LastSense, dev.LastSense + 33), std::vector<uint8_t>(33, 0));
    // Uninstall resets the mock and unloads it, so later tests do not send to it.
    MockTransport::Uninstall();
}

}  // namespace
}  // namespace vorlane::test
