// The first start of the program: the main window with the per-user channel
// through which later starts hand over their parameters.
#pragma once

#include <QStringList>

#include "main_window.h"
#include "single_instance.h"

namespace vorlane::app {

class ProgramInstance {
  public:
    ProgramInstance();

    // FormShow: shows the window and takes the start's parameters.
    void start(const QStringList& params);
    MainWindow& window() { return window_; }

  private:
    MainWindow window_;
    SingleInstance channel_;
};

// A later start: hands the parameters (made absolute) to the window that runs.
// Returns the process's exit status when this start is done (0: handed over
// or nothing to hand over; 1: the window runs but did not answer), or -1 when
// no window runs and this start goes on as the first.
int HandOverToRunningInstance(const QStringList& params);

}  // namespace vorlane::app
