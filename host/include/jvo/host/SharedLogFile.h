// A log file that several processes append to at once (every host of a user writes one log):
// each line goes out whole in one write on an O_APPEND descriptor, and the file is cut to its
// newest part while the others go on writing. Appenders hold a shared flock(2) lock on the file
// while they write; a cut holds the exclusive one, writes the kept part beside the file and puts
// it in the file's place, so that no line is written between the reading of the kept part and
// the replacing, and none goes to the replaced file (an appender whose file was replaced under
// it opens the new one). A process stopped while it holds the lock delays the others' lines by
// a few seconds at most: past that they write without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jvo {
namespace sharedlog {

// Appends the bytes (one or more whole lines) to the file, creating it (mode 0666 less the
// umask). With keep not 0, a file that has grown past twice keep is cut to its last keep bytes,
// before the bytes go in when it was so already: it exceeds twice keep by no more than the
// lines that the processes appending to it have in hand. False when the file cannot be opened
// or written.
bool Append(const std::string& path, const char* data, size_t size, uint64_t keep);

// Cuts a file larger than `above` bytes to the lines that begin within its last `keep` bytes
// (the last keep bytes as they are when no line begins there). The file keeps its owner and
// mode (ReplacingFile); a file that no new file can replace is overwritten in place. True when
// the file is missing, small enough or cut; false when it could not be cut (it is then as it was,
// or, overwritten in place by a process that was killed meanwhile, partly cut).
bool Cut(const std::string& path, uint64_t keep, uint64_t above);

}  // namespace sharedlog
}  // namespace jvo
