// Project files through the window: the tree and the recording options saved
// and opened again, files gone since, items that cannot be saved, a file of
// the old code page.
#include <QtTest>

#include "dialog_script.h"
#include "main_window.h"
#include "project_tree.h"
#include "test_files.h"

using namespace vorlane::app;
using test::DialogScript;

class ProjectFileWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void roundTripOfANestedTree();
    void missingFilesAreCounted();
    void itemThatWouldOpenDifferentlyIsRefused();
    void oldCodePageOpens();
    void namesAreMendedOrMadeUnique();
    void notAProjectLeavesTheProject();

  private:
    // The tree as indented lines: name, and a file's size.
    QStringList shape(const ProjectNode* node, int depth = 0) const;
    QTemporaryDir dir_;
    MainWindow* window_ = nullptr;
};

QStringList ProjectFileWindowTest::shape(const ProjectNode* node, int depth) const {
    QStringList lines;
    for (const auto& c : node->children) {
        lines << QString(depth, u' ') + c->name +
                     (c->isFile() ? QStringLiteral(" %1").arg(c->fileSize()) : QStringLiteral("/"));
        lines += shape(c.get(), depth + 1);
    }
    return lines;
}

void ProjectFileWindowTest::init() {
    QVERIFY(dir_.isValid());
    window_ = new MainWindow;
    window_->show();
}

void ProjectFileWindowTest::cleanup() {
    delete window_;
    window_ = nullptr;
}

void ProjectFileWindowTest::roundTripOfANestedTree() {
    const QString src = dir_.filePath("Архив");
    test::MakeFile(src + "/Письма/2024/январь.txt", 100);
    test::MakeFile(src + "/Письма/пусто/.keep", 0);
    test::MakeFile(src + "/фото.jpg", 2000);
    window_->addPaths({src});
    ProjectController& c = window_->controller();
    c.tree().Rename(c.root(), QStringLiteral("Мой диск"));
    c.CreateFolder(nullptr);  // an empty folder stays a folder
    ProjectOptions& o = window_->burnOptions().project;
    o.ISO9660 = true;
    o.BootCD = true;
    o.BootFromFloppy = false;
    o.BootImage = test::MakeFile(dir_.filePath("boot.img"), 1474560);
    const QStringList before = shape(c.root());
    const auto files = c.tree().projectFiles(), folders = c.tree().projectFolders();
    const auto bytes = c.tree().projectBytes();

    const QString file = dir_.filePath("проект.vlp");
    QVERIFY(window_->saveProjectFile(file));
    window_->clearAll(false);
    window_->burnOptions().project = ProjectOptions{};
    DialogScript none;
    window_->openProjectFile(file);
    QVERIFY(none.unexpected.isEmpty());
    QCOMPARE(c.root()->name, QStringLiteral("Мой диск"));
    QCOMPARE(shape(c.root()), before);
    QCOMPARE(c.tree().projectFiles(), files);
    QCOMPARE(c.tree().projectFolders(), folders);
    QCOMPARE(c.tree().projectBytes(), bytes);
    const ProjectOptions& back = window_->burnOptions().project;
    QVERIFY(back.ISO9660 && back.BootCD && !back.Finalize && !back.BootFromFloppy);
    QCOMPARE(back.BootImage, o.BootImage);
}

void ProjectFileWindowTest::missingFilesAreCounted() {
    const QString file = dir_.filePath("gone.vlp");
    const QString here = test::MakeFile(dir_.filePath("here.txt"), 5);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A blank line moves the root's name out of place: read as an item that is
    // not found. Two files are gone, deeper tabs put the last one in "Папка".
    f.write(("=Vorlane project=\r\n\r\n[Имя]\r\nISO9660 = 1\r\nBootImage = A:\\\r\n"
             "0Папка\r\n1\t\t\t" +
             here + "\r\n1\t" + dir_.filePath("нет.txt") + "\r\n1" + dir_.filePath("нет2.txt") +
             "\r\n")
                .toUtf8());
    f.close();
    const QString name = window_->controller().root()->name;
    DialogScript warning;
    warning.box(QMessageBox::Ok);
    window_->openProjectFile(file);
    QCOMPARE(warning.boxes, QStringList{"Пропущено файлов: 3.\nВозможно они были удалены или "
                                        "перемещены."});
    QCOMPARE(warning.icons.front(), QMessageBox::Warning);
    QCOMPARE(window_->controller().root()->name, name);
    QCOMPARE(shape(window_->controller().root()), (QStringList{"Папка/", " here.txt 5"}));
    QVERIFY(window_->burnOptions().project.ISO9660);
}

void ProjectFileWindowTest::itemThatWouldOpenDifferentlyIsRefused() {
    // A line break in a name would split its line; a tab inside one reads
    // back as it was and is saved.
    const QString odd = test::MakeFile(dir_.filePath("перевод\nв имени.txt"), 1);
    window_->addPaths({odd, test::MakeFile(dir_.filePath("таб\tв имени.txt"), 1)});
    const QString file = dir_.filePath("odd.vlp");
    DialogScript refusal;
    refusal.box(QMessageBox::Ok);
    QVERIFY(!window_->saveProjectFile(file));
    QCOMPARE(refusal.boxes.size(), 1);
    QVERIFY2(refusal.boxes.front().contains("в имени.txt"), qPrintable(refusal.boxes.front()));
    QVERIFY(!QFile::exists(file));
}

void ProjectFileWindowTest::oldCodePageOpens() {
    const QString doc = test::MakeFile(dir_.filePath("doc.txt"), 3);
    // "[Архив]" and "0Документы" in Windows-1251.
    QByteArray bytes =
        "=Vorlane project=\r\n[\xC0\xF0\xF5\xE8\xE2]\r\n"
        "0\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\r\n1\t";
    bytes += QFile::encodeName(doc) + "\r\n";
    const QString file = dir_.filePath("old.vlp");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    window_->openProjectFile(file);
    QCOMPARE(window_->controller().root()->name, QStringLiteral("Архив"));
    QCOMPARE(shape(window_->controller().root()), (QStringList{"Документы/", " doc.txt 3"}));
}

// A hand-written file under the window's own name rules: names the window
// would refuse are mended, two items of one name in a folder both stay, and
// each change is named.
void ProjectFileWindowTest::namesAreMendedOrMadeUnique() {
    const QString one = test::MakeFile(dir_.filePath("one/x.txt"), 1);
    const QString two = test::MakeFile(dir_.filePath("two/x.txt"), 2);
    const QString inner = test::MakeFile(dir_.filePath("one/inner.txt"), 3);
    const QString file = dir_.filePath("names.vlp");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(("=Vorlane project=\r\n[Диск]\r\n0..\r\n0a/b\r\n0.\r\n0Docs\r\n1\t" + one + "\r\n1\t" +
             two + "\r\n0docs\r\n1\t" + inner + "\r\n")
                .toUtf8());
    f.close();
    DialogScript warning;
    warning.box(QMessageBox::Ok);
    window_->openProjectFile(file);
    QCOMPARE(shape(window_->controller().root()),
             (QStringList{"_/", "__/", "a_b/", "Docs/", " x (2).txt 2", " x.txt 1", "docs (2)/",
                          " inner.txt 3"}));
    QCOMPARE(warning.boxes.size(), 1);
    QCOMPARE(warning.boxes.front(),
             QStringLiteral("Имена, недопустимые или повторяющиеся в своей папке, изменены:\n"
                            "«..» → «__»\n«a/b» → «a_b»\n«.» → «_»\n«x.txt» → «x (2).txt»\n"
                            "«docs» → «docs (2)»"));
    QCOMPARE(window_->controller().tree().projectFiles(), 3);
}

// A file that is not a project is refused, and the project on screen stays.
void ProjectFileWindowTest::notAProjectLeavesTheProject() {
    window_->addPaths({test::MakeFile(dir_.filePath("kept/a.txt"), 7)});
    const QStringList before = shape(window_->controller().root());
    const QString rootName = window_->controller().root()->name;
    window_->burnOptions().project.ISO9660 = true;
    const QString file = dir_.filePath("noise.vlp");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray noise(100 * 1024, '\0');
    quint32 x = 7;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    f.write(noise);
    f.close();
    DialogScript refusal;
    refusal.box(QMessageBox::Ok);
    window_->openProjectFile(file);
    QCOMPARE(
        refusal.boxes,
        QStringList{QStringLiteral("Файл «%1» не является файлом проекта Vorlane.").arg(file)});
    QCOMPARE(refusal.icons.front(), QMessageBox::Critical);
    QCOMPARE(shape(window_->controller().root()), before);
    QCOMPARE(window_->controller().root()->name, rootName);
    QVERIFY(window_->burnOptions().project.ISO9660);
}

QTEST_MAIN(ProjectFileWindowTest)
#include "project_file_window_test.moc"
