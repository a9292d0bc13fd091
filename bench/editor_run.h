// The editor run in this process on a backend of a benchmark's own, both boxes full, until the
// backend ends it.
#pragma once

#include <memory>

#include "forms/screen/backend.h"

namespace bootduet::bench {

// Loads the editor form on a copy of the sample tree whose AUTOEXEC.BAT fills its box, then
// shows it until the backend's keys end the program.
void run_editor_on_full_box(std::unique_ptr<forms::Backend> backend);

}  // namespace bootduet::bench
