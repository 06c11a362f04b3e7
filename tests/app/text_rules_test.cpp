// Texts and arithmetic of the window: sizes, the command line, drive menu
// captions, the disc space bar, the recording's speed and time texts.
#include <QtTest>

#include "command_line.h"
#include "drive_access.h"
#include "drive_menu.h"
#include "format_size.h"
#include "project_tree.h"
#include "recording_texts.h"
#include "single_instance.h"
#include "space_bar.h"

using namespace vorlane::app;

// Runs without an application object, so every check calls the text and arithmetic functions
// directly; each _data slot fills the table that the slot of the same name reads through QFETCH
// and QTEST.
class TextRulesTest : public QObject {
    Q_OBJECT
  private slots:
    void formatSize_data();
    void formatSize();
    void splitCommandLine_data();
    void splitCommandLine();
    void startParameters();
    void burnImageSwitch();
    void driveAccessNotice();
    void names();
    void driveCaption();
    void spaceBar_data();
    void spaceBar();
    void speedTexts();
    void progressTexts();
};

void TextRulesTest::speedTexts() {
    // Each row pairs a caption and disc type with the kB/s that SpeedFromText must return; the
    // values imply 177 kB/s per X for types 2 and 3 (7080 = 40 × 177) and 1385 for types 5 and 11
    // (22160 = 16.0 × 1385), and a caption without a number, or an empty one, gives 0.
    const struct {
        const char* text;
        uint16_t discType;  // 2 CD-R, 5 DVD-R
        uint16_t kbs;
    } choices[] = {{"40X ", 2, 7080},     {"2.4X ", 5, 3324}, {"1X ", 3, 177},
                   {"16.0X ", 11, 22160}, {"X ", 2, 0},       {"", 5, 0}};
    // The caption doubles as the failure message, naming the row that broke.
    for (const auto& c : choices)
        QVERIFY2(SpeedFromText(QString::fromUtf8(c.text), c.discType) == c.kbs, c.text);
    // The reverse direction accepts values a little under the parsed ones: 7056 is below 40 × 177
    // = 7080 yet reads 40X, and 176 on type 3 reads 1X, so SpeedTextOf is not an exact inverse of
    // SpeedFromText.
    QCOMPARE(SpeedTextOf(7056, 2), QStringLiteral("40X "));
    QCOMPARE(SpeedTextOf(3324, 5), QStringLiteral("2.4X "));
    QCOMPARE(SpeedTextOf(176, 3), QStringLiteral("1X "));
}

void TextRulesTest::progressTexts() {
    // 1234 of 5000 is 24.68 %, shown as 24, so the percentage is cut down, not rounded; a zero
    // total must give 0 % rather than divide by zero.
    QCOMPARE(ProgressTitle(1234, 5000), QStringLiteral("24% - Vorlane"));
    QCOMPARE(ProgressTitle(5, 0), QStringLiteral("0% - Vorlane"));
    // 0.625 minutes of sectors at 1X (75 a second): ceiling(0.625 + 0.75) = 2.
    QCOMPARE(RemainingTimeText(3, 2812 + 100, 100, 1), QStringLiteral("Осталось: 2 мин"));
    // Same rule at 40X: 360000 sectors at 40 × 75 = 3000 a second take 120 s, 2 minutes, and
    // ceiling(2 + 0.75) = 3.
    QCOMPARE(RemainingTimeText(4, 360000, 0, 40), QStringLiteral("Осталось: 3 мин"));
    QVERIFY(RemainingTimeText(5, 360000, 0, 40).isEmpty());  // an image file
    QVERIFY(RemainingTimeText(3, 360000, 0, 0).isEmpty());   // no speed known
}

void TextRulesTest::formatSize_data() {
    // The decimals flag picks two decimals or a whole number; the rows check where each unit
    // starts and how the fraction rounds.
    QTest::addColumn<bool>("decimals");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << true << qint64(0) << QStringLiteral("0 байт");
    // Up to 1023 the size stays in bytes with no fraction, even with decimals on.
    QTest::newRow("1023") << true << qint64(1023) << QStringLiteral("1023 байт");
    QTest::newRow("1024 decimals") << true << qint64(1024) << QStringLiteral("1.00 KБ");
    QTest::newRow("1024 whole") << false << qint64(1024) << QStringLiteral("1 KБ");
    QTest::newRow("1536") << true << qint64(1536) << QStringLiteral("1.50 KБ");
    // Exactly 1024 KБ stays in KБ: only more than 1024 moves to the next unit.
    QTest::newRow("1 MiB") << true << qint64(1048576) << QStringLiteral("1024.00 KБ");
    // 1049600 bytes are 1025 KiB, past 1024, so the unit moves up: 1025 / 1024 = 1.0009 shows as
    // 1.00.
    QTest::newRow("1 MiB + 1 KiB") << true << qint64(1049600) << QStringLiteral("1.00 MБ");
    // 2047 bytes are 1.999 KiB, which rounds up to 2.00.
    QTest::newRow("rounded") << true << qint64(1024 + 1023) << QStringLiteral("2.00 KБ");
    // 4831838208 is 4.5 × 2^30.
    QTest::newRow("4.5 GiB") << true << qint64(4831838208) << QStringLiteral("4.50 ГБ");
    // 2000 GiB is past 1024 yet stays in ГБ, so no larger unit follows it, and the number carries
    // no group separator.
    QTest::newRow("no group separator")
        << false << qint64(2000LL << 30) << QStringLiteral("2000 ГБ");
}

void TextRulesTest::formatSize() {
    QFETCH(bool, decimals);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // The C locale keeps "." as the decimal point and no group separator, whatever the machine's
    // locale.
    QCOMPARE(FormatSize(decimals, bytes, QLocale::c()), text);
}

void TextRulesTest::splitCommandLine_data() {
    // Tokens split on runs of blanks; a double quote groups a token only when it opens it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("quoted, plain, single character at the end")
        << QStringLiteral("\"C:\\My Files\" D:\\a.txt b")
        << QStringList{"C:\\My Files", "D:\\a.txt", "b"};
    QTest::newRow("runs of blanks") << QStringLiteral("   a    b  ") << QStringList{"a", "b"};
    // A quoted empty pair gives no token at all, not an empty string.
    QTest::newRow("empty quotes dropped") << QStringLiteral("\"\" a") << QStringList{"a"};
    QTest::newRow("unclosed quote runs to the end")
        << QStringLiteral("a \"b c") << QStringList{"a", "b c"};
    // A quote inside a token stays a literal character and opens no quoted run, so "y z" is not
    // joined.
    QTest::newRow("quote glued to a token")
        << QStringLiteral("x\"y z\"") << QStringList{"x\"y", "z\""};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TextRulesTest::splitCommandLine() {
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(SplitCommandLine(text), tokens);
}

void TextRulesTest::startParameters() {
    // StartParameters drops the program path and the empty argument and keeps quotes inside an
    // argument as they are.
    const QStringList params =
        StartParameters({"/usr/bin/vorlane", "a \"quoted\" name", "", "/tmp/Backup.VLP"});
    QCOMPARE(params, (QStringList{"a \"quoted\" name", "/tmp/Backup.VLP"}));
    // Two arguments, as here, are not a single project file; an upper-case .VLP extension counts,
    // while a name that merely contains .vlp does not.
    QVERIFY(!IsSingleProjectFile(params));
    QVERIFY(IsSingleProjectFile({"/tmp/Backup.VLP"}));
    QVERIFY(!IsSingleProjectFile({"/tmp/Backup.vlp.txt"}));
}

void TextRulesTest::burnImageSwitch() {
    // What a second start sends from /home/u, and what the first one takes.
    const struct {
        QStringList given;
        QStringList sent;
        const char* image;  // the file to record; null: paths to add
    } cases[] = {
        {{"--burn-image", "disc.iso"}, {"--burn-image", "/home/u/disc.iso"}, "/home/u/disc.iso"},
        {{"--burn-image", "/m/a b.iso"}, {"--burn-image", "/m/a b.iso"}, "/m/a b.iso"},
        // A file of the switch's name, given by path or not leading, is a path.
        {{"./--burn-image"}, {"/home/u/--burn-image"}, nullptr},
        {{"a.txt", "--burn-image", "x.iso"},
         {"/home/u/a.txt", "/home/u/--burn-image", "/home/u/x.iso"},
         nullptr},
        {{"--burn-image"}, {"/home/u/--burn-image"}, nullptr},
    };
    // Each case also goes through Record and RecordLines, the form the first instance reads, so
    // BurnImageParameter is checked on the round-tripped lines; only a leading switch followed by
    // a file yields an image.
    for (const auto& c : cases) {
        const QStringList sent = HandOverParameters(c.given, "/home/u");
        QCOMPARE(sent, c.sent);
        // The record's lines as the first instance reads them.
        const QStringList lines = SingleInstance::RecordLines(SingleInstance::Record(sent));
        QCOMPARE(BurnImageParameter(lines), c.image ? QString::fromUtf8(c.image) : QString());
    }
    // A lone switch lacks its file here, though HandOverParameters above treats the same lone
    // switch as a path.
    QVERIFY(LacksBurnImageFile({"--burn-image"}));
    QVERIFY(!LacksBurnImageFile({"--burn-image", "x.iso"}));
}

void TextRulesTest::driveAccessNotice() {
    // No groups means no notice at all.
    QCOMPARE(DriveAccessNotice({}), QString());
    // With one group the text names it in the singular and the usermod command puts it after -aG;
    // with two, both are listed and joined by a comma.
    const QString one = DriveAccessNotice({"cdrom"});
    QVERIFY2(one.contains("в группу «cdrom»") && one.contains("usermod -aG cdrom "),
             qPrintable(one));
    const QString two = DriveAccessNotice({"cdrom", "optical"});
    QVERIFY2(two.contains("в группы «cdrom», «optical»") && two.contains("-aG cdrom,optical "),
             qPrintable(two));
}

void TextRulesTest::names() {
    QVERIFY(IsValidName(QStringLiteral("Отчёт 2024")));
    // Each of the nine forbidden characters is tried between two letters, and the character itself
    // is the failure message.
    for (QChar c : QStringLiteral("\\/:*<>\"|?"))
        QVERIFY2(!IsValidName(QStringLiteral("a") + c + u'b'), qPrintable(QString(c)));
    // A name of blanks only, like an empty one, is refused.
    QVERIFY(!IsValidName(QStringLiteral("   ")));
    QVERIFY(!IsValidName(QString()));
    // The names of a folder itself and of its parent.
    QVERIFY(!IsValidName(QStringLiteral(".")));
    QVERIFY(!IsValidName(QStringLiteral("..")));
    // Only the exact names "." and ".." are refused; more dots or a leading dot are accepted.
    QVERIFY(IsValidName(QStringLiteral("...")));
    QVERIFY(IsValidName(QStringLiteral(".hidden")));
    // Only A-Z fold: Cyrillic letters keep their case.
    QCOMPARE(FoldAscii(QStringLiteral("ABC Файл")), QStringLiteral("abc Файл"));
}

void TextRulesTest::driveCaption() {
    // Everything up to the first comma is dropped and runs of blanks shrink to one; text without a
    // comma is kept whole apart from that.
    QCOMPARE(DriveCaption(QStringLiteral("0:1:0,/dev/sr0  VORLANE   Virtual  Recorder 1.0")),
             QStringLiteral("/dev/sr0 VORLANE Virtual Recorder 1.0"));
    QCOMPARE(DriveCaption(QStringLiteral("no   comma")), QStringLiteral("no comma"));
    // Any one of the bits 0x200, 0x1000 and 0x4000 makes a drive count as writable; the mix of
    // 0x1, 0x400 and 0x2000 does not.
    QVERIFY(DriveCanWrite(0x00000200));
    QVERIFY(DriveCanWrite(0x00001000));
    QVERIFY(DriveCanWrite(0x00004000));
    QVERIFY(!DriveCanWrite(0x00000001 | 0x00000400 | 0x00002000));
}

// BarColour has to be a registered metatype to serve as a column type of the data table below.
Q_DECLARE_METATYPE(BarColour)

void TextRulesTest::spaceBar_data() {
    // Each row fixes the disc (answered, capacity and free in sectors) and the project bytes, then
    // the bar expected on a width of 200; the new width is left out because the three widths must
    // add up to 200.
    QTest::addColumn<bool>("answered");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("oldWidth");
    QTest::addColumn<int>("freeWidth");
    QTest::addColumn<BarColour>("freeColour");
    QTest::addColumn<BarColour>("indicator");
    QTest::addColumn<QString>("capacityText");
    QTest::addColumn<bool>("red");
    const qint64 cd = 359847;  // sectors of a 700 MB CD-R
    // Width 200: old = round(200 / C * U), new = round(200 / C * P).
    QTest::newRow("no disc") << false << qint64(0) << qint64(0) << qint64(5000) << 0 << 200
                             << BarColour::ButtonFace << BarColour::ButtonFace << "?" << false;
    // 100 MiB are 51200 sectors, round(200 / 359847 × 51200) = 28, so free = 200 − 0 − 28 = 172;
    // capacity 359847 × 2048 / 1048576 = 702.8, cut to 702.
    QTest::newRow("blank disc, fits") << true << cd << cd << qint64(100) * 1048576 << 0 << 172
                                      << BarColour::SkyBlue << BarColour::Lime << "702" << false;
    // U = 50000 gives old = 100, P = 49000 sectors gives new = 98, leaving 2; only 1000 sectors
    // stay free, so the indicator turns yellow; 100000 × 2048 / 1048576 = 195.3 shows as 195.
    QTest::newRow("half used, little room")
        << true << qint64(100000) << qint64(50000) << (50000 - 1000) * qint64(2048) << 100 << 2
        << BarColour::SkyBlue << BarColour::Yellow << "195" << false;
    // The capacity shown is what the disc would need: U + bytes div 2048.
    QTest::newRow("overflow") << true << qint64(100000) << qint64(50000) << qint64(80000) * 2048 + 5
                              << 100 << 60 << BarColour::Red << BarColour::Red << "253" << true;
    // In the overflow row above, (80000 × 2048 + 5) div 2048 = 80000, so the disc would need
    // 130000 sectors: 130000 × 2048 / 1048576 = 253.9, shown as 253; its free width 60 matches the
    // 30000 sectors past the capacity at 200 / 100000 each. Here free is 0, so old takes all 200
    // and the indicator is red although nothing overflows and capacityRed stays false.
    QTest::newRow("full closed disc, empty project")
        << true << qint64(100000) << qint64(0) << qint64(0) << 200 << 0 << BarColour::SkyBlue
        << BarColour::Red << "195" << false;
    // Free above capacity counts as nothing free.
    QTest::newRow("free above capacity")
        << true << qint64(1000) << qint64(2000) << qint64(0) << 200 << 0 << BarColour::SkyBlue
        << BarColour::Red << "1" << false;
    // U = 5 sectors gives 200 / 400 × 5 = 2.5, which rounds to 2, the even neighbour; 400 × 2048 /
    // 1048576 = 0.78 shows as "0".
    QTest::newRow("ties round to even")
        << true << qint64(400) << qint64(395) << qint64(0) << 2 << 198 << BarColour::SkyBlue
        << BarColour::Yellow << "0" << false;
}

void TextRulesTest::spaceBar() {
    QFETCH(bool, answered);
    QFETCH(qint64, capacity);
    QFETCH(qint64, free);
    QFETCH(qint64, bytes);
    // Both flags take the row's answered value, so an answered disc is also ready.
    DiscSpace disc{answered, answered, capacity, free};
    const SpaceBarState s = ComputeSpaceBar(disc, bytes, 200);
    QTEST(s.oldWidth, "oldWidth");
    QTEST(s.freeWidth, "freeWidth");
    QTEST(s.freeColour, "freeColour");
    QTEST(s.indicator, "indicator");
    QTEST(s.capacityText, "capacityText");
    QTEST(s.capacityRed, "red");
    // Whatever the row, the three parts fill exactly the width passed in.
    QCOMPARE(s.oldWidth + s.newWidth + s.freeWidth, 200);
    // The hint follows the indicator alone: red brings the overflow wording, any other colour the
    // free-space wording.
    QCOMPARE(s.freeHint, s.indicator == BarColour::Red ? QStringLiteral("Переполнение диска")
                                                       : QStringLiteral("Свободно на диске"));
}

QTEST_APPLESS_MAIN(TextRulesTest)
#include "text_rules_test.moc"
