// What a page sends, through the host's message loop and its marshaller, with calls into the
// fuzz stand-in library (loaded as "stand", free function FuzzClose) and the built-ins.
//
// An input that begins with a zero byte is the host's standard input after that byte. Any
// other input is read line by line: a line "C<id> <call description>" becomes a call frame
// with that id and the Base64 of the description; every other line is sent as one frame's text.
// What the host answers goes to /dev/null, or to the file $JVO_HOST_FUZZ_OUTPUT names (to read a
// find). Downloads of the built-in LoadLibrary go to a closed port on 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_fuzz {

// 0 for every input; a fault of the host ends the process, as under the fuzzer.
int HostFuzzOne(const uint8_t* data, size_t size);

}  // namespace host_fuzz
