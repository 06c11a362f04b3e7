// Answers the modal dialogs a command opens, in the order a test expects
// them: each step names the dialog's object name (or the class of a message
// box) and acts on it. Dialogs that follow an operation (the progress
// dialogs) are left alone unless a step names them. What does not match is
// recorded and closed, so a test fails instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace vorlane::app::test {

class DialogScript {
  public:
    struct Step {
        QString name;  // object name; "QMessageBox" for any message box
        std::function<void(QWidget*)> act;
    };

    DialogScript() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    // A message box: its text is kept in boxes; `button` is pressed.
    DialogScript& box(QMessageBox::StandardButton button) {
        steps_.append({QStringLiteral("QMessageBox"), [this, button](QWidget* w) {
                           auto* m = static_cast<QMessageBox*>(w);
                           boxes.append(m->text());
                           icons.append(m->icon());
                           m->button(button) ? m->button(button)->click() : m->reject();
                       }});
        return *this;
    }
    // A file dialog that takes `path` (replacing without asking).
    DialogScript& file(const QString& path) {
        steps_.append(
            {QStringLiteral("QFileDialog"), [path](QWidget* w) {
                 auto* d = static_cast<QFileDialog*>(w);
                 d->setOption(QFileDialog::DontConfirmOverwrite);
                 const QFileInfo info(path);
                 d->setDirectory(info.absolutePath());
                 d->selectFile(info.fileName());
                 if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit"))
                     edit->setText(info.fileName());
                 static_cast<QDialog*>(d)->accept();  // QFileDialog's own, through QDialog
             }});
        return *this;
    }
    DialogScript& then(const QString& name, std::function<void(QWidget*)> act) {
        steps_.append({name, std::move(act)});
        return *this;
    }
    // A step before all the others.
    DialogScript& first(const QString& name, std::function<void(QWidget*)> act) {
        steps_.prepend({name, std::move(act)});
        timer_.start();
        return *this;
    }

    bool finished() const { return steps_.isEmpty(); }
    // Leaves the dialogs that come later to another script.
    void stop() { timer_.stop(); }

    QStringList boxes;  // texts of the message boxes met
    QList<QMessageBox::Icon> icons;
    QStringList unexpected;

  private:
    static QString kindOf(QWidget* w) {
        if (qobject_cast<QMessageBox*>(w)) return QStringLiteral("QMessageBox");
        if (qobject_cast<QFileDialog*>(w)) return QStringLiteral("QFileDialog");
        return w->objectName();
    }

    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == last_) return;
        // A dialog kept for later may come again once it has closed.
        if (auto* d = qobject_cast<QDialog*>(w))
            QObject::connect(
                d, &QDialog::finished, d,
                [this, d] {
                    if (last_ == d) last_ = nullptr;
                },
                Qt::SingleShotConnection);
        const QString kind = kindOf(w);
        if (!steps_.isEmpty() && steps_.front().name == kind) {
            last_ = w;
            const Step step = steps_.takeFirst();
            step.act(w);
            return;
        }
        if (kind == QStringLiteral("TForm3") || kind == QStringLiteral("TForm7")) return;
        last_ = w;
        auto* m = qobject_cast<QMessageBox*>(w);
        unexpected.append(kind + (m ? QStringLiteral(": ") + m->text() : QString()));
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }

    QList<Step> steps_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

}  // namespace vorlane::app::test
