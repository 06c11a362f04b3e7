// The file managers' counterpart of a "Send To" shortcut: user-level desktop
// entries that offer "Записать на диск (Vorlane)" for selected files and
// folders and start this program with their paths.
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane::app {

enum class SendToState { Absent, SameProgram, OtherProgram };

// Whether our entries exist and whether their command starts this program.
SendToState CheckSendTo(const QString& programPath);
// Creates (on) or removes (off) the entries; true when all of them are done.
// A file of the same name that this program did not write is left alone.
bool CreateSendTo(bool on, const QString& programPath);

// The entries' files: an application entry (GNOME Files, Nemo, Caja, "Open
// With" of most file managers), a Dolphin service menu and a Thunar "Send To"
// entry, under $XDG_DATA_HOME (default ~/.local/share).
QStringList SendToEntryFiles();

// `arg` as one argument of a desktop entry's Exec key: quoted by the Exec
// rules, then escaped as a string value.
QString DesktopExecArgument(const QString& arg);
// The first argument of an Exec value as written by the entry file (the
// inverse of DesktopExecArgument); empty when there is none.
QString DesktopExecProgram(const QString& execValue);

}  // namespace vorlane::app
