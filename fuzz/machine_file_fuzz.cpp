// Machine files of any content, in memory: the first byte picks the file's name (which decides
// only where the content is ambiguous), the rest is the file. Every input either names a disk
// with a name, is no machine file, or is refused with a reason.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disk/machine/machine_file.h"
#include "errors/run_time_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::array<std::string_view, 8> kNames = {"DOS.vbox",  "dos.vmx",       "dos.xml",
                                                      "86box.cfg", "dosbox-x.conf", "bochsrc",
                                                      "disk.img",  "notes.txt"};
  if (size < 1) return 0;
  const std::string_view name = kNames[data[0] % kNames.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  namespace machine = bootduet::disk::machine;
  try {
    const auto drive = machine::machine_drive(text, name);
    if (drive && drive->path.empty()) std::abort();
  } catch (const bootduet::RunTimeError& e) {
    if (e.reason().empty()) std::abort();  // every refusal says why
  }
  try {
    (void)machine::machine_kind(text, name);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
