// The users of the card module in the process, counted across the copies of this library (the PKI
// library and the signing library each carry one) per function list: a module that every caller
// shares is finalised by its last user, and only when a copy of this library started it.
// Kept with OpenSSL's PKCS#11 engine (Pkcs11Engine.cpp), whose instances are finished only once
// the module has no user left.
#pragma once

#include <p11-kit/pkcs11.h>

namespace JVOCrypt2Lib {
namespace CardUsers {

// One more user of the module behind list; started: its C_Initialize started the module.
void JoinModule(CK_FUNCTION_LIST* list, bool started);
// One user less; true when it was the last and a copy of this library started the module: the
// caller then finalises it. startedHere answers when the module could not be counted.
bool LeaveModule(CK_FUNCTION_LIST* list, bool startedHere);

}  // namespace CardUsers
}  // namespace JVOCrypt2Lib
