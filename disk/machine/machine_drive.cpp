/*
 * Turns a parser's complaint into the exception its caller sees, with the file's name in front.
 */
#include "disk/machine/machine_drive.h"

#include "errors/run_time_error.h"

namespace bootduet::disk::machine {

void refuse(std::string_view file_name, std::string_view what) {
  std::string reason(file_name);
  reason += ": ";
  reason += what;
  throw RunTimeError(err::kDiskMediaError, std::move(reason));
}

}  // namespace bootduet::disk::machine
