// A record line of a stand-in, appended whole: one write(2) on an O_APPEND descriptor, so that
// the lines of other threads and processes writing the same record never come between its
// pieces (a stdio stream writes a long line in pieces of its buffer). Header-only: the
// stand-ins link nothing of the test kit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace jvo_testkit {

inline void AppendLine(const std::string& path, std::string line) {
  line += '\n';
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace jvo_testkit
