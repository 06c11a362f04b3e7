// Opening the drive for the disc subcommands, and running an operation with
// a progress line.
#pragma once

#include <functional>
#include <string>

#include "command.h"
#include "recording/burner.h"

namespace vorlane::cli {

// What a command needs of the drive it runs on.
enum class DriveUse {
    Write,  // records: the first drive that can write
    Read,   // reads or moves the tray: any drive
    Copy,   // reads the whole disc: any drive, held as a recording holds it
};

// Loads the transport and selects the drive: --drive N, else for recording
// the first drive that can write, and for reading the first writer holding a
// disc, else the first drive holding a disc, else the first writer, else the
// first drive. Reports the problem and returns false when there is none.
// The drive's node stays open until the program ends, and so does the claim
// on the drive: a recording or a copy keeps every other process away, a
// reading command only keeps recordings away. A drive another process holds
// is refused at once, before anything is asked of it.
bool OpenDrive(TOmbraBurner& burner, const GlobalOptions& global, DriveUse use = DriveUse::Write);

// Routes the burner's log to stderr (failures and warnings; everything with verbose).
void AttachLog(TOmbraBurner& burner, bool verbose = false);

// Catches the end of a write operation; attach before starting it.
struct WriteWatch {
    std::string error;
    bool done = false;
    void Attach(TOmbraBurner& burner);
};

// Waits for the write to end, showing progress and turning Ctrl-C into an
// abort. Returns the error text (empty on success).
std::string WaitForWrite(TOmbraBurner& burner, WriteWatch& watch, const std::string& caption);

}  // namespace vorlane::cli
