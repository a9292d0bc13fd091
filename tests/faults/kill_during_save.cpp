/*
 * Makes two large texts, has a running editor save them, kills it after a given delay and sorts
 * the remains by whole-text comparison. The new texts must therefore predict a completed save byte
 * for byte.
 */
#include "tests/faults/kill_during_save.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace bootduet::pty {

namespace {

// CR LF lines that load to `bytes` bytes of text.
std::string lines_of(std::size_t bytes, const std::string& word) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) {
    std::string line = word + " " + std::to_string(n) + " ";
    line.resize(40, '.');
    text += line + "\r\n";
  }
  // Needs `bytes` of at least 2. For 32000, 762 lines of 42 bytes give 32004; the cut to 31998
  // leaves room for the closing CR LF.
  text.resize(bytes - 2);
  return text + "\r\n";
}

}  // namespace

SaveTexts big_save_texts() {
  SaveTexts texts;
  texts.old_autoexec = lines_of(32000, "REM");
  texts.old_config = lines_of(30000, "DEVICE");
  texts.new_autoexec = "Z" + texts.old_autoexec + "\r\n";
  texts.new_config = texts.old_config + "\r\n";
  return texts;
}

bool edit_save_and_kill(BootduetRun& run, int delay_us) {
  if (!run.wait_for(shows_editor)) return false;
  run.send("Z");
  run.settle(50ms);
  run.send(
      "\x1b"
      "fs");  // Alt+F, S
  // Counted from the keys, not from the first write, so a short delay can kill before anything is
  // saved.
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  ::kill(run.session().pid(), SIGKILL);
  return run.wait_exit().has_value();
}

void KillOutcomes::judge(const std::string& autoexec, const std::string& config) {
  const bool autoexec_new = autoexec == texts_.new_autoexec;
  const bool config_new = config == texts_.new_config;
  EXPECT_TRUE(autoexec_new || autoexec == texts_.old_autoexec)
      << "AUTOEXEC.BAT is neither old nor new: " << autoexec.size() << " bytes";
  EXPECT_TRUE(config_new || config == texts_.old_config)
      << "CONFIG.SYS is neither old nor new: " << config.size() << " bytes";
  EXPECT_FALSE(config_new && !autoexec_new) << "CONFIG.SYS was saved before AUTOEXEC.BAT";
  // Text that is not new counts as unsaved, and a new CONFIG.SYS beside an old AUTOEXEC.BAT lands
  // in slot 0.
  ++counts_[autoexec_new ? (config_new ? 2 : 1) : 0];
}

std::string KillOutcomes::summary() const {
  return "neither file saved: " + std::to_string(counts_[0]) +
         ", AUTOEXEC.BAT only: " + std::to_string(counts_[1]) +
         ", both: " + std::to_string(counts_[2]);
}

}  // namespace bootduet::pty
