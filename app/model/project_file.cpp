#include "project_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

namespace vorlane::app {

namespace {

const QString kHeader = QStringLiteral("=Vorlane project=");
const QString kFloppy = QStringLiteral("A:\\");

// Windows-1251, bytes 80h-FFh (98h is unassigned).
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Blanks and control characters, which the reader trims from both ends.
bool IsTrimmed(QChar c) {
    return c.unicode() <= u' ';
}

QString TrimControls(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsTrimmed(s[b])) ++b;
    while (e > b && IsTrimmed(s[e - 1])) --e;
    return s.sliced(b, e - b).toString();
}

// The part of a line the reader takes, a character outside the basic plane
// kept whole.
QStringView LineStart(QStringView raw) {
    qsizetype n = std::min(raw.size(), kMaxProjectLineLength);
    if (n < raw.size() && raw[n - 1].isHighSurrogate() && raw[n].isLowSurrogate()) --n;
    return raw.left(n);
}

QString BoolText(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// "True"/"False" in any letter case, or a number (non-zero is True); else False.
bool ReadBool(const QString& v) {
    if (v.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) return true;
    bool isNumber = false;
    const double d = v.toDouble(&isNumber);
    return isNumber && d != 0;
}

// The value after the first '=', trimmed.
QString OptionValue(const QString& line) {
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : TrimControls(QStringView(line).sliced(eq + 1));
}

// A text as a message shows it: tabs and line breaks made visible.
QString Shown(const QString& s) {
    QString shown = s;
    shown.replace(u'\t', u'\u2409').replace(u'\r', u'\u240D').replace(u'\n', u'\u240A');
    return shown;
}

// Why `text` would break its line, or an empty string.
QString Unbroken(const QString& text) {
    for (const QChar c : text)
        if (c == u'\r' || c == u'\n')
            return QStringLiteral("Проект не сохранён: «%1» содержит перевод строки.")
                .arg(Shown(text));
    return {};
}

// Why `text` would not read back unchanged as the end of an item or option
// line, which the reader trims, or an empty string.
QString Unreadable(const QString& text) {
    if (QString why = Unbroken(text); !why.isEmpty()) return why;
    if (!text.isEmpty() && (IsTrimmed(text.front()) || IsTrimmed(text.back())))
        return QStringLiteral("Проект не сохранён: «%1» начинается или кончается пробелом.")
            .arg(Shown(text));
    return {};
}

bool Fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

bool NotAProject(const QString& file, QString* error) {
    return Fail(error,
                QStringLiteral("Файл «%1» не является файлом проекта Vorlane.").arg(Shown(file)));
}

QString ProjectText(const QString& rootName, const ProjectOptions& options,
                    const QList<ProjectFileItem>& items) {
    QString text = kHeader + QStringLiteral("\r\n[") + rootName + QStringLiteral("]\r\n");
    text += QStringLiteral("ISO9660 = ") + BoolText(options.ISO9660) + QStringLiteral("\r\n");
    text += QStringLiteral("Finalize = ") + BoolText(options.Finalize) + QStringLiteral("\r\n");
    text += QStringLiteral("BootCD = ") + BoolText(options.BootCD) + QStringLiteral("\r\n");
    text += QStringLiteral("BootImage = ") +
            (options.BootFromFloppy ? kFloppy : options.BootImage) + QStringLiteral("\r\n");
    // After the four options read by every version: a reader that does not know
    // the key takes the line for a file that does not exist and leaves it out.
    text += QStringLiteral("RockRidge = ") + BoolText(options.RockRidge) + QStringLiteral("\r\n");
    for (const ProjectFileItem& item : items) {
        text += item.kind + QString(item.depth - 1, u'\t');
        text += (item.kind == u'0' ? item.name : item.path) + QStringLiteral("\r\n");
    }
    return text;
}

// Checks that the file will open as the same tree; the message names the culprit.
bool CheckSavable(const QString& rootName, const ProjectOptions& options,
                  const QList<ProjectFileItem>& items, QString* error) {
    // The brackets keep the root name's blanks.
    QString why = Unbroken(rootName);
    if (why.isEmpty() && rootName.contains(u']'))
        why = QStringLiteral("Проект не сохранён: имя диска «%1» содержит «]».").arg(rootName);
    if (why.isEmpty() && !options.BootFromFloppy) why = Unreadable(options.BootImage);
    if (!why.isEmpty()) return Fail(error, why);
    int folderDepth = 0;  // depth of the folder the next item may go into
    for (const ProjectFileItem& item : items) {
        const bool folder = item.kind == u'0';
        const QString& text = folder ? item.name : item.path;
        if (!folder && item.kind != u'1')
            return Fail(error, QStringLiteral("Проект не сохранён: неизвестный вид элемента «%1».")
                                   .arg(Shown(text)));
        if (item.depth < 1 || item.depth > folderDepth + 1 || item.depth > kMaxProjectDepth)
            return Fail(
                error,
                QStringLiteral("Проект не сохранён: «%1» стоит вне своей папки.").arg(Shown(text)));
        why = text.isEmpty() ? QStringLiteral("Проект не сохранён: пустое имя в дереве проекта.")
                             : Unreadable(text);
        if (!why.isEmpty()) return Fail(error, why);
        folderDepth = folder ? item.depth : item.depth - 1;
    }
    return true;
}

}  // namespace

QString DecodeProjectText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        if (text.startsWith(QChar::ByteOrderMark)) text.remove(0, 1);
        return text;
    }
    text.clear();
    text.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        text += u < 0x80 ? QChar(u) : QChar(kCp1251High[u - 0x80]);
    }
    return text;
}

bool SaveProjectFile(const QString& file, const QString& rootName, const ProjectOptions& options,
                     const QList<ProjectFileItem>& items, QString* error) {
    if (!CheckSavable(rootName, options, items, error)) return false;
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(ProjectText(rootName, options, items).toUtf8());
        if (out.commit()) return true;
    }
    return Fail(error, QStringLiteral("Не удалось записать файл проекта «%1»: %2")
                           .arg(Shown(file), out.errorString()));
}

bool LoadProjectFile(const QString& file, QString& rootName, ProjectOptions& options,
                     QList<ProjectFileItem>& items, QString* error) {
    items.clear();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("Не удалось открыть файл проекта «%1»: %2")
                               .arg(Shown(file), in.errorString()));
    if (in.size() > kMaxProjectFileSize)
        return Fail(error, QStringLiteral("Файл проекта «%1» слишком велик.").arg(Shown(file)));
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return Fail(error, QStringLiteral("Не удалось прочитать файл проекта «%1»: %2")
                               .arg(Shown(file), in.errorString()));
    return ReadProjectBytes(bytes, file, rootName, options, items, error);
}

bool ReadProjectBytes(const QByteArray& bytes, const QString& file, QString& rootName,
                      ProjectOptions& options, QList<ProjectFileItem>& items, QString* error) {
    items.clear();
    if (bytes.size() > kMaxProjectFileSize)
        return Fail(error, QStringLiteral("Файл проекта «%1» слишком велик.").arg(Shown(file)));
    // Text never holds a NUL byte: such a file is not a project whatever it starts with.
    if (bytes.contains('\0')) return NotAProject(file, error);
    const QString text = DecodeProjectText(bytes);

    int folderDepth = 0;  // depth of the current folder; 0 is the root
    qsizetype index = 0;
    for (qsizetype pos = 0; pos < text.size(); ++index) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        const QStringView raw = QStringView(text).sliced(pos, end - pos);
        pos = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);

        const QString line = TrimControls(LineStart(raw));
        if (line.size() < 2) continue;
        if (index == 0) {
            if (line != kHeader) return NotAProject(file, error);
            options.RockRidge = true;  // files older than the option recorded it
            continue;
        }
        if (index == 1 && line.startsWith(u'[') && line.indexOf(u']') == line.size() - 1) {
            rootName = line.mid(1, line.size() - 2);
            continue;
        }
        if (line.startsWith(QStringLiteral("ISO9660"))) {
            options.ISO9660 = ReadBool(OptionValue(line));
        } else if (line.startsWith(QStringLiteral("Finalize"))) {
            options.Finalize = ReadBool(OptionValue(line));
        } else if (line.startsWith(QStringLiteral("BootCD"))) {
            options.BootCD = ReadBool(OptionValue(line));
        } else if (line.startsWith(QStringLiteral("RockRidge"))) {
            options.RockRidge = ReadBool(OptionValue(line));
        } else if (line.startsWith(QStringLiteral("BootImage"))) {
            const QString v = OptionValue(line);
            options.BootFromFloppy = v == kFloppy;
            const QFileInfo boot(v);
            // A missing image is kept only where none was chosen, so that the
            // refusal at recording names the file the project asks for.
            if (!options.BootFromFloppy && boot.isAbsolute() &&
                (boot.isFile() || options.BootImage.isEmpty()))
                options.BootImage = v;
        } else {
            if (items.size() >= kMaxProjectItems) {
                items.clear();
                return Fail(error, QStringLiteral("Файл проекта «%1» содержит больше %2 элементов.")
                                       .arg(Shown(file))
                                       .arg(kMaxProjectItems));
            }
            qsizetype tabs = 0;
            while (1 + tabs < line.size() && line[1 + tabs] == u'\t') ++tabs;
            // One level below the current folder at most; a file holds no children.
            const int depth =
                int(std::min<qsizetype>({tabs, folderDepth, kMaxProjectDepth - 1})) + 1;
            ProjectFileItem item{depth, line[0] == u'0' ? u'0' : u'1', {}, {}};
            const QString rest = TrimControls(QStringView(line).sliced(1));
            if (item.kind == u'0') {
                item.name = rest;
                folderDepth = depth;
            } else {
                const QFileInfo source(rest);
                item.path = rest;
                item.name = source.fileName();
                item.missing = raw.size() > kMaxProjectLineLength || !source.isAbsolute() ||
                               !source.exists() || source.isDir();
                folderDepth = depth - 1;
            }
            items.append(item);
        }
    }
    return true;
}

}  // namespace vorlane::app
