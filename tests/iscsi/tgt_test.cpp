// The plug-in against an independent MMC implementation: a tgtd on loopback
// emulating a blank DVD+R writer. Recording goes through iSCSI; the backing
// file is then read by isoinfo and xorriso.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "iscsi/unit.h"
#include "peer_support.h"
#include "tgt_target.h"

namespace vorlane::iscsitest {
namespace {

using peer::ScratchDir;

// A UTF-8 name as isoinfo lists it outside a Cyrillic code page.
std::string AsIsoinfoShows(const std::string& utf8) {
    std::string out;
    for (unsigned char c : utf8)
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)
            out += '_';
    return out;
}

// Same files with the same bytes; on a difference, names only (the contents
// are megabytes).
void ExpectSameTree(const fs::path& root, const std::map<std::string, std::string>& expected) {
    auto got = peer::TreeContents(root);
    std::string names;
    for (const auto& [name, bytes] : got)
        names += name + " (" + std::to_string(bytes.size()) + ")\n";
    ASSERT_EQ(got.size(), expected.size()) << root << ":\n" << names;
    for (const auto& [name, bytes] : expected) {
        auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name << " missing under " << root << ":\n" << names;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
}

class TgtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!TgtAvailable(&why)) GTEST_SKIP() << why;
        target_ = std::make_unique<TgtTarget>(dir_.path());
        ASSERT_TRUE(target_->Start(&why)) << why;
        Use(target_->Url());
        ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
        ::setenv("VORLANE_WAIT_SCALE", "0.01", 1);
    }
    void TearDown() override {
        if (target_) target_->Stop();
        ::unsetenv("VORLANE_ISCSI_TARGETS");
        ::unsetenv("VORLANE_WAIT_SCALE");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    static void Use(const std::string& urls) { ::setenv("VORLANE_ISCSI_TARGETS", urls.c_str(), 1); }

    std::vector<std::string> Cli(std::vector<std::string> args) {
        args.insert(args.begin(), CliPath());
        args.insert(args.end(), {"--aspi-library", PluginPath(), "--prefer-library"});
        return args;
    }
    Outcome RunCli(const std::vector<std::string>& args, double limit = 120) {
        return iscsitest::Run(Cli(args), dir_.path(), limit);
    }

    // A project with Cyrillic and long names, nested folders and a file that
    // spans several write blocks.
    fs::path MakeProject() {
        fs::path src = dir_ / "project";
        fs::create_directories(src / "Документы для записи на диск через сеть" / "вложенная папка");
        fs::create_directories(src / "data");
        peer::WriteFile(src / "readme.txt", "hello over iSCSI\n");
        peer::WriteFile(src / "Документы для записи на диск через сеть" /
                            "Очень длинное имя файла, которое не влезает в имена ISO 9660.txt",
                        "содержимое файла\n");
        peer::WriteFile(
            src / "Документы для записи на диск через сеть" / "вложенная папка" / "отчёт.bin",
            peer::Pattern(300000, 7));
        peer::WriteFile(src / "data" / "blocks.bin", peer::Pattern(2500000, 11));
        return src;
    }

    ScratchDir dir_;
    std::unique_ptr<TgtTarget> target_;
};

TEST_F(TgtTest, ListsIdentifiesAndReportsABlankDvdPlusR) {
    auto devices = RunCli({"devices"});
    ASSERT_EQ(devices.exitCode, 0) << devices.all();
    EXPECT_NE(devices.out.find("[0] " + target_->Url()), std::string::npos) << devices.out;
    EXPECT_NE(devices.out.find("VIRTUAL-CDROM"), std::string::npos) << devices.out;
    EXPECT_NE(devices.out.find("Адрес:          0:0:0"), std::string::npos) << devices.out;

    auto info = RunCli({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.all();
    EXPECT_NE(info.out.find("Диск: DVD+R"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Состояние: пустой"), std::string::npos) << info.out;
}

TEST_F(TgtTest, BurnIsReadBackByPeersAndThroughIscsi) {
    fs::path src = MakeProject();
    auto burn = RunCli({"burn", "-V", "NETDISC", src.string()}, 300);
    ASSERT_EQ(burn.exitCode, 0) << burn.all();
    EXPECT_NE(burn.out.find("Запись успешно завершена"), std::string::npos) << burn.out;

    // The backing file is the disc: the volume, the Joliet names and every
    // byte as independent readers see them.
    auto d = peer::RunTool({"isoinfo", "-d", "-i", target_->Backing().string()});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(peer::IsoinfoField(d.out, "Volume id"), "NETDISC");
    auto expected = peer::TreeContents(src);
    if (peer::HaveTool("xorriso")) {
        fs::path out = dir_ / "xorriso";
        std::string log;
        ASSERT_TRUE(peer::ExtractImage(peer::Reader::Xorriso, target_->Backing(), out, &log))
            << log;
        ExpectSameTree(out / "project", expected);
    }
    // isoinfo shows each character outside its code page as "_": the long
    // Cyrillic name arrives whole, character for character.
    std::string raw;
    auto joliet = peer::IsoinfoListing(target_->Backing(), true, &raw);
    auto names = peer::NamesIn(
        joliet, "/project/" + AsIsoinfoShows("Документы для записи на диск через сеть") + "/");
    std::string longName = "Очень длинное имя файла, которое не влезает в имена ISO 9660.txt";
    EXPECT_NE(std::find(names.begin(), names.end(), AsIsoinfoShows(longName) + ";1"), names.end())
        << raw;

    // And the same disc through the plug-in.
    auto ls = RunCli({"ls", "-R"});
    ASSERT_EQ(ls.exitCode, 0) << ls.all();
    EXPECT_NE(ls.out.find("вложенная папка/отчёт.bin"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("2500000"), std::string::npos) << ls.out;

    fs::path extracted = dir_ / "extracted";
    auto ex = RunCli({"extract", extracted.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.all();
    ExpectSameTree(extracted / "project", expected);

    auto verify = RunCli({"verify"});
    EXPECT_EQ(verify.exitCode, 0) << verify.all();
    EXPECT_NE(verify.out.find("Проверка успешно завершена"), std::string::npos) << verify.out;
}

TEST_F(TgtTest, BurnImageLandsAtTheStartOfABlankDisc) {
    fs::path src = MakeProject();
    fs::path iso = dir_ / "image.iso";
    auto mk = peer::MakeIso(iso, {"-V", "IMAGEDISC"}, {src});
    ASSERT_EQ(mk.exitCode, 0) << mk.err;
    auto burn = RunCli({"burn-image", iso.string()}, 300);
    ASSERT_EQ(burn.exitCode, 0) << burn.all();
    std::string image = peer::ReadFile(iso);
    std::string disc = peer::ReadFile(target_->Backing());
    ASSERT_GE(disc.size(), image.size());
    EXPECT_TRUE(disc.compare(0, image.size(), image) == 0)
        << "recorded bytes differ from the image";
    // The tail of the last 32-sector unit is padding.
    EXPECT_EQ(disc.find_first_not_of('\0', image.size()), std::string::npos);
}

TEST_F(TgtTest, LostConnectionEndsTheRecordingWithAClearError) {
    fs::path src = dir_ / "big";
    fs::create_directories(src);
    {
        // Sparse: quick to make and to read, long enough to be cut off.
        std::ofstream f(src / "large.bin", std::ios::binary);
        f.seekp(600ll * 1024 * 1024 - 1);
        f.put('\0');
    }
    Child burn(Cli({"burn", src.string()}), dir_.path());
    // Wait until recording is under way, then take the target away.
    bool writing = false;
    for (int i = 0; i < 600 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        writing = fs::file_size(target_->Backing(), ec) > 20u * 1024 * 1024;
    }
    ASSERT_TRUE(writing) << "recording did not start";
    auto killed = std::chrono::steady_clock::now();
    target_->Stop();
    Outcome o = burn.Wait(240);
    double afterKill =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    ASSERT_FALSE(o.timedOut) << o.all();
    EXPECT_NE(o.exitCode, 0) << o.all();
    EXPECT_LT(afterKill, 60) << o.all();
    EXPECT_NE(
        o.all().find("Ошибка записи [UNEXPECTED BUS FREE (LOGICAL UNIT COMMUNICATION FAILURE)]"),
        std::string::npos)
        << o.all();
    EXPECT_NE(o.err.find("соединение потеряно"), std::string::npos) << o.err;
}

TEST_F(TgtTest, ChapCredentialsComeFromThePrivateSettingsFileAndAreNeverShown) {
    std::string why;
    ASSERT_TRUE(target_->RequireChap("burner", "Chap-Secret-4711", &why)) << why;
    fs::create_directories(dir_ / "cfg/vorlane");
    fs::path conf = dir_ / "cfg/vorlane/iscsi.conf";

    // Wrong password: no drive, and neither secret shows.
    peer::WriteFile(conf, "chap-user = burner\nchap-password = Wrong-Secret-0815\n");
    ::chmod(conf.c_str(), 0600);
    auto refused = RunCli({"devices", "-v"});
    EXPECT_NE(refused.exitCode, 0) << refused.all();
    EXPECT_EQ(refused.all().find("Wrong-Secret-0815"), std::string::npos) << refused.all();

    peer::WriteFile(conf, "chap-user = burner\nchap-password = Chap-Secret-4711\n");
    ::chmod(conf.c_str(), 0600);
    auto ok = RunCli({"info", "-v"});
    ASSERT_EQ(ok.exitCode, 0) << ok.all();
    EXPECT_NE(ok.out.find("Состояние: пустой"), std::string::npos) << ok.out;
    EXPECT_EQ(ok.all().find("Chap-Secret-4711"), std::string::npos) << ok.all();

    // The same file readable by others is not used at all.
    ::chmod(conf.c_str(), 0644);
    auto open = RunCli({"devices"});
    EXPECT_NE(open.exitCode, 0) << open.all();
    EXPECT_NE(open.err.find("chmod 600"), std::string::npos) << open.err;
    EXPECT_EQ(open.all().find("Chap-Secret-4711"), std::string::npos) << open.all();
}

// Drives one logical unit the way the plug-in's service thread does.
void Pump(iscsi::Unit& unit, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        unit.Tick(iscsi::Clock::now());
        pollfd p{unit.Fd(), unit.Events(), 0};
        if (p.fd >= 0 && p.events)
            ::poll(&p, 1, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unit.Service(p.fd >= 0 ? p.revents : 0);
    }
}

// An INQUIRY record as the device layer builds it, with a canary in every
// byte the transport could write.
struct Record {
    aspi::CommandBlock block{};
    uint8_t data[96];
    Record() {
        std::memset(&block, 0xA5, sizeof block);
        std::memset(data, 0x5A, sizeof data);
        block.Header.Command = aspi::SC_EXEC_SCSI_CMD;
        block.Header.Status = aspi::SS_PENDING;
        block.Header.HaId = 0;
        block.Header.Flags = aspi::SRB_DIR_IN;  // no event: polled
        block.Target = 0;
        block.Lun = 0;
        block.BufLen = sizeof data;
        block.BufPointer = reinterpret_cast<uintptr_t>(data);
        block.SenseLen = 24;
        block.CDBLen = 6;
        block.PostProc = 0;
        std::memset(block.CDB, 0, sizeof block.CDB);
        block.CDB[0] = 0x12;
        block.CDB[4] = sizeof data;
    }
    uint8_t Status() const { return __atomic_load_n(&block.Header.Status, __ATOMIC_ACQUIRE); }
};

TEST_F(TgtTest, WithdrawnRequestsAreNeverTouchedAgain) {
    iscsi::Settings settings;
    settings.initiatorName = "iqn.2026-01.org.vorlane.test:initiator";
    iscsi::Unit unit(target_->Url(), settings);

    // A plain request goes through: the session works.
    Record first;
    unit.Enqueue(iscsi::MakeRequest(&first.block));
    for (int i = 0; i < 500 && first.Status() == aspi::SS_PENDING; ++i) Pump(unit, 0.01);
    ASSERT_EQ(first.Status(), aspi::SS_COMP);
    EXPECT_EQ(first.data[0] & 0x1F, 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first.data) + 16, 13), "VIRTUAL-CDROM");

    // Withdrawn before it was sent, and withdrawn while in flight (handed to
    // libiscsi, an abort task following): neither record changes afterwards.
    for (bool sendFirst : {false, true}) {
        Record r;
        unit.Enqueue(iscsi::MakeRequest(&r.block));
        if (sendFirst) unit.Tick(iscsi::Clock::now());
        ASSERT_TRUE(unit.Withdraw(&r.block));
        EXPECT_EQ(r.Status(), aspi::SS_ABORTED);
        Record snapshot = r;
        Pump(unit, 0.5);
        EXPECT_EQ(std::memcmp(&snapshot.block, &r.block, sizeof r.block), 0) << sendFirst;
        EXPECT_EQ(std::memcmp(snapshot.data, r.data, sizeof r.data), 0) << sendFirst;
        EXPECT_FALSE(unit.Withdraw(&r.block)) << "withdrawn twice";
    }

    // The session survives the aborts.
    Record last;
    auto start = std::chrono::steady_clock::now();
    unit.Enqueue(iscsi::MakeRequest(&last.block));
    for (int i = 0; i < 500 && last.Status() == aspi::SS_PENDING; ++i) Pump(unit, 0.01);
    EXPECT_EQ(last.Status(), aspi::SS_COMP);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1)
        << "the session had to be restored";
}

}  // namespace
}  // namespace vorlane::iscsitest
