// Requests to record an image file (a second start with "--burn-image FILE",
// the file managers' "Open with" for image files) that come while the drive
// is busy: kept in their order and offered one after another once the drive
// is free, so that none is lost.
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane::app {

class ImageRequests {
  public:
    // Keeps the request (once per file) and returns what to tell the user.
    QString Defer(const QString& file);
    bool HasPending() const { return !files_.isEmpty(); }
    // The oldest request, taken out; empty when there is none.
    QString TakeNext();

  private:
    QStringList files_;
};

}  // namespace vorlane::app
