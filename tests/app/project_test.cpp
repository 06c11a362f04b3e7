// The project's rules on real files: adding, renaming, removing, moving and
// sorting, with the counters checked after each step.
#include <QtTest>

#include "main_thread_dispatcher.h"
#include "project_controller.h"
#include "test_files.h"

using namespace vorlane::app;
using namespace vorlane::app::test;

namespace {

// Child names in stored order; the tests compare this order, so it also checks where insertion and
// sorting put each item.
QStringList Names(const ProjectNode* folder) {
    QStringList out;
    for (const auto& c : folder->children) out.append(c->name);
    return out;
}

// Finds the first child whose name matches exactly, case included, or returns null; callers
// dereference the result unchecked, so a wrong name crashes the test instead of failing it.
ProjectNode* Child(const ProjectNode* folder, const QString& name) {
    for (const auto& c : folder->children)
        if (c->name == name) return c.get();
    return nullptr;
}

// Compared as a whole through the defaulted ==, so QCOMPARE fails on any one field; braces such as
// {1510, 3, 3} follow the field order: bytes, files, folders.
struct Counters {
    qint64 bytes;
    int files, folders;
    bool operator==(const Counters&) const = default;
};

// The counters the tree keeps up to date itself, as opposed to the recount done by Count.
Counters Of(ProjectController& c) {
    return {c.tree().projectBytes(), c.tree().projectFiles(), c.tree().projectFolders()};
}

// Counts the project items below a node the slow way.
void Count(const ProjectNode* n, Counters& sum) {
    // Recursive walk over every descendant, adding each file's size and counting each folder once.
    for (const auto& c : n->children) {
        // Skipped before the recursion, so a previous-session item's whole subtree stays out of
        // the sums, as it does in the tree's own counters.
        if (c->previousSession) continue;
        if (c->isFile()) {
            sum.files++;
            sum.bytes += c->fileSize();
        } else {
            sum.folders++;
        }
        Count(c.get(), sum);
    }
}

// Recounts the tree from scratch and compares it with the tree's counters, which catches any step
// that forgot to update them.
void CheckCounters(ProjectController& c) {
    Counters slow{0, 0, 0};
    Count(c.root(), slow);
    QCOMPARE(Of(c), slow);
}

}  // namespace

class ProjectTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void addingSkipsNamesTakenAndCountsExactly();
    void fileSystemRootGoesStraightInLeavingTrashOut();
    void renameRefusals_data();
    void renameRefusals();
    void rootAndDiskNames();
    void createdFoldersTakeFreeNames();
    void removingCountsWholeSubtrees();
    void dropRules();
    void sortingPutsPreviousSessionFirst();
    void synchronizeRunsOnTheMainThread();

  private:
    QTemporaryDir dir_;
    // Every test shares one scratch folder, so file and folder names must differ between tests.
    QString p(const QString& rel) const { return dir_.filePath(rel); }
};

// The scratch folder is made once for the test object; files from earlier tests remain in it.
void ProjectTest::init() {
    QVERIFY(dir_.isValid());
}

void ProjectTest::addingSkipsNamesTakenAndCountsExactly() {
    MakeFile(p("docs/a.txt"), 1000);
    MakeFile(p("docs/sub/b.txt"), 500);
    MakeFolder(p("docs/empty"));
    MakeFile(p("x.txt"), 10);
    MakeFile(p("other/X.TXT"), 7);  // same name, ASCII case apart
    MakeFile(p("other/файл"), 1);   // Cyrillic case is not folded
    MakeFile(p("other2/Файл"), 2);
    ProjectController c;
    c.AddFiles({p("docs"), p("x.txt"), p("docs/"), p("x.txt"), p("missing")}, nullptr);
    QCOMPARE(Names(c.root()), (QStringList{"docs", "x.txt"}));
    QCOMPARE(Of(c), (Counters{1510, 3, 3}));
    // X.TXT is refused because x.txt is taken ignoring ASCII case; "файл" and "Файл" both go in,
    // adding 1 + 2 bytes and two files.
    c.AddFiles({p("other/X.TXT"), p("other/файл"), p("other2/Файл")}, nullptr);
    QCOMPARE(Names(c.root()), (QStringList{"docs", "x.txt", "файл", "Файл"}));
    // A file selected: its folder is the target; the same file goes in there.
    ProjectNode* docs = Child(c.root(), "docs");
    c.AddFiles({p("x.txt")}, Child(docs, "a.txt"));
    // Folders come before files in the folder's order.
    QCOMPARE(Names(docs), (QStringList{"empty", "sub", "a.txt", "x.txt"}));
    QCOMPARE(Child(docs, "x.txt")->cat.SourcePath, p("x.txt").toStdString());
    QCOMPARE(Child(docs, "x.txt")->cat.Kind, kKindFile);
    QCOMPARE(Child(docs, "sub")->cat.Kind, kKindFolder);
    // 1510 + 3 from the Cyrillic files + 10 for the second x.txt gives 1523 bytes in 6 files.
    QCOMPARE(Of(c), (Counters{1523, 6, 3}));
    CheckCounters(c);
}

// With the hooks marking "mnt" as a drive root, its entries go into the project root with no "mnt"
// folder. 3 + 1 + 1 = 5 bytes from file and the two kept files; the folders are .Trash-abc, sub
// and sub/.Trash.
void ProjectTest::fileSystemRootGoesStraightInLeavingTrashOut() {
    const QString top = p("mnt");
    MakeFile(top + "/file", 3);
    MakeFile(top + "/.Trash-1000/gone", 100);
    MakeFile(top + "/.Trash/gone", 100);
    MakeFile(top + "/.Trash-abc/kept", 1);  // not a trash folder's name
    MakeFile(top + "/sub/.Trash/kept", 1);  // not at the top of the file system
    ProjectController c;
    const std::string topPath = top.toStdString();
    // Each stub matches one exact spelling, without and with the trailing slash; the test passes
    // only if the adder asks in those forms.
    c.adder().isDriveRoot = [&](const std::string& path) { return path == topPath; };
    c.adder().isMountPoint = [&](const std::string& path) { return path == topPath + "/"; };
    c.AddFiles({top}, nullptr);
    QCOMPARE(Names(c.root()), (QStringList{".Trash-abc", "sub", "file"}));
    QCOMPARE(Names(Child(c.root(), "sub")), QStringList{".Trash"});
    QCOMPARE(Of(c), (Counters{5, 3, 3}));
    // Again: every entry is taken already.
    c.AddFiles({top}, nullptr);
    QCOMPARE(Of(c), (Counters{5, 3, 3}));
    // The real check: the root of the file system the scratch folder is on.
    QVERIFY(IsMountPoint("/"));
    QVERIFY(!IsMountPoint(topPath));
}

// An empty refusal means that Rename accepted the text; nameAfter is the name the node has
// afterwards.
void ProjectTest::renameRefusals_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("nameAfter");
    QTest::newRow("colon") << "Docs"
                           << "a:b"
                           << "Недопустимое имя папки: \"a:b\""
                           << "Docs";
    QTest::newRow("blank") << "Docs"
                           << "   "
                           << "Недопустимое имя папки: \"\""
                           << "Docs";
    QTest::newRow("taken, other case") << "Docs"
                                       << "MUSIC"
                                       << "Имя \"MUSIC\" уже существует."
                                       << "Docs";
    // The text is trimmed before the check, and a name equal to the node's own counts as taken.
    QTest::newRow("unchanged counts as taken") << "Docs"
                                               << " Docs "
                                               << "Имя \"Docs\" уже существует."
                                               << "Docs";
    // A folder may take a file's name: the name is taken only within the same kind.
    QTest::newRow("a file of that name is no obstacle") << "Docs"
                                                        << "f.txt"
                                                        << ""
                                                        << "f.txt";
    QTest::newRow("trimmed") << "Docs"
                             << "  Фото  "
                             << ""
                             << "Фото";
    // Renaming a file returns no refusal but leaves the name as it was.
    QTest::newRow("files are not renamed") << "f.txt"
                                           << "g.txt"
                                           << ""
                                           << "f.txt";
}

void ProjectTest::renameRefusals() {
    QFETCH(QString, node);
    QFETCH(QString, text);
    MakeFolder(p("Docs"));
    MakeFolder(p("music"));
    MakeFile(p("f.txt"), 1);
    ProjectController c;
    c.AddFiles({p("Docs"), p("music"), p("f.txt")}, nullptr);
    ProjectNode* n = Child(c.root(), node);
    QTEST(c.Rename(n, text), "refusal");
    QTEST(n->name, "nameAfter");
    // The name index follows a rename.
    QCOMPARE(c.tree().ChildExists(n->name, c.root(), n->cat.Kind), true);
}

// The date is read before and after the controller is built, so a run across midnight still
// matches one of them.
void ProjectTest::rootAndDiskNames() {
    // A new project's disc is named by today's date as the interface writes
    // dates, also in the C locale the tests run in (no English month names).
    QCOMPARE(QLocale().language(), QLocale::C);
    const QString before = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    ProjectController c;
    const QString after = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    QVERIFY2(c.root()->name == before || c.root()->name == after, qPrintable(c.root()->name));
    const QString forty = QStringLiteral("  Архив проекта за две тысячи двадцать шесть");
    QCOMPARE(c.Rename(c.root(), forty), QString());
    // The text is cut to 32 characters, leading spaces included, and then trimmed.
    QCOMPARE(c.root()->name, forty.left(32).trimmed());
    MakeFile(p("отчёт за год.final.txt"), 1);
    c.AddFiles({p("отчёт за год.final.txt")}, nullptr);
    // The disc name comes from the file's name without its last extension and with the first
    // letter in capitals; the root itself gives no disc name.
    QVERIFY(c.ToDiskName(c.root()->child(0)));
    QCOMPARE(c.root()->name, QStringLiteral("Отчёт за год.final"));
    QVERIFY(!c.ToDiskName(c.root()));
}

// Each new default name takes the next free suffix.
void ProjectTest::createdFoldersTakeFreeNames() {
    ProjectController c;
    for (int i = 0; i < 3; ++i) c.CreateFolder(nullptr);
    QCOMPARE(Names(c.root()), (QStringList{"Новая папка", "Новая папка 1", "Новая папка 2"}));
    // With a file selected the folder goes into the file's folder.
    MakeFile(p("d/f"), 1);
    c.AddFiles({p("d")}, nullptr);
    ProjectNode* d = Child(c.root(), "d");
    ProjectNode* made = c.CreateFolder(d->child(0));
    QCOMPARE(made->parent, d);
    // Five folders: the three new ones, d and the folder made inside d; f is the only file, 1
    // byte.
    QCOMPARE(Of(c), (Counters{1, 1, 5}));
}

void ProjectTest::removingCountsWholeSubtrees() {
    for (const char* f : {"a", "b", "c"}) MakeFile(p(QStringLiteral("big/") + f), 1000);
    MakeFolder(p("big/sub"));
    MakeFile(p("keep.txt"), 5);
    MakeFile(p("two/inner"), 40);
    ProjectController c;
    c.AddFiles({p("big"), p("keep.txt"), p("two")}, nullptr);
    const Counters before = Of(c);
    c.Remove({Child(c.root(), "big")});
    // Removing big takes away its three 1000-byte files and two folders, big and sub.
    QCOMPARE(Of(c), (Counters{before.bytes - 3000, before.files - 3, before.folders - 2}));
    // A folder selected together with a file inside it: counted once; the
    // root stays.
    ProjectNode* two = Child(c.root(), "two");
    // The root is ignored in a selection, and a selected item inside a selected folder is not
    // subtracted a second time, which leaves only keep.txt.
    c.Remove({c.root(), two, two->child(0)});
    QCOMPARE(Names(c.root()).join(","), QStringLiteral("keep.txt"));
    QCOMPARE(Of(c), (Counters{5, 1, 0}));
    // Neighbours and gaps, selected in any order.
    for (int i = 0; i < 6; ++i) MakeFile(p(QStringLiteral("row/r%1").arg(i)), 1);
    c.AddFiles({p("row")}, nullptr);
    ProjectNode* row = Child(c.root(), "row");
    c.Remove({row->child(4), row->child(1), row->child(2)});
    QCOMPARE(Names(row), (QStringList{"r0", "r3", "r5"}));
    // After removing a selection with gaps, the remaining rows are numbered 0, 1, 2 again without
    // holes.
    for (int i = 0; i < row->childCount(); ++i) QCOMPARE(row->child(i)->row, i);
    CheckCounters(c);
}

// AcceptsDrop judges one item against a target. Drop returns only the items that actually moved.
void ProjectTest::dropRules() {
    MakeFile(p("A/file.txt"), 10);
    MakeFile(p("B/FILE.TXT"), 20);
    MakeFile(p("B/other.txt"), 30);
    MakeFolder(p("A/inner"));
    ProjectController c;
    c.AddFiles({p("A"), p("B")}, nullptr);
    ProjectNode* a = Child(c.root(), "A");
    ProjectNode* b = Child(c.root(), "B");
    ProjectNode* inner = Child(a, "inner");
    ProjectNode* file = Child(a, "file.txt");
    ProjectNode* other = Child(b, "other.txt");
    struct Case {
        const char* what;
        ProjectNode* current;
        ProjectNode* target;
        bool accepted;
    };
    const Case cases[] = {
        {"folder onto another folder", a, b, true},
        {"file onto the root", other, c.root(), true},
        {"onto its own parent", a, c.root(), false},
        {"onto a file", a, other, false},
        {"onto itself", a, a, false},
        {"the root", c.root(), a, false},
        {"no target", a, nullptr, false},
        {"nothing selected", nullptr, a, false},
    };
    for (const Case& k : cases) QVERIFY2(c.AcceptsDrop(k.current, k.target) == k.accepted, k.what);
    // Into its own subtree, and a name taken ignoring ASCII case: stays.
    QVERIFY(c.Drop({a}, inner).isEmpty());
    QVERIFY(c.Drop({file}, b).isEmpty());
    QCOMPARE(file->parent, a);
    // Moved with its subtree; the counters do not change.
    const Counters before = Of(c);
    // other.txt is already in B, so only A moves.
    QCOMPARE(c.Drop({a, other}, b), QList<ProjectNode*>{a});
    QCOMPARE(a->parent, b);
    QCOMPARE(Names(b), (QStringList{"A", "FILE.TXT", "other.txt"}));
    QCOMPARE(Of(c), before);
    // b->files counts the files in B's whole subtree: FILE.TXT, other.txt and A's file.txt.
    QCOMPARE(b->files, 3);
    CheckCounters(c);
    // A previous-session item can be neither dragged nor a drop target.
    ProjectNode* old = c.tree().Insert(c.root(), ProjectTree::NewFolder("old"));
    old->previousSession = true;
    QVERIFY(!c.AcceptsDrop(old, b));
    QVERIFY(!c.AcceptsDrop(other, old));
}

void ProjectTest::sortingPutsPreviousSessionFirst() {
    ProjectController c;
    ProjectTree& t = c.tree();
    auto file = [](const char* name) {
        vorlane::TSearchRec rec;
        rec.Name = name;
        return ProjectTree::NewFile(rec, std::string("/x/") + name);
    };
    auto previous = [](NodePtr n) {
        n->previousSession = true;
        return n;
    };
    std::vector<NodePtr> nodes;
    nodes.push_back(file("b.txt"));
    nodes.push_back(ProjectTree::NewFolder("Zeta"));
    nodes.push_back(previous(file("a-old.txt")));
    nodes.push_back(file("A.txt"));
    nodes.push_back(previous(ProjectTree::NewFolder("Old")));
    nodes.push_back(ProjectTree::NewFolder("alpha"));
    t.Insert(c.root(), std::move(nodes));
    t.Sort(c.root(), false);
    // Previous-session items come first, then folders, then files, each group alphabetical
    // ignoring case.
    QCOMPARE(Names(c.root()), (QStringList{"Old", "a-old.txt", "alpha", "Zeta", "A.txt", "b.txt"}));
    for (int i = 0; i < c.root()->childCount(); ++i) QCOMPARE(c.root()->child(i)->row, i);
    // Previous-session items are not counted and do not block a name.
    QCOMPARE(Of(c), (Counters{0, 2, 2}));
    // The previous-session folder "Old" does not block the name "old".
    QVERIFY(!t.ChildExists("old", c.root(), kKindFolder));
}

// With the Qt dispatcher installed, Synchronize hands the call to the main thread. QTRY_VERIFY
// processes events while it waits, which lets that call run there.
void ProjectTest::synchronizeRunsOnTheMainThread() {
    InstallQtDispatcher();
    struct Worker : vorlane::TThread {
        QThread* ranOn = nullptr;
        void Execute() override {
            Synchronize([this] { ranOn = QThread::currentThread(); });
        }
    } worker;
    worker.Start();
    QTRY_VERIFY(worker.Finished());
    worker.WaitFor();
    // The dispatcher is removed again so that it does not stay installed once this test is over.
    vorlane::SetMainThreadDispatcher(nullptr);
    QCOMPARE(worker.ranOn, QCoreApplication::instance()->thread());
}

QTEST_GUILESS_MAIN(ProjectTest)
#include "project_test.moc"
