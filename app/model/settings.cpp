#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include "ini_text.h"

namespace vorlane::app {

namespace {

const QString kSection = QStringLiteral("SETTING");
// A settings file is a few hundred bytes; anything beyond this is not read.
constexpr qint64 kMaxSettingsFileSize = 64 * 1024;

QString AsciiLower(QString s) {
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + ('a' - 'A'));
    return s;
}

// The lines of a settings file worth keeping when it is written again: text
// only. A line that is not valid UTF-8 or holds control characters (binary
// garbage) is dropped, so that it neither stays nor grows with each writing.
QString KeptText(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QList<QByteArray> lines = bytes.split('\n');
    if (bytes.endsWith('\n')) lines.removeLast();  // the empty rest after the last line end
    QString kept;
    for (const QByteArray& line : lines) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(line);
        const bool binary = utf8.hasError() || std::any_of(text.begin(), text.end(), [](QChar c) {
                                return (c < u' ' && c != u'\t' && c != u'\r') || c == u'\x7f';
                            });
        if (!binary) kept += text + u'\n';
    }
    return kept;
}

// The file's text lines, as much of it as is read: what reading and writing
// both see, so that a line dropped when writing was never read either.
QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return KeptText(f.read(kMaxSettingsFileSize));
}

// A private-profile value: one pair of matching quotes around it is removed.
QString Unquote(const QString& v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

// The opposite of Unquote for a value that itself begins and ends with a quote.
QString Quote(const QString& v) {
    return Unquote(v) != v ? u'"' + v + u'"' : v;
}

// An integer the way private-profile files hold them: optional sign, decimal
// digits or "0x" and hexadecimal digits, anything after the digits ignored.
// A value without digits gives the default.
int ReadInt(const QString& text, const QString& key, int def) {
    bool found = false;
    const QString v = Unquote(IniLookup(text, kSection, key, &found));
    if (!found) return def;
    qsizetype i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
    int base = 10;
    if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    qint64 value = 0;
    qsizetype digits = 0;
    for (; i < v.size(); ++i, ++digits) {
        const int d = QChar(v[i]).isDigit() && v[i] <= u'9'        ? v[i].unicode() - '0'
                      : base == 16 && v[i] >= u'a' && v[i] <= u'f' ? v[i].unicode() - 'a' + 10
                      : base == 16 && v[i] >= u'A' && v[i] <= u'F' ? v[i].unicode() - 'A' + 10
                                                                   : -1;
        if (d < 0) break;
        value = std::min<qint64>(value * base + d, std::numeric_limits<int>::max());
    }
    if (digits == 0) return def;
    return int(negative ? -value : value);
}

QString ReadString(const QString& text, const QString& key, int width) {
    return CutIdentifier(Unquote(IniLookup(text, kSection, key)), width);
}

}  // namespace

QString CutIdentifier(const QString& text, int width) {
    qsizetype n = std::min<qsizetype>(text.size(), width);
    // A character outside the basic plane stays whole or goes whole.
    if (n > 0 && n < text.size() && text[n - 1].isHighSurrogate() && text[n].isLowSurrogate()) --n;
    QString s = text.left(n);
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar& c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            // Half a pair cannot be written as UTF-8; it would read back as this.
            c = QChar::ReplacementCharacter;
        } else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return s.trimmed();
}

QString SettingsFilePath() {
    return SettingsFilePath(QCoreApplication::applicationFilePath());
}

QString SettingsFilePath(const QString& programPath) {
    const QFileInfo program(programPath);
    const QFileInfo portable(program.absolutePath() + u'/' +
                             AsciiLower(program.completeBaseName()) + QStringLiteral(".ini"));
    if (portable.isFile() && portable.isWritable()) return portable.absoluteFilePath();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/vorlane/vorlane.ini");
}

Settings ReadSettings(const QString& path) {
    const QString text = ReadText(path);
    Settings s;
    s.EjectCD = ReadInt(text, QStringLiteral("EjectCD"), s.EjectCD) != 0;
    s.PerformOPC = ReadInt(text, QStringLiteral("PerformOPC"), s.PerformOPC) != 0;
    s.TestCD = ReadInt(text, QStringLiteral("TestCD"), s.TestCD) != 0;
    s.TestContent = ReadInt(text, QStringLiteral("TestContent"), s.TestContent) != 0;
    s.ReadRetry = std::clamp(ReadInt(text, QStringLiteral("ReadRetry"), s.ReadRetry), kReadRetryMin,
                             kReadRetryMax);
    s.FollowLinks = ReadInt(text, QStringLiteral("FollowLinks"), s.FollowLinks) != 0;
    s.Preparer = ReadString(text, QStringLiteral("Preparer"), kPreparerLength);
    s.Publisher = ReadString(text, QStringLiteral("Publisher"), kPublisherLength);
    s.Copyright = ReadString(text, QStringLiteral("Copyright"), kCopyrightLength);
    return s;
}

bool WriteSettings(const QString& path, const Settings& s, QString* error) {
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("EjectCD"), flag(s.EjectCD)},
        {QStringLiteral("TestCD"), flag(s.TestCD)},
        {QStringLiteral("PerformOPC"), flag(s.PerformOPC)},
        {QStringLiteral("ReadRetry"), QString::number(s.ReadRetry)},
        {QStringLiteral("FollowLinks"), flag(s.FollowLinks)},
        {QStringLiteral("TestContent"), flag(s.TestContent)},
        {QStringLiteral("Preparer"), Quote(CutIdentifier(s.Preparer, kPreparerLength))},
        {QStringLiteral("Publisher"), Quote(CutIdentifier(s.Publisher, kPublisherLength))},
        {QStringLiteral("Copyright"), Quote(CutIdentifier(s.Copyright, kCopyrightLength))},
    };
    const auto fail = [&](const QString& why) {
        if (error)
            *error =
                QStringLiteral("Не удалось сохранить настройки в файл «%1»: %2").arg(path, why);
        return false;
    };
    QByteArray old;
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            // Rewriting a file only partly read would lose the rest of it.
            if (f.size() > kMaxSettingsFileSize)
                return fail(QStringLiteral("файл слишком велик для файла настроек"));
            old = f.read(kMaxSettingsFileSize);
        }
    }
    const QString text = IniUpdate(KeptText(old), kSection, values);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    // A portable settings file may sit in a folder the user cannot create files in.
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
    out.write(text.toUtf8());
    if (!out.commit()) return fail(out.errorString());
    return true;
}

}  // namespace vorlane::app
