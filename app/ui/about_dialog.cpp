/*
 * Builds the about box from the version and home page address defined by the build, and fails to
 * compile when either is missing. A click on the address opens it in the desktop's handler and
 * closes the box.
 */
#include "about_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "named_widget.h"

#ifndef VORLANE_VERSION
#error "VORLANE_VERSION comes from the build"
#endif
#ifndef VORLANE_HOMEPAGE
#error "VORLANE_HOMEPAGE comes from the build"
#endif

namespace vorlane::app {

QString ProgramVersion() {
    return QStringLiteral(VORLANE_VERSION);
}

QString HomePageAddress() {
    return QStringLiteral(VORLANE_HOMEPAGE);
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm5"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* column = new QVBoxLayout(this);
    auto* name = NamedWidget<QLabel>(this, "Label1", QStringLiteral("Программа и версия"));
    name->setText(QStringLiteral("Vorlane\nверсия ") + ProgramVersion());
    QFont big = name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    name->setFont(big);
    column->addWidget(name);
    auto* what = NamedWidget<QLabel>(this, "Label2", QStringLiteral("Назначение"));
    what->setText(QStringLiteral("Запись дисков с данными"));
    column->addWidget(what);
    const QString address = HomePageAddress();
    auto* link = NamedWidget<QLabel>(this, "Label3", QStringLiteral("Веб-сайт"));
    // QString::arg fills both %1 markers, so the escaped address is both the link target and the
    // shown text. Escaping keeps double quotes, ampersands or angle brackets in it from breaking
    // the tag.
    link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Label3Click: the site opens and the box closes.
    connect(link, &QLabel::linkActivated, this, [this](const QString& url) {
        QDesktopServices::openUrl(QUrl(url));
        accept();
    });
    column->addWidget(link);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // The OK button gets the object name Button1, and pressing it accepts the dialog.
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("Button1"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
}

}  // namespace vorlane::app
