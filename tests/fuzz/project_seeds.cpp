// Writes the seed corpus of the project and settings file target: projects
// saved by our own writer (nested folders, Cyrillic names, a boot image, files
// that exist and files that do not), a project in Windows-1251, odd hand-made
// projects and settings files. Usage: fuzz_project_seeds FOLDER
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "project_file.h"
#include "settings.h"

namespace {

using namespace vorlane::app;

bool Write(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray Read(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Projects as our writer saves them, with sources in `src`.
QList<QByteArray> SavedProjects(const QString& src) {
    const QString report = src + QStringLiteral("/Отчёт за квартал.txt");
    const QString boot = src + QStringLiteral("/boot.img");
    Write(report, "data");
    Write(boot, QByteArray(1440, '\0'));
    const QString file = src + QStringLiteral("/seed.vlp");
    QList<QByteArray> seeds;

    ProjectOptions options;
    QList<ProjectFileItem> items = {
        {1, u'0', QStringLiteral("Документы"), {}},
        {2, u'0', QStringLiteral("Вложенная папка"), {}},
        {3, u'1', QStringLiteral("Отчёт за квартал.txt"), report},
        {3, u'0', QStringLiteral("Пустая [папка]"), {}},
        {2, u'1', QStringLiteral("нет.txt"), QStringLiteral("/nowhere/нет.txt")},
        {1, u'1', QStringLiteral("Отчёт за квартал.txt"), report},
        {1, u'0', QStringLiteral("Фото 😀"), {}},
    };
    if (SaveProjectFile(file, QStringLiteral("Архив 2024"), options, items, nullptr))
        seeds << Read(file);

    options.ISO9660 = options.Finalize = options.BootCD = true;
    options.BootFromFloppy = false;
    options.BootImage = boot;
    QList<ProjectFileItem> deep;
    for (int d = 1; d <= 40; ++d) deep.append({d, u'0', QStringLiteral("Уровень %1").arg(d), {}});
    deep.append({41, u'1', QStringLiteral("boot.img"), boot});
    if (SaveProjectFile(file, QStringLiteral("Загрузочный"), options, deep, nullptr))
        seeds << Read(file);
    return seeds;
}

QList<QByteArray> HandMadeSeeds() {
    return {
        // Windows-1251: "[Архив]", "0Документы", "1\t/tmp/отчёт.txt".
        QByteArray("=Vorlane project=\r\n[\xC0\xF0\xF5\xE8\xE2]\r\nISO9660 = 1\r\n"
                   "Finalize = false\r\nBootCD = TRUE\r\nBootImage = A:\\\r\n"
                   "0\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\r\n1\t/tmp/\xEE\xF2\xF7\xB8\xF2.txt\r\n"),
        // Blank first line, too many tabs, bare line ends, a root with ']'.
        QByteArray("\r\n[Disc] 1]\n0A\r0\t\t\t\tB\r\n1\t\t/etc/hostname\r\n \t\r\n"
                   "0\tC\tD \r\nX\t/tmp\r\nBootImage=/etc/hostname\r\n"),
        QByteArray("\xEF\xBB\xBF=Vorlane project=\r\n[ Blank ends\t]\r\n0\t\x01Ctl\r\n"),
        QByteArray("[SETTING]\nEjectCD=1\nTestCD=0\nPerformOPC = 0x1\nReadRetry=250\n"
                   "Preparer=\"Иван Петров\"\nPublisher='Издательство'\nCopyright=© 2024 😀\n"),
        QByteArray("; comment\r\n[Other]\r\nPreparer=x\r\n[setting]\r\nreadretry = -7\r\n"
                   "publisher=\"\"quoted\"\"\r\n[SETTING]\r\nEjectCD=yes\r\n"),
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir src;
    if (!src.isValid() || !QDir().mkpath(out)) return 1;
    QList<QByteArray> seeds = SavedProjects(src.path());
    seeds << HandMadeSeeds();

    // A settings file as our writer leaves it.
    const QString ini = src.path() + QStringLiteral("/vorlane.ini");
    Write(ini, "[Window]\nLeft=10\n");
    Settings s;
    s.Preparer = QStringLiteral("Мария Иванова");
    s.Copyright = QStringLiteral("Все права защищены");
    WriteSettings(ini, s);
    seeds << Read(ini);

    for (qsizetype i = 0; i < seeds.size(); ++i)
        if (!Write(out + QStringLiteral("/seed-%1").arg(i), seeds[i])) return 1;
    std::printf("%lld seeds in %s\n", static_cast<long long>(seeds.size()), argv[1]);
    return seeds.size() == HandMadeSeeds().size() + 3 ? 0 : 1;
}
