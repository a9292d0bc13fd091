// The kills in the middle of a save, wherever the two files live (a directory, a FAT image, an
// emulator's container): the same edit, the same kill, and the same verdict on what is left.
#pragma once

#include <string>

#include "tests/faults/bootduet_pty.h"

namespace bootduet::pty {

// Two files of nearly a box each, and what the edit makes of them: one byte typed at the start of
// the AUTOEXEC.BAT box, then File > Save (each save adds a CR LF at the end).
struct SaveTexts {
  std::string old_autoexec;
  std::string old_config;
  std::string new_autoexec;
  std::string new_config;
};
SaveTexts big_save_texts();

// Types the edit into the editor that `run` shows, starts the save, and kills the program with
// SIGKILL `delay_us` microseconds later. False when it did not end.
bool edit_save_and_kill(BootduetRun& run, int delay_us);

// Each file wholly old or wholly new, and CONFIG.SYS never new while AUTOEXEC.BAT is old (they
// are saved in that order); the outcomes are counted for the summary.
class KillOutcomes {
 public:
  explicit KillOutcomes(const SaveTexts& texts) : texts_(texts) {}
  void judge(const std::string& autoexec, const std::string& config);
  // "neither file saved: N, AUTOEXEC.BAT only: N, both: N"
  std::string summary() const;

 private:
  const SaveTexts& texts_;
  int counts_[3] = {0, 0, 0};  // neither saved, AUTOEXEC.BAT only, both
};

}  // namespace bootduet::pty
