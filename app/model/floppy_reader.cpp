/*
 * Copies a boot floppy into an image file. The boot sector's geometry fields give the sector size
 * and count, the sectors are read one cylinder at a time with a callback that can cancel, and the
 * image is written out only at the end. NewFloppyImageFile creates the target file beforehand.
 */
#include "floppy_reader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace vorlane::app {

namespace {

// Little-endian 16-bit field; each byte is cast to unsigned char so values 128 to 255 do not
// sign-extend.
int Le16(const QByteArray& b, int at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

bool Fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

QString FloppyDevice() {
    const QString named = qEnvironmentVariable("VORLANE_FLOPPY");
    return named.isEmpty() ? QStringLiteral("/dev/fd0") : named;
}

bool ReadBootFloppy(const QString& device, const QString& file,
                    const std::function<bool(int, int)>& step, QString* error) {
    QFile in(device);
    const QString cannot = QStringLiteral("Не удается прочитать дискету (%1): %2");
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Fail(error, cannot.arg(device, in.errorString()));
    QByteArray boot = in.read(512);
    if (boot.size() != 512) return Fail(error, cannot.arg(device, in.errorString()));
    // B is bytes per sector, N total sectors, T sectors per track and H heads; G is the number of
    // sectors per cylinder.
    const int B = Le16(boot, 11), N = Le16(boot, 19), T = Le16(boot, 24), H = Le16(boot, 26);
    const int G = T * H;
    // A floppy's geometry: anything else is not a boot sector to trust.
    if (G == 0 || B < 128 || B > 4096 || N < G)
        return Fail(error,
                    QStringLiteral("Дискета не содержит загрузочного сектора (%1).").arg(device));
    // For B=512, N=2880, T=18, H=2: G=36, giving 80 cylinders of 18432 bytes. Sectors past the
    // last whole cylinder stay zero in the image.
    const int cylinders = N / G;
    QByteArray image(qsizetype{B} * N, '\0');
    const qsizetype run = qsizetype{G} * B;
    for (int k = 0; k < cylinders; ++k) {
        if (!in.seek(run * k) || in.read(image.data() + run * k, run) != run)
            return Fail(error, cannot.arg(device, in.errorString()));
        // A cancel reports an empty error text, which tells it apart from a read failure.
        if (step && !step(k + 1, cylinders)) return Fail(error, QString());
    }
    QSaveFile out(file);
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous file in
    // place.
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size() || !out.commit())
        return Fail(
            error,
            QStringLiteral("Не удается записать файл '%1': %2").arg(file, out.errorString()));
    return true;
}

QString NewFloppyImageFile() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::tempPath();
    QTemporaryFile f(folder + QStringLiteral("/flop_tmp-XXXXXX.img~"));
    // The file must outlive f, because the caller receives only its name.
    f.setAutoRemove(false);
    if (!f.open()) return {};
    return f.fileName();
}

}  // namespace vorlane::app
