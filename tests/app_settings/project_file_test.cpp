// Project files: exact text, round trip, the old code page, refusals and the
// reader's treatment of odd files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "project_file.h"
#include "test_support.h"

using namespace vorlane::app;

namespace {

// An item list as one line per item: depth, kind, name, path, "missing".
QString Dump(const QList<ProjectFileItem>& items) {
    // Items are compared as this text so that a failure shows a readable difference and the
    // missing flag is compared with the rest.
    QStringList lines;
    for (const ProjectFileItem& i : items)
        lines << QStringLiteral("%1 %2 %3|%4%5")
                     .arg(i.depth)
                     .arg(i.kind)
                     .arg(i.name, i.path, i.missing ? QStringLiteral(" missing") : QString());
    return lines.join(u'\n');
}

// Shorthand for UTF-8 literals in the data rows.
QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

// All slots share one temporary folder; initTestCase fills it with source files that saved paths
// point at, and each later slot writes its own .vlp file there before reading it.
class ProjectFileTest : public QObject {
    Q_OBJECT
  private slots:
    // Real files under a Cyrillic folder name, one of them with a blank in its name, let the round
    // trip check that such paths exist on load and are not marked missing.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        src_ = dir_.filePath(QStringLiteral("Исходные файлы"));
        QVERIFY(QDir().mkpath(src_ + QStringLiteral("/sub")));
        for (const char* name : {"отчёт.txt", "a b.dat", "sub/boot.img"})
            QVERIFY(WriteAll(src_ + u'/' + QString::fromUtf8(name), "data"));
    }

    void savedTextAndRoundTrip() {
        const QString report = src_ + QStringLiteral("/отчёт.txt");
        const QString ab = src_ + QStringLiteral("/a b.dat");
        // Items are a flat list in tree order with depth from 1, kind '0' for a folder and '1' for
        // a file; the same file appears at several depths.
        const QList<ProjectFileItem> items = {
            {1, u'0', QStringLiteral("Документы"), {}},
            {2, u'1', QStringLiteral("отчёт.txt"), report},
            {2, u'0', QStringLiteral("Пустая [папка]"), {}},
            {3, u'0', QStringLiteral("Глубже"), {}},
            {4, u'1', QStringLiteral("a b.dat"), ab},
            {2, u'1', QStringLiteral("a b.dat"), ab},
            {1, u'1', QStringLiteral("отчёт.txt"), report},
        };
        ProjectOptions options;
        options.ISO9660 = true;
        options.BootCD = true;
        options.BootFromFloppy = false;
        options.BootImage = src_ + QStringLiteral("/sub/boot.img");
        const QString file = dir_.filePath(QStringLiteral("Архив.vlp"));
        QString error;
        QVERIFY2(SaveProjectFile(file, QStringLiteral("Архив 2024"), options, items, &error),
                 qPrintable(error));
        // Each item line is its kind, then depth − 1 tabs, then a folder's name or a file's full
        // path; files save no name, so on load the name comes from the path's last part. Finalize
        // = False and RockRidge = True are written although this test sets neither.
        const QString expected =
            QStringLiteral(
                "=Vorlane project=\r\n[Архив 2024]\r\nISO9660 = True\r\nFinalize = False\r\n"
                "BootCD = True\r\nBootImage = %1/sub/boot.img\r\nRockRidge = "
                "True\r\n0Документы\r\n1\t%1/отчёт.txt\r\n"
                "0\tПустая [папка]\r\n0\t\tГлубже\r\n1\t\t\t%1/a b.dat\r\n1\t%1/a b.dat\r\n"
                "1%1/отчёт.txt\r\n")
                .arg(src_);
        QCOMPARE(QString::fromUtf8(ReadAll(file)), expected);

        // root and read.Finalize start with other values, so the load must overwrite both from the
        // file.
        QString root = QStringLiteral("old");
        ProjectOptions read;
        read.Finalize = true;
        QList<ProjectFileItem> back;
        QVERIFY(LoadProjectFile(file, root, read, back, &error));
        QCOMPARE(root, QStringLiteral("Архив 2024"));
        // The names rebuilt from the paths equal the given ones, and the files exist, so no item
        // is missing.
        QCOMPARE(Dump(back), Dump(items));
        QCOMPARE(read.ISO9660, true);
        QCOMPARE(read.Finalize, false);
        QCOMPARE(read.BootCD, true);
        QCOMPARE(read.BootFromFloppy, false);
        QCOMPARE(read.BootImage, options.BootImage);

        // The floppy marker.
        options.BootFromFloppy = true;
        QVERIFY(SaveProjectFile(file, QStringLiteral("R"), options, {}, &error));
        QVERIFY(ReadAll(file).contains("\r\nBootImage = A:\\\r\n"));
        QVERIFY(LoadProjectFile(file, root, read, back, &error));
        QVERIFY(read.BootFromFloppy);
    }

    void rockRidgeOption() {
        const QString file = dir_.filePath(QStringLiteral("rr.vlp"));
        QString error, root;
        ProjectOptions options;
        options.RockRidge = false;
        QVERIFY(SaveProjectFile(file, QStringLiteral("R"), options, {}, &error));
        // With default options the BootImage line also reads A:\, and the RockRidge line follows
        // it.
        QVERIFY(ReadAll(file).contains("\r\nBootImage = A:\\\r\nRockRidge = False\r\n"));
        ProjectOptions read;
        QList<ProjectFileItem> back;
        QVERIFY(LoadProjectFile(file, root, read, back, &error));
        QCOMPARE(read.RockRidge, false);
        QVERIFY(back.isEmpty());  // the option is no item

        // A file written before the option existed opens with Rock Ridge on,
        // whatever the project open before had.
        QVERIFY(WriteAll(file,
                         "=Vorlane project=\r\n[R]\r\nISO9660 = False\r\n"
                         "Finalize = False\r\nBootCD = False\r\nBootImage = A:\\\r\n"));
        QVERIFY(LoadProjectFile(file, root, read, back, &error));
        // read still held false from the load above, so the absent line must set it back to true.
        QCOMPARE(read.RockRidge, true);
        QVERIFY(back.isEmpty());
    }

    void windows1251FileOpens() {
        // "=Vorlane project=", "[Архив]", "0Документы", "1\t<path>" in the old code page.
        const QByteArray cp1251 = QByteArray("=Vorlane project=\r\n[") +
                                  QByteArray("\xC0\xF0\xF5\xE8\xE2") + "]\r\n0" +
                                  QByteArray("\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB") + "\r\n1\t" +
                                  QByteArray("/\xB8\xEB\xEA\xE0 \xA8.txt") + "\r\n";
        const QString file = dir_.filePath(QStringLiteral("old.vlp"));
        // The bytes carry no byte order mark; the expected root and names show the reader taking
        // them in the old code page.
        QVERIFY(WriteAll(file, cp1251));
        QString root;
        ProjectOptions options;
        QList<ProjectFileItem> items;
        QString error;
        QVERIFY(LoadProjectFile(file, root, options, items, &error));
        QCOMPARE(root, QStringLiteral("Архив"));
        // The file's path starts at the root folder and does not exist, so the item is missing,
        // and its name is the path's last part.
        QCOMPARE(Dump(items), QStringLiteral("1 0 Документы|\n2 1 ёлка Ё.txt|/ёлка Ё.txt missing"));
        // UTF-8 with a byte order mark is UTF-8.
        QCOMPARE(DecodeProjectText("\xEF\xBB\xBF=\xD0\x96"), QStringLiteral("=Ж"));
    }

    void refusesWhatWouldOpenDifferently_data() {
        // shown is how the error quotes the offending text inside «»: tab, line feed and carriage
        // return appear as the visible ␉, ␊ and ␍ symbols, blanks as they are.
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        const QString root = QStringLiteral("Root");
        // A leading tab would read back as one more level, a line break would end the line, a
        // blank at either end would be trimmed on load, and a ']' in the root would end its
        // brackets early.
        QTest::newRow("tab before a folder name")
            << root << QStringLiteral("\tDocs") << QString() << QStringLiteral("␉Docs");
        QTest::newRow("line feed in a path")
            << root << QString() << QStringLiteral("/x/a\nb") << QStringLiteral("/x/a␊b");
        QTest::newRow("carriage return in a path")
            << root << QString() << QStringLiteral("/x/a\rb") << QStringLiteral("/x/a␍b");
        QTest::newRow("trailing blank")
            << root << QString() << QStringLiteral("/x/file ") << QStringLiteral("/x/file ");
        QTest::newRow("leading blank in a folder")
            << root << QStringLiteral(" Docs") << QString() << QStringLiteral(" Docs");
        QTest::newRow("bracket in the root") << QStringLiteral("Disc ] 1") << QStringLiteral("Docs")
                                             << QString() << QStringLiteral("Disc ] 1");
        QTest::newRow("line feed in the root")
            << QStringLiteral("Disc\n1") << QStringLiteral("Docs") << QString()
            << QStringLiteral("Disc␊1");
    }
    void refusesWhatWouldOpenDifferently() {
        QFETCH(QString, root);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, shown);
        // The file already holds other text; a refused save must leave it byte for byte.
        const QString file = dir_.filePath(QStringLiteral("existing.vlp"));
        QVERIFY(WriteAll(file, "user's file"));
        // An empty path makes a folder item with the row's name, otherwise a file item named f
        // with the row's path.
        const ProjectFileItem item = path.isEmpty()
                                         ? ProjectFileItem{1, u'0', name, {}}
                                         : ProjectFileItem{1, u'1', QStringLiteral("f"), path};
        QString error;
        QVERIFY(!SaveProjectFile(file, root, ProjectOptions{}, {item}, &error));
        QVERIFY2(error.contains(u'«' + shown + u'»'), qPrintable(error));
        QCOMPARE(ReadAll(file), QByteArray("user's file"));
    }

    // What reads back unchanged is saved: blanks inside the root's brackets,
    // tabs inside a name or path, a line cut at its limit before a character
    // outside the basic plane.
    void savesWhatReadsBack() {
        const QString file = dir_.filePath(QStringLiteral("back.vlp"));
        // The line "0" + longName puts kMaxProjectLineLength − 1 UTF-16 units before the emoji,
        // whose two units would cross the limit; the expected name keeps only the x's, so the
        // emoji goes whole and no half of it remains.
        const QString longName = QString(kMaxProjectLineLength - 2, u'x') + QStringLiteral("😀");
        QByteArray text = "=Vorlane project=\r\n[ Диск\t1 ]\r\n0a\tb\r\n1\t/x/c\td\r\n0";
        text += longName.toUtf8() + "\r\n";
        QVERIFY(WriteAll(file, text));
        QString root;
        ProjectOptions o;
        QList<ProjectFileItem> items;
        QVERIFY(LoadProjectFile(file, root, o, items, nullptr));
        // Blanks and a tab inside the brackets are kept, not trimmed.
        QCOMPARE(root, QStringLiteral(" Диск\t1 "));
        // Only leading tabs count as depth: the tab in "a\tb" stays in the name, and the file's
        // name "c\td" is the part of its path after the last slash.
        QCOMPARE(Dump(items), QStringLiteral("1 0 a\tb|\n2 1 c\td|/x/c\td missing\n1 0 %1|")
                                  .arg(QString(kMaxProjectLineLength - 2, u'x')));
        QString error;
        // Saving the loaded items succeeds, unlike a leading tab, which the save refuses.
        QVERIFY2(SaveProjectFile(file, root, o, items, &error), qPrintable(error));
        QString root2;
        QList<ProjectFileItem> back;
        QVERIFY(LoadProjectFile(file, root2, o, back, nullptr));
        QCOMPARE(root2, root);
        QCOMPARE(Dump(back), Dump(items));
    }

    void readerRules_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("items");
        const QByteArray head = "=Vorlane project=\r\n[Disc]\r\n";
        // Without the header line the file is still read.
        QTest::newRow("blank first line skips the header test")
            << QByteArray("\r\n[Disc]\r\n0Docs\r\n") << S("Disc") << S("1 0 Docs|");
        // The root is taken only from the line right after the header; here the "[Disc]" line
        // instead becomes a file item, its first character taken as the kind and the rest as path,
        // and root keeps its old value.
        QTest::newRow("blank line before the name")
            << QByteArray("=Vorlane project=\r\n\r\n[Disc]\r\n0Docs\r\n") << S("kept")
            << S("1 1 Disc]|Disc] missing\n1 0 Docs|");
        // A root holding ']' inside is not taken as the root either; the line again becomes a file
        // item.
        QTest::newRow("bracket in the name") << QByteArray("=Vorlane project=\r\n[a]b]\r\n")
                                             << S("kept") << S("1 1 a]b]|a]b] missing");
        // Depth grows by at most one per line: three tabs under depth 1 give 2, five give 3, and
        // one tab returns to 2.
        QTest::newRow("deeper tabs go one level down")
            << head + "0A\r\n0\t\t\tB\r\n0\t\t\t\t\tC\r\n0\tD\r\n"
            << S("Disc") << S("1 0 A|\n2 0 B|\n3 0 C|\n2 0 D|");
        // B asks for depth 3 under a file, which holds no children, so it lands on the file's own
        // level, 2.
        QTest::newRow("a file holds no children")
            << head + "0A\r\n1\t/nowhere/f\r\n0\t\tB\r\n"
            << S("Disc") << S("1 0 A|\n2 1 f|/nowhere/f missing\n2 0 B|");
        // A relative path is kept as written; /tmp becomes a file item marked missing although it
        // is a folder; the lines "1" and " \t" give no item, and a folder name loses blanks and
        // tabs at both ends.
        QTest::newRow("relative paths, folders and short lines")
            << head + "1etc/passwd\r\n1/tmp\r\n1\r\n \t\r\n0 Trimmed \t\r\n"
            << S("Disc") << S("1 1 passwd|etc/passwd missing\n1 1 tmp|/tmp missing\n1 0 Trimmed|");
        // A lone CR, a lone LF and CRLF each end a line, and a last line without an end is still
        // read.
        QTest::newRow("other line ends") << QByteArray("=Vorlane project=\r[Disc]\n0A\r\n\r0\tB")
                                         << S("Disc") << S("1 0 A|\n2 0 B|");
    }
    void readerRules() {
        QFETCH(QByteArray, text);
        const QString file = dir_.filePath(QStringLiteral("rules.vlp"));
        QVERIFY(WriteAll(file, text));
        // root starts as "kept" so each row shows whether the file replaced it.
        QString root = QStringLiteral("kept");
        ProjectOptions options;
        QList<ProjectFileItem> items;
        QString error;
        QVERIFY(LoadProjectFile(file, root, options, items, &error));
        QTEST(root, "root");
        QTEST(Dump(items), "items");
    }

    // A file that is not a project is refused with a message, not opened as
    // an empty project.
    void notAProjectIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another header") << QByteArray("=Other=\r\n[Disc]\r\n0Docs\r\n");
        // 100 KiB from a fixed pseudo-random sequence, the same on every run.
        QByteArray random(100 * 1024, '\0');
        quint32 x = 12345;
        for (char& c : random) c = char((x = x * 1103515245u + 12345u) >> 24);
        QTest::newRow("random bytes") << random;
        // A blank first line skips the header check, so this refusal has to come from the content
        // itself.
        QTest::newRow("random bytes after a blank line") << QByteArray("\r\n") + random;
        // The length 35 keeps the embedded NUL and what follows it, which the literal alone would
        // cut off at the NUL.
        QTest::newRow("NUL after the header")
            << QByteArray("=Vorlane project=\r\n[Disc]\r\n0Do\0cs\r\n", 35);
    }
    void notAProjectIsRefused() {
        QFETCH(QByteArray, bytes);
        const QString file = dir_.filePath(QStringLiteral("other.vlp"));
        QVERIFY(WriteAll(file, bytes));
        QString root = QStringLiteral("kept"), error;
        ProjectOptions options;
        QList<ProjectFileItem> items;
        // A refusal leaves root as it was, clears items and names the file in the error.
        QVERIFY(!LoadProjectFile(file, root, options, items, &error));
        QVERIFY(items.isEmpty());
        QCOMPARE(root, QStringLiteral("kept"));
        QCOMPARE(error, QStringLiteral("Файл «%1» не является файлом проекта Vorlane.").arg(file));
    }

    // A boot image that is gone is kept where none was chosen, so that the
    // refusal names it.
    void missingBootImageIsNamedWhenNoneWasChosen() {
        const QString file = dir_.filePath(QStringLiteral("boot.vlp"));
        QVERIFY(WriteAll(file, "=Vorlane project=\r\nBootImage = /no/such.img\r\n"));
        QString root;
        ProjectOptions o;
        QList<ProjectFileItem> items;
        QVERIFY(LoadProjectFile(file, root, o, items, nullptr));
        QVERIFY(!o.BootFromFloppy);
        // o is left at its defaults here, whereas options() presets /prev.img, and there the same
        // missing path leaves that value in place.
        QCOMPARE(o.BootImage, QStringLiteral("/no/such.img"));
    }

    void options_data() {
        // Every row starts from ISO9660 true, floppy false and image /prev.img, so an option the
        // file leaves out keeps these values.
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("iso");
        QTest::addColumn<bool>("floppy");
        QTest::addColumn<QString>("image");
        QTest::newRow("absent options are untouched")
            << QByteArray() << true << false << S("/prev.img");
        // The value is matched without regard to case, and the number 2 also counts as true.
        QTest::newRow("booleans") << QByteArray("ISO9660 = tRUE\r\n") << true << false
                                  << S("/prev.img");
        QTest::newRow("numbers") << QByteArray("ISO9660 = 2\r\n") << true << false
                                 << S("/prev.img");
        QTest::newRow("anything else is false")
            << QByteArray("ISO9660 = yes\r\n") << false << false << S("/prev.img");
        QTest::newRow("floppy") << QByteArray("BootImage = A:\\\r\n") << true << true
                                << S("/prev.img");
        QTest::newRow("missing image keeps the old one")
            << QByteArray("BootImage = /no/such.img\r\n") << true << false << S("/prev.img");
        // A relative image path is not resolved against the project's folder, so the old image
        // stays, as with a missing one.
        QTest::newRow("relative image is not looked up")
            << QByteArray("BootImage = sub/boot.img\r\n") << true << false << S("/prev.img");
    }
    void options() {
        QFETCH(QByteArray, lines);
        const QString file = dir_.filePath(QStringLiteral("options.vlp"));
        QVERIFY(WriteAll(file, "=Vorlane project=\r\n[D]\r\n" + lines));
        QString root;
        ProjectOptions o;
        o.ISO9660 = true;
        o.BootFromFloppy = false;
        o.BootImage = QStringLiteral("/prev.img");
        QList<ProjectFileItem> items;
        QVERIFY(LoadProjectFile(file, root, o, items, nullptr));
        QTEST(o.ISO9660, "iso");
        QTEST(o.BootFromFloppy, "floppy");
        QTEST(o.BootImage, "image");
        QVERIFY(items.isEmpty());
    }

    void existingBootImageIsTaken() {
        const QString file = dir_.filePath(QStringLiteral("boot.vlp"));
        const QString image = src_ + QStringLiteral("/sub/boot.img");
        QVERIFY(WriteAll(file, "=Vorlane project=\r\nBootImage = " + image.toUtf8() + "\r\n"));
        QString root;
        ProjectOptions o;
        QList<ProjectFileItem> items;
        QVERIFY(LoadProjectFile(file, root, o, items, nullptr));
        QVERIFY(!o.BootFromFloppy);
        // An image that exists is taken and does not set the floppy flag.
        QCOMPARE(o.BootImage, image);
    }

    void readerBounds() {
        const QString file = dir_.filePath(QStringLiteral("bounds.vlp"));
        QByteArray text = "=Vorlane project=\r\n";
        // Line d asks for depth d + 1; each line goes one level deeper until kMaxProjectDepth.
        for (int d = 0; d < kMaxProjectDepth + 5; ++d) text += "0" + QByteArray(d, '\t') + "F\r\n";
        text += "1/" + QByteArray(kMaxProjectLineLength, 'x') + "\r\n";
        QVERIFY(WriteAll(file, text));
        QString root;
        ProjectOptions o;
        QList<ProjectFileItem> items;
        QVERIFY(LoadProjectFile(file, root, o, items, nullptr));
        // kMaxProjectDepth + 5 folders and the file: lines past the depth limit are clamped, not
        // dropped, so items[kMaxProjectDepth + 4], which asks for kMaxProjectDepth + 5, sits at
        // kMaxProjectDepth.
        QCOMPARE(items.size(), kMaxProjectDepth + 6);
        QCOMPARE(items[kMaxProjectDepth + 4].depth, kMaxProjectDepth);
        // The over-long file line is still read, and its path does not exist.
        QVERIFY(items.last().missing);

        // One item past kMaxProjectItems refuses the whole file; items still held the previous
        // load's result, so the check also shows the list being cleared.
        text = "=Vorlane project=\r\n" + QByteArray("0F\r\n").repeated(kMaxProjectItems + 1);
        QVERIFY(WriteAll(file, text));
        QString error;
        QVERIFY(!LoadProjectFile(file, root, o, items, &error));
        QVERIFY(items.isEmpty());
        QVERIFY(!error.isEmpty());
        // A file that does not exist fails to load.
        QVERIFY(
            !LoadProjectFile(dir_.filePath(QStringLiteral("absent.vlp")), root, o, items, &error));
    }

  private:
    // QTemporaryDir removes the folder with the test object, so every file written here goes with
    // it.
    QTemporaryDir dir_;
    QString src_;
};

// Factory listed in main's suite table; the caller owns the object and deletes it after
// QTest::qExec.
QObject* MakeProjectFileTest() {
    return new ProjectFileTest;
}

#include "project_file_test.moc"
