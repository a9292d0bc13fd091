/*
 * Finds what a DOSBox configuration mounts as drive C:. Each [autoexec] line is split by
 * command_words and parsed by mount_command; the first mount or imgmount of C: with a path
 * decides, and later lines are not looked at. That command either gives a drive, through drive_at,
 * or is refused for its type or file system.
 */
#include "disk/machine/dosbox_config.h"

#include <array>
#include <optional>

#include "disk/machine/ini_sections.h"
#include "host/ascii_case.h"

namespace bootduet::disk::machine {

namespace {

// The options of mount and imgmount that take a value after them.
constexpr std::array<std::string_view, 9> kValueOptions = {
    "-t", "-fs", "-size", "-ide", "-label", "-freesize", "-o", "-chs", "-reservecyl"};

bool takes_value(std::string_view option) {
  for (const std::string_view o : kValueOptions) {
    if (host::equal_ignoring_case(option, o)) return true;
  }
  return false;
}

std::string lower(std::string_view text) {
  std::string out;
  for (const char c : text) out += host::ascii_lower(c);
  return out;
}

struct MountCommand {
  bool image = false;  // imgmount, else mount
  std::vector<std::string> operands;
  std::string type;        // -t, lower case
  std::string filesystem;  // -fs, lower case
  bool unmount = false;
};

// Nothing for a line that is neither mount nor imgmount. For example, imgmount c "my disk.img" -t
// hdd -size 512,63 gives the operands c and my disk.img and the type hdd.
std::optional<MountCommand> mount_command(std::string_view line) {
  if (line.starts_with('@')) line.remove_prefix(1);
  const std::vector<std::string> words = command_words(line);
  if (words.empty()) return std::nullopt;
  MountCommand command;
  if (host::equal_ignoring_case(words[0], "imgmount")) {
    command.image = true;
  } else if (!host::equal_ignoring_case(words[0], "mount")) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() > 1 && word.front() == '-') {
      if (host::equal_ignoring_case(word, "-u")) command.unmount = true;
      // The value is stepped over even when the option is of no interest here, or it would count
      // as an operand and could be taken for the path. An option that ends the line has no value
      // and is ignored.
      if (takes_value(word) && i + 1 < words.size()) {
        const std::string value = lower(words[++i]);
        if (host::equal_ignoring_case(word, "-t")) command.type = value;
        if (host::equal_ignoring_case(word, "-fs")) command.filesystem = value;
      }
      continue;
    }
    command.operands.push_back(word);
  }
  return command;
}

bool is_drive_c(std::string_view word) {
  return host::equal_ignoring_case(word, "c") || host::equal_ignoring_case(word, "c:");
}

// A leading ~ becomes from_home with the rest as a relative path: ~/dos/c.img gives dos/c.img, and
// ~ or ~/ gives "." rather than an empty path. A form such as ~name/c.img stays as written.
MachineDrive drive_at(std::string path, bool folder) {
  MachineDrive drive{std::move(path), folder, false};
  if (drive.path == "~" || drive.path.starts_with("~/")) {
    drive.from_home = true;
    drive.path.erase(0, drive.path.size() == 1 ? 1 : 2);
    if (drive.path.empty()) drive.path = ".";
  }
  return drive;
}

}  // namespace

std::vector<std::string> command_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word by itself, so "" yields an empty word instead of vanishing. An
      // unclosed quote runs to the end of the line.
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

MachineDrive drive_of_dosbox_config(std::string_view text, std::string_view file_name) {
  for (const std::string_view line : section_lines(text, "autoexec")) {
    const std::optional<MountCommand> command = mount_command(line);
    // The operand count is tested before operands[0] is read, and it also ensures the path in
    // operands[1] exists.
    if (!command || command->unmount || command->operands.size() < 2 ||
        !is_drive_c(command->operands[0])) {
      continue;
    }
    const std::string& path = command->operands[1];
    if (!command->image) {
      if (command->type == "cdrom" || command->type == "iso") {
        refuse(file_name, "[autoexec] mounts C: as a CD-ROM (mount c ... -t " + command->type +
                              "), which holds no AUTOEXEC.BAT to edit");
      }
      return drive_at(path, true);
    }
    if (!command->type.empty() && command->type != "hdd") {
      refuse(file_name, "[autoexec] mounts C: from an image of type " + command->type +
                            " (imgmount c ... -t " + command->type + "), not a hard disk");
    }
    if (!command->filesystem.empty() && command->filesystem != "fat") {
      refuse(file_name,
             "[autoexec] mounts C: with -fs " + command->filesystem + ", not a FAT file system");
    }
    return drive_at(path, false);
  }
  refuse(file_name, "its [autoexec] section mounts no drive C: (no mount c or imgmount c)");
}

}  // namespace bootduet::disk::machine
