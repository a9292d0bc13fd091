/*
 * Turns a failed load's error into one printable line that names the file and says why. A reason
 * carried by the error wins; without one, the error number picks a fixed sentence, and a number
 * with no sentence here falls back to the general message table. Both public functions end in the
 * same filter, which replaces control bytes and adds the closing newline.
 */
#include "editor/load_failure.h"

namespace bootduet::editor {

namespace {

// What a number means at a load, for the errors no layer gave a reason of their own.
std::string reason_for(int number) {
  switch (number) {
    case err::kFileNotFound:
      return "no such file; name the directory or disk image that holds AUTOEXEC.BAT and "
             "CONFIG.SYS";
    case err::kPathNotFound:
      return "a directory on the way does not exist; check the drive argument";
    case err::kDeviceUnavailable:
      return "no such drive (X: is /mnt/x); name a directory or a disk image instead";
    case err::kBadFileName:
      return "a name DOS refuses (a blank at either end, a control byte, or one of * ? \" < > |)";
    case err::kPermissionDenied:
      return "in use: another program holds it locked; close that program and start again";
    case err::kPathFileAccessError:
      return "access denied, or not a regular file; check it with ls -l";
    case err::kDeviceIoError:
      return "reading failed or its tables are damaged; check it with qemu-img check (an "
             "image) or fsck.fat -n (a FAT volume)";
    case err::kDiskMediaError:
      return "a kind of disk this program cannot use; see what it is with qemu-img info";
    case err::kDiskNotReady:
      return "no medium in the drive";
    case err::kOutOfStringSpace:
      return "longer than the 32767 bytes a box holds; shorten it with another editor";
    case err::kOutOfMemory:
      return "not enough memory to read it";
    case err::kTooManyFiles:
      return "too many open files; close some programs and start again";
    // Numbers without advice still say something: 61 gives "Disk full (error 61)", and one the
    // message table lacks, such as 99, gives "Unprintable error (error 99)".
    default:
      break;
  }
  std::string text(message_for(number));
  text.append(" (error ");
  text.append(std::to_string(number));
  text.append(")");
  return text;
}

// One line, and nothing a terminal would take as a control: names come from the files.
std::string one_line(std::string text) {
  for (char& c : text) {
    // Bytes from 0x80 up pass unchanged, as the cast keeps them from comparing as negative where
    // char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  // Added after the loop, which would have turned it into '?' like a newline inside the text.
  text.push_back('\n');
  return text;
}

}  // namespace

std::string load_failure_line(const RunTimeError& error, std::string_view file) {
  std::string line = "bootduet: ";
  line.append(file);
  line.append(": ");
  line.append(error.reason().empty() ? reason_for(error.number()) : error.reason());
  return one_line(std::move(line));
}

std::string reason_line(std::string_view reason) {
  return one_line("bootduet: " + std::string(reason));
}

}  // namespace bootduet::editor
