// Reading the files of the disc's last session back and comparing them with
// their sources, for burn --verify and verify --against.
#pragma once

#include "image/project.h"
#include "recording/burner.h"

namespace vorlane::cli {

// Compares the last session with the expected tree and prints what differs,
// what is missing on the disc and what the disc holds beyond the sources,
// then a summary line. 0 when everything matches, 1 otherwise.
int VerifyContent(TOmbraBurner& burner, const TImageProject& expected);

}  // namespace vorlane::cli
