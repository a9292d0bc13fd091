// Whether another process has an image or a device open for writing: emulators that keep their
// disk open without a lock (86Box, DOSBox) would write over a save from their own caches.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace bootduet::dos::container {

// Whether /proc/PID/fdinfo/N text says that descriptor was opened for writing.
bool fdinfo_opened_for_writing(std::string_view fdinfo);

// Whether a process other than this one, of those /proc lets it see, has the file or device
// whose status is `st` open for writing.
bool written_by_another_process(const struct stat& st);

// Raises 70 when written_by_another_process holds for the open descriptor `fd`.
void refuse_if_written_elsewhere(int fd);

}  // namespace bootduet::dos::container
