// The disc space bar (Panel14 with pOld, pNew and pFree), the fit indicator
// iErr and the disc capacity Label19 with its caption Label18.
#pragma once

#include <QFrame>
#include <QLabel>

#include "space_bar.h"

namespace vorlane::app {

class SpaceBarWidget : public QFrame {
    Q_OBJECT
  public:
    explicit SpaceBarWidget(QWidget* parent = nullptr);

    // Shows the disc and the project; kept so that a resize lays it out again.
    void setDisc(const DiscSpace& disc, int64_t projectBytes);
    const DiscSpace& disc() const { return disc_; }
    const SpaceBarState& state() const { return state_; }

    static QColor Colour(BarColour c, const QPalette& palette);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply();
    QFrame* bar_;
    QFrame* old_;
    QFrame* new_;
    QFrame* free_;
    QFrame* indicator_;
    QLabel* caption_;
    QLabel* capacity_;
    DiscSpace disc_;
    int64_t bytes_ = 0;
    SpaceBarState state_;
};

}  // namespace vorlane::app
