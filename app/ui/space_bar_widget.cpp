/*
 * Builds the disc space strip: a sunken panel holding three coloured parts (written, project,
 * free), a small square fit indicator, and a caption with the capacity label. setDisc stores the
 * disc and the project's byte count, and apply passes them with the panel's current inner width to
 * ComputeSpaceBar, then copies the resulting widths, colours, hint and text onto the child
 * widgets. resizeEvent reruns apply, so the part widths always follow the panel's size. The
 * written and free parts get fixed widths from the state, while the project part, added with
 * stretch 1, takes whatever width is left.
 */
#include "space_bar_widget.h"

#include <QHBoxLayout>

#include "named_widget.h"

namespace vorlane::app {

namespace {

// Auto-fill makes the frame paint its palette's Window colour, so Fill shows; without it the part
// would stay transparent.
QFrame* Part(QWidget* parent, const char* name, const QString& accessible) {
    auto* f = NamedWidget<QFrame>(parent, name, accessible);
    f->setAutoFillBackground(true);
    return f;
}

void Fill(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

}  // namespace

// ButtonFace, and any value the switch does not list, falls through to the given palette's Button
// colour, so that part follows the style.
QColor SpaceBarWidget::Colour(BarColour c, const QPalette& palette) {
    switch (c) {
        case BarColour::SkyBlue:
            return QColor(166, 202, 240);
        case BarColour::Red:
            return QColor(255, 0, 0);
        case BarColour::Lime:
            return QColor(0, 255, 0);
        case BarColour::Yellow:
            return QColor(255, 255, 0);
        case BarColour::ButtonFace:
            break;
    }
    return palette.color(QPalette::Button);
}

SpaceBarWidget::SpaceBarWidget(QWidget* parent) : QFrame(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    bar_ = new QFrame(this);
    bar_->setObjectName(QStringLiteral("Panel14"));
    bar_->setAccessibleName(QStringLiteral("Место на диске"));
    bar_->setFrameShape(QFrame::Panel);
    bar_->setFrameShadow(QFrame::Sunken);
    bar_->setMinimumHeight(18);
    auto* parts = new QHBoxLayout(bar_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(0);
    old_ = Part(bar_, "pOld", QStringLiteral("Записано на диске"));
    new_ = Part(bar_, "pNew", QStringLiteral("Проект"));
    free_ = Part(bar_, "pFree", QStringLiteral("Свободно на диске"));
    Fill(old_, QColor(112, 128, 144));
    Fill(new_, QColor(30, 100, 200));
    parts->addWidget(old_);
    // The project part is the only one with stretch, so it absorbs the width left after the fixed
    // widths of the other two.
    parts->addWidget(new_, 1);
    parts->addWidget(free_);
    row->addWidget(bar_, 1);

    indicator_ = Part(this, "iErr", QStringLiteral("Помещается ли проект на диск"));
    indicator_->setFrameShape(QFrame::Box);
    indicator_->setFixedSize(16, 16);
    row->addWidget(indicator_);
    caption_ = new QLabel(QStringLiteral("Ёмкость диска, МБ:"), this);
    caption_->setObjectName(QStringLiteral("Label18"));
    row->addWidget(caption_);
    capacity_ = new QLabel(QStringLiteral("?"), this);
    capacity_->setObjectName(QStringLiteral("Label19"));
    capacity_->setAccessibleName(QStringLiteral("Ёмкость диска в мегабайтах"));
    // Reserves the width of six digits, so a capacity of up to six digits fits without widening
    // the label.
    capacity_->setMinimumWidth(
        capacity_->fontMetrics().horizontalAdvance(QStringLiteral("000000")));
    row->addWidget(capacity_);
    // Shows the default state (an empty DiscSpace and 0 bytes) until setDisc is first called.
    apply();
}

void SpaceBarWidget::setDisc(const DiscSpace& disc, int64_t projectBytes) {
    disc_ = disc;
    bytes_ = projectBytes;
    apply();
}

void SpaceBarWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    apply();
}

void SpaceBarWidget::apply() {
    // The width inside the panel's frame border, in pixels, is the span that ComputeSpaceBar
    // divides between the parts.
    const int width = bar_->contentsRect().width();
    state_ = ComputeSpaceBar(disc_, bytes_, width);
    old_->setFixedWidth(state_.oldWidth);
    free_->setFixedWidth(state_.freeWidth);
    // A part with zero width is hidden as well, so it does not draw at all.
    old_->setVisible(state_.oldWidth > 0);
    free_->setVisible(state_.freeWidth > 0);
    // The colours come from this widget's palette, so a ButtonFace result matches the surrounding
    // style.
    Fill(free_, Colour(state_.freeColour, palette()));
    Fill(indicator_, Colour(state_.indicator, palette()));
    free_->setToolTip(state_.freeHint);
    bar_->setToolTip(state_.freeHint);
    capacity_->setText(state_.capacityText);
    QPalette p = capacity_->palette();
    // When the state does not ask for red, the caption's text colour is used, so both labels
    // match.
    p.setColor(QPalette::WindowText, state_.capacityRed
                                         ? QColor(255, 0, 0)
                                         : caption_->palette().color(QPalette::WindowText));
    capacity_->setPalette(p);
    indicator_->setAccessibleDescription(state_.freeHint);
}

}  // namespace vorlane::app
