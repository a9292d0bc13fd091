// The rescue copy: when the run ends early (an untrapped error, a signal, the terminal gone) with
// typing that no save has written, both files as the save would have written them go into a new
// folder of their own under the user's state directory. Never into the DOS tree or an image, and
// never over an earlier rescue.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace bootduet::startup {

// The parts of the environment that say where the state directory is.
struct StateEnvironment {
  std::optional<std::string> xdg_state_home;  // $XDG_STATE_HOME
  std::optional<std::string> home;            // $HOME
};
StateEnvironment state_environment();

// Where rescue folders go, and the home directory it lies in, which must exist: a home that
// is not there (HOME=/nonexistent, as services have) is never made.
struct StateRoot {
  std::string home;  // empty under XDG_STATE_HOME, which is made when missing
  std::string path;
};

// $XDG_STATE_HOME/bootduet when XDG_STATE_HOME is absolute, else <home>/.local/state/bootduet,
// the home from HOME when that is absolute, else from the password database. An empty path when
// no home is known.
StateRoot rescue_root(const StateEnvironment& environment);

// The name of a rescue's folder: local date and time, then the process id, as
// "20270104-105509-4242", so rescues sort by when they were made.
std::string rescue_folder_name(std::time_t when, pid_t pid);

struct RescueFiles {
  std::string autoexec_bat;  // the bytes of AUTOEXEC.BAT and CONFIG.SYS as the save writes them
  std::string config_sys;
  std::string origin;  // ORIGIN.TXT: where they came from, when and why
};

// The text of ORIGIN.TXT.
std::string origin_text(std::string_view drive_argument, std::string_view drive_prefix,
                        std::string_view cause, std::time_t when);

// Where a rescue went, or why it could not be made.
struct RescueOutcome {
  std::string folder;  // the new folder, when the files are in it
  std::string error;   // else what failed, for the user
};

// Makes the root's path (its missing parents below the home too, each 0700) and then a new
// folder `name` in it with mode 0700, or `name`-2, -3... when that exists, and writes the three
// files in it, each 0600 and created afresh. Refuses a root that is a symbolic link, no
// directory or another user's, and a home that does not exist.
RescueOutcome keep_rescue(const StateRoot& root, const std::string& name, const RescueFiles& files);

// The one line for standard error that says where the rescue is, or that it failed.
std::string rescue_line(const RescueOutcome& outcome);

}  // namespace bootduet::startup
