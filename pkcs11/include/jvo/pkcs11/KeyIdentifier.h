// CKA_ID of a key pair and its certificate on modules that choose none. The card's own module
// gives a new key pair an identifier and links a written certificate to its key; a standard
// module (SoftHSM2, most others) leaves CKA_ID empty, and then nothing ties the three objects
// together for a later search (keys are named by it). The common convention
// fills the gap: the SHA-1 of the RSA modulus.
#pragma once

#include <initializer_list>

#include "jvo/pkcs11/Attribute.h"
#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/Slot.h"

namespace JVOPKCS11Lib {

// The SHA-1 of the modulus (big-endian; leading zero bytes are not part of the number).
PKCS11Array<unsigned char> KeyIdFromModulus(const PKCS11Array<unsigned char>& modulus);

// The identifier for a certificate of this modulus: the CKA_ID of an RSA public key of the slot
// with the same modulus when it has one, else KeyIdFromModulus.
PKCS11Array<unsigned char> KeyIdForModulus(Slot& slot, const PKCS11Array<unsigned char>& modulus);

// Whether an object's CKA_ID, as loaded, holds an identifier.
bool HasKeyId(const ByteArrayAttribute& id);

// Gives the object (a key or a certificate as loaded back from the slot) the identifier when its
// CKA_ID is empty, and updates its id member; true when it was set. The module's refusal raises
// PKCS11Exception.
bool AssignMissingKeyId(Slot& slot, Object* object, const PKCS11Array<unsigned char>& id);

// Gives every object of the list (keys and certificates as loaded back from the slot; null
// entries are passed over) that has no identifier one: the first identifier an object of the
// list has, else KeyIdFromModulus(modulus). Each object's id member is updated. Returns the
// identifier. The module's refusal (an object that is not modifiable) raises PKCS11Exception.
PKCS11Array<unsigned char> AssignMissingKeyIds(Slot& slot, const PKCS11Array<unsigned char>& modulus,
                                                std::initializer_list<Object*> objects);

}  // namespace JVOPKCS11Lib
