#include "image_requests.h"

#include <QFileInfo>

namespace vorlane::app {

QString ImageRequests::Defer(const QString& file) {
    if (!files_.contains(file)) files_.append(file);
    // The name comes from the command line: control characters show as blanks.
    QString name = QFileInfo(file).fileName();
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control) c = u' ';
    return QStringLiteral(
               "Привод занят. Запись образа «%1» будет предложена, когда привод "
               "освободится.")
        .arg(name);
}

QString ImageRequests::TakeNext() {
    return files_.isEmpty() ? QString() : files_.takeFirst();
}

}  // namespace vorlane::app
