// Recordings onto overwritable media stopped at random moments: killed while
// the drive stalls on a sector, stopped by the user, the disc ejected, a write
// failing. After each the disc holds the previous tree intact or the new one
// complete, and one more recording completes.
//
// VORLANE_INTERRUPTIONS sets the number of interruptions per medium (4 by
// default); VORLANE_TEST_SEED the seed of the random moments.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

using namespace std::chrono_literals;

// The round index picks the kind as i % 4, cycling Kill, UserStop, Eject, WriteFailure; kStopNames
// is indexed by the enum value and must keep the same order.
enum class Stop { Kill, UserStop, Eject, WriteFailure };
const char* const kStopNames[] = {"kill -9", "Стоп", "извлечение", "ошибка записи"};

// An unset or empty variable gives the fallback; non-numeric text gives atoi's 0, so
// VORLANE_INTERRUPTIONS=abc runs no interrupted rounds.
int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// The sector after the highest one written, from the recorder's status.
uint32_t HighWater(const VirtualDrive& drive) {
    // The number after the key is read by stoul, which stops at the first non-digit; without the
    // key the result is 0.
    const std::string status = drive.DiscStatus();
    const std::string key = "записано до сектора ";
    auto at = status.find(key);
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(status.substr(at + key.size())));
}

// WaitFor polls every 20 ms until the limit and then checks once more, so a condition that turns
// true right at the deadline still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return done();
}

class Interrupted : public testing::TestWithParam<std::string> {
  protected:
    // verify --against with a list of sources; exit code 0 is taken to mean the disc holds exactly
    // that tree.
    RunResult Verify(const std::vector<std::string>& sources) {
        std::vector<std::string> args = {"verify", "--against"};
        args.insert(args.end(), sources.begin(), sources.end());
        return drive_.Cli(args);
    }
    // Round(i) writes folder round<i> with a pattern file of 2 MiB plus i*4096 bytes (seed 100+i)
    // and a short note, and returns both paths; for example, Round(1) gives r1.bin of 2097152 +
    // 4096 = 2101248 bytes.
    std::vector<std::string> Round(int i) {
        const fs::path dir = drive_ / ("round" + std::to_string(i));
        fs::create_directories(dir);
        const std::string bin = "r" + std::to_string(i) + ".bin";
        const std::string note = "r" + std::to_string(i) + "-заметка.txt";
        peer::WriteFile(dir / bin, peer::Pattern((2 << 20) + i * 4096, 100 + i));
        peer::WriteFile(dir / note, "round " + std::to_string(i) + "\n");
        return {(dir / bin).string(), (dir / note).string()};
    }

    VirtualDrive drive_;
};

TEST_P(Interrupted, DiscShowsThePreviousTreeOrTheNewOne) {
    // The defaults are 4 rounds and seed 2025; SCOPED_TRACE adds the seed to every failure, so a
    // run can be repeated with the same random moments.
    const int rounds = EnvInt("VORLANE_INTERRUPTIONS", 4);
    const unsigned seed = static_cast<unsigned>(EnvInt("VORLANE_TEST_SEED", 2025));
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    ASSERT_EQ(drive_.Vdrive({"insert", GetParam()}).exitCode, 0);
    WriteTree(drive_ / "first", SampleProject(1));
    std::vector<std::string> current;
    for (const auto& e : fs::directory_iterator(drive_ / "first")) current.push_back(e.path());
    std::vector<std::string> burn = {"burn"};
    burn.insert(burn.end(), current.begin(), current.end());
    // The first, uninterrupted recording gives a verified baseline, and its high water marks where
    // the next volume begins.
    RunResult r = drive_.Cli(burn);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(Verify(current).exitCode, 0);
    uint32_t volumeEnd = HighWater(drive_);
    int kept = 0, replaced = 0;

    for (int i = 0; i < rounds; ++i) {
        const std::vector<std::string> added = Round(i);
        // Each burn passes only the round's added files, yet next holds the whole tree, so a
        // complete new recording must also carry the earlier files.
        std::vector<std::string> next = current;
        next.insert(next.end(), added.begin(), added.end());
        std::vector<std::string> args = {"burn"};
        args.insert(args.end(), added.begin(), added.end());

        const Stop kind = static_cast<Stop>(i % 4);
        // A sector the recording writes: one of its data, or one of the
        // volume descriptors at the start of the disc, written last.
        // A new volume starts where the current one ends; on a DVD-RW in
        // restricted overwrite not before the drive's next writable address,
        // after whatever a stopped recording wrote.
        uint32_t start = volumeEnd;
        // On dvd-rw-ro the start is also rounded up to a multiple of 16 past anything already
        // written; for example, a high water of 1000 gives (1015)/16*16 = 1008.
        if (GetParam() == "dvd-rw-ro") start = std::max(start, (HighWater(drive_) + 15) / 16 * 16);
        // The round's data file is at least 2097152 bytes, so dataSectors = 1024 and a chosen
        // sector lies within its first MiB-pair of data.
        const uint32_t dataSectors = (2 << 20) / 2048;
        // One draw in five picks sector 16, where the volume descriptors are; otherwise a sector
        // from start to start + 1023.
        const uint32_t lba = random() % 5 == 0 ? 16 : start + random() % dataSectors;
        // The delay of 0 to 2499 ms is used only by UserStop and Eject, but it is drawn every
        // round, so the random sequence stays the same for a given seed.
        const int delayMs = static_cast<int>(random() % 2500);
        std::ostringstream what;
        what << "round " << i << ": " << kStopNames[static_cast<int>(kind)] << ", sector " << lba
             << ", after " << delayMs << " ms";
        SCOPED_TRACE(what.str());

        switch (kind) {
            case Stop::Kill: {
                // The fault stalls the drive at lba; the loop waits up to 60 s for the stall to
                // show in the status and then kills the recorder.
                ASSERT_EQ(drive_.Vdrive({"fault", "stall-write", std::to_string(lba)}).exitCode, 0);
                int pid = drive_.StartCli(args, {});
                ASSERT_GT(pid, 0);
                const bool stalled = WaitFor(
                    [&] {
                        return drive_.DiscStatus().find("(запись остановлена)") !=
                               std::string::npos;
                    },
                    60s);
                ::kill(pid, SIGKILL);
                drive_.WaitCli(pid);
                // stalled is checked only after the kill, so the process is always killed and
                // reaped even when the stall never shows.
                EXPECT_TRUE(stalled) << drive_.DiscStatus();
                break;
            }
            case Stop::UserStop:
            case Stop::Eject: {
                // Real speed makes the random delay land while data is still flowing.
                int pid = drive_.StartCli(args, {"VORLANE_VDRIVE_SPEED_SCALE=1"});
                ASSERT_GT(pid, 0);
                // The result of this wait is ignored; if the start message never comes, the stop
                // is still sent after the delay.
                WaitFor(
                    [&] {
                        return peer::ReadFile(drive_ / "cli.err").find("Запись диска") !=
                               std::string::npos;
                    },
                    30s);
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                if (kind == Stop::UserStop)
                    ::kill(pid, SIGINT);
                else
                    drive_.Vdrive({"fault", "tray-open"});
                r = drive_.WaitCli(pid);
                // The recording may finish before the stop lands, so either a failure exit or the
                // success text is accepted.
                EXPECT_TRUE(r.exitCode != 0 || r.out.find("успешно") != std::string::npos)
                    << Describe(r);
                if (kind == Stop::Eject) {
                    // After the tray fault the disc must be loaded again before the verifies and
                    // later rounds can read it.
                    ASSERT_EQ(drive_.Cli({"load"}).exitCode, 0);
                }
                break;
            }
            case Stop::WriteFailure:
                ASSERT_EQ(drive_.Vdrive({"fault", "medium-error", std::to_string(lba)}).exitCode,
                          0);
                r = drive_.Cli(args);
                // The write failure at lba must end the recording with exit code 1.
                EXPECT_EQ(r.exitCode, 1) << Describe(r);
                break;
        }
        // The fault is cleared before verifying so the reads see the disc rather than the injected
        // error.
        ASSERT_EQ(drive_.Vdrive({"fault", "clear"}).exitCode, 0);

        // One of the two trees, complete; nothing else listed.
        const RunResult before = Verify(current);
        const RunResult after = Verify(next);
        // At least one of the two trees must verify; if both pass, the new tree is taken.
        ASSERT_TRUE(before.exitCode == 0 || after.exitCode == 0)
            << "previous tree:\n"
            << Describe(before) << "\nnew tree:\n"
            << Describe(after);
        if (after.exitCode == 0) {
            // The baseline and the volume end advance only when the new tree is complete;
            // otherwise the next round starts from the old volume end.
            current = next;
            volumeEnd = HighWater(drive_);
            ++replaced;
        } else {
            ++kept;
        }
    }
    // The disc takes a further recording.
    const std::vector<std::string> last = Round(rounds);
    std::vector<std::string> args = {"burn"};
    args.insert(args.end(), last.begin(), last.end());
    r = drive_.Cli(args);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    current.insert(current.end(), last.begin(), last.end());
    EXPECT_EQ(Verify(current).exitCode, 0);
    // The counts show how often each outcome occurred for this seed; neither count is asserted.
    std::printf("%s: previous tree kept %d times, new tree complete %d times\n", GetParam().c_str(),
                kept, replaced);
}

INSTANTIATE_TEST_SUITE_P(Media, Interrupted, testing::Values("dvd+rw", "dvd-ram", "dvd-rw-ro"),
                         [](const testing::TestParamInfo<std::string>& i) {
                             // The media names contain '-' and '+', which gtest does not allow in
                             // test names, so each is mapped to a fixed name.
                             return i.param == "dvd+rw"    ? std::string("DvdPlusRw")
                                    : i.param == "dvd-ram" ? std::string("DvdRam")
                                                           : std::string("DvdRwRestricted");
                         });

}  // namespace
}  // namespace vorlane::scenario
